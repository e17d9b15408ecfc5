// The signed digest list of the update folder: what the build publishes, what nerova-sign writes,
// and the update lists it refuses to sign.
#include "update_signing.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"
#include "quillo/settings/SettingsStore.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace platform = quillo::platform;
using quillo::testing::readFile;

namespace {

fs::path builtUpdateFolder() { return quillo::testing::builtProgramFolder() / "nerova/nerova/nerova20/quillo/update"; }

struct DigestLine {
    std::string digest, name;
};

// Splits digest text into lines, taking the first 64 characters as the hex digest and everything
// from the 67th character on as the name, so the two characters between them are skipped; for
// example, "<64 hex>  web.dat" yields the name "web.dat". Each line must be at least 66 characters
// long, because substr(66) throws std::out_of_range on a shorter string.
std::vector<DigestLine> digestLines(const std::string& text)
{
    std::vector<DigestLine> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, so the final "\n" of the list produces no empty trailing entry.
    while (std::getline(in, line))
        lines.push_back({line.substr(0, 64), line.substr(66)});
    return lines;
}

} // namespace

TEST(UpdateSigning, TheBuiltUpdateFolderIsSignedWithTheUpdatersFactoryKey)
{
    const fs::path folder = builtUpdateFolder();
    const std::string digests = readFile(folder / nerova::kDigestListName);
    const std::string sigText = readFile(folder / nerova::kDigestSignatureName);
    ASSERT_FALSE(digests.empty());
    ASSERT_FALSE(sigText.empty());
    // The signature file must end in a newline, and that last character is cut off before base64
    // decoding.
    ASSERT_EQ(sigText.back(), '\n');
    auto signature = quillo::base64::decode(std::string_view(sigText).substr(0, sigText.size() - 1));
    // The signature must verify against the public key compiled into the settings, not against a
    // key made by the test.
    auto publicKey = quillo::base64::decode(quillo::settings::kStandInUpdatePublicKey);
    ASSERT_TRUE(signature && publicKey);
    EXPECT_TRUE(platform::verifyEd25519(*publicKey, digests, *signature));

    // The list first, then every file it names, each with the digest of what is served.
    auto names = nerova::listedNames(readFile(folder / nerova::kUpdateListName));
    ASSERT_TRUE(names);
    const auto lines = digestLines(digests);
    // There is one line more than there are names, because the update list itself is digested
    // first.
    ASSERT_EQ(lines.size(), names->size() + 1);
    EXPECT_EQ(lines[0].name, nerova::kUpdateListName);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(lines[i].name, (*names)[i - 1]);
        }
        // Each digest is checked against the SHA-256 of the file as it now lies in the folder, and
        // the streamed name labels any mismatch.
        EXPECT_EQ(lines[i].digest, *platform::sha256FileHex(folder / lines[i].name)) << lines[i].name;
    }
}

TEST(UpdateSigning, ListedNamesFollowTheListsReadingRules)
{
    // Judging from these cases, names come from the first slash-separated field. A name repeated
    // on a later line appears once, in first-seen order. Blank lines and lines starting with "//"
    // are skipped. A list is refused if it lacks the "[NEROVA]" mark, has a line with fewer than
    // three fields, or has a name containing "..", a backslash or a control character.
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> names; // empty with `refused`
        bool refused;
    } cases[] = {
        {"header only", "[NEROVA]\r\n20261201\r\n", {}, false},
        {"comments, blanks and a repeated name",
         "[NEROVA]\r\n1\r\n// a/b/c\r\n  \r\na.dat/1/.\r\nb.exe/2/./exe\r\na.dat/3/%WIN%\\sysdata\r\n", {"a.dat", "b.exe"}, false},
        {"no mark", "NEROVA\r\n1\r\na/1/.\r\n", {}, true},
        {"two fields", "[NEROVA]\r\n1\r\na.dat/1\r\n", {}, true},
        {"parent folder as a name", "[NEROVA]\r\n1\r\n../1/.\r\n", {}, true},
        {"backslash in a name", "[NEROVA]\r\n1\r\n..\\x/1/.\r\n", {}, true},
        {"control character in a name", "[NEROVA]\r\n1\r\na\tb/1/.\r\n", {}, true},
    };
    for (const Case& c : cases) {
        auto names = nerova::listedNames(c.list);
        // A refused list comes back as an empty optional, so the names are compared only for
        // accepted lists.
        EXPECT_EQ(!names, c.refused) << c.name;
        if (names) {
            EXPECT_EQ(*names, c.names) << c.name;
        }
    }
}

