/*
 * Checks that sealSecret and openSecret round-trip values under the installation key held in the
 * test root's keys folder, and that the key stays private. It also checks that changed, short or
 * foreign values never open, and that a damaged or missing key is never replaced along the way.
 * Only createInstallationKey makes a key, and several processes calling it at once end up with one
 * key. Each test gets its own QUILLO_ROOT from TestRoot, so keys never leak between tests. A last
 * test checks that wipeSecret zeroes the whole buffer a string held.
 */
#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using quillo::platform::keysFolder;
using quillo::platform::openSecret;
using quillo::platform::sealSecret;
using quillo::platform::wipeSecret;

namespace {

unsigned modeOf(const fs::path& p)
{
    struct stat st{};
    // A failed stat gives a value that no mode masked with 0777 can equal, so a missing path fails
    // every mode check.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

TEST(SecretTest, SealsAndOpensUnderTheInstallationKey)
{
    quillo::testing::TestRoot root;
    // The cases are an empty value, a short one, high bytes and one of 300 bytes, so length and
    // byte handling are both exercised.
    for (const std::string& plain : {std::string(), std::string("6179"), std::string("\xB0\xA1\xB3\xAA"),
                                    std::string(300, 'p')}) {
        auto sealed = sealSecret(plain);
        ASSERT_TRUE(sealed);
        // The sealed size grows by exactly kSealOverhead whatever the input, so the empty value
        // seals to kSealOverhead bytes.
        EXPECT_EQ(sealed->size(), plain.size() + quillo::platform::kSealOverhead);
        // Only values of four bytes or more are searched for, because find of an empty value
        // always succeeds and a very short value could turn up by chance among the sealed bytes.
        if (plain.size() >= 4) {
            EXPECT_EQ(sealed->find(plain), std::string::npos); // not in the clear
        }
        auto opened = openSecret(*sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plain);
    }
    // A fresh nonce each time.
    EXPECT_NE(*sealSecret("same"), *sealSecret("same"));
    // The key is private.
    EXPECT_EQ(modeOf(keysFolder()), 0700u);
    // Exactly one entry in the keys folder, which is then the key file whose mode is checked.
    ASSERT_EQ(std::distance(fs::directory_iterator(keysFolder()), fs::directory_iterator()), 1);
    EXPECT_EQ(modeOf(fs::directory_iterator(keysFolder())->path()), 0600u);
}

TEST(SecretTest, ChangedShortOrForeignValuesDoNotOpen)
{
    std::string sealed;
    {
        // The value is sealed under a root that is removed when this block ends, so the root made
        // next has a different key.
        quillo::testing::TestRoot other;
        sealed = *sealSecret("parent");
    }
    quillo::testing::TestRoot root;
    EXPECT_FALSE(openSecret(sealed)) << "sealed under another installation's key";

    const std::string mine = *sealSecret("parent");
    for (std::size_t i = 0; i < mine.size(); ++i) {
        std::string changed = mine;
        // The lowest bit of every byte is flipped in turn, so a change anywhere in the sealed
        // value must be refused.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(openSecret(changed)) << "byte " << i;
    }
    EXPECT_FALSE(openSecret(mine.substr(0, mine.size() - 1)));
    EXPECT_FALSE(openSecret(std::string(27, '\0')));
    EXPECT_FALSE(openSecret(""));
    // The unchanged value still opens, so the refusals above come from the changes and not from a
    // broken key.
    EXPECT_TRUE(openSecret(mine));
}

TEST(SecretTest, DamagedKeyIsNeverReplaced)
{
    quillo::testing::TestRoot root;
    const std::string sealed = *sealSecret("x");
    const fs::path keyFile = quillo::platform::installationKeyFile();
    { std::ofstream(keyFile, std::ios::trunc) << "short"; }
    EXPECT_FALSE(sealSecret("y"));
    EXPECT_FALSE(openSecret(sealed));
    auto checked = quillo::platform::checkInstallationKey();
    ASSERT_FALSE(checked);
    // The error message must name the key file's path.
    EXPECT_NE(checked.error().message.find(keyFile.string()), std::string::npos) << checked.error().message;
    EXPECT_FALSE(quillo::platform::createInstallationKey()) << "not even the set-up replaces it";
    const std::string content = quillo::testing::readFile(keyFile);
    EXPECT_EQ(content, "short"); // secrets sealed under the old key could come back with it
}

TEST(SecretTest, NoKeyIsMadeOnTheWayOnlyByTheSetUp)
{
    quillo::testing::TestRoot root;
    const std::string sealed = *sealSecret("x");
    fs::remove_all(keysFolder());
    // Opening and sealing without a key make none: a key made here would lose every sealed value.
    EXPECT_FALSE(openSecret(sealed));
    EXPECT_FALSE(sealSecret("y"));
    EXPECT_FALSE(fs::exists(keysFolder()));
    // valueOr(true) giving false means the check returned a value, and that value reports no key,
    // rather than an error.
    EXPECT_EQ(quillo::platform::checkInstallationKey().valueOr(true), false);

    ASSERT_TRUE(quillo::platform::createInstallationKey());
    EXPECT_EQ(modeOf(keysFolder()), 0700u);
    EXPECT_EQ(modeOf(quillo::platform::installationKeyFile()), 0600u);
    // After the set-up the check returns true, with no error.
    EXPECT_EQ(quillo::platform::checkInstallationKey().valueOr(false), true);
    EXPECT_FALSE(openSecret(sealed)) << "sealed under the key that is gone";
    const std::string key = quillo::testing::readFile(quillo::platform::installationKeyFile());
    ASSERT_TRUE(quillo::platform::createInstallationKey()); // a second set-up keeps the key
    EXPECT_EQ(quillo::testing::readFile(quillo::platform::installationKeyFile()), key);
    EXPECT_TRUE(openSecret(*sealSecret("y")));
}

TEST(SecretTest, ProcessesMakingTheKeyAtOnceAgreeOnIt)
{
    quillo::testing::TestRoot root;
    fs::remove_all(keysFolder());
    constexpr int kProcesses = 8;
    const fs::path out = root.path() / "sealed";
    fs::create_directories(out);
    std::vector<pid_t> pids;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1); // start together
            if (!quillo::platform::createInstallationKey())
                ::_exit(1);
            auto sealed = sealSecret("value " + std::to_string(p));
            if (!sealed)
                ::_exit(1);
            // The temporary stream is flushed and closed at the end of this statement, before
            // _exit, which skips atexit handlers and the flushing of buffers inherited from the
            // parent.
            std::ofstream(out / std::to_string(p), std::ios::binary) << *sealed;
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // releases every child at once
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One key, and every process sealed under it.
    std::vector<fs::path> keyFiles;
    for (const auto& e : fs::directory_iterator(keysFolder()))
        keyFiles.push_back(e.path());
    EXPECT_EQ(keyFiles.size(), 1u);
    // Every value opening in the parent shows that all eight processes sealed under the one key
    // file that remains.
    for (int p = 0; p < kProcesses; ++p) {
        const std::string sealed = quillo::testing::readFile(out / std::to_string(p));
        auto opened = openSecret(sealed);
        ASSERT_TRUE(opened) << "process " << p;
        EXPECT_EQ(*opened, "value " + std::to_string(p));
    }
}

} // namespace

TEST(SecretTest, WipeZeroesTheHeldBytesAndEmpties)
{
    // The text is 44 bytes, too long for the short-string buffer, so the string holds it in a heap
    // buffer.
    std::string secret = "a password well past the short-string buffer";
    const char* bytes = secret.data();
    const std::size_t length = secret.size();
    // Assigning five bytes leaves the other 39 old bytes in the buffer past the new end.
    secret = "short"; // a shorter value over a longer one leaves the old tail in the buffer
    wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), bytes); // the same buffer, so the bytes below are the old ones
    // All 44 bytes must be zero, so wipeSecret has to clear beyond the current size and not just
    // the five bytes of "short".
    EXPECT_EQ(std::string(bytes, length), std::string(length, '\0'));
}
