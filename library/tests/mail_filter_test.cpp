// The mail classifier with its lists and online rules, the set-aside store, the header reader and
// the exports with InitVorlan.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "mail/mail_filter.h"
#include "mail/mail_store.h"
#include "quillo/platform/cp949.h"
#include "src/library_app.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/VNLibrary.h"
#include "vnlibrary/loader.h"
#include "vnlibrary/spam_store_layout.h"

using namespace vnlib::mail;
namespace fs = std::filesystem;

namespace {

using quillo::testing::readFile;
using quillo::testing::writeFile;

std::string fixture(const char* name)
{
    return readFile(quillo::testing::sourceFolder() / "library/tests/fixtures/mail" / name);
}

// A small mail: sender, subject and a plain body.
std::string mail(const std::string& from, const std::string& subject, const std::string& body,
                 const std::string& extraHeaders = "")
{
    // Header lines end in CRLF, and one empty line ends the header, so extraHeaders must be whole
    // lines that each end in "\r\n". For example, mail("<a.x>", "hi", "b") gives "From:
    // <a.x>\r\nTo: kid.home\r\nSubject: hi\r\n\r\nb".
    return "From: " + from + "\r\nTo: kid.home\r\nSubject: " + subject + "\r\n" + extraHeaders + "\r\n" + body;
}

// Adds one online rule through FilterManager::AddSpamFilter. By default the rule has folder "2",
// grade 0, kind 2 and no expansion. The classifier tests below show that rules of grade 2 and of
// kind 1 are never applied, so these defaults give a rule that is applied.
void addRule(FilterManager& m, std::int32_t number, const char* property, const char* word, int condition,
             const char* folder = "2", int grade = 0, int kind = 2, int expand = 0, const char* property2 = "",
             const char* word2 = "", int condition2 = 0)
{
    SpamFilterArgs a;
    a.Number = number;
    a.Grade = grade;
    a.Property = property;
    a.Word = word;
    a.Condition = condition;
    a.Property2 = property2;
    a.Condition2 = condition2;
    a.Word2 = word2;
    // Every rule gets process code 7. ClassifierOrderAndReasonCodes expects this value back as the
    // result's ProcessCode whenever a rule decides.
    a.Process = 7;
    a.Folder = folder;
    a.Comment = "";
    a.Expand = expand;
    a.Kind = kind;
    m.AddSpamFilter(a);
}

class MailFilterTest : public ::testing::Test {
protected:
    // root is declared before data, and members are initialized in declaration order, so
    // root.path() already exists when data is built. Each test gets its own root, and SetUp
    // creates its sysdata folder.
    quillo::testing::TestRoot root;
    fs::path data = root.path() / "sysdata";
    void SetUp() override { fs::create_directories(data); }
    // Each call writes the file anew, so a second message() with the default name replaces the
    // first. Tests that need several mails at once give each one its own name.
    fs::path message(const std::string& bytes, const char* name = "temp.msg")
    {
        const fs::path p = root.path() / name;
        writeFile(p, bytes);
        return p;
    }
    // An account folder of the store holding the mails of these numbers (each mail's text is its
    // number).
    fs::path accountWith(const char* account, std::initializer_list<int> numbers)
    {
        // Only the mail files are written, with no mail.vsm. A filing into this folder therefore
        // starts from files without an index unless the test writes one itself.
        const fs::path folder = data / "user" / account;
        fs::create_directories(folder);
        for (int n : numbers) {
            char name[32];
            // The name is "mesg", eight zero-padded digits and ".msg", 16 bytes in all. For
            // example, 7 gives mesg00000007.msg, which fits the 32-byte buffer with room to spare.
            std::snprintf(name, sizeof name, "mesg%08d.msg", n);
            writeFile(folder / name, std::to_string(n));
        }
        return folder;
    }
};

// The classifier's reason texts and box names come back as CP949 bytes, so the expected UTF-8
// literals are converted before they are compared.
std::string cp949(const char* utf8) { return quillo::platform::utf8ToCp949(utf8); }

} // namespace

// ---- rule numbers and fields ----------------------------------------------------------------------

