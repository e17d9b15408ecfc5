/*
 * Checks the registry layer, which keeps each hive (Machine and User) as an SQLite database file
 * under registryFolder() and offers keys addressed by backslash or slash paths, with key and value
 * names compared without letter case. RegistryTest gives every test a bare TestRoot, so no hive
 * exists until the first createKey makes one, and its create helper expects Success. The tests
 * follow keys through creation, Query and All access, raw byte values and buffer-size rules,
 * deletion, read-only, missing and damaged hives, concurrent writers in separate processes, file
 * modes, secret writes, waits on another program's lock, and salvaging and restoring a hive moved
 * aside. Results come back as reg::Outcome values that each test compares exactly.
 */
#include "quillo/platform/paths.h"
#include "quillo/platform/registry.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace reg = quillo::platform::registry;
namespace fs = std::filesystem;

namespace {

// The key most tests work in; creating it also makes "Software" and "Software\Quillo".
constexpr const char* kWeb = "Software\\Quillo\\Web";

class RegistryTest : public ::testing::Test {
protected:
    // Bare start: no registry folder or hive file exists until a test creates a key.
    quillo::testing::TestRoot root{quillo::testing::TestRoot::Start::Bare};

    // Uses EXPECT so the test goes on after a failed creation; the key returned then is not open.
    reg::Key create(const char* path, reg::Hive hive = reg::Hive::Machine)
    {
        reg::Key key;
        EXPECT_EQ(reg::createKey(hive, path, key), reg::Outcome::Success) << path;
        return key;
    }

    // Makes the registry folder and the machine hive read-only by their modes.
    void makeMachineHiveReadOnly()
    {
        ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0400);
        ::chmod(quillo::platform::registryFolder().c_str(), 0500);
    }
    // Gives the folder and the hive back their write bits so later writes in the same test
    // succeed.
    void makeMachineHiveWritable()
    {
        ::chmod(quillo::platform::registryFolder().c_str(), 0700);
        ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0600);
    }
};

TEST_F(RegistryTest, KeysExistOnTheirOwnAndCompareWithoutLetterCase)
{
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, kWeb));
    reg::Key key;
    // A missing key gives NotFound and leaves the handle unopened.
    EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::NotFound);
    EXPECT_FALSE(key.isOpen());

    key = create(kWeb);
    EXPECT_TRUE(key.isOpen());
    // createKey always returns a handle with All access.
    EXPECT_EQ(key.access(), reg::Access::All);
    // An empty key is a key; its parents were made with it.
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "SOFTWARE\\QUILLO\\WEB"));
    // A forward slash works as a separator as well as a backslash.
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "software/quillo/web"));
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "Software\\Quillo"));
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "Software"));
    // A name that is only the start of "Quillo" does not match it.
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, "Software\\Quill"));
    // The hives are apart.
    EXPECT_FALSE(reg::keyExists(reg::Hive::User, kWeb));

    reg::Key other;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, "SOFTWARE\\quillo\\WEB", reg::Access::Query, other),
              reg::Outcome::Success);
    // The stored spelling is kept whatever spelling the key is opened with.
    EXPECT_EQ(other.path(), kWeb); // the creator's spelling

    // Creating an existing key opens it and keeps its values.
    ASSERT_EQ(key.setString("Notice", "7"), reg::Outcome::Success);
    reg::Key again = create("software\\quillo\\web");
    std::string text;
    EXPECT_EQ(again.getString("NOTICE", text), reg::Outcome::Success);
    EXPECT_EQ(text, "7");

    // An empty path and a path of only separators are BadName, not NotFound.
    EXPECT_EQ(reg::openKey(reg::Hive::Machine, "", reg::Access::Query, other), reg::Outcome::BadName);
    EXPECT_EQ(reg::createKey(reg::Hive::Machine, "\\\\", other), reg::Outcome::BadName);
}

