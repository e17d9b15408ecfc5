// The signed digest list the updater trusts, and the installation that puts all files in place or
// none.
#include "UpdateInstall.h"
#include "UpdateTrust.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace tnwupdate {
namespace {

namespace fs = std::filesystem;
namespace platform = quillo::platform;
using quillo::testing::readFile;

// Digests of two fixed strings, computed once, so each case stays short; a SHA-256 hex digest has
// 64 digits, so "short digest" leaves 63 and "not hex" uses 64 non-hex letters.
const std::string kDigestA = platform::sha256Hex("alpha");
const std::string kDigestB = platform::sha256Hex("beta");

// The cases show the accepted line: a 64-digit digest in either letter case, two blanks or a blank
// and "*", then a name. The same line twice counts once, but one name with two digests refuses the
// whole list.
TEST(DigestList, ReadsSha256sumLinesAndRefusesMalformedOnes)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t entries; // 0 with `refused`
        bool refused;
    } cases[] = {
        {"two lines", kDigestA + "  a.dat\n" + kDigestB + "  b.exe\n", 2, false},
        {"CR LF and binary marks", kDigestA + " *a.dat\r\n" + kDigestB + "  b.exe\r\n", 2, false},
        {"upper-case digits", quillo::ascii::upper(kDigestA) + "  a\n", 1, false},
        {"the same line twice", kDigestA + "  a\n" + kDigestA + "  a\n", 1, false},
        {"empty", "", 0, false},
        {"short digest", kDigestA.substr(1) + "  a\n", 0, true},
        {"one blank", kDigestA + " a\n", 0, true},
        {"no name", kDigestA + "  \n", 0, true},
        {"not hex", std::string(64, 'g') + "  a\n", 0, true},
        {"one name, two digests", kDigestA + "  a\n" + kDigestB + "  a\n", 0, true},
    };
    // `!read` holds exactly when the list is refused; the entry count is checked only for an
    // accepted list, so "empty" must give a value with no entries.
    for (const Case& c : cases) {
        auto read = readDigestList(c.text);
        EXPECT_EQ(!read, c.refused) << c.name;
        if (read) {
            EXPECT_EQ(read->size(), c.entries) << c.name;
        }
    }
}

// One list is signed with one key pair; each case changes one of list, signature or key and
// expects the fault open reports.
TEST(SignedDigests, TrustsOnlyAListSignedWithTheKeyItWasGiven)
{
    auto signer = platform::generateEd25519();
    auto stranger = platform::generateEd25519();
    ASSERT_TRUE(signer && stranger);
    const std::string list = kDigestA + "  a.dat\n";
    // Base64 of the signature plus a newline, like a signature file; the "signed by another key"
    // case has no newline and still expects BadSignature, so open must decode both forms.
    const std::string signature = quillo::base64::encode(*platform::signEd25519(signer->privateKey, list)) + "\n";
    const std::string key = quillo::base64::encode(signer->publicKey);

    struct Case {
        const char* name;
        std::string list, signature, key;
        TrustFault fault;
    } cases[] = {
        {"another key", list, signature, quillo::base64::encode(stranger->publicKey), TrustFault::BadSignature},
        {"a changed list", kDigestB + "  a.dat\n", signature, key, TrustFault::BadSignature},
        {"signed by another key",
         list, quillo::base64::encode(*platform::signEd25519(stranger->privateKey, list)), key, TrustFault::BadSignature},
        {"no signature", list, "", key, TrustFault::NotSigned},
        {"no digest list", "", signature, key, TrustFault::NotSigned},
        {"a signature that is no base64", list, "not a signature\n", key, TrustFault::NotSigned},
        {"a key setting that is no key", list, signature, "6179", TrustFault::NoKey},
    };
    for (const Case& c : cases) {
        // Changed is a fault no case expects, so a match shows that open wrote the fault rather
        // than leaving it.
        TrustFault fault = TrustFault::Changed;
        EXPECT_FALSE(SignedDigests::open(c.list, c.signature, c.key, &fault)) << c.name;
        EXPECT_EQ(fault, c.fault) << c.name;
    }

    auto trusted = SignedDigests::open(list, signature, key);
    ASSERT_TRUE(trusted) << trusted.error().message;
    // NoKey starts the variable so each check shows holds wrote it: other bytes under a listed
    // name give Changed, a name not in the list gives NotListed.
    TrustFault fault = TrustFault::NoKey;
    EXPECT_TRUE(trusted->holds("a.dat", "alpha"));
    EXPECT_FALSE(trusted->holds("a.dat", "alpha!", &fault));
    EXPECT_EQ(fault, TrustFault::Changed);
    EXPECT_FALSE(trusted->holds("b.dat", "alpha", &fault));
    EXPECT_EQ(fault, TrustFault::NotListed);
}

class Installation : public ::testing::Test {
protected:
    // Sources are written atomically under Temp in the test root, outside the program folder, so
    // they never count in filesIn(programs).
    fs::path staged(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(root.path() / "Temp");
        const fs::path file = root.path() / "Temp" / name;
        EXPECT_TRUE(platform::replaceFileAtomically(file, bytes));
        return file;
    }

    // With keepMode off, the asked mode is set on the target, e.g. 0750 for QOFind, which the
    // first install test expects a replaced file to keep.
    fs::path present(const std::string& relative, const std::string& bytes, unsigned mode = 0644)
    {
        const fs::path file = programs / relative;
        fs::create_directories(file.parent_path());
        platform::ReplaceOptions options;
        options.mode = mode;
        options.keepMode = false;
        EXPECT_TRUE(platform::replaceFileAtomically(file, bytes, options));
        return file;
    }

