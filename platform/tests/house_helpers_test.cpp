// The low-level helpers every part of the system uses: letter case, numbers, base64, percent
// encoding, files.
#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/url.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <future>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillo;
using namespace quillo::platform;
namespace fs = std::filesystem;

TEST(Ascii, FoldsOnlyAsciiLetters)
{
    // 가 in CP949 is B0 A1; "A" (0x41) as the second byte of a double-byte character in UTF-8 never
    // occurs, but bytes above 0x7F must pass unchanged whatever the locale says.
    const std::string mixed = "AbZ\xB0\xA1\xC3\x84@[`{";
    EXPECT_EQ(ascii::lower(mixed), "abz\xB0\xA1\xC3\x84@[`{");
    EXPECT_EQ(ascii::upper(mixed), "ABZ\xB0\xA1\xC3\x84@[`{");
    struct Case {
        std::string_view a, b;
        bool equal;
        int order;
    } cases[] = {
        {"", "", true, 0},          {"HTTP", "http", true, 0}, {"abc", "abd", false, -1},
        {"ab", "abc", false, -1},   {"b", "A", false, 1},      {"\xC3\x84", "\xC3\xA4", false, -1},
        {"Content-Length", "content-length", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::compareIgnoreCase(c.a, c.b), c.order) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ascii::findIgnoreCase("xxHeLLo", "hello"), 2u);
    EXPECT_EQ(ascii::findIgnoreCase("hell", "hello"), std::string_view::npos);
    EXPECT_EQ(ascii::findIgnoreCase("abc", ""), 0u);
    EXPECT_TRUE(ascii::startsWithIgnoreCase("HTTP://x", "http://"));
    EXPECT_TRUE(ascii::endsWithIgnoreCase("Pellam.EXE", ".exe"));
    EXPECT_FALSE(ascii::endsWithIgnoreCase("exe", ".exe"));
}

