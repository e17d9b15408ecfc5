// The loader: the library opened from the program folder, typed access to its functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vnlibrary/loader.h"

namespace {

TEST(Loader, CallsTheSharedLibraryFromTheProgramFolder)
{
    ASSERT_NE(std::getenv("QUILLO_PROGRAM_DIR"), nullptr) << "run through ctest, which names <build>/bin";
    ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
    EXPECT_EQ(vnlib::loader::loadError(), "");

    char text[] = "ABcdEF";
    char data[] = "CD";
    EXPECT_EQ(vnlib::loader::CompareData(text, data, 1, 0), 3);
    EXPECT_STREQ(data, "cd"); // mode 1 hands both buffers back lower-cased
    EXPECT_STREQ(text, "abcdef");
    char upper[] = "ABCDEF", b[] = "^b", twice[] = "a**", empty[] = "", a[] = "a", end[] = "c$";
    EXPECT_EQ(vnlib::loader::CompareData(upper, data, 1, 2), 1);
    EXPECT_STREQ(upper, "ABcdef");
    EXPECT_EQ(vnlib::loader::CompareData(text, b, 4, 1), 1);
    EXPECT_EQ(vnlib::loader::CompareData(text, twice, 4, 0), 0);
    EXPECT_EQ(vnlib::loader::CompareData(empty, empty, 3, 0), 1);
    EXPECT_EQ(vnlib::loader::CompareData(nullptr, a, 1, 0), 0);
    char endsInC[] = "abc";
    EXPECT_EQ(vnlib::loader::CompareData(endsInC, end, 0x104, 0), 1); // low byte of the slot

    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(vnlib::loader::GetFriendEmailMesg("abcdef", buffer, 4), 1);
    EXPECT_STREQ(buffer, "abc");

    // Typed access by name, and the same function twice.
    auto* compare = vnlib::loader::symbol<decltype(::CompareData)>("CompareData");
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare, vnlib::loader::symbol<decltype(::CompareData)>("CompareData"));
    char abcUpper[] = "ABC", abc[] = "abc", xay[] = "xay";
    EXPECT_EQ(compare(abcUpper, abc, 2, 0), 1);
    EXPECT_EQ((vnlib::loader::call<decltype(::CompareData)>("CompareData", std::int32_t{-7}, xay, a, 4, 0)), 1);

    // The library shows its exports only: no internal function can be reached.
    EXPECT_EQ(vnlib::loader::address("_ZN5vnlib11compareDataEPKcS1_ij"), nullptr);
    EXPECT_EQ(vnlib::loader::symbol<decltype(::CompareData)>("NoSuchFunction"), nullptr);
    EXPECT_EQ((vnlib::loader::call<decltype(::CompareData)>("NoSuchFunction", std::int32_t{-7}, a, a, 1, 0)), -7);
    EXPECT_EQ(vnlib::loader::address(nullptr), nullptr);
}

// Runs in the death test's own process: the loader there has not tried the library yet.
[[noreturn]] void callWithoutLibrary()
{
    ::setenv("QUILLO_PROGRAM_DIR", "/nonexistent-quillo-folder", 1);
    char buffer[4] = {'#', '#', '#', '#'};
    char text[] = "abc", data[] = "b";
    bool ok = !vnlib::loader::available() && !vnlib::loader::loadError().empty() &&
              vnlib::loader::CompareData(text, data, 1, 0) == 0 &&
              vnlib::loader::GetFriendEmailMesg("abc", buffer, 4) == 0 && buffer[0] == '#' &&
              vnlib::loader::InitVorlan("/tmp") == 0 &&
              vnlib::loader::symbol<decltype(::CompareData)>("CompareData") == nullptr;
    std::_Exit(ok ? 0 : 1);
}

TEST(Loader, MissingLibraryGivesFailureValues)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whose loader has not run
    EXPECT_EXIT(callWithoutLibrary(), ::testing::ExitedWithCode(0), "");
}

} // namespace