    static unsigned modeOf(const fs::path& file)
    {
        struct stat st {};
        // Permission bits only, setuid and sticky included; 0 when stat fails, so a missing file
        // matches no expected mode.
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // Every file of the folder (names of kept copies and temporary files included).
    static std::ptrdiff_t filesIn(const fs::path& folder)
    {
        // Counts entries of this folder only, without descending; hidden temporaries named
        // ".name.XXXXXX" count as well.
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    quillo::testing::TestRoot root;
    fs::path programs = root.path() / "programs";
};

TEST_F(Installation, PutsEveryFileInPlaceWithTheRightModes)
{
    const fs::path program = present("QOFind", "old program", 0750);
    // Fields in order: source, target, a flag, the expected digest (empty: none) and an optional
    // fifth flag; the modes below tie the third flag and executable contents to 0755 and the fifth
    // flag to 0600 or 0700.
    const std::vector<PlannedFile> files = {
        {staged("QOFind", "new program"), program, true, platform::sha256Hex("new program")},
        {staged("tool", "\x7f" "ELF..."), programs / "tool", false, ""},
        {staged("run.sh", "#!/bin/sh\n"), programs / "run.sh", false, ""},
        {staged("marked", "data"), programs / "marked", true, ""},
        {staged("list.dat", "rows"), programs / "list.dat", false, ""},
        {staged("private.dat", "rows"), programs / "private.dat", false, "", true},
        {staged("private-tool", "\x7f" "ELF..."), programs / "private-tool", false, "", true},
    };
    ASSERT_TRUE(installAll(files));
    EXPECT_EQ(readFile(program), "new program");
    EXPECT_EQ(modeOf(program), 0750u) << "a replaced file keeps its mode";
    EXPECT_EQ(modeOf(programs / "tool"), 0755u);
    EXPECT_EQ(modeOf(programs / "run.sh"), 0755u);
    EXPECT_EQ(modeOf(programs / "marked"), 0755u);
    EXPECT_EQ(modeOf(programs / "list.dat"), 0644u);
    EXPECT_EQ(modeOf(programs / "private.dat"), 0600u) << "below the Windows folder, private";
    EXPECT_EQ(modeOf(programs / "private-tool"), 0700u);
    // Seven planned files and seven entries: nothing else beside them.
    EXPECT_EQ(filesIn(programs), 7) << "no kept copy or temporary file is left";
}

TEST_F(Installation, AFailureGivesEveryFileBackAsItWas)
{
    const fs::path first = present("website.dat", "old list");
    const fs::path second = present("webfilter.dat", "old words");
    // The link count of the first target before any run; an equal count after each failed run
    // shows the rollback left no extra hard link to it.
    const auto firstInode = fs::hard_link_count(first);
    struct Case {
        const char* name;
        PlannedFile failing;
        // failedAt is an index into the four-entry list built below: 2 is always c.failing, after
        // one replaced file and one new file.
        std::size_t failedAt;
    } cases[] = {
        // Nothing makes a target folder.
        {"missing folder", {staged("x.dat", "x"), programs / "missing" / "x.dat", false, ""}, 2},
        {"changed after its check", {staged("y.dat", "y"), programs / "y.dat", false, platform::sha256Hex("other")}, 2},
        {"source gone", {root.path() / "Temp" / "gone", programs / "z.dat", false, ""}, 2},
    };
    // Every case reuses the same two targets, so each case also checks that the failed run before
    // it gave them back.
    for (const Case& c : cases) {
        const std::vector<PlannedFile> files = {
            {staged("website.dat", "new list"), first, false, ""},
            {staged("notes.txt", "brand new"), programs / "notes.txt", false, ""},
            c.failing,
            {staged("webfilter.dat", "new words"), second, false, ""},
        };
        // 99 is no index of the four files, so a match shows installAll set it.
        std::size_t failedAt = 99;
        EXPECT_FALSE(installAll(files, &failedAt)) << c.name;
        EXPECT_EQ(failedAt, c.failedAt) << c.name;
        EXPECT_EQ(readFile(first), "old list") << c.name;
        EXPECT_EQ(fs::hard_link_count(first), firstInode) << c.name;
        EXPECT_FALSE(fs::exists(programs / "notes.txt")) << c.name << ": a new file is taken away again";
        EXPECT_EQ(readFile(second), "old words") << c.name << ": later files are not touched";
        // Two entries: website.dat and webfilter.dat, since notes.txt is taken away and sources
        // stay in Temp.
        EXPECT_EQ(filesIn(programs), 2) << c.name << ": no kept copy or temporary file is left";
    }
}

// Both steps install over one target and the third fails at the missing folder "nowhere"; the
// rollback must give back "original", not "first", which the second step would have kept.
TEST_F(Installation, ATargetNamedTwiceComesBackAsItWasBeforeTheFirst)
{
    const fs::path target = present("a.dat", "original");
    const std::vector<PlannedFile> files = {
        {staged("a1", "first"), target, false, ""},
        {staged("a2", "second"), target, false, ""},
        {staged("b", "b"), programs / "nowhere" / "b", false, ""},
    };
    EXPECT_FALSE(installAll(files));
    EXPECT_EQ(readFile(target), "original");
    // Only a.dat remains: no kept copy of either step is left.
    EXPECT_EQ(filesIn(programs), 1);
}

} // namespace
} // namespace tnwupdate