TEST(MailRules, CompareNumberOperators)
{
    // Each row is CompareNumber(value, number, op) with its expected result. Op codes 1 and 3 give
    // false even for equal values. A failure prints the value, op and number.
    struct Case {
        int value, number, op;
        bool result;
    } cases[] = {
        {3, 3, 2, true}, {3, 4, 2, false}, {4, 3, 5, true}, {3, 3, 5, true}, {2, 3, 5, false}, {3, 3, 6, true},
        {4, 3, 6, false}, {2, 9, 7, true}, {3, 9, 7, false}, {1, 9, 8, true}, {1, 9, 10, true}, {0, 9, 9, true},
        {0, 9, 11, true}, {1, 9, 11, false}, {5, 5, 1, false}, {5, 5, 3, false}, {-1, 0, 6, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNumber(c.value, c.number, c.op), c.result) << c.value << " " << c.op << " " << c.number;
    // ReadRuleNumber skips leading spaces and stops at the first byte that is not a digit, so "
    // 12,9" gives 12. It accepts a minus sign and gives 0 when no digit comes first. A value past
    // the int range is held at 2147483647.
    EXPECT_EQ(ReadRuleNumber("  12,9"), 12);
    EXPECT_EQ(ReadRuleNumber("-3x"), -3);
    EXPECT_EQ(ReadRuleNumber("x"), 0);
    EXPECT_EQ(ReadRuleNumber("99999999999"), 2147483647);
}

TEST(MailRules, RuleFieldsOverANestedMessage)
{
    std::string bytes = fixture("nested.msg");
    // The stream carries its own length, so LoadMessage reads exactly the fixture's bytes and
    // needs no terminator.
    MessageStream s{bytes.data(), static_cast<long>(bytes.size())};
    auto message = LoadMessage(s, static_cast<std::int32_t>(bytes.size()));
    ASSERT_TRUE(message);
    FilterManager m;
    const RuleTexts texts{"lowered body text", "Tag Free", "sale.example.com", 1000};
    struct Case {
        int field;
        const char* word;
        int condition;
        bool result;
    } cases[] = {
        {1, "ABC", 2, true},          {2, "abc.d", 1, true},          {3, "nobody", 2, false},
        {4, "192.168.1.7", 2, true},  {4, "10.0.0.9", 2, false},      {5, "sales.d", 2, true},
        {6, "Sales", 1, true},        {7, "zzz", 1, false},           {8, "ABCDEF", 2, true},
        {9, "body", 1, true},         {10, "MIME-Version: 1.0", 2, true}, {11, "1000", 2, true},
        {11, "999", 5, true},         {12, "2", 2, true},             {12, "1", 5, true},
        {12, "0", 9, false},          {14, "a.zip", 2, true},         {14, "^a\\.t", 4, true},
        {17, "c.two", 2, true},       {17, "Two", 2, true},           {18, "x", 1, false},
        {19, "2", 2, true},           {20, "0", 9, true},             {22, "2", 2, true},
        {23, "Tag", 1, true},         {23, "tag", 1, false},          {24, "example", 1, true},
        {13, "", 3, false},           {15, "", 3, false},             {0, "", 3, false},
        {21, "x", 1, false},          {25, "x", 1, false},
    };
    // The rows for fields 0, 13, 15, 21 and 25 expect no match even for an empty mode-3 word. The
    // two field-23 rows, "Tag" and "tag", differ only in case, and only the first matches, because
    // this mode-1 compare keeps case.
    for (const auto& c : cases)
        EXPECT_EQ(m.MatchRuleField(c.field, c.word, c.condition, *message, texts), c.result)
            << "field " << c.field << " word " << c.word;
}

TEST(MailRules, CompareTextModes)
{
    // FilterManager::CompareText differs from compareData in two ways. It keeps case in mode 1,
    // where compareData folds it. It also lets a mode-4 expression meet the empty text, while
    // compareData gives no match for any empty text outside mode 3.
    FilterManager m;
    EXPECT_TRUE(m.CompareText("abcdef", "cd", 1));
    EXPECT_FALSE(m.CompareText("abcdef", "CD", 1)); // exact case
    EXPECT_TRUE(m.CompareText("ABC", "abc", 2));
    EXPECT_TRUE(m.CompareText("", "", 3));
    EXPECT_FALSE(m.CompareText("x", "", 1));
    EXPECT_TRUE(m.CompareText("", "a|", 4)); // an empty branch matches the empty text
    // As in compareData, a mode-4 pattern whose first byte is "*" never matches. A pattern that
    // fails to compile, such as "a**", gives false rather than an error.
    EXPECT_FALSE(m.CompareText("abc", "*abc", 4));
    EXPECT_FALSE(m.CompareText("aaa", "a**", 4));
    // "$" and "^" anchor to the ends of the text: "ab$" is found in "cab", but "^ab" is not.
    EXPECT_TRUE(m.CompareText("cab", "ab$", 4));
    EXPECT_FALSE(m.CompareText("cab", "^ab", 4));
    EXPECT_FALSE(m.CompareText("abc", "abc", 5));
}

// ---- lists ---------------------------------------------------------------------------------------

TEST(MailLists, SenderMatchTable)
{
    // How letter case is handled depends on the shape of the entry. A lower-case domain entry
    // meets a sender written in capitals, but a domain entry in capitals misses a lower-case
    // sender. A full address matches across case on both sides. With a comma, the part after it
    // meets the quoted display name and the part before it meets the address. "joe" does not match
    // a sender that merely begins with it.
    struct Case {
        const char* entry;
        const char* from;
        bool match;
    } cases[] = {
        {"@example.com", "Joe <Joe@EXAMPLE.com>", true},
        {"@EXAMPLE.COM", "Joe <joe@example.com>", false},
        {"Joe@Example.com", "<JOE@example.COM>", true},
        {"joe@example.com,Joe Friend", "\"Joe Friend\" <other@x.org>", true},
        {"joe@example.com,Joe Friend", "Someone <joe@example.com>", true},
        {"joe@example.com,Joe Friend", "Someone <x@y.z>", false},
        {"joe", "joe.x", false},
    };
    for (const auto& c : cases) {
        FilterManager m;
        // Each case starts a fresh manager, so hit counts begin at zero. The entry is added with
        // flag 1, which is the flag that MatchEmailList(1, ...) searches.
        m.AddEmailFilter(1, 1, c.entry, 0);
        std::string bytes = mail(c.from, "s", "b");
        MessageStream s{bytes.data(), static_cast<long>(bytes.size())};
        auto message = LoadMessage(s, static_cast<std::int32_t>(bytes.size()));
        FilterResult r;
        EXPECT_EQ(m.MatchEmailList(1, r, message->Header), c.match) << c.entry << " / " << c.from;
        // One hit sets the result's MatchNumber to the entry's number. It also raises both the
        // result's MatchCount and the stored entry's Count to 1.
        if (c.match) {
            EXPECT_EQ(r.MatchNumber, 1);
            EXPECT_EQ(r.MatchCount, 1);
            EXPECT_EQ(m.emailList()[0].Count, 1);
        }
        // A friend entry is never found by the match for blocked senders.
        FilterResult none;
        EXPECT_FALSE(m.MatchEmailList(0, none, message->Header));
    }

    // Each entry is matched on its own text: a part before the comma that is shorter than the one
    // of the entry before it carries nothing of that longer part. The hit keeps the first 80 bytes
    // of the entry as its match text.
    FilterManager m;
    m.AddEmailFilter(1, 1, "longer.name.x,Zed", 0);
    // This entry is 124 bytes, longer than the 80 bytes that a hit keeps as its match text.
    const std::string longEntry = "a.b," + std::string(120, 'n');
    m.AddEmailFilter(2, 1, longEntry.c_str(), 0);
    // "<a.bger.name.x>" is what the sender would need to look like if "a.b" were laid over
    // "longer.name.x" and that entry's tail kept. The expected miss shows that no such tail is
    // left.
    for (const char* from : {"<a.b>", "<a.bger.name.x>"}) {
        std::string bytes = mail(from, "s", "b");
        MessageStream s{bytes.data(), static_cast<long>(bytes.size())};
        auto message = LoadMessage(s, static_cast<std::int32_t>(bytes.size()));
        FilterResult r;
        const bool hit = m.MatchEmailList(1, r, message->Header);
        EXPECT_EQ(hit, std::string(from) == "<a.b>") << from;
        if (hit) {
            EXPECT_EQ(r.MatchNumber, 2);
            EXPECT_EQ(r.MatchText, longEntry.substr(0, 80));
        }
    }
}

TEST(MailLists, EmptyEntryEndsTheSearchAndEditDel)
{
    // Entry 2 is empty, and the search stops there. Entry 3, "c.d", is not reached until entry 2
    // is given text.
    FilterManager m;
    m.AddEmailFilter(1, 0, "a.b", 0);
    m.AddEmailFilter(2, 0, "", 0);
    m.AddEmailFilter(3, 0, "c.d", 0);
    std::string bytes = mail("<c.d>", "s", "b");
    MessageStream s{bytes.data(), static_cast<long>(bytes.size())};
    auto message = LoadMessage(s, static_cast<std::int32_t>(bytes.size()));
    FilterResult r;
    EXPECT_FALSE(m.MatchEmailList(0, r, message->Header));
    // EditEmailFilter finds an entry by its number together with its flag. Entry 2 was added with
    // flag 0, so the edit with flag 1 fails.
    EXPECT_TRUE(m.EditEmailFilter(2, 0, "x.y", 5));
    EXPECT_FALSE(m.EditEmailFilter(2, 1, "x.y", 5));
    EXPECT_TRUE(m.MatchEmailList(0, r, message->Header));
    EXPECT_EQ(r.MatchNumber, 3);
    // Deleting removes the entry, so the same delete run a second time finds nothing and returns
    // false.
    EXPECT_TRUE(m.DelEmailFilter(1, 0));
    EXPECT_FALSE(m.DelEmailFilter(1, 0));
    // A 300-byte entry is stored as 202 bytes.
    m.AddEmailFilter(9, 0, std::string(300, 'e').c_str(), 0);
    EXPECT_EQ(m.emailList().back().Email.size(), 202u);
}

TEST(MailLists, RuleStorage)
{
    FilterManager m;
    // The rule's word is stored lower-cased, so "ABC" becomes "abc". An edit stores its new word
    // lower-cased as well.
    addRule(m, 1, "8", "ABC", 1);
    EXPECT_EQ(m.filterList()[0].Word, "abc");
    SpamFilterArgs edit;
    edit.Number = 1;
    edit.Kind = 2;
    edit.Word = "NEW";
    // The edit sets Expand to 5, and the stored rule holds it as 1.
    edit.Expand = 5;
    EXPECT_TRUE(m.EditSpamFilter(edit));
    EXPECT_EQ(m.filterList()[0].Word, "new");
    EXPECT_EQ(m.filterList()[0].Property, "8"); // a missing text leaves the field
    EXPECT_EQ(m.filterList()[0].Expand, 1);
    // Edits and deletes find a rule by its number and kind together. Rule 1 has kind 2, so a
    // request with kind 3 finds nothing.
    edit.Kind = 3;
    EXPECT_FALSE(m.EditSpamFilter(edit));
    EXPECT_FALSE(m.DelSpamFilter(1, 3));
    EXPECT_TRUE(m.DelSpamFilter(1, 2));
    EXPECT_TRUE(m.filterList().empty());
}

// ---- classifier ----------------------------------------------------------------------------------

TEST(MailClassify, ExtractTextAndLinksTable)
{
    // Tags are dropped from the text, while a lone ">" stays, and a "<" that never closes drops
    // everything after it. Links are the host part after "://", cut where a path or query begins.
    // They keep their case, are joined with no separator and are collected from inside tags too.
    struct Case {
        const char* body;
        const char* text;
        const char* links;
    } cases[] = {
        {"x <b>y</b> z", "x y z", ""},
        {"Plain Text.", "Plain Text.", ""},
        {"a > b", "a > b", ""},
        {"go http://Host.Example/path and ftp://b-c.d_e?x", "go http://Host.Example/path and ftp://b-c.d_e?x",
         "Host.Exampleb-c.d_e"},
        {"<a href=\"http://in.tag/\">t</a>x<unclosed", "tx", "in.tag"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string text, links;
        ExtractTextAndLinks(c.body, text, links);
        EXPECT_EQ(text, c.text) << c.body;
        EXPECT_EQ(links, c.links) << c.body;
    }
    // Links stop before their running total reaches the limit.
    std::string many;
    // These are 2000 links, each with eight host bytes. Only 1023 of them are kept, 8184 bytes,
    // and every later link is dropped.
    for (int i = 0; i < 2000; ++i)
        many += "http://abcdefgh ";
    std::string text, links;
    ExtractTextAndLinks(many, text, links);
    EXPECT_EQ(links.size(), 8u * 1023u);
    // A "://" with no host letters after it is an empty link that still counts one to the total.
    struct Limit {
        int empties;
        const char* links;
    } limits[] = {{9211, "abc"}, {9212, ""}};
    for (const auto& l : limits) {
        std::string body;
        for (int i = 0; i < l.empties; ++i)
            body += ":// ";
        // The last link ends at "/", so if it fits it adds "abc". With 9211 empty links before it
        // there is still room; one more empty link leaves none.
        body += "://abc/";
        ExtractTextAndLinks(body, text, links);
        EXPECT_EQ(links, l.links) << l.empties;
    }
}

TEST_F(MailFilterTest, ClassifierOrderAndReasonCodes)
{
    // Each row gives the message, the passCafe argument, and the expected verdict, reason code,
    // reason text and box. The reason text and box are written in UTF-8 and converted before
    // comparison.
    struct Case {
        const char* name;
        std::string message;
        int passCafe;
        int verdict;
        int reason;
        const char* reasonText;
        const char* mailBox;
    } cases[] = {
        {"blocked before friend", mail("<both.x>", "hi", "b"), 0, 3, 1, "스패머목록", "Inbox"},
        {"friend", mail("Pal <pal.x>", "hi", "b"), 0, 2, 2, "친구목록", "INBOX"},
        {"cafe with pass", mail("<cafe.x>", "hi", "<img src=\"http://x/CF_IMG/MailLogo.gif\">"), 1, 2, 2, "다음카페", "INBOX"},
        {"cafe without pass", mail("<cafe.x>", "hi", "<img src=\"http://x/cf_img/maillogo.gif\">"), 0, 3, 6, "블랙리스트", "Inbox"},
        {"black before rule", mail("<black.x>", "buy now", "b"), 0, 3, 6, "블랙리스트", "Inbox"},
        {"rule", mail("<any.x>", "Buy NOW cheap", "b"), 0, 3, 5, "온라인필터", "광고 편지함"},
        {"rule body", mail("<any.x>", "s", "Adult content"), 0, 3, 5, "온라인필터", "5"},
        {"nothing", mail("<any.x>", "hello", "b"), 0, 1, 0, "", "INBOX"},
    };
    for (const auto& c : cases) {
        // A new filter for each row keeps hit counts from carrying over. Every row sees the same
        // lists, so only its sender, subject and body decide the result.
        MailFilter f(data.string());
        FilterManager& m = f.manager();
        // "both.x" is on both the flag-0 and the flag-1 lists. The first row expects verdict 3
        // with reason 1, so the flag-0 list is checked first.
        m.AddEmailFilter(1, 0, "both.x", 0);
        m.AddEmailFilter(2, 1, "both.x", 0);
        m.AddEmailFilter(3, 1, "pal.x", 0);
        m.AddBlackFilter(4, 2, "black.x", 0);
        // The cafe rows use the logo path in two letter cases. With passCafe 1 the result is
        // verdict 2. Without it, the sender's black-list entry decides, with reason 6, as it does
        // ahead of the rules for "black.x".
        m.AddBlackFilter(5, 2, "cafe.x", 0);
        // Property "8" is the subject. The word "buy now" in mode 1 still meets the subject "Buy
        // NOW cheap". Rule 12 reads the body and names folder "5", which comes back unchanged as
        // the box "5".
        addRule(m, 10, "8", "buy now", 1, "2");
        addRule(m, 11, "8", "", 3, "3", 2); // Grade 2: never applied
        addRule(m, 12, "9", "adult", 1, "5");
        const fs::path p = message(c.message);
        EXPECT_EQ(f.CheckMessageFile(p.c_str(), c.passCafe), c.verdict) << c.name;
        EXPECT_EQ(f.result().ReasonCode, c.reason) << c.name;
        EXPECT_EQ(f.result().ReasonText, cp949(c.reasonText)) << c.name;
        EXPECT_EQ(f.result().MailBox, cp949(c.mailBox)) << c.name;
        // When a black-list entry or a rule decides, MatchText is left empty.
        if (c.reason == 5 || c.reason == 6) {
            EXPECT_EQ(f.result().MatchText, "") << c.name;
        }
        if (c.reason == 5) {
            EXPECT_EQ(f.result().ProcessCode, 7) << c.name;
        }
    }
}

TEST_F(MailFilterTest, KoreanRuleWordsMeetMailInEveryCharset)
{
    // The rule words are in CP949, while the mails arrive in UTF-8, base64, EUC-KR, encoded words
    // or with no charset at all. Every mail that holds one of the words is expected to be caught,
    // whatever its encoding.
    MailFilter f(data.string());
    addRule(f.manager(), 1, "9", cp949("대출").c_str(), 1, "2");  // body
    addRule(f.manager(), 2, "8", cp949("당첨").c_str(), 1, "2");  // subject
    const std::string utf8Plain = "Content-Type: text/plain; charset=UTF-8\r\n";
    struct Case {
        const char* name;
        std::string message;
        int verdict;
    } cases[] = {
        {"utf-8 body", mail("<a.x>", "hello", "무담보 대출 안내", utf8Plain), 3},
        {"utf-8 base64 body", mail("<a.x>", "hello", "66y064u067O0IOuMgOy2nA==",
                                   utf8Plain + "Content-Transfer-Encoding: base64\r\n"), 3},
        {"euc-kr body", mail("<a.x>", "hello", cp949("무담보 대출 안내"), "Content-Type: text/plain; charset=euc-kr\r\n"), 3},
        {"utf-8 subject word", mail("<a.x>", "=?utf-8?B?7J2067Kk7Yq4IOuLueyyqA==?=", "x"), 3},
        {"euc-kr subject word", mail("<a.x>", "=?euc-kr?B?wMy6pcauILTnw7c=?=", "x"), 3},
        {"utf-8 without the words", mail("<a.x>", "=?utf-8?B?7JWI67aA?=", "잘 지내니?", utf8Plain), 1},
        {"utf-8 without a charset", mail("<a.x>", "hello", "무담보 대출 안내"), 3},
        {"euc-kr without a charset", mail("<a.x>", "hello", cp949("무담보 대출 안내")), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.CheckMessageFile(message(c.message).c_str(), 0), c.verdict) << c.name;
}

TEST_F(MailFilterTest, RulesAreTestedOnEveryClassification)
{
    MailFilter f(data.string());
    // Property "8,9" makes one rule read both the subject and the body. Both "Offer" and "an
    // OFFER" meet the word "offer".
    addRule(f.manager(), 1, "8,9", "offer", 1, "4");
    addRule(f.manager(), 2, "12", "1", 5, "3", 0, 1);               // Kind 1: never applied
    // Rule 3 names a second word but leaves the second property empty. neither.msg has the subject
    // "x", which this rule's first word meets, and it still comes out as 1.
    addRule(f.manager(), 3, "8", "x", 1, "1", 0, 2, 1, "", "y", 1); // Expand with an empty Property2
    const fs::path subject = message(mail("<a.b>", "Offer", "b"), "1.msg");
    const fs::path body = message(mail("<a.b>", "s", "an OFFER"), "2.msg");
    const fs::path neither = message(mail("<a.b>", "x", "b"), "3.msg");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(f.CheckMessageFile(subject.c_str(), 0), 3);
        // Folder "4" is given back as its named box.
        EXPECT_EQ(f.result().MailBox, cp949("악성 편지함"));
        EXPECT_EQ(f.CheckMessageFile(body.c_str(), 0), 3);
        EXPECT_EQ(f.CheckMessageFile(neither.c_str(), 0), 1);
    }
    // Rule 1 hits the subject mail and the body mail once each, in each of two rounds, for 4 hits.
    // The result's MatchCount is 0 after the last call, which matched nothing, so the result holds
    // only the latest classification.
    EXPECT_EQ(f.manager().filterList()[0].Count, 4);
    EXPECT_EQ(f.result().MatchCount, 0);
}

TEST_F(MailFilterTest, AttachmentCountRule)
{
    MailFilter f(data.string());
    // The field table shows nested.msg has 2 for field 12, which meets "1" under condition 5,
    // while the plain mail does not. Condition 9 with "0" is met by the plain mail.
    addRule(f.manager(), 1, "12", "1", 5, "2");
    EXPECT_EQ(f.CheckMessageFile(message(fixture("nested.msg")).c_str(), 0), 3);
    EXPECT_EQ(f.CheckMessageFile(message(mail("<a.b>", "s", "b")).c_str(), 0), 1);
    MailFilter g(data.string());
    addRule(g.manager(), 1, "12", "0", 9, "2");
    EXPECT_EQ(g.CheckMessageFile(message(mail("<a.b>", "s", "b")).c_str(), 0), 3);
}

TEST_F(MailFilterTest, SizeLimitAndMissingFile)
{
    MailFilter f(data.string());
    f.manager().AddEmailFilter(1, 0, "spam.x", 0);
    std::string exact = mail("<spam.x>", "s", "");
    // The mail is padded to exactly 307200 bytes and is still caught by its sender. One byte more,
    // and the file gives 1 without the lists deciding.
    exact.resize(307200, 'a');
    EXPECT_EQ(f.CheckMessageFile(message(exact).c_str(), 0), 3);
    exact.push_back('a');
    EXPECT_EQ(f.CheckMessageFile(message(exact).c_str(), 0), 1);
    // A missing file gives 0, which is distinct from the 1 given for a file that is read but not
    // caught.
    EXPECT_EQ(f.CheckMessageFile((root.path() / "missing.msg").c_str(), 0), 0);
    EXPECT_EQ(f.CheckMessageFile(root.path().c_str(), 0), 1); // a folder: read fault, undecided
}

TEST_F(MailFilterTest, ListRowCheck)
{
    MailFilter f(data.string());
    // CheckListRow takes a name, an address and a subject. A friend entry that has a name after
    // its comma does not meet the bare address "PAL.X".
    f.manager().AddEmailFilter(1, 1, "pal.x,Pal Name", 0);
    f.manager().AddEmailFilter(2, 1, "both.x", 0);
    f.manager().AddEmailFilter(3, 0, "both.x", 0);
    f.manager().AddBlackFilter(4, 2, "@spam.biz", 0);
    // The property "3, 8" has a space after its comma, which ReadRuleNumber allows because it
    // skips leading spaces.
    addRule(f.manager(), 5, "3, 8", "lottery", 1, "2", 9, 7);
    f.manager().AddEmailFilter(6, 0, "@tail", 0);
    // 240 bytes plus "@TAIL" make 245, under the 254 that are kept, so the lower-case entry
    // "@tail" meets the whole name. With 252 bytes, the cut leaves only "@T".
    const std::string seen = std::string(240, 'n') + "@TAIL";
    const std::string cut = std::string(252, 'n') + "@TAIL"; // "@tail" lies beyond byte 254
    struct Case {
        const char* name;
        const char* email;
        const char* subject;
        int result;
    } cases[] = {
        {"x", "PAL.X", "hi", 0},        // the whole entry, comma included, is compared
        {"x", "Both.X", "hi", 2},       // the first entry wins
        {"x", "a@spam.biz", "hi", 3},   // black list
        {"x", "a.b", "Win the LOTTERY", 3}, // any rule's subject item, whatever its grade and kind
        {"x", "a.b", "hello", 0},
        {seen.c_str(), "a.b", "hi", 3},
        {cut.c_str(), "a.b", "hi", 0}, // the name is cut to 254 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.CheckListRow(c.name, c.email, c.subject), c.result) << c.email << " " << c.subject;
    EXPECT_EQ(f.manager().emailList()[1].Count, 0); // no hit count changes
}

// ---- header info ---------------------------------------------------------------------------------

TEST_F(MailFilterTest, HeaderInfoIntoSmallBuffers)
{
    // The name is exactly 50 bytes. A 50-byte buffer leaves no room for the terminator, so the
    // call writes nothing; a 51-byte buffer holds it.
    const std::string name50(50, 'n');
    const fs::path p = message("From: " + name50 + " <a.b>\r\nSubject: =?x?B?QUJD?=\r\nDate: Mon, 15 Dec 2003 23:30:00 +0900\r\n\r\nbody");
    char name[64], email[16], subject[16], date[16];
    std::memset(name, 'Q', sizeof name);
    EXPECT_EQ(ReadHeaderInfo(p.c_str(), name, 50, email, 16, subject, 16, date, 16), 0);
    EXPECT_EQ(name[0], 'Q'); // nothing written
    EXPECT_EQ(ReadHeaderInfo(p.c_str(), name, 51, email, 16, subject, 16, date, 16), 1);
    EXPECT_EQ(std::string(name), name50);
    EXPECT_STREQ(email, "a.b");
    EXPECT_STREQ(subject, "ABC");
    // The date comes back as eight digits, year then month then day, taken from the Date header.
    // The encoded subject, under an unknown charset, still comes back as its bytes.
    EXPECT_STREQ(date, "20031215");
    // An email buffer of 3 cannot hold "a.b" plus its terminator, so the whole call gives 0. A
    // short date buffer instead cuts the date, "2003" in 5 bytes, and the call still gives 1.
    EXPECT_EQ(ReadHeaderInfo(p.c_str(), name, 51, email, 3, subject, 16, date, 16), 0);
    EXPECT_EQ(ReadHeaderInfo(p.c_str(), name, 51, email, 4, subject, 16, date, 5), 1);
    EXPECT_STREQ(date, "2003");

    // A missing Date header, an empty file and an unreadable date each still give 1. In each case
    // a fixed date string stands in place of a parsed date.
    struct Case {
        std::string bytes;
        const char* date;
    } cases[] = {
        {"From: a <b>\r\n\r\n", "18991230"},
        {"", "18991230"},
        {"From: a <b>\r\nDate: garbage\r\n\r\n", "-001-1-1"},
    };
    for (const auto& c : cases) {
        char d[16] = {};
        EXPECT_EQ(ReadHeaderInfo(message(c.bytes).c_str(), name, 51, email, 16, subject, 16, d, 16), 1);
        EXPECT_STREQ(d, c.date);
    }
    EXPECT_EQ(ReadHeaderInfo((root.path() / "none.msg").c_str(), name, 51, email, 16, subject, 16, date, 16), 0);
}

TEST_F(MailFilterTest, HeaderInfoSeesLinesThatBeginBeforeByte4095)
{
    // Each case places the Subject line so that it begins at byte `at`. Lines beginning at 4000
    // and 4094 are read; a line beginning at 4095 is not, even though the file goes on past it.
    for (const long at : {4000L, 4094L, 4095L}) {
        std::string bytes = "From: a <b>\r\n";
        while (bytes.size() < static_cast<std::size_t>(at) - 2)
            bytes += "X-Pad: " + std::string(std::min<std::size_t>(60, at - 2 - bytes.size() - 7 > 0 ? 60 : 0), 'p') + "\r\n";
        // The padding loop may overshoot. Resizing to at-2 cuts or fills the last padding line so
        // that the closing CRLF ends right before byte `at`.
        bytes.resize(static_cast<std::size_t>(at) - 2, 'p');
        bytes += "\r\n";
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(at));
        bytes += "Subject: " + std::string(200, 's') + "\r\n\r\n";
        // The 512-byte subject buffer holds the 200-byte subject with room to spare, so only the
        // header's position can leave it empty.
        char name[8], email[8], subject[512], date[16];
        ASSERT_EQ(ReadHeaderInfo(message(bytes).c_str(), name, 8, email, 8, subject, 512, date, 16), 1);
        EXPECT_EQ(std::string(subject), at < 4095 ? std::string(200, 's') : std::string()) << at;
    }
}

// ---- set-aside store -----------------------------------------------------------------------------

TEST_F(MailFilterTest, FirstMailOfANewAccount)
{
    MailFilter f(data.string());
    fs::create_directories(data / "user");
    const fs::path p = message("From: a <b>\r\n\r\nspam body");
    EXPECT_EQ(f.FileSpamMail(p.c_str(), "kid01"), 1);
    const fs::path folder = data / "user" / "kid01";
    EXPECT_EQ(readFile(folder / "mesg00000001.msg"), readFile(p));
    // mail.vsm is a six-digit head followed by 23-byte entries. Each entry is six digits of
    // sequence, the 16-byte file name and one flag byte, so one entry makes 29 bytes and two make
    // 52.
    EXPECT_EQ(readFile(folder / "mail.vsm"), std::string("000001000001mesg00000001.msg\x01", 29));
    EXPECT_EQ(f.FileSpamMail(p.c_str(), "kid01"), 1);
    EXPECT_EQ(readFile(folder / "mail.vsm").substr(0, 6), "000002");
    EXPECT_EQ(readFile(folder / "mail.vsm").size(), 52u);
    // No temporary file is left behind: beside the mails and the index only the index's spare,
    // which holds the index as it was before.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".mail.vsm.spare", "mail.vsm", "mesg00000001.msg", "mesg00000002.msg"}));
    EXPECT_EQ(readFile(folder / ".mail.vsm.spare"), std::string("000001000001mesg00000001.msg\x01", 29));

    // Later filings make no index file and delete none: the index and its spare change places.
    std::set<ino_t> indexFiles;
    // Four more filings give six entries: 6 + 6 × 23 = 144 bytes. mail.vsm is always one of the
    // same two inodes as the index and its spare change places.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(f.FileSpamMail(p.c_str(), "kid01"), 1);
        struct stat st {};
        ASSERT_EQ(::stat((folder / "mail.vsm").c_str(), &st), 0);
        indexFiles.insert(st.st_ino);
    }
    EXPECT_EQ(indexFiles.size(), 2u);
    EXPECT_EQ(readFile(folder / "mail.vsm").substr(0, 6), "000006");
    EXPECT_EQ(readFile(folder / "mail.vsm").size(), 6u + 6 * 23);
}

TEST_F(MailFilterTest, NumberingAndReconciliation)
{
    MailFilter f(data.string());
    const fs::path folder = accountWith("acc", {3, 7});
    // With files 3 and 7 present, the next name is one past the highest: mesg00000008.msg.
    EXPECT_EQ(SpamMailStore::NextMessageFileName(folder.string()), "mesg00000008.msg");
    fs::remove(folder / "mesg00000003.msg");
    fs::remove(folder / "mesg00000007.msg");

    // The index lists a deleted file and an entry in capitals; one file is present but not listed;
    // the last entry is cut short.
    accountWith("acc", {5, 9});
    // The head 000004 is the last sequence number handed out. Entries 1 and 2 follow, and the
    // third entry stops after "mesg".
    std::string index = "000004";
    index += std::string("000001MESG00000005.msg\x01", 23);
    index += std::string("000002mesg00000002.msg\x01", 23);
    index += "000003mesg";
    writeFile(folder / "mail.vsm", index);
    const fs::path p = message("new mail");
    EXPECT_EQ(f.FileSpamMail(p.c_str(), "acc"), 1);
    const std::string after = readFile(folder / "mail.vsm");
    // The entry in capitals stays as written and is matched to mesg00000005.msg. The entry for the
    // deleted mesg00000002.msg is dropped, and so is the cut entry. The unlisted file 9 takes
    // sequence 5, after the head of 4. The new mail becomes file 10, one past the highest, with
    // sequence 6.
    std::string expected = "000006";
    expected += std::string("000001MESG00000005.msg\x01", 23);
    expected += std::string("000005mesg00000009.msg\x01", 23);
    expected += std::string("000006mesg00000010.msg\x01", 23);
    EXPECT_EQ(after, expected);

    // Every message file deleted, the index kept: numbering of files starts again, sequences go on.
    for (const char* n : {"mesg00000005.msg", "mesg00000009.msg", "mesg00000010.msg"})
        fs::remove(folder / n);
    EXPECT_EQ(f.FileSpamMail(p.c_str(), "acc"), 1);
    // With no files left, file numbering restarts at 1, while the sequence goes on from the head,
    // from 6 to 7.
    EXPECT_EQ(readFile(folder / "mail.vsm"), std::string("000007000007mesg00000001.msg\x01", 29));
}

TEST_F(MailFilterTest, AnIndexThatNamesAFileTwiceKeepsTheLastOfThem)
{
    // Each file takes the first entry of its name; each entry left over removes the first entry of
    // its name still in the index, so of a name's entries the later ones stay.
    MailFilter f(data.string());
    const fs::path folder = accountWith("twice", {1, 4});
    std::string index = "000003";
    index += std::string("000001MESG00000001.msg\x01", 23);
    index += std::string("000002mesg00000001.msg\x21", 23);
    index += std::string("000003mesg00000003.msg\x01", 23);
    writeFile(folder / "mail.vsm", index);
    EXPECT_EQ(f.FileSpamMail(message("new").c_str(), "twice"), 1);
    std::string expected = "000005";
    // The kept entry carries its 0x21 flag byte unchanged. File 4, which was unlisted, takes
    // sequence 4 after the head of 3, and the new file 5 takes sequence 5.
    expected += std::string("000002mesg00000001.msg\x21", 23);
    expected += std::string("000004mesg00000004.msg\x01", 23);
    expected += std::string("000005mesg00000005.msg\x01", 23);
    EXPECT_EQ(readFile(folder / "mail.vsm"), expected);
}

TEST_F(MailFilterTest, FilingsInARowFollowWhatOtherProgramsChangeInTheFolder)
{
    // The viewer, the launcher and the account dialog change the folder without the library, also
    // between two filings of one run.
    struct Case {
        const char* change;
        std::function<void(const fs::path&)> apply;
        const char* files;       // the mails after the next filing
        std::string index;       // mail.vsm after it
    };
    const auto entry = [](int sequence, int number) {
        char text[32];
        // Builds one 23-byte entry: a six-digit sequence, "mesg", eight digits, ".msg" and the
        // flag byte 0x01.
        std::snprintf(text, sizeof text, "%06dmesg%08d.msg\x01", sequence, number);
        return std::string(text, 23);
    };
    // After three filings, the account has files 1 to 3, sequences 1 to 3 and head 000003. Each
    // case makes one change, files once more and gives the files and index expected. When the
    // newest file is deleted, the new mail takes number 3 again with sequence 4. An index written
    // over as "000050" re-lists the files as 51 to 53, and the new mail gets 54.
    const Case cases[] = {
        {"the newest mail deleted", [](const fs::path& f) { fs::remove(f / "mesg00000003.msg"); }, "1 2 3",
         "000004" + entry(1, 1) + entry(2, 2) + entry(4, 3)},
        {"an older mail deleted", [](const fs::path& f) { fs::remove(f / "mesg00000002.msg"); }, "1 3 4",
         "000004" + entry(1, 1) + entry(3, 3) + entry(4, 4)},
        {"the index deleted", [](const fs::path& f) { fs::remove(f / "mail.vsm"); }, "1 2 3 4",
         "000004" + entry(1, 1) + entry(2, 2) + entry(3, 3) + entry(4, 4)},
        {"the index written over in place", [](const fs::path& f) { std::ofstream(f / "mail.vsm") << "000050"; },
         "1 2 3 4", "000054" + entry(51, 1) + entry(52, 2) + entry(53, 3) + entry(54, 4)},
        {"a mail put in by another hand",
         [](const fs::path& f) { writeFile(f / "mesg00000007.msg", "From: x\r\n\r\n"); }, "1 2 3 7 8",
         "000005" + entry(1, 1) + entry(2, 2) + entry(3, 3) + entry(4, 7) + entry(5, 8)},
        {"a viewer's copy made", [](const fs::path& f) { writeFile(f / "mesg00000003.msg.eml", "x"); }, "1 2 3 4",
         "000004" + entry(1, 1) + entry(2, 2) + entry(3, 3) + entry(4, 4)},
    };
    MailFilter f(data.string());
    const fs::path p = message("From: a <b>\r\n\r\nspam");
    int n = 0;
    for (const Case& c : cases) {
        // Each case files into its own account, row1 to row6, so no case sees another's changes.
        const std::string account = "row" + std::to_string(++n);
        const fs::path folder = data / "user" / account;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(f.FileSpamMail(p.c_str(), account.c_str()), 1) << c.change;
        c.apply(folder);
        ASSERT_EQ(f.FileSpamMail(p.c_str(), account.c_str()), 1) << c.change;
        std::vector<int> numbers;
        for (const auto& e : fs::directory_iterator(folder))
            if (vnlib::store::IsMessageFileName(e.path().filename().string()))
                numbers.push_back(std::atoi(e.path().filename().string().c_str() + 4));
        std::sort(numbers.begin(), numbers.end());
        std::string files;
        for (int number : numbers)
            files += (files.empty() ? "" : " ") + std::to_string(number);
        EXPECT_EQ(files, c.files) << c.change;
        EXPECT_EQ(readFile(folder / "mail.vsm"), c.index) << c.change;
    }
}

TEST_F(MailFilterTest, FilingRefusals)
{
    MailFilter f(data.string());
    const fs::path p = message("mail");
    // Account names that are empty or only dots, that contain a slash or backslash, or that hold a
    // tab or DEL byte are refused with 0, and nothing is created under data.
    for (const char* bad : {"", ".", "..", "a/b", "..\\x", "../../etc", "tab\there", "del\x7f"}) {
        EXPECT_EQ(f.FileSpamMail(p.c_str(), bad), 0) << bad;
    }
    EXPECT_FALSE(fs::exists(data / "user" / "a"));
    EXPECT_FALSE(fs::exists(data / "etc"));
    // A source that cannot be read gives 0 and leaves neither a mail file nor an index, even in an
    // account that has none yet. In an account that already has an index, the index is left as it
    // was.
    EXPECT_EQ(f.FileSpamMail((root.path() / "missing.msg").c_str(), "acc"), 0);
    EXPECT_FALSE(fs::exists(data / "user" / "acc" / "mesg00000001.msg"));
    EXPECT_FALSE(fs::exists(data / "user" / "acc" / "mail.vsm")); // no entry, no head for a failed copy
    EXPECT_EQ(f.FileSpamMail(p.c_str(), "acc"), 1);
    EXPECT_EQ(f.FileSpamMail((root.path() / "missing.msg").c_str(), "acc"), 0);
    EXPECT_EQ(readFile(data / "user" / "acc" / "mail.vsm"), std::string("000001000001mesg00000001.msg\x01", 29));
    // A 300-byte account name is also refused.
    EXPECT_EQ(f.FileSpamMail(p.c_str(), std::string(300, 'a').c_str()), 0);

    // A data folder that does not exist: nothing can be filed.
    MailFilter gone((root.path() / "no-such-folder").string());
    // MailFilter does not create its data folder. With no folder, filing gives 0 and the folder
    // stays absent.
    EXPECT_EQ(gone.FileSpamMail(p.c_str(), "acc"), 0);
    EXPECT_FALSE(fs::exists(root.path() / "no-such-folder"));

    // A folder that cannot be written.
    if (::geteuid() != 0) {
        // Root bypasses permission checks, so the locked-folder case runs only for other users.
        // Full permissions are given back afterwards so that the folder can be removed.
        fs::create_directories(data / "user" / "locked");
        fs::permissions(data / "user" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(f.FileSpamMail(p.c_str(), "locked"), 0);
        fs::permissions(data / "user" / "locked", fs::perms::owner_all);
    }
}

// ---- exports and InitVorlan ------------------------------------------------------------------------

TEST_F(MailFilterTest, InitVorlanTwiceAndBeforeInit)
{
    // Resetting the mail-filter slot puts the library back to its state before any InitVorlan. The
    // list calls then give failure values, while GetMailHeaderInfo, which only reads the file,
    // still gives 1.
    vnlib::LibraryApp::instance().reset(vnlib::LibraryApp::Slot::MailFilter);
    const fs::path p = message("From: Pal <pal.x>\r\nSubject: hi\r\n\r\nbody");
    EXPECT_EQ(VCClearEmailList(), 1);
    EXPECT_EQ(AddEmailFilter(1, 1, "pal.x", 0), 0);
    EXPECT_EQ(CheckFilteringEmail(p.c_str(), "id", 0), 1);
    EXPECT_EQ(CheckFilteringSubject("Pal", "pal.x", "hi"), 0);
    EXPECT_EQ(SendSpamFolder(p.c_str(), "acc"), 0);
    char name[50], email[80], subject[1000], date[50];
    EXPECT_EQ(GetMailHeaderInfo(p.c_str(), name, 50, email, 80, subject, 1000, date, 50), 1);
    EXPECT_STREQ(name, "Pal");

    const fs::path first = root.path() / "first";
    const fs::path second = root.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    EXPECT_EQ(InitVorlan(first.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(first / "user"));
    // Flag 0x101 counts only by its low byte, 1, so pal.x goes in as a friend and the checks below
    // give 2.
    EXPECT_EQ(AddEmailFilter(1, 0x101, "pal.x", 0), 1); // only the low byte of Flag counts
    EXPECT_EQ(AddBlackFilter(2, 2, "black.x", 0), 1);
    EXPECT_EQ(AddSpamFilter(3, 0, "8", "HI", 1, "", 0, "", 1, "2", "", 0, 0, 0, 0, 2), 1);
    EXPECT_EQ(CheckFilteringSubject("Pal", "pal.x", "x"), 2);
    EXPECT_EQ(CheckFilteringEmail(p.c_str(), "id", 0), 2);
    EXPECT_EQ(EditEmailFilter(1, 1, "other.x", 0), 1);
    // Entry 1 has flag 1, so deleting it with flag 0 finds nothing and gives 0.
    EXPECT_EQ(DelEmailFilter(1, 0), 0);
    // Null texts in the edit leave those fields of rule 3 as they were, as RuleStorage also
    // expects.
    EXPECT_EQ(EditSpamFilter(3, 0, nullptr, "bye", 1, nullptr, 0, nullptr, 1, nullptr, nullptr, 0, 0, 0, 0, 2), 1);
    EXPECT_EQ(DelSpamFilter(99, 2), 1);

    // A second InitVorlan empties the lists and moves filing to the new folder. The mail goes
    // under second, and nothing appears under first.
    EXPECT_EQ(InitVorlan(second.c_str()), 1);
    EXPECT_EQ(CheckFilteringSubject("Pal", "other.x", "bye"), 0); // the lists are empty
    EXPECT_EQ(CheckFilteringEmail(p.c_str(), "id", 0), 1);
    EXPECT_EQ(SendSpamFolder(p.c_str(), "kid"), 1);
    EXPECT_TRUE(fs::exists(second / "user" / "kid" / "mesg00000001.msg"));
    EXPECT_FALSE(fs::exists(first / "user" / "kid"));
    EXPECT_EQ(CheckFilteringEmail((root.path() / "missing.msg").c_str(), "id", 0), 0);

    // InitVorlan gives 1 for a missing folder and for null, creates nothing, and filing after it
    // gives 0.
    EXPECT_EQ(InitVorlan((root.path() / "missing").c_str()), 1);
    EXPECT_FALSE(fs::exists(root.path() / "missing"));
    EXPECT_EQ(SendSpamFolder(p.c_str(), "kid"), 0);
    EXPECT_EQ(InitVorlan(nullptr), 1);
    EXPECT_EQ(SendSpamFolder(p.c_str(), "kid"), 0);
    EXPECT_EQ(VCClearFilterList(), 1);
    EXPECT_EQ(VCClearBlackList(), 1);
}

TEST_F(MailFilterTest, ExportsThroughTheSharedLibrary)
{
    ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
    // Each call through the loader names 0 as the value to give if the symbol is missing. A flag-0
    // sender entry gives verdict 3 through the library. The mail has no Date header, so its date
    // is the same fixed string seen in HeaderInfoIntoSmallBuffers.
    EXPECT_EQ(vnlib::loader::InitVorlan(data.c_str()), 1);
    const fs::path p = message("From: Spam <spam.x>\r\nSubject: s\r\n\r\nbody");
    using vnlib::loader::call;
    EXPECT_EQ((call<decltype(::AddEmailFilter)>("AddEmailFilter", 0, 1, 0, "spam.x", 0)), 1);
    EXPECT_EQ((call<decltype(::CheckFilteringEmail)>("CheckFilteringEmail", 0, p.c_str(), "id", 0)), 3);
    EXPECT_EQ((call<decltype(::SendSpamFolder)>("SendSpamFolder", 0, p.c_str(), "kid")), 1);
    EXPECT_TRUE(fs::exists(data / "user" / "kid" / "mesg00000001.msg"));
    char name[50], email[80], subject[1000], date[50];
    EXPECT_EQ((call<decltype(::GetMailHeaderInfo)>("GetMailHeaderInfo", 0, p.c_str(), name, 50, email, 80, subject,
                                                   1000, date, 50)),
              1);
    EXPECT_STREQ(email, "spam.x");
    EXPECT_STREQ(date, "18991230");
}

TEST(SpamStoreLayout, OneRuleNamesTheMailsTheirCopiesAndTheFolders)
{
    struct Case {
        const char* name;
        bool mail;        // a filed mail: the store indexes it, the viewer lists it
        bool mailOrCopy;  // the clean-up of old mails takes it
    };
    // IsMessageFileName accepts "mesg", exactly eight digits and ".msg", in either case.
    // IsMessageOrCopyName also accepts other digit counts and names that continue past ".msg".
    // Neither accepts mail.vsm, a hidden file or a name with something before "mesg".
    // AccountFolder is data/user/account.
    const Case cases[] = {
        {"mesg00000001.msg", true, true},     {"MESG00000005.MSG", true, true},
        {"mesg00000001.msg.eml", false, true}, {"mesg1.msg", false, true},
        {"mesg000000001.msg", false, true},    {"mail.vsm", false, false},
        {".filed-ids", false, false},          {"xmesg0000001.msg", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vnlib::store::IsMessageFileName(c.name), c.mail) << c.name;
        EXPECT_EQ(vnlib::store::IsMessageOrCopyName(c.name), c.mailOrCopy) << c.name;
    }
    EXPECT_EQ(vnlib::store::AccountFolder("/d/sysdata", "kid"), std::filesystem::path("/d/sysdata/user/kid"));
}