TEST_F(RegistryTest, QueryAccessReadsButNeverWrites)
{
    // The temporary key closes at once, but the value stays in the hive.
    create(kWeb).setDword("Option_Update_Term", 3);
    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::Success);
    std::uint32_t v = 0;
    EXPECT_EQ(key.getDword("Option_Update_Term", v), reg::Outcome::Success);
    EXPECT_EQ(v, 3u);
    // Every write through a Query handle is refused, and the check below shows the value
    // unchanged.
    EXPECT_EQ(key.setString("Notice", "x"), reg::Outcome::AccessDenied);
    EXPECT_EQ(key.setDword("Option_Update_Term", 5), reg::Outcome::AccessDenied);
    EXPECT_EQ(key.deleteValue("Option_Update_Term"), reg::Outcome::AccessDenied);
    EXPECT_EQ(key.getDword("Option_Update_Term", v), reg::Outcome::Success);
    EXPECT_EQ(v, 3u);

    reg::Key all;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::All, all), reg::Outcome::Success);
    EXPECT_EQ(all.setDword("Option_Update_Term", 5), reg::Outcome::Success);
    // A handle opened earlier reads the value just written through another handle.
    EXPECT_EQ(key.getDword("Option_Update_Term", v), reg::Outcome::Success); // sees the newest state
    EXPECT_EQ(v, 5u);
}

TEST_F(RegistryTest, StringsAreRawBytesWithoutNulAndDwordsAreLittleEndian)
{
    reg::Key key = create(kWeb);
    // CP949 "가나" and a byte above 0x7F that is no character: stored as they are.
    const std::string bytes("\xB0\xA1\xB3\xAA\xFF" "a", 6);
    // The length 6 is given to the string explicitly, so every byte is stored, the high ones
    // included.
    ASSERT_EQ(key.setString("Text", bytes), reg::Outcome::Success);
    ASSERT_EQ(key.setDword("Number", 0x12345678u), reg::Outcome::Success);
    ASSERT_EQ(key.setString("Empty", ""), reg::Outcome::Success);

    char buffer[32];
    // Filling with 'x' shows any byte written past the value.
    std::memset(buffer, 'x', sizeof buffer);
    std::size_t size = sizeof buffer;
    reg::ValueType type{};
    // The lookup finds "Text" through the lower-case name "text".
    ASSERT_EQ(key.queryValue("text", &type, buffer, &size), reg::Outcome::Success);
    EXPECT_EQ(type, reg::ValueType::String);
    EXPECT_EQ(size, 6u); // no NUL added
    EXPECT_EQ(std::string(buffer, size), bytes);
    // The byte after the value is still 'x', so no terminator was written.
    EXPECT_EQ(buffer[6], 'x');

    size = sizeof buffer;
    ASSERT_EQ(key.queryValue("Number", &type, buffer, &size), reg::Outcome::Success);
    EXPECT_EQ(type, reg::ValueType::Dword);
    ASSERT_EQ(size, 4u);
    // 0x12345678 is stored low byte first: 78 56 34 12.
    EXPECT_EQ(std::string(buffer, 4), std::string("\x78\x56\x34\x12", 4));

    size = sizeof buffer;
    ASSERT_EQ(key.queryValue("Empty", &type, buffer, &size), reg::Outcome::Success);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(key.hasValue("EMPTY"));

    // A DWORD read of a text of another length fails and leaves the variable alone.
    std::uint32_t v = 99;
    // The text is 6 bytes, not 4, so the DWORD read fails; which failure is not fixed here.
    EXPECT_NE(key.getDword("Text", v), reg::Outcome::Success);
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(key.getDword("Missing", v), reg::Outcome::NotFound);
    EXPECT_EQ(v, 99u);

    // Writing again replaces; the name's letter case does not make a second value.
    ASSERT_EQ(key.setString("TEXT", "b"), reg::Outcome::Success);
    std::string text;
    // Reading by the first spelling finds the single replaced value.
    ASSERT_EQ(key.getString("Text", text), reg::Outcome::Success);
    EXPECT_EQ(text, "b");
}