TEST(Ascii, TrimTakesOnlyTheBlanksAtTheEnds)
{
    struct Case {
        std::string_view text;
        std::string_view blanks; // empty: ASCII white space
        std::string_view trimmed;
    } cases[] = {
        {"", "", ""},
        {" \t\r\n\f\v", "", ""},
        {"\t a b \r\n", "", "a b"},
        {"\xA0x\xA0", "", "\xA0x\xA0"}, // a byte above 0x7F is no blank
        {"\r\n x \r\n", " ", "\r\n x \r\n"},
        {"\r\n x \r\n", " \t\r\n", "x"},
        {"--a-b--", "-", "a-b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.blanks.empty() ? ascii::trim(c.text) : ascii::trim(c.text, c.blanks), c.trimmed) << c.text;
}

TEST(Numbers, ParseIntegerTakesWholeTextsOnly)
{
    EXPECT_EQ(parseInteger<int>("42"), 42);
    EXPECT_EQ(parseInteger<int>("-7"), -7);
    EXPECT_EQ(parseInteger<int>("2147483647"), INT_MAX);
    for (std::string_view bad : {"", "+1", " 1", "1 ", "1x", "2147483648", "0x10", "-"})
        EXPECT_FALSE(parseInteger<int>(bad)) << bad;
    EXPECT_FALSE(parseInteger<unsigned>("-1"));
    EXPECT_EQ(parseInteger<unsigned>("4294967295"), 4294967295u);
}

TEST(Numbers, LeadingIntActsLikeAtoiButClamps)
{
    struct Case {
        std::string_view text;
        int value;
    } cases[] = {
        {"", 0},        {"abc", 0},          {"12abc", 12},           {"  \t-34", -34},         {"+5", 5},
        {"- 5", 0},     {"007", 7},          {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"\n20\n", 20}, {"2147483647", INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingInt(c.text), c.value) << c.text;
    EXPECT_EQ(leadingInt64("99999999999999999999999"), INT64_MAX);
}

TEST(Base64, EncodesAndDecodesRfc4648Vectors)
{
    struct Case {
        std::string_view plain, coded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                 {std::string_view("\0\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.plain), c.coded);
        EXPECT_EQ(base64::decode(c.coded), std::string(c.plain));
        EXPECT_EQ(base64::decodeLenient(c.coded), std::string(c.plain));
    }
    for (std::string_view bad : {"Zg=", "Z===", "Zm9v\n", "Zg==Zg==", "Zm 9", "====", "Zm9*"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
    // Mail bodies: line breaks and stray bytes are skipped, a cut group gives what it holds.
    EXPECT_EQ(base64::decodeLenient("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(base64::decodeLenient("Zm9vYm"), "foob");
    EXPECT_EQ(base64::decodeLenient("Z"), "");
    // The mail decoder's form also keeps the leftover bits of a cut group when they are not zero.
    const struct {
        const char* coded;
        std::string whole;
        std::string leftover;
    } cut[] = {
        {"QU", "A", "A\x40"},       // 4 leftover bits 0101
        {"QQ", "A", "A"},            // leftover bits zero
        {"QUI", "AB", "AB"},         // 2 leftover bits 00
        {"QUJ", "AB", "AB\x40"},    // 2 leftover bits 01
        {"Q", "", ""},               // one character holds no byte
        {"QUJD", "ABC", "ABC"},      // whole groups are never cut
    };
    for (const auto& c : cut) {
        EXPECT_EQ(base64::decodeLenient(c.coded), c.whole) << c.coded;
        EXPECT_EQ(base64::decodeLenient(c.coded, base64::CutGroup::LeftoverBits), c.leftover) << c.coded;
    }
}

// Percent encoding: upper-case digits, every byte of a multi-byte character on its own, a NUL
// byte too; the rule picks what is escaped and everything else stays as it is.
TEST(Url, PercentEncodesTheBytesTheRuleEscapes)
{
    auto slashAndHigh = [](unsigned char c) { return c == '/' || c >= 0x80; };
    struct Case {
        std::string_view text;
        std::string unreservedKept;
        std::string slashAndHighEscaped;
    } cases[] = {
        {"", "", ""},
        {"Az09-._~", "Az09-._~", "Az09-._~"},
        {"a b&c=d/%", "a%20b%26c%3Dd%2F%25", "a b&c=d%2F%"},
        {"\xED\x95\x9C", "%ED%95%9C", "%ED%95%9C"}, // 한 in UTF-8
        {std::string_view("\0\x7f", 2), "%00%7F", std::string("\0\x7f", 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentEncode(c.text), c.unreservedKept) << c.text;
        EXPECT_EQ(percentEncode(c.text, slashAndHigh), c.slashAndHighEscaped) << c.text;
    }
}

TEST(FileIo, ReplaceKeepsOldFileWholeAndLeavesNoTemporary)
{
    quillo::testing::TestRoot root;
    const fs::path file = root.path() / "list.dat";
    ASSERT_TRUE(replaceFileAtomically(file, "first", {0600, true}));
    EXPECT_EQ(*readWholeFile(file), "first");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The mode of an existing file is kept unless asked otherwise.
    ASSERT_TRUE(replaceFileAtomically(file, "second", {0644, true}));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(replaceFileAtomically(file, "third", {0640, false}));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A target that cannot be replaced (a folder holds its name) fails, says why, leaves nothing.
    const fs::path folder = root.path() / "taken";
    fs::create_directory(folder);
    auto failed = replaceFileAtomically(folder, "x");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("taken"), std::string::npos);
    for (const auto& e : fs::directory_iterator(root.path())) {
        EXPECT_FALSE(isTemporaryOf(file, e.path().filename().string())) << e.path();
        EXPECT_FALSE(isTemporaryOf(folder, e.path().filename().string())) << e.path();
    }
    EXPECT_EQ(*readWholeFile(file), "third");
    EXPECT_FALSE(readWholeFile(root.path() / "missing"));
    EXPECT_FALSE(readWholeFile(folder));
    EXPECT_FALSE(readWholeFile(file, 3)); // longer than the limit
}

TEST(FileIo, ReplaceThroughSpareExchangesWithoutMakingFiles)
{
    quillo::testing::TestRoot root;
    const fs::path file = root.path() / "mail.vsm";
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    // A missing target is made by a rename; from then on the file and its spare change places.
    ASSERT_EQ(*replaceFileThroughSpare(file, "first", {0600, false}), Replaced::Renamed);
    ASSERT_EQ(*replaceFileThroughSpare(file, std::string(9000, 'b'), {0600, false}), Replaced::Exchanged);
    const ino_t one = inode(file), two = inode(spareOf(file));
    EXPECT_EQ(spareOf(file), root.path() / ".mail.vsm.spare");
    EXPECT_EQ(*readWholeFile(spareOf(file)), "first");
    // Contents longer, shorter and differing in one block of the spare's old ones come out exact.
    const std::string longer = std::string(5000, 'b') + "x" + std::string(8000, 'b');
    for (const std::string& content : {std::string(9000, 'b'), longer, std::string("third"), longer}) {
        ASSERT_EQ(*replaceFileThroughSpare(file, content, {0600, false}), Replaced::Exchanged);
        EXPECT_EQ(*readWholeFile(file), content);
        EXPECT_TRUE(inode(file) == one || inode(file) == two);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A spare that is a link, or a file with a second name, is never written through: the save
    // falls back to a rename and what the links name stays as it was.
    struct Odd {
        const char* what;
        std::function<void(const fs::path& spare, const fs::path& other)> make;
    };
    const Odd odds[] = {
        {"a symbolic link", [](const fs::path& spare, const fs::path& other) { fs::create_symlink(other, spare); }},
        {"a hard link", [](const fs::path& spare, const fs::path& other) { fs::create_hard_link(other, spare); }},
    };
    for (const Odd& odd : odds) {
        const fs::path other = root.path() / "other.dat";
        fs::remove(spareOf(file));
        fs::remove(other);
        quillo::testing::writeFile(other, "keep me");
        odd.make(spareOf(file), other);
        auto saved = replaceFileThroughSpare(file, "after the link", {0600, false});
        ASSERT_TRUE(saved) << odd.what;
        EXPECT_EQ(*saved, Replaced::Renamed) << odd.what;
        EXPECT_EQ(*readWholeFile(file), "after the link") << odd.what;
        EXPECT_EQ(*readWholeFile(other), "keep me") << odd.what;
    }
}

TEST(FileIo, TemporaryNamesAreRecognised)
{
    EXPECT_TRUE(isTemporaryOf("/a/bs.dat", ".bs.dat.Ab12Cd"));
    EXPECT_FALSE(isTemporaryOf("/a/bs.dat", ".bs.dat.Ab12C"));
    EXPECT_FALSE(isTemporaryOf("/a/bs.dat", ".ws.dat.Ab12Cd"));
    EXPECT_FALSE(isTemporaryOf("/a/bs.dat", "bs.dat"));
}

// A FIFO, a device, a folder or a missing file in the place of a file is refused at once, never
// waited on, by both reads; only the private-file read refuses a link too.
TEST(FileIo, ReadingAPrivateFileTakesOnlyARegularFileAndNeverWaits)
{
    quillo::testing::TestRoot root;
    const fs::path file = root.path() / "ids", fifo = root.path() / "fifo", link = root.path() / "link";
    quillo::testing::writeFile(file, "12\n34\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(file, link);
    struct Case {
        fs::path path;
        bool reads;      // readRegularFile
        bool wholeReads; // readWholeFile
        int sysErrno;    // when readRegularFile does not read, and it matters why
    } cases[] = {
        {file, true, true, 0},
        {fifo, false, false, 0},
        {root.path(), false, false, 0},
        {link, false, true, ELOOP},
        {root.path() / "missing", false, false, ENOENT},
        {"/dev/zero", false, false, 0},
    };
    for (const Case& c : cases) {
        for (const bool whole : {false, true}) {
            // Each read runs aside, so that one that waited shows as a failure, not a hung suite.
            auto read = std::async(std::launch::async,
                                   [&] { return whole ? readWholeFile(c.path, 100) : readRegularFile(c.path, 100); });
            if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << c.path << ": the read waits";
                UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); // lets it go
                read.wait();
                continue;
            }
            const auto got = read.get();
            EXPECT_EQ(got.ok(), whole ? c.wholeReads : c.reads) << c.path << (whole ? " (whole)" : "");
            if (got) {
                EXPECT_EQ(*got, "12\n34\n");
            } else if (c.sysErrno != 0 && !whole) {
                EXPECT_EQ(got.error().sysErrno, c.sysErrno) << c.path;
            }
        }
    }
    EXPECT_FALSE(readRegularFile(file, 5)); // longer than the limit
    EXPECT_FALSE(readWholeFile(file, 5));
    EXPECT_EQ(*readRegularFile(file, 6), "12\n34\n");
}

TEST(FileIo, StaleTemporariesGoAndEverythingElseStays)
{
    quillo::testing::TestRoot root;
    const fs::path folder = root.path();
    const fs::path target = folder / "ids.dat";
    quillo::testing::writeFile(target, "kept");
    const auto make = [&](const std::string& name) { quillo::testing::writeFile(folder / name, "left"); };
    make(".ids.dat.Ab12Cd");  // left by a killed save
    make(".ids.dat.zZ09yY");  // and another
    make(".ids.dat.Ab12C");   // one letter short: not a temporary name
    make(".ids.dat.Ab-2Cd");  // a sign mkostemp never makes
    make(".list.dat.Ab12Cd"); // another file's
    make("ids.dat.Ab12Cd");   // no leading dot
    make(".ids.dat.Lk34Mn");  // being written by a running save
    UniqueFd running(::open((folder / ".ids.dat.Lk34Mn").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);
    quillo::testing::writeFile(root.path() / "elsewhere", "not ours");
    fs::create_symlink(root.path() / "elsewhere", folder / ".ids.dat.Sy12Ln");
    fs::create_directory(folder / ".ids.dat.Fo12Ld");
    ASSERT_EQ(::mkfifo((folder / ".ids.dat.Ff12Ff").c_str(), 0600), 0);

    EXPECT_EQ(*removeStaleTemporaries(target), 2);
    for (const char* stays : {".ids.dat.Ab12C", ".ids.dat.Ab-2Cd", ".list.dat.Ab12Cd", "ids.dat.Ab12Cd",
                              ".ids.dat.Lk34Mn", ".ids.dat.Sy12Ln", ".ids.dat.Fo12Ld", ".ids.dat.Ff12Ff"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / stays))) << stays;
    EXPECT_FALSE(fs::exists(folder / ".ids.dat.Ab12Cd"));
    EXPECT_EQ(*readWholeFile(root.path() / "elsewhere"), "not ours");
    EXPECT_EQ(*readWholeFile(target), "kept");

    // A store of many files takes the leftovers of the names it owns, and only those.
    make(".aa.gif.Ab12Cd");
    make(".bb.jpg.Ab12Cd");
    EXPECT_EQ(*removeStaleTemporariesIn(folder, [](std::string_view name) { return name.ends_with(".gif"); }), 1);
    EXPECT_FALSE(fs::exists(folder / ".aa.gif.Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder / ".bb.jpg.Ab12Cd"));
    EXPECT_FALSE(removeStaleTemporaries(root.path() / "no folder" / "x.dat"));
}

TEST(FileIo, RemovingLeftoversNeverSpoilsASaveOfAnotherProcess)
{
    quillo::testing::TestRoot root;
    const fs::path target = root.path() / "ids.dat";
    // One process saves again and again while another clears the leftovers as fast as it can.
    const pid_t remover = ::fork();
    ASSERT_GE(remover, 0);
    if (remover == 0) {
        for (;;)
            (void)removeStaleTemporaries(target);
    }
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string content = "save " + std::to_string(i);
        if (!replaceFileAtomically(target, content, {0600, false, false, false}) || *readWholeFile(target) != content)
            ++failed;
    }
    ::kill(remover, SIGKILL);
    ::waitpid(remover, nullptr, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(*removeStaleTemporaries(target), 0);
}

TEST(FileIo, WriteAllAndReadFullOverASocketPair)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    const std::string big(200000, 'q'); // more than one socket buffer: a reader must drain it
    std::string got(big.size(), '\0');
    std::size_t n = 0;
    std::thread reader([&] { n = *readFull(b.get(), got.data(), got.size()); });
    ASSERT_TRUE(writeAll(a.get(), big));
    reader.join();
    EXPECT_EQ(n, big.size());
    EXPECT_EQ(got, big);

    // A closed peer gives an error (EPIPE), not a signal that ends the test program.
    b.reset();
    auto w = writeAll(a.get(), big);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().sysErrno, EPIPE);
}

TEST(FileIo, UniqueFdClosesOnce)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        UniqueFd r(p[0]);
        UniqueFd moved(std::move(r));
        EXPECT_FALSE(r.valid());
        EXPECT_TRUE(moved.valid());
    }
    EXPECT_EQ(::fcntl(p[0], F_GETFD), -1); // closed by the moved-to owner
    ::close(p[1]);
}
