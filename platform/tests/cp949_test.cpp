#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillo::platform;

TEST(Cp949, RoundTripsKoreanAndAscii)
{
    struct Case {
        std::string utf8;
        std::string cp949;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xEA\xB0\x80", "\xB0\xA1"},                       // 가
        {"\xED\x95\x9C\xEA\xB8\x80 1", "\xC7\xD1\xB1\xDB 1"}, // 한글 1
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(utf8ToCp949(c.utf8, &ok), c.cp949);
        EXPECT_TRUE(ok);
        EXPECT_EQ(cp949ToUtf8(c.cp949, &ok), c.utf8);
        EXPECT_TRUE(ok);
    }
}

TEST(Cp949, UnmappableAndInvalidInputIsReplacedAndReported)
{
    bool ok = true;
    EXPECT_EQ(utf8ToCp949("a\xF0\x9F\x98\x80" "b", &ok), "a?b"); // an emoji has no CP949 form
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(utf8ToCp949("a\xFF" "b", &ok), "a?b");
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(cp949ToUtf8("a\xB0", &ok), "a\xEF\xBF\xBD"); // lead byte cut off at the end
    EXPECT_FALSE(ok);
}

TEST(Cp949, SplitsCharacters)
{
    auto chars = cp949Characters("a\xB0\xA1" "b\xB0");
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[1], "\xB0\xA1");
    EXPECT_EQ(chars[3], "\xB0");
    auto u = utf8Characters("a\xEA\xB0\x80\xFF");
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[1], "\xEA\xB0\x80");
}

TEST(Cp949, TellsWellFormedUtf8)
{
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"\xEA\xB0\x80", true},         // 가
        {"\xF0\x9F\x98\x80", true},     // an emoji
        {"\xB0\xA1", false},             // CP949 가
        {"\xEA\xB0", false},             // cut off at the end
        {"\xC0\xAF", false},             // overlong '/'
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"a\x80" "b", false},             // a stray continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Cp949, MailTextIsReadAsUtf8WhenWellFormedElseAsCp949)
{
    struct Case {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},               // 한글 in CP949
        {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},       // 한글 in UTF-8
        {"\xEC\x95\x88\xEB\x85\x95 hi", "\xEC\x95\x88\xEB\x85\x95 hi"}, // 안녕 in UTF-8
        {"\xEA\xB4\x91\xEA\xB3\xA0", "\xEA\xB4\x91\xEA\xB3\xA0"},       // 광고 in UTF-8, well-formed CP949 too
        {"\xC8\xAB\xB1\xE6\xB5\xBF", "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99"}, // 홍길동 in CP949
        {"a\xB0", "a\xEF\xBF\xBD"},                                      // neither: CP949 with a mark
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp949OrUtf8ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Paths, FollowTheRootAndMakeThePrivateRunFolder)
{
    quillo::testing::TestRoot root;
    EXPECT_EQ(windowsFolder(), root.path() / "windows");
    EXPECT_EQ(dataFolder(), root.path() / "windows" / "sysdata");
    auto run = runFolder();
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(run.parent_path(), root.path() / "run");
}