TEST_F(RegistryTest, ReadBufferSizeRules)
{
    reg::Key key = create(kWeb);
    ASSERT_EQ(key.setString("Ten", "0123456789"), reg::Outcome::Success);

    struct Case {
        std::size_t size;
        reg::Outcome status;
        std::size_t sizeAfter;
    };
    // The value is 10 bytes. A size of 9 or 0 gives MoreData, sets size to 10 and writes nothing;
    // 10 or 200 gives Success and exactly 10 bytes, so buffer[10] stays 'x'.
    for (const Case& c : {Case{9, reg::Outcome::MoreData, 10}, Case{10, reg::Outcome::Success, 10},
                          Case{200, reg::Outcome::Success, 10}, Case{0, reg::Outcome::MoreData, 10}}) {
        SCOPED_TRACE(c.size);
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        std::size_t size = c.size;
        EXPECT_EQ(key.queryValue("Ten", nullptr, buffer, &size), c.status);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.status == reg::Outcome::MoreData)
            EXPECT_EQ(std::string(buffer, 10), "xxxxxxxxxx"); // untouched
        else
            EXPECT_EQ(std::string(buffer, 11), "0123456789x");
    }
    // No buffer: the size is told.
    std::size_t size = 0;
    // With no buffer, Success reports the needed size instead of MoreData.
    EXPECT_EQ(key.queryValue("Ten", nullptr, nullptr, &size), reg::Outcome::Success);
    EXPECT_EQ(size, 10u);
    std::string text = "kept";
    // A limit of 5 below the 10-byte value gives MoreData and leaves the string as it was.
    EXPECT_EQ(key.getString("Ten", text, 5), reg::Outcome::MoreData);
    EXPECT_EQ(text, "kept");
}

TEST_F(RegistryTest, DeletingKeysAndValues)
{
    // Deleting a key that was never made is NotFound.
    EXPECT_EQ(reg::deleteKey(reg::Hive::Machine, kWeb), reg::Outcome::NotFound);
    reg::Key web = create(kWeb);
    ASSERT_EQ(web.setString("Notice", "1"), reg::Outcome::Success);
    ASSERT_EQ(web.setString("Update", "2"), reg::Outcome::Success);

    std::vector<std::string> names;
    ASSERT_EQ(web.valueNames(names), reg::Outcome::Success);
    // Names come back in the spelling they were written with.
    EXPECT_EQ(names, (std::vector<std::string>{"Notice", "Update"}));

    // Deleting by another letter case removes the value.
    EXPECT_EQ(web.deleteValue("NOTICE"), reg::Outcome::Success);
    ASSERT_EQ(web.valueNames(names), reg::Outcome::Success);
    EXPECT_EQ(names, (std::vector<std::string>{"Update"}));
    EXPECT_FALSE(web.hasValue("Notice"));
    EXPECT_EQ(web.deleteValue("Notice"), reg::Outcome::NotFound);

    // Deletion does not go down into sub-keys; a key with children is refused and stays.
    EXPECT_EQ(reg::deleteKey(reg::Hive::Machine, "Software\\Quillo"), reg::Outcome::HasSubkeys);
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, kWeb));
    // A key named like the start of another is no sub-key of it.
    create("Software\\Quillo\\Web2");
    EXPECT_EQ(reg::deleteKey(reg::Hive::Machine, "software\\quillo\\web"), reg::Outcome::Success);
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, kWeb));
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "Software\\Quillo\\Web2"));

    // A handle opened before the deletion neither reads nor writes anything.
    std::string text;
    // The handle was opened before the deletion, and the next creation below gives a new key with
    // none of its values.
    EXPECT_EQ(web.getString("Update", text), reg::Outcome::KeyDeleted);
    EXPECT_EQ(web.setString("Update", "3"), reg::Outcome::KeyDeleted);
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, kWeb));

    // Made again, the key starts without the old values.
    reg::Key fresh = create(kWeb);
    EXPECT_FALSE(fresh.hasValue("Update"));
}

TEST_F(RegistryTest, ReadOnlyHiveRefusesAllAccessButStillReads)
{
    create(kWeb).setString("Notice", "5");
    // Before the mode change the hive is writable, so the refusals below come from the modes
    // alone.
    ASSERT_TRUE(reg::hiveWritable(reg::Hive::Machine));
    makeMachineHiveReadOnly();
    // Modes decide for root too.
    EXPECT_FALSE(reg::hiveWritable(reg::Hive::Machine));
    reg::Key key;
    // All access is refused even on an existing key, while Query access below still reads.
    EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::All, key), reg::Outcome::AccessDenied);
    EXPECT_EQ(reg::createKey(reg::Hive::Machine, "SOFTWARE\\Microsoft\\TEMP2003", key),
              reg::Outcome::AccessDenied);
    EXPECT_EQ(reg::deleteKey(reg::Hive::Machine, kWeb), reg::Outcome::AccessDenied);
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::Success);
    std::string text;
    EXPECT_EQ(key.getString("Notice", text), reg::Outcome::Success);
    EXPECT_EQ(text, "5");
    // The refused creation left no key behind.
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, "SOFTWARE\\Microsoft\\TEMP2003"));
    makeMachineHiveWritable();
    EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::All, key), reg::Outcome::Success);
    EXPECT_EQ(key.setString("Notice", "6"), reg::Outcome::Success);
}