TEST(UpdateSigning, PublishSignsWhatIsThereAndWritesNothingForAnIncompleteFolder)
{
    auto pair = platform::generateEd25519();
    ASSERT_TRUE(pair);
    quillo::testing::TestRoot folder;
    // The list names missing.exe before that file exists, so the first publish must fail and leave
    // neither output file behind.
    ASSERT_TRUE(quillo::testing::writeFile(folder.path() / "update.dat",
                                           "[NEROVA]\r\n2\r\nweb.dat/2/%WIN%\\sysdata\r\nmissing.exe/2/./exe\r\n"));
    // The length 6 is passed explicitly so the string keeps the bytes that follow the embedded
    // NUL.
    ASSERT_TRUE(quillo::testing::writeFile(folder.path() / "web.dat", std::string("\x00\x01site", 6)));
    EXPECT_FALSE(nerova::publishUpdateFolder(folder.path(), pair->privateKey)) << "a listed file is missing";
    EXPECT_FALSE(fs::exists(folder.path() / nerova::kDigestListName));
    EXPECT_FALSE(fs::exists(folder.path() / nerova::kDigestSignatureName));

    // Once every listed file exists, the same folder publishes successfully.
    ASSERT_TRUE(quillo::testing::writeFile(folder.path() / "missing.exe", "#!/bin/sh\n"));
    ASSERT_TRUE(nerova::publishUpdateFolder(folder.path(), pair->privateKey));
    const std::string digests = readFile(folder.path() / nerova::kDigestListName);
    // The update list comes first, then the listed files in list order, each written as "<hex>
    // <name>\n" with two spaces; this is the layout digestLines parses.
    EXPECT_EQ(digests, platform::sha256Hex(readFile(folder.path() / "update.dat")) + "  update.dat\n" +
                           platform::sha256Hex(std::string("\x00\x01site", 6)) + "  web.dat\n" +
                           platform::sha256Hex("#!/bin/sh\n") + "  missing.exe\n");
    const std::string sigText = readFile(folder.path() / nerova::kDigestSignatureName);
    auto signature = quillo::base64::decode(std::string_view(sigText).substr(0, sigText.size() - 1));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(platform::verifyEd25519(pair->publicKey, digests, *signature));
}

TEST(UpdateSigning, NerovaSignKeepsItsKeyAndPublishesWithIt)
{
    quillo::testing::TestRoot folder;
    const std::string sign = (quillo::testing::builtProgramFolder() / "nerova-sign").string();
    const fs::path key = folder.path() / "keys" / "signing.key";
    const fs::path header = folder.path() / "key.h";
    const fs::path out = folder.path() / "out.txt";
    // keygen writes the private key, creating the missing keys folder, and also writes a header
    // holding the public key; the captured output is printed if it fails.
    ASSERT_EQ(quillo::testing::runToExit({sign, "keygen", "--key", key.string(), "--header", header.string()}, out), 0)
        << readFile(out);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Only the permission bits are kept, and the test expects owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";
    const std::string firstKey = readFile(key);
    // A second keygen, run without --header, must leave the existing key untouched.
    ASSERT_EQ(quillo::testing::runToExit({sign, "keygen", "--key", key.string()}, out), 0);
    EXPECT_EQ(readFile(key), firstKey) << "a second keygen keeps the key";

    auto seed = nerova::readSigningKey(key);
    ASSERT_TRUE(seed);
    // The public key is derived from the stored seed and must appear as a quoted base64 string in
    // the header.
    const std::string publicKey = quillo::base64::encode(*platform::ed25519PublicKey(*seed));
    EXPECT_NE(readFile(header).find("\"" + publicKey + "\""), std::string::npos);

    const fs::path update = folder.path() / "update";
    fs::create_directories(update);
    // This list has a header but no entries, so publish digests only update.dat itself.
    ASSERT_TRUE(platform::replaceFileAtomically(update / "update.dat", "[NEROVA]\r\n5\r\n"));
    ASSERT_EQ(quillo::testing::runToExit({sign, "publish", "--key", key.string(), update.string()}, out), 0);
    const std::string sigText = readFile(update / nerova::kDigestSignatureName);
    auto signature = quillo::base64::decode(std::string_view(sigText).substr(0, sigText.size() - 1));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(platform::verifyEd25519(*quillo::base64::decode(publicKey), readFile(update / nerova::kDigestListName),
                                        *signature));
    // Publishing with a key path that does not exist must exit with a nonzero status.
    EXPECT_NE(quillo::testing::runToExit({sign, "publish", "--key", (folder.path() / "nokey").string(), update.string()}, out),
              0);
}
