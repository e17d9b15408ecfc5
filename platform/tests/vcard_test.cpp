/*
 * Tests the vCard reader: parse turns raw bytes into cards (kind, name, addresses) plus problems
 * that carry the line of their card, readAddressBook and readAddressBooks gather cards from
 * folders or single files, and defaultAddressBookPlaces derives where to look from HOME and
 * XDG_DATA_HOME. The helpers reduce each card to the three fields under test (summary) and give
 * gtest a way to compare and print them, so that a failing case shows the cards side by side.
 * Fixture files come from the source tree, and ScopedEnv puts each changed variable back when its
 * block ends.
 */
#include "quillo/platform/cp949.h"
#include "quillo/platform/vcard.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quillo::platform;
using quillo::testing::ScopedEnv;

namespace {

// Found under sourceFolder(), so the fixture tests read only when QUILLO_SOURCE_DIR is set or the
// current folder is the source tree.
fs::path fixture(const std::string& name) { return quillo::testing::sourceFolder() / "platform/tests/fixtures/vcard" / name; }

// The only parts of a card the tests compare; every other field of vcard::Card is ignored.
struct Expected {
    vcard::CardKind kind;
    std::string name;
    std::vector<std::string> emails;
};

// Keeps the cards in the order parse gave them, so the expected lists also check order.
std::vector<Expected> summary(const std::vector<vcard::Card>& cards)
{
    std::vector<Expected> out;
    for (const vcard::Card& c : cards)
        out.push_back({c.kind, c.name, c.emails});
    return out;
}

// EXPECT_EQ on vectors of Expected needs this; it is found through the anonymous namespace that
// Expected lives in.
bool operator==(const Expected& a, const Expected& b)
{
    return a.kind == b.kind && a.name == b.name && a.emails == b.emails;
}

void PrintTo(const Expected& e, std::ostream* os)
{
    *os << (e.kind == vcard::CardKind::Group ? "group " : "person ") << '"' << e.name << "\" [";
    for (const std::string& m : e.emails)
        *os << m << ' ';
    *os << ']';
}

using quillo::testing::writeFile;

// A minimal 3.0 card with CRLF lines; name and address are pasted in unescaped, so callers pass
// plain text.
std::string card(const std::string& name, const std::string& email)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n";
}

// Short names that keep the expected tables on one line each.
constexpr auto Person = vcard::CardKind::Individual;
constexpr auto Group = vcard::CardKind::Group;

} // namespace

