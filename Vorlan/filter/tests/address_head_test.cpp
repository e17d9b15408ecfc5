#include "address_head.h"

#include <gtest/gtest.h>

namespace vorlan::filter {
namespace {

TEST(AddressHead, EndsAtTheFirstSlashAfterTheSchemeAndKeepsLetterCase)
{
    struct Case {
        const char* address;
        const char* head;
    };
    const Case cases[] = {
        {"http://www.Example.com/path/x.html", "http://www.Example.com/"},
        {"HTTPS://Site.COM/A/b", "HTTPS://Site.COM/"},
        {"http://site.example", "http://site.example"},          // no "/" after the host
        {"http://site.example?q=a/b", "http://site.example?q=a/"}, // the first "/" decides
        {"ftp://f.example/pub/", "ftp://f.example/"},
        {"http://한국.kr/가나", "http://한국.kr/"},
        {"ab/cd", "ab/"},                                          // no scheme: search from the 3rd character
        {"a/bcd", "a/bcd"},
        {"/", "/"},
        {"", ""},
        {"http://", "http://"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressHead(c.address), c.head) << c.address;
}

// A user name and password never reach the judges, the log or the screen; an "@" outside the
// authority is no user part and must not change the host that is judged.
TEST(AddressHead, DropsTheUserPartOfTheAuthorityOnly)
{
    struct Case {
        const char* address;
        const char* head;
    };
    const Case cases[] = {
        {"http://user:pass@host.example/x", "http://host.example/"},
        {"http://user@host.example", "http://host.example"},
        {"http://a:b@c@evil.example/", "http://evil.example/"},
        {"HTTP://Dad:Secret@Site.Example:8080/", "HTTP://Site.Example:8080/"},
        {"http://site.example/p@x/", "http://site.example/"},
        {"http://site.example?u=a@b.example/", "http://site.example?u=a@b.example/"},
        {"http://site.example#@other.example/", "http://site.example#@other.example/"},
        {"http://site.example\\@other.example/", "http://site.example\\@other.example/"},
        {"mailto:a@b.example", "mailto:a@b.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressHead(c.address), c.head) << c.address;
    EXPECT_EQ(WithoutUserInfo("https://u:p@h.example/deep/path?x=1"), "https://h.example/deep/path?x=1");
}

TEST(AddressHead, FirstCharactersNeverSplitACharacter)
{
    EXPECT_EQ(FirstCharacters("abcdef", 4), "abcd");
    EXPECT_EQ(FirstCharacters("abc", 80), "abc");
    EXPECT_EQ(FirstCharacters("가나다라", 2), "가나");
    EXPECT_EQ(FirstCharacters("a가b", 2), "a가");
    EXPECT_EQ(FirstCharacters("", 3), "");
    // A broken sequence is cut by its lead byte, never read beyond the text.
    EXPECT_EQ(FirstCharacters("\xEA\xB0", 1), "\xEA\xB0");
    EXPECT_EQ(FirstCharacters("\x80\x80x", 1), "\x80\x80");
}

} // namespace
} // namespace vorlan::filter
