// The webmail client's page cutters, address encodings and checks of values cut out of pages.
#include "quillo/webmail/PageText.h"
#include "quillo/webmail/WebmailSession.h"
#include "quillo/webmail/WebmailText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quillo::webmail;

namespace {

TEST(PageText, CuttersFindTheirMarkersIgnoringCaseAndCountCharactersNotBytes)
{
    // Each case gives a page, a 1-based character position to start from and three markers; wanted
    // is the text between mid and last, or nothing when any marker is missing.
    struct Case {
        const char* page;
        int start;
        const char* tag;
        const char* mid;
        const char* last;
        std::optional<std::string> wanted; // nothing: not found
    };
    const Case cases[] = {
        {"<a NAME=X value=\"받은편지\">", 1, "name=x", "value=\"", "\"", "받은편지"},
        {"한글한글 tag mid WANT end", 1, "TAG", "MID ", " END", "WANT"},
        {"tag mid want", 1, "tag", "mid", "end", std::nullopt},       // last missing
        {"tag end mid want end", 1, "tag", "mid", "end", " want "},  // each searched after the one before
        {"tag mid x end tag mid y end", 5, "tag", "mid", "end", " y "}, // from Start
        {"mid end", 1, "tag", "mid", "end", std::nullopt},
    };
    // from and to start at -7, so a failed search can be seen to leave them untouched.
    for (const Case& c : cases) {
        const PageText page(c.page);
        int from = -7, to = -7;
        // True only when tag, mid and last are found in that order; from and to then bound the
        // text for page.mid.
        const bool found = GetString3Part(page, c.start, c.tag, c.mid, c.last, from, to);
        EXPECT_EQ(found, c.wanted.has_value()) << c.page;
        if (c.wanted)
            EXPECT_EQ(page.mid(from, to), *c.wanted) << c.page;
        else
            EXPECT_TRUE(from == -7 && to == -7) << "positions left as they were: " << c.page;
    }

    // Positions are characters: "한" counts one.
    const PageText korean("한글 title='x'");
    // Worked example: 한 and 글 are characters 1 and 2 and the space is 3, so "title='" takes 4 to
    // 10; x is at 11 and the closing quote at 12.
    int from = 0, to = 0;
    ASSERT_TRUE(GetString2Part(korean, 1, "title='", "'", from, to));
    EXPECT_EQ(from, 11);
    EXPECT_EQ(to, 12);
    // mid takes the characters from "from" up to but not including "to".
    EXPECT_EQ(korean.mid(from, to), "x");
    // The closing marker " is not in the page, so the search fails.
    EXPECT_FALSE(GetString2Part(korean, 1, "title='", "\"", from, to));
}

TEST(PageText, MarkersBeyondCharacter32767CountAsNotFound)
{
    // 32760 spaces put "value=\"" at characters 32761 to 32767, so the wanted text would begin at
    // 32768.
    const std::string pad(32760, ' ');
    // The tag starts at 32761 and its wanted text would start beyond 32767.
    const PageText late(pad + "value=\"abc\"");
    int from = 0, to = 0;
    EXPECT_FALSE(GetString2Part(late, 1, "value=\"", "\"", from, to));
    // A tag that starts beyond the limit is not found at all.
    const PageText later(pad + std::string(10, 'x') + "tag");
    // find gives 0 for not found; here the tag would begin at character 32771.
    EXPECT_EQ(later.find("tag", 1), 0);
    // Just inside the limit it is.
    const PageText inside(std::string(32760, ' ') + "v=\"a\"");
    EXPECT_TRUE(GetString2Part(inside, 1, "v=\"", "\"", from, to));
    EXPECT_EQ(inside.mid(from, to), "a");
    // Searching back from 40000 finds the last pad space at 32760.
    EXPECT_EQ(inside.findLast(" ", 40000), 32760);
}

TEST(WebmailText, FolderNamesAndLoginValuesAreEncodedInTheCodePage)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    // Code-page bytes become %XX, spaces become '+', letters stay, and '-' and '.' are escaped
    // too; a character outside the code page becomes %3F.
    const Case cases[] = {
        {"휴지통", "%C8%DE%C1%F6%C5%EB"},
        {"1", "%31"},
        {"Inbox", "Inbox"},
        {" 스팸편지보관함 ", "+%BD%BA%C6%D4%C6%ED%C1%F6%BA%B8%B0%FC%C7%D4+"},
        {"a-b.c", "a%2Db%2Ec"},
        {"😀", "%3F"}, // not in the code page
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLEncode(c.text), c.encoded) << c.text;
    // ToPercentHex escapes every byte, letters included.
    EXPECT_EQ(ToPercentHex("한글"), "%C7%D1");
    EXPECT_EQ(ToPercentHex(""), "");

