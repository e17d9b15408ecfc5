#include "fresh_process.h"

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

// A mark that a process keeps for its whole life.
int& mark()
{
    static int value = 0;
    return value;
}

TEST(FreshProcess, TheBodyRunsInAProcessOfItsOwn)
{
    quillo::testing::inFreshProcess([] {
        EXPECT_EQ(mark(), 0);
        mark() = 1;
        EXPECT_EQ(mark(), 1);
    });
    EXPECT_EQ(mark(), 0); // the body's mark stayed in its process
}

// A check that fails in the body fails the calling test, with the body's own message; a fatal one
// ends the body there.
TEST(FreshProcess, FailuresOfTheBodyFailTheCaller)
{
    const std::function<void()> bodies[] = {
        [] { ADD_FAILURE() << "seen in the fresh process"; },
        [] {
            ASSERT_EQ(1, 2) << "seen in the fresh process";
            std::abort(); // never reached
        },
    };
    for (const auto& body : bodies)
        EXPECT_NONFATAL_FAILURE(quillo::testing::inFreshProcess(body), "seen in the fresh process");
}

} // namespace