TEST_F(RegistryTest, HiveThatCannotBeMadeRefusesCreation)
{
    // No registry yet, and a root that may not be written: nothing can be created.
    ::chmod(root.path().c_str(), 0555);
    reg::Key key;
    EXPECT_FALSE(reg::hiveWritable(reg::Hive::User));
    EXPECT_EQ(reg::createKey(reg::Hive::User, "x", key), reg::Outcome::AccessDenied);
    // A hive that does not exist holds no keys, so opening is NotFound rather than AccessDenied.
    EXPECT_EQ(reg::openKey(reg::Hive::User, "x", reg::Access::Query, key), reg::Outcome::NotFound);
    ::chmod(root.path().c_str(), 0700);
    // With the root's write bit back, the same creation makes the User hive.
    EXPECT_EQ(reg::createKey(reg::Hive::User, "x", key), reg::Outcome::Success);
    struct stat st{};
    ASSERT_EQ(::stat(reg::hivePath(reg::Hive::User).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the user's hive is the user's own
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothingAndTheLastWriterWinsPerValue)
{
    const fs::path helper = quillo::testing::testsFolder() / "registry_writer";
    ASSERT_TRUE(fs::exists(helper)) << helper;
    constexpr int kWriters = 4;
    constexpr int kCount = 150;
    // Each writer writes 150 values of its own and cycles through 7 shared slots, writing value i
    // to slot i modulo 7.
    constexpr int kSlots = 7;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        // Arguments: hive, key, writer number, count and slot count.
        const pid_t pid = quillo::testing::spawnProgram({helper.string(), "machine", kWeb, std::to_string(w),
                                                         std::to_string(kCount), std::to_string(kSlots)});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        // Each writer gets up to 120 seconds; a timeout fails the test instead of hanging it.
        const std::optional<int> code = quillo::testing::waitForExit(pid, std::chrono::seconds(120));
        ASSERT_TRUE(code.has_value()) << "writer " << pid << " still runs";
        EXPECT_EQ(*code, 0) << "writer failed";
    }

    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::Success);
    // Nothing lost: every writer's own values are there, each with its text.
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kCount; ++i) {
            std::string text;
            // Writer w's value i is named "w<w>-<i>" and holds "<w>:<i>".
            const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
            ASSERT_EQ(key.getString(name, text), reg::Outcome::Success) << name;
            EXPECT_EQ(text, std::to_string(w) + ":" + std::to_string(i));
        }
    }
    // A shared value holds the last write of whichever writer wrote it last: some writer's final
    // write to that slot, never an earlier one and never a mix.
    for (int s = 0; s < kSlots; ++s) {
        std::string text;
        ASSERT_EQ(key.getString("shared-" + std::to_string(s), text), reg::Outcome::Success);
        // lastIndex ends as the largest i below kCount in slot s: for s = 3 it climbs 3, 10, …,
        // 143, since 150 is not below 150.
        int lastIndex = s;
        while (lastIndex + kSlots < kCount)
            lastIndex += kSlots;
        bool someWritersLast = false;
        for (int w = 0; w < kWriters; ++w)
            someWritersLast |= text == std::to_string(w) + ":" + std::to_string(lastIndex);
        EXPECT_TRUE(someWritersLast) << "slot " << s << " holds " << text;
    }
}