    // Login values keep letters, digits and "._~", escape '&', '=' and a space as %XX (a space as
    // %20, not '+'), and give nothing for text the code page cannot hold.
    EXPECT_EQ(LoginQueryValue("kim.haneul_7~"), "kim.haneul_7~");
    EXPECT_EQ(LoginQueryValue("a&pw=b c"), "a%26pw%3Db%20c");
    EXPECT_EQ(LoginQueryValue("하늘"), "%C7%CF%B4%C3");
    EXPECT_EQ(LoginQueryValue("😀"), std::nullopt);
}

TEST(WebmailText, ValuesCutOutOfPagesAreCheckedBeforeTheyAreUsed)
{
    // Rejected are an empty prefix, dots at either end or doubled, a leading hyphen, a port, a
    // slash, a space, '@', non-ASCII letters and the long run of a's.
    for (const char* good : {"mail", "mail2", "w-l5.x", "a"})
        EXPECT_TRUE(IsPlainHostPrefix(good)) << good;
    for (const char* bad : {"", "evil.com/x", "a b", "a@b", ".mail", "mail.", "-m", "a..b", "m:80", "메일",
                            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_FALSE(IsPlainHostPrefix(bad)) << bad;

    // 40 characters pass and 41 fail; an id made only of dots, or beginning with a dot, is
    // refused.
    for (const char* good : {"0000000001", "A1.b-c_d:e@f~", "1234567890123456789012345678901234567890"})
        EXPECT_TRUE(IsSafeMailId(good)) << good;
    for (const char* bad : {"", "1&HOWTO=empty", "1 2", "1%26", "../x", "12345678901234567890123456789012345678901", "1\n",
                            ".", "..", "...", ".1", "..:@"})
        EXPECT_FALSE(IsSafeMailId(bad)) << bad;

    // Dots inside or at the ends of a name are accepted, but a name of only dots and spaces, or
    // one holding a slash or backslash, is not.
    for (const char* good : {"받은편지보관함", " 스팸편지보관함 ", "a.b", "...x", "사진..", "1.2"})
        EXPECT_TRUE(IsAcceptableFolderName(good)) << good;
    for (const std::string& bad : {std::string(), std::string("a\tb"), std::string(65, 'x'), std::string("\xC8\xDE"),
                                  std::string(".."), std::string("."), std::string(" .. "), std::string("../../x"),
                                  std::string("a/b"), std::string("..\\x"), std::string("/etc"), std::string("편지/")})
        EXPECT_FALSE(IsAcceptableFolderName(bad)) << bad;

    // An empty query passes; otherwise it must begin with '?' and hold no space, quote, '<' or
    // '#'.
    EXPECT_TRUE(IsSafeLinkQuery(""));
    EXPECT_TRUE(IsSafeLinkQuery("?MSGID=0000000001&ACT=source"));
    for (const char* bad : {"@evil.example/x", "?a b", "?a\"onclick", "?a<b", "?a#b", "x?MSGID=1"})
        EXPECT_FALSE(IsSafeLinkQuery(bad)) << bad;

    // IdLess compares text, so it orders by number only when the ids have the same width, as these
    // ten-digit ones do.
    EXPECT_TRUE(IdLess("0000000009", "0000000010"));
    EXPECT_TRUE(IdLess("10", "9")); // text order, not number order
}

TEST(WebmailLogin, TheHostPrefixComesFromTheLinkBeforeTheMarkerAndMustBeAPlainHost)
{
    struct Case {
        const char* reply;
        std::optional<std::string> prefix;
    };
    const Case cases[] = {
        {"<a href=\"http://mail2.hanmail.net/Mail-bin/login_f.cgi?x=1\">", "mail2"},
        {"location='HTTP://WWL5.HANMAIL.NET/MAIL-BIN/LOGIN_F.CGI'", "WWL5"},
        {"http://a.b/ then http://m.hanmail.net/mail-bin/login_f.cgi", "m"},
        {"<a href=mail.hanmail.net/mail-bin/login_f.cgi>", std::nullopt},      // no http:// before it
        {"http://evil.example/x.hanmail.net/mail-bin/login_f.cgi", std::nullopt}, // not a plain host
        {"http://.hanmail.net/mail-bin/login_f.cgi", std::nullopt},
        {"http://a b.hanmail.net/mail-bin/login_f.cgi", std::nullopt},
        {"아이디 또는 비밀번호가 맞지 않습니다.", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebmailSession::HostPrefixFromLoginReply(c.reply, "hanmail.net"), c.prefix) << c.reply;
    // The link lies beyond character 32767, so, as with the cutters, nothing is found.
    const std::string late = std::string(32800, ' ') + "http://mail.hanmail.net/mail-bin/login_f.cgi";
    EXPECT_EQ(WebmailSession::HostPrefixFromLoginReply(late, "hanmail.net"), std::nullopt);
}

} // namespace