// Exports of real address books, one file each: every form's folding, encodings, character sets,
// groups and grouped properties read to the same people and addresses.
TEST(VCardTest, ReadsTheExportsOfRealAddressBooks)
{
    // Each fixture with the cards it must give, in file order.
    const struct {
        const char* file;
        std::vector<Expected> cards;
    } cases[] = {
        {"desktop-mail-2.1.vcf",
         {{Person, "김하늘 (하늘초등학교 학부모회 총무)", {"haneul.mom@hanmail.net", "kim.haneul@example.co.kr"}},
          {Person, "박선생님", {"parkteacher@seoul-es.example.kr"}}}},
        {"phone-2.1.vcf",
         {{Person, "이서준 삼촌", {"seojun.lee@gmail.example.com", "sjlee@work.example.com"}},
          {Person, "피자가게", {}},
          {Person, "할머니", {"grandma@daum.example.net"}}}},
        {"web-3.0.vcf",
         {{Person, "최민지", {"minji.choi@naver.example.com", "minji,home@example.org"}},
          {Person, "Daniel O'Brien", {"Daniel.OBrien@Example.COM", "dan@family.example.net"}}}},
        {"desktop-3.0.vcf",
         {{Person, "정유나", {"yuna.jung@icloud.example.com", "yuna.j@school.example.ac.kr"}},
          {Group, "가족", {}},
          {Person, "한지호", {"jiho.han@long-company-name.example.com"}}}},
        {"standard-4.0.vcf",
         {{Person, "윤서아", {"seoa.yoon@example.kr", "seoa@office.example.kr"}},
          {Group, "반 친구들", {"class3@example.kr"}}}},
        {"groupware-3.0.vcf",
         {{Group, "축구부 학부모", {"coach@soccer.example.kr", "parent2@example.kr"}},
          {Person, "Coach Kang", {"coach@soccer.example.kr"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const vcard::ParseResult parsed = vcard::parse(quillo::testing::readFile(fixture(c.file)));
        EXPECT_EQ(summary(parsed.cards), c.cards);
        // The message is only built when the check fails, that is when problems is not empty, so
        // front() always has an element.
        EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front().message;
    }
}

// Hostile and broken files: text outside cards is passed over, a cut-off or broken card gives
// nothing, an address that does not read is left out, each with the line of its card.
TEST(VCardTest, BrokenCardsGiveNothingAndAreReportedWithTheirLine)
{
    // Of all the cards in garbage.vcf, only one reads.
    const vcard::ParseResult parsed = vcard::parse(quillo::testing::readFile(fixture("garbage.vcf")));
    EXPECT_EQ(summary(parsed.cards), (std::vector<Expected>{{Person, "Good One", {"good@example.com"}}}));
    std::vector<std::size_t> lines;
    for (const vcard::Problem& p : parsed.problems)
        lines.push_back(p.line);
    // One problem per bad card, each at the line its card starts on, in file order.
    EXPECT_EQ(lines, (std::vector<std::size_t>{3, 7, 14, 20}));
    // An ASSERT here stops the test before the indexing below when the count differs.
    ASSERT_EQ(parsed.problems.size(), 4u);
    EXPECT_NE(parsed.problems[0].message.find("before its END:VCARD"), std::string::npos);
    EXPECT_NE(parsed.problems[1].message.find("line 10 is no vCard line"), std::string::npos);
    EXPECT_NE(parsed.problems[2].message.find("do not read"), std::string::npos);
}

// The rules of the text, one small card each.
TEST(VCardTest, LinesParametersAndValues)
{
    // 310 letters plus 12 for the domain make a 322-character address, which the "too long" case
    // expects to be refused with one problem.
    const std::string longAddress = std::string(310, 'a') + "@example.com";
    // A fold line keeps all but its first blank: "a@exam" then "\n  ple.com" joins as "a@exam
    // ple.com".
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> emails;
        std::size_t problems;
    } cases[] = {
        {"CR alone ends lines", "BEGIN:VCARD\rVERSION:3.0\rEMAIL:cr@example.com\rEND:VCARD\r", {"cr@example.com"}, 0},
        {"LF alone, no line break at the end", "BEGIN:VCARD\nEMAIL:lf@example.com\nEND:VCARD", {"lf@example.com"}, 0},
        {"names ignore letter case", "begin:vcard\nversion:3.0\nemail:small@example.com\nend:vcard\n",
         {"small@example.com"}, 0},
        {"a fold drops exactly one blank", "BEGIN:VCARD\nEMAIL:a@exam\n  ple.com\nEND:VCARD\n", {"a@exam ple.com"}, 0},
        {"a blank line ends a fold", "BEGIN:VCARD\nEMAIL:a@example.com\n\n x\nEND:VCARD\n", {}, 1},
        {"mailto and brackets", "BEGIN:VCARD\nEMAIL: MAILTO:<box@example.com> \nEND:VCARD\n", {"box@example.com"}, 0},
        {"an empty address is no address", "BEGIN:VCARD\nEMAIL:\nEMAIL: <> \nEND:VCARD\n", {}, 0},
        {"an escaped line break is a control character", "BEGIN:VCARD\nVERSION:4.0\nEMAIL:a\\nb@example.com\nEND:VCARD\n",
         {}, 1},
        {"the 2.1 form keeps backslashes", "BEGIN:VCARD\nVERSION:2.1\nEMAIL:a\\,b@example.com\nEND:VCARD\n",
         {"a\\,b@example.com"}, 0},
        {"too long", "BEGIN:VCARD\nEMAIL:" + longAddress + "\nEND:VCARD\n", {}, 1},
        {"base64 value", "BEGIN:VCARD\nVERSION:3.0\nEMAIL;ENCODING=b:YjY0QGV4YW1wbGUuY29t\nEND:VCARD\n",
         {"b64@example.com"}, 0},
        {"quoted parameter with ':' and ';'", "BEGIN:VCARD\nEMAIL;X-NOTE=\"a:b;c\":q@example.com\nEND:VCARD\n",
         {"q@example.com"}, 0},
        {"unclosed quote breaks the card", "BEGIN:VCARD\nEMAIL;X-NOTE=\"a:b@example.com\nEND:VCARD\n", {}, 1},
        {"a group prefix", "BEGIN:VCARD\nitem7.EMAIL;type=INTERNET:g@example.com\nEND:VCARD\n", {"g@example.com"}, 0},
        {"an unknown charset reads as UTF-8", "BEGIN:VCARD\nEMAIL;CHARSET=X-UNKNOWN:u@example.com\nEND:VCARD\n",
         {"u@example.com"}, 0},
        {"Korean code page without a charset",
         "BEGIN:VCARD\nVERSION:2.1\nEMAIL:" + utf8ToCp949("홍길동") + "@example.kr\nEND:VCARD\n", {"홍길동@example.kr"}, 0},
        {"a stray END and text around cards", "hello\nEND:VCARD\nBEGIN:VCARD\nEMAIL:s@example.com\nEND:VCARD\nbye\n",
         {"s@example.com"}, 0},
        {"a soft break at the very end", "BEGIN:VCARD\nEMAIL;QUOTED-PRINTABLE:a=40b.com=", {}, 1},
    };
    // The addresses of all cards are joined, so a case checks what was read whatever card it sits
    // in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vcard::ParseResult parsed = vcard::parse(c.text);
        std::vector<std::string> emails;
        for (const vcard::Card& card : parsed.cards)
            emails.insert(emails.end(), card.emails.begin(), card.emails.end());
        EXPECT_EQ(emails, c.emails);
        // Counts problems only; their wording is checked in the test above.
        EXPECT_EQ(parsed.problems.size(), c.problems);
    }
}

// The same one-card text read three ways: UTF-8 with a byte order mark, UTF-16 little-endian and
// UTF-16 big-endian, each must give the same card.
TEST(VCardTest, Utf16FilesAndByteOrderMarks)
{
    const std::string text = card("민수", "minsu@example.kr");
    // Each UTF-16 copy starts with the byte order mark of its byte order.
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (const char c : std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\x01\x02\r\nEMAIL:minsu@example.kr\r\nEND:VCARD\r\n")) {
        // ASCII as UTF-16; the two bytes \x01 \x02 stand for the name 민수 (U+BBFC U+C218) below.
        if (c == '\x01') {
            le += std::string("\xFC\xBB", 2);
            be += std::string("\xBB\xFC", 2);
        } else if (c == '\x02') {
            le += std::string("\x18\xC2", 2);
            be += std::string("\xC2\x18", 2);
        } else {
            // An ASCII byte becomes two: the byte then zero for little-endian, zero then the byte
            // for big-endian.
            le += c;
            le += '\0';
            be += '\0';
            be += c;
        }
    }
    // The first copy uses the text built by card(), after the UTF-8 byte order mark.
    for (const std::string& bytes : {std::string("\xEF\xBB\xBF") + text, le, be}) {
        const vcard::ParseResult parsed = vcard::parse(bytes);
        EXPECT_EQ(summary(parsed.cards), (std::vector<Expected>{{Person, "민수", {"minsu@example.kr"}}}));
    }
}

// A folder of vCard files (a desktop's contacts folder, collections one level down) and single
// exports; unreadable files are problems of the book and the rest is read.
TEST(VCardTest, ReadsFoldersAndFilesOfAnAddressBook)
{
    // Every file below is made inside the test's own root folder.
    quillo::testing::TestRoot root;
    const fs::path book = root.path() / "contacts";
    writeFile(book / "b-2.vcf", card("Bora", "bora@example.com"));
    writeFile(book / "a-1.VCF", card("Ara", "ara@example.com"));
    // Files starting with a dot and files without a vCard extension are expected to be skipped,
    // while an upper-case .VCF is read.
    writeFile(book / ".hidden.vcf", card("Hidden", "hidden@example.com"));
    writeFile(book / "notes.txt", card("Text", "text@example.com"));
    writeFile(book / "family" / "c.vcard", card("Chan", "chan@example.com"));
    // Three folders below the book, one level deeper than the reader goes from there.
    writeFile(book / "family" / "x" / "y" / "too-deep.vcf", card("Deep", "deep@example.com"));
    writeFile(book / "broken.vcf", "BEGIN:VCARD\r\nEMAIL:half@example.com\r\n");
    // A link back to the book itself; the read must still end and give no card twice through it.
    fs::create_directory_symlink(book, book / "loop");
    fs::create_symlink(book / "b-2.vcf", book / "d-link.vcf");
    fs::create_symlink(book / "nowhere.vcf", book / "e-dangling.vcf");
    // A file too large to read (sparse, so it costs no disk).
    {
        // An empty file is made first and then grown to one byte past kMaxFileBytes.
        std::ofstream big(book / "z-big.vcf", std::ios::binary);
    }
    fs::resize_file(book / "z-big.vcf", vcard::kMaxFileBytes + 1);

    const auto read = vcard::readAddressBook(book);
    ASSERT_TRUE(read.ok()) << read.error().message;
    std::vector<std::string> names;
    for (const vcard::Card& c : read->cards)
        names.push_back(c.name);
    // Bora comes twice because the link d-link.vcf is read as a file of its own; the order follows
    // the entry names.
    EXPECT_EQ(names, (std::vector<std::string>{"Ara", "Bora", "Bora", "Chan"}));
    // Only the cut-off card and the oversized file are problems; the dangling link and the loop
    // give none.
    ASSERT_EQ(read->problems.size(), 2u);
    EXPECT_EQ(read->problems[0].file, book / "broken.vcf");
    EXPECT_EQ(read->problems[1].file, book / "z-big.vcf");
    EXPECT_NE(read->problems[1].message.find("too large"), std::string::npos);

    // A single export is read whatever its name; a place that is not there is an Error.
    writeFile(root.path() / "export.txt", card("Export", "export@example.com"));
    // Outside a folder the extension does not matter, so export.txt is read.
    const auto single = vcard::readAddressBook(root.path() / "export.txt");
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(single->cards.size(), 1u);
    EXPECT_FALSE(vcard::readAddressBook(root.path() / "missing").ok());

    // Several places: those that exist, in order; an Error only when none does.
    const auto both = vcard::readAddressBooks({root.path() / "missing", root.path() / "export.txt", book / "family"});
    // A place that is missing is passed over as long as another place exists.
    ASSERT_TRUE(both.ok());
    // Depth counts from each place: "too-deep.vcf" is three folders down from "family".
    std::vector<std::string> bothNames;
    for (const vcard::Card& c : both->cards)
        bothNames.push_back(c.name);
    // From family, too-deep.vcf is within reach, unlike from the book above.
    EXPECT_EQ(bothNames, (std::vector<std::string>{"Export", "Chan", "Deep"}));
    EXPECT_FALSE(vcard::readAddressBooks({root.path() / "missing"}).ok());
    // An empty list of places counts as none existing.
    EXPECT_FALSE(vcard::readAddressBooks({}).ok());
}

// The places come in this order: the data folder's contacts, the home's .contacts, then the KDE
// file.
TEST(VCardTest, DefaultPlacesFollowTheBaseDirectories)
{
    {
        // Both variables are put back when the block ends, so each block starts clean.
        ScopedEnv home("HOME", "/home/parent");
        ScopedEnv data("XDG_DATA_HOME", "/data/parent");
        EXPECT_EQ(vcard::defaultAddressBookPlaces(),
                  (std::vector<fs::path>{"/data/parent/contacts", "/home/parent/.contacts",
                                         "/home/parent/.kde/share/apps/kabc/std.vcf"}));
    }
    {
        // A relative XDG_DATA_HOME is ignored, as the base directories say.
        ScopedEnv home("HOME", "/home/parent");
        ScopedEnv data("XDG_DATA_HOME", "relative/data");
        // With XDG_DATA_HOME ignored, the data folder falls back to .local/share under HOME.
        EXPECT_EQ(vcard::defaultAddressBookPlaces().front(), fs::path("/home/parent/.local/share/contacts"));
    }
    {
        // A relative HOME is ignored too: the home comes from the password database.
        const passwd* pw = ::getpwuid(::getuid());
        // The password entry is read before HOME is changed and gives the home expected below.
        ASSERT_NE(pw, nullptr);
        ScopedEnv home("HOME", "relative/home");
        // Set to empty so that an XDG_DATA_HOME from outside cannot change the first place; the
        // fallback is expected.
        ScopedEnv data("XDG_DATA_HOME", "");
        EXPECT_EQ(vcard::defaultAddressBookPlaces(),
                  (std::vector<fs::path>{fs::path(pw->pw_dir) / ".local/share/contacts", fs::path(pw->pw_dir) / ".contacts",
                                         fs::path(pw->pw_dir) / ".kde/share/apps/kabc/std.vcf"}));
    }
}