// lstat reports a link's own mode rather than its target's; 0xFFFF for a missing path matches no
// mode expected below.
unsigned modeOf(const fs::path& p)
{
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

TEST_F(RegistryTest, HivesAndTheirFilesArePrivateFromTheStartWhateverTheUmask)
{
    // With umask 0 nothing masks the bits, so private modes must come from the registry code
    // itself.
    const mode_t old = ::umask(0);
    // Removing the root makes the registry create the root folder as well as its own.
    fs::remove_all(root.path()); // the registry makes the root itself
    for (reg::Hive hive : {reg::Hive::Machine, reg::Hive::User}) {
        reg::Key key = create(kWeb, hive);
        EXPECT_EQ(key.setString("Notice", "1"), reg::Outcome::Success);
    }
    ::umask(old);
    EXPECT_EQ(modeOf(root.path()), 0700u);
    EXPECT_EQ(modeOf(quillo::platform::registryFolder()), 0700u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(quillo::platform::registryFolder())) {
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path(); // the hives and their -wal and -shm files
        ++files;
    }
    // Two hives, each with its database, -wal and -shm file, make six.
    EXPECT_EQ(files, 6);
}

// The ways a hive was found damaged.
struct HiveDamage {
    // Label shown through SCOPED_TRACE when a case fails.
    const char* name;
    // Damages the hive file at the given path.
    std::function<void(const fs::path&)> apply;
};

TEST_F(RegistryTest, DamagedHiveIsNeitherReadNorWrittenOver)
{
    const HiveDamage damages[] = {
        {"cut to nothing", [](const fs::path& f) { fs::resize_file(f, 0); }},
        {"cut inside its header", [](const fs::path& f) { fs::resize_file(f, 50); }},
        {"overwritten", [](const fs::path& f) { std::ofstream(f, std::ios::trunc | std::ios::binary) << std::string(8192, '\x5A'); }},
        {"a folder in its place", [](const fs::path& f) { fs::remove(f); fs::create_directory(f); }},
    };
    for (const HiveDamage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each case gets its own bare root, so damage from an earlier case does not carry over.
        quillo::testing::TestRoot fresh{quillo::testing::TestRoot::Start::Bare};
        create(kWeb).setString("Notice", "5");
        const fs::path file = reg::hivePath(reg::Hive::Machine);
        // Removing the journal files leaves the damaged main file as the only copy of the hive.
        for (const char* suffix : {"-wal", "-shm"})
            fs::remove(file.string() + suffix);
        d.apply(file);
        const bool folder = fs::is_directory(file);
        // Contents are kept to prove no call below wrote over the file; a folder has nothing to
        // compare.
        const std::string before = folder ? std::string() : quillo::testing::readFile(file);

        reg::Key key;
        EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::Damaged);
        EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::All, key), reg::Outcome::Damaged);
        EXPECT_EQ(reg::createKey(reg::Hive::Machine, kWeb, key), reg::Outcome::Damaged);
        EXPECT_EQ(reg::deleteKey(reg::Hive::Machine, kWeb), reg::Outcome::Damaged);
        EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, kWeb));
        // checkHive fails naming the file, and its errno is not EBUSY, so damage is not reported
        // as a lock.
        auto checked = reg::checkHive(reg::Hive::Machine);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().message.find(file.string()), std::string::npos) << checked.error().message;
        EXPECT_NE(checked.error().sysErrno, EBUSY);
        EXPECT_EQ(folder ? std::string() : quillo::testing::readFile(file), before) << "left as it was found";
        // The other hive is not concerned.
        EXPECT_EQ(reg::createKey(reg::Hive::User, kWeb, key), reg::Outcome::Success);
    }
    // A hive that was never made is no damage.
    quillo::testing::TestRoot empty{quillo::testing::TestRoot::Start::Bare};
    // A missing hive gives a successful result of false, not an error; on an error valueOr would
    // give true.
    EXPECT_EQ(reg::checkHive(reg::Hive::Machine).valueOr(true), false);
    reg::Key key;
    EXPECT_EQ(reg::openKey(reg::Hive::Machine, kWeb, reg::Access::Query, key), reg::Outcome::NotFound);
}

TEST_F(RegistryTest, SecretWriteLeavesNoEarlierVersionInTheHivesFiles)
{
    reg::Key key = create("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WConfig");
    // Old plain versions, as earlier releases wrote them, with other writes in between.
    const std::string olds[] = {"0p0l0a0i0n0-0o0n0e", "0p0l0a0i0n0-0t0w0o"};
    // Each old value is followed by another write, so it may sit in the journal as well as in the
    // main file.
    for (const std::string& old : olds) {
        ASSERT_EQ(key.setString("OMP", old), reg::Outcome::Success);
        ASSERT_EQ(key.setString("OUS", "01"), reg::Outcome::Success);
    }
    // Replacing the value through setSecretString must leave no earlier text in any file of the
    // folder, the -wal and -shm files included.
    ASSERT_EQ(key.setSecretString("OMP", "0{0S010}0sealed"), reg::Outcome::Success);
    ASSERT_EQ(key.setString("OOW", "00"), reg::Outcome::Success); // later writes keep it so
    // Reads every file in the folder as raw bytes, so the old text would be found wherever it
    // sits.
    for (const auto& entry : fs::directory_iterator(quillo::platform::registryFolder())) {
        const std::string bytes = quillo::testing::readFile(entry.path());
        for (const std::string& old : olds)
            EXPECT_EQ(bytes.find(old), std::string::npos) << entry.path() << " still holds " << old;
    }
    std::string text;
    EXPECT_EQ(key.getString("OMP", text), reg::Outcome::Success);
    EXPECT_EQ(text, "0{0S010}0sealed");
}

