// What the build's flags promise: the checked build runs the code's assertions.
#include <cassert>

#include <gtest/gtest.h>

TEST(BuildFlags, TheCheckedBuildRunsAssertions)
{
#if QUILLO_ASSERTIONS
#ifdef NDEBUG
    FAIL() << "this build asks for assertions, but its flags define NDEBUG";
#else
    const auto failAnAssertion = [] { assert(false && "an assertion that must fire"); };
    EXPECT_DEATH(failAnAssertion(), "an assertion that must fire");
#endif
#else
    GTEST_SKIP() << "assertions are checked in the sanitizer build only";
#endif
}