TEST_F(RegistryTest, LockHeldByAnotherProgramIsWaitedForAFewSecondsOnly)
{
    reg::Key key = create(kWeb);
    ASSERT_EQ(key.setString("Notice", "1"), reg::Outcome::Success);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(reg::hivePath(reg::Hive::Machine).c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock in another connection and keeps it until the rollback
    // below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto start = std::chrono::steady_clock::now();
    // Writes wait up to kLockWaitLimit, then give Busy rather than waiting on.
    EXPECT_EQ(key.setString("Notice", "2"), reg::Outcome::Busy);
    reg::Key second;
    EXPECT_EQ(reg::createKey(reg::Hive::Machine, "Software\\Other", second), reg::Outcome::Busy);
    // A bound, not a speed: two waits of kLockWaitLimit each, far below the old 15 s times 200.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4 * reg::kLockWaitLimit + std::chrono::seconds(20));
    EXPECT_STREQ(reg::statusText(reg::Outcome::Busy), "the hive is locked by another program");
    // Reads go on meanwhile, and the hive is whole.
    std::string text;
    // A reader is not blocked by the other connection's write transaction.
    EXPECT_EQ(key.getString("Notice", text), reg::Outcome::Success);
    EXPECT_EQ(text, "1");

    // Rolling back frees the lock, so the same write now succeeds.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(key.setString("Notice", "2"), reg::Outcome::Success);
}

TEST_F(RegistryTest, SalvageReadsWhatADamagedHiveStillHolds)
{
    {
        reg::Key web = create(kWeb);
        ASSERT_EQ(web.setString("Notice", "7"), reg::Outcome::Success);
        ASSERT_EQ(web.setDword("Term", 3), reg::Outcome::Success);
        reg::Key user = create("Software\\Empty");
    }
    const reg::Salvage whole = reg::salvageHive(reg::hivePath(reg::Hive::Machine));
    // The two values are Notice and Term, and the empty key still shows among the keys.
    EXPECT_EQ(whole.values.size(), 2u);
    EXPECT_NE(std::find(whole.keys.begin(), whole.keys.end(), "Software\\Empty"), whole.keys.end());

    // setHiveAside moves the hive out of place and returns where it went.
    auto aside = reg::setHiveAside(reg::Hive::Machine);
    ASSERT_TRUE(aside) << aside.error().message;
    EXPECT_FALSE(fs::exists(reg::hivePath(reg::Hive::Machine)));
    const reg::Salvage moved = reg::salvageHive(*aside);
    ASSERT_EQ(moved.values.size(), 2u) << "the journal went with it";
    // restoreHive rebuilds a new Machine hive from what was salvaged.
    ASSERT_EQ(reg::restoreHive(reg::Hive::Machine, moved), reg::Outcome::Success);
    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, "software\\quillo\\web", reg::Access::Query, key), reg::Outcome::Success);
    // The restored key keeps its stored spelling.
    EXPECT_EQ(key.path(), kWeb);
    std::uint32_t term = 0;
    EXPECT_EQ(key.getDword("term", term), reg::Outcome::Success);
    EXPECT_EQ(term, 3u);
    EXPECT_TRUE(reg::keyExists(reg::Hive::Machine, "Software\\Empty"));

    // Nothing is read from noise or from a folder.
    std::ofstream(root.path() / "noise.db", std::ios::binary) << std::string(4096, '\x11');
    EXPECT_TRUE(reg::salvageHive((root.path() / "noise.db").string()).values.empty());
    // A folder passed as the hive yields no values either.
    EXPECT_TRUE(reg::salvageHive(root.path().string()).values.empty());
}

} // namespace
