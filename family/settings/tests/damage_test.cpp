// A damaged store lets no password in, says what is damaged, and is repaired keeping what still reads.
#include "settings_fixture.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace quillo::settings::testing {
namespace {

namespace fs = std::filesystem;
using reg::Hive;

// The five programs that check a parent password; the helpers below loop over all of them, so a
// damage must lock every reader and not only one.
const Reader kPasswordReaders[] = {Reader::Manager, Reader::WebFilter, Reader::SpamChecker,
                                   Reader::TrayAgent, Reader::Updater};

void cutTo(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

// Replaces the file with bytes of the same size from a generator seeded with 7, so each run writes
// the same noise and the file's length stays as it was.
void overwriteWithNoise(const fs::path& file)
{
    const auto size = fs::file_size(file);
    std::mt19937 random(7);
    std::string noise(size, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << noise;
}

// The ways a hive was found damaged: every one lets no password in.
struct HiveDamageCase {
    // Shown in SCOPED_TRACE so that a failure names the damage it came from.
    const char* name;
    // Takes the hive file's path and damages it in place.
    std::function<void(const fs::path& hive)> damage;
};

// Five damages, from an empty file to a folder where the file was; each test that uses this table
// runs every entry on a fresh root.
const HiveDamageCase kHiveDamage[] = {
    {"cut to nothing", [](const fs::path& f) { cutTo(f, 0); }},
    {"cut inside its header", [](const fs::path& f) { cutTo(f, 60); }},
    {"cut after its first page", [](const fs::path& f) { cutTo(f, 4096); }},
    {"random bytes", overwriteWithNoise},
    {"a folder in its place",
     [](const fs::path& f) {
         // The file has to go first, because the folder is made at the same path.
         fs::remove(f);
         fs::create_directory(f);
     }},
};

// Every journal file folded into the hive, so that a damage to the file is a damage to its content.
void settle(Hive hive)
{
    reg::Key key;
    // Writes into a key named Settle, so that key stays in the hive of every test that settles.
    ASSERT_EQ(reg::createKey(hive, "Settle", key), reg::Outcome::Success);
    ASSERT_EQ(key.setSecretString("x", "y"), reg::Outcome::Success); // checkpoints and empties the log
    key.close();
    // With the log already emptied, removing the -wal and -shm files leaves the hive file as the
    // only file the damage cases touch.
    for (const char* suffix : {"-wal", "-shm"})
        fs::remove(reg::hivePath(hive) + suffix);
}

class DamageTest : public SettingsTest {
protected:
    // A set-up store with a parent password and some settings, then the machine hive damaged.
    void damageMachineHive(const HiveDamageCase& c, const char* password = "secret1")
    {
        // Factory settings and an OUS value come first, so the damaged hive held settings and not
        // just a password.
        ASSERT_TRUE(ApplyFactorySettings());
        SetHiddenStringRegKey("OUS", "1");
        // A null password skips WriteParentPassword, giving a store where no parent password was
        // ever set.
        if (password) {
            ASSERT_TRUE(WriteParentPassword(password));
        }
        settle(Hive::Machine);
        // The damage comes last, after settle, so it hits a file that holds the whole store.
        c.damage(reg::hivePath(Hive::Machine));
    }

    static void expectNoPasswordIn(const char* password)
    {
        // Each reader must report no password in force and refuse the given password, 6179 (what
        // ReadPasswordInForce gives on an empty root) and the empty text, ignoring case.
        for (Reader r : kPasswordReaders) {
            SCOPED_TRACE(ReaderName(r));
            EXPECT_FALSE(PasswordInForce(r));
            for (const char* typed : {password, "6179", ""})
                EXPECT_FALSE(CheckPassword(typed, PasswordCase::IgnoreCase, r)) << typed;
        }
    }
};

TEST_F(DamageTest, DamagedMachineHiveLetsNoPasswordInAndSaysWhatIsDamaged)
{
    // The null password is cast so the braced list has one element type; each pair of password and
    // damage starts from its own TestRoot.
    for (const char* password : {"secret1", static_cast<const char*>(nullptr)}) {
        for (const HiveDamageCase& c : kHiveDamage) {
            SCOPED_TRACE(std::string(c.name) + (password ? ", password set" : ", no password set"));
            quillo::testing::TestRoot fresh;
            damageMachineHive(c, password);
            // With no password set, 6179 is the one a sound store would take, so it must be
            // refused as well.
            expectNoPasswordIn(password ? password : "6179");

            // The Result must carry an Error instead of a password, and its message must name the
            // machine hive's file path.
            auto read = ReadPasswordInForce(Reader::TrayAgent);
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(reg::hivePath(Hive::Machine)), std::string::npos)
                << read.error().message;

            // Asked as the manager, CheckStore must name the machine hive, lock passwords and put
            // the hive's path into a log line that holds no newline.
            const DamageReport report = CheckStore(Reader::Manager);
            EXPECT_TRUE(report.has(DamagedPart::MachineHive));
            EXPECT_TRUE(report.locksPasswords());
            EXPECT_NE(report.messageText().find("어떤 비밀번호도 받아들이지 않습니다"), std::string::npos);
            EXPECT_NE(report.messageText().find("QuilloSetup --repair"), std::string::npos);
            EXPECT_NE(report.messageText().find("QOFind"), std::string::npos);
            EXPECT_NE(report.logLine().find("machine settings (" + reg::hivePath(Hive::Machine) + ")"),
                      std::string::npos)
                << report.logLine();
            EXPECT_EQ(report.logLine().find('\n'), std::string::npos);

            // Nothing writes past the damage: a write would hide it under a fresh, empty store.
            EXPECT_FALSE(WriteParentPassword("child"));
            EXPECT_FALSE(SetHiddenStringRegKey("OUS", "0"));
            EXPECT_FALSE(ApplyFactorySettings());
            // The refused WriteParentPassword must not have let "child" in for any reader.
            expectNoPasswordIn("child");
        }
    }
}

TEST_F(DamageTest, SoundStoreReportsNothing)
{
    ASSERT_TRUE(ApplyFactorySettings());
    ASSERT_TRUE(WriteParentPassword("secret1"));
    // CheckStore is called a second time on failure only to print its log line.
    EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
    EXPECT_EQ(CheckStore().messageText(), "");
    // Nothing stored yet at all is no damage either: a fresh installation.
    quillo::testing::TestRoot empty;
    // A second, empty TestRoot takes over for the rest of the test: nothing stored counts as
    // sound, and 6179 is in force.
    EXPECT_TRUE(CheckStore(Reader::TrayAgent).sound()) << CheckStore().logLine();
    // valueOr gives "?" on an Error, so an empty root that read as damaged would fail this check.
    EXPECT_EQ(ReadPasswordInForce().valueOr(std::string("?")), "6179");
}

// The machine hive removed while the installation key stays: the root is damaged, not new, even
// after a program's write has made a fresh hive.
TEST_F(DamageTest, RemovedMachineHiveLetsNoPasswordInUntilRepairedAndReset)
{
    // Removes the hive together with both journal files, so nothing of the old store is left to
    // reopen.
    auto removeHive = [] {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(reg::hivePath(Hive::Machine) + suffix);
    };
    const struct {
        const char* name;
        std::function<void()> remove;
        // A word the log line must hold for that case.
        const char* cause;
    } cases[] = {
        {"removed", removeHive, "missing"},
        {"removed, then a program wrote into a new one",
         [&] {
             removeHive();
             ASSERT_TRUE(SetHiddenStringRegKey("KMV", "0"));
             ASSERT_TRUE(SetStringRegKey("Update", "20261215"));
         },
         "made anew"},
    };
    for (const char* password : {"secret1", static_cast<const char*>(nullptr)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (password ? ", password set" : ", no password set"));
            quillo::testing::TestRoot fresh;
            ASSERT_TRUE(ApplyFactorySettings());
            if (password) {
                ASSERT_TRUE(WriteParentPassword(password));
            }
            // The store must be sound before the removal, so any damage found afterwards comes
            // from it.
            ASSERT_TRUE(CheckStore().sound()) << CheckStore().logLine();
            c.remove();

            expectNoPasswordIn(password ? password : "6179");
            const DamageReport report = CheckStore(Reader::Updater);
            ASSERT_TRUE(report.has(DamagedPart::MachineHive)) << report.logLine();
            EXPECT_TRUE(report.locksPasswords());
            EXPECT_NE(report.logLine().find(c.cause), std::string::npos) << report.logLine();
            EXPECT_NE(report.messageText().find("QuilloSetup --repair"), std::string::npos);

            auto repaired = RepairStore();
            ASSERT_TRUE(repaired) << repaired.error().message;
            // The factory settings come back but no password does: the repair asks for a reset,
            // and 6179 stays refused until one is written.
            EXPECT_TRUE(repaired->passwordNeedsReset);
            ASSERT_FALSE(repaired->done.empty());
            EXPECT_NE(repaired->done.front().find("made anew"), std::string::npos) << repaired->done.front();
            EXPECT_EQ(GetStringRegKey(kServerHostName), kFactoryServerHost);
            expectNoPasswordIn("6179");
            // After the repair the hive is no longer reported; only the reset is left, and writing
            // a password makes the store sound again.
            EXPECT_FALSE(CheckStore().has(DamagedPart::MachineHive)) << CheckStore().logLine();
            ASSERT_TRUE(WriteParentPassword("fresh")); // what the password reset does
            EXPECT_TRUE(CheckPassword("fresh", PasswordCase::Exact));
            EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
        }
    }
}

// The factory password holds while no parent password was ever set, and only then: a root that has
// lost its key and its machine settings, or only the stored password, beside what the family kept
// there, is damaged, not new.
TEST_F(DamageTest, TheFactoryPasswordHoldsOnlyWhereNoPasswordWasEverSet)
{
    const auto removeHive = [] {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(reg::hivePath(Hive::Machine) + suffix);
    };
    // Removes the whole keys folder, so the mark beside the installation key goes with it; the
    // case that keeps the mark removes only the key file.
    const auto removeKeys = [] { fs::remove_all(quillo::platform::keysFolder()); };
    const auto dataFile = [](const std::string& name) { return quillo::platform::dataFolder() / name; };
    // Writes a 188-byte list of 0x01 bytes into the data folder, leaving a trace of the family's
    // use that a new root would not have.
    const auto list = [&](const std::string& name) {
        fs::create_directories(quillo::platform::dataFolder());
        ASSERT_TRUE(quillo::testing::writeFile(dataFile(name), std::string(8 + 180, '\x01')));
    };
    // The machine hive of a root that was just set up, copied from elsewhere.
    std::string freshHive;
    {
        // Made in another TestRoot and settled, so the copied bytes are a whole hive of a root
        // just set up, with no parent password in it.
        quillo::testing::TestRoot other;
        ASSERT_TRUE(ApplyFactorySettings());
        settle(Hive::Machine);
        freshHive = quillo::testing::readFile(reg::hivePath(Hive::Machine));
    }
    // Puts those bytes in place of this root's hive: the hive is sound but holds no OMP value.
    const auto copyFreshHive = [&] {
        removeHive();
        ASSERT_TRUE(quillo::testing::writeFile(reg::hivePath(Hive::Machine), freshHive));
    };
    const struct {
        const char* name;
        const char* password; // set before the change, or none
        std::function<void()> change;
        // True where 6179 must still open for every reader after the change.
        bool factoryHolds;
        DamagedPart part; // when it does not
    } cases[] = {
        {"key and hive removed beside the webmail accounts", "secret1",
         [&] { list("account.dat"); removeKeys(); removeHive(); }, false, DamagedPart::MachineHive},
        {"key and hive removed beside the personal allow list", nullptr,
         [&] { list("ws.dat"); removeKeys(); removeHive(); }, false, DamagedPart::MachineHive},
        {"key and hive removed beside a visit log", "secret1",
         [&] { list("log(20261214).dat"); removeKeys(); removeHive(); }, false, DamagedPart::MachineHive},
        {"key and hive removed beside set-aside mails", "secret1",
         [&] {
             fs::create_directories(dataFile("user") / "haneul");
             removeKeys();
             removeHive();
         },
         false, DamagedPart::MachineHive},
        {"key and hive removed beside the user's settings", nullptr,
         [&] { ASSERT_TRUE(SetUserHiddenStringRegKey("HWND", "1")); removeKeys(); removeHive(); }, false,
         DamagedPart::MachineHive},
        {"key and hive removed, the mark of a password kept", "secret1",
         [&] { fs::remove(quillo::platform::installationKeyFile()); removeHive(); }, false, DamagedPart::MachineHive},
        {"the password's value deleted", "secret1",
         [&] { removeValue(Hive::Machine, kWConfigKey, "OMP"); }, false, DamagedPart::ParentPassword},
        {"an empty password's value deleted", "",
         [&] { removeValue(Hive::Machine, kWConfigKey, "OMP"); }, false, DamagedPart::ParentPassword},
        {"a fresh root's hive copied in", "secret1", copyFreshHive, false, DamagedPart::ParentPassword},
        {"key, value and mark removed beside the accounts", "secret1",
         [&] { list("account.dat"); removeKeys(); removeValue(Hive::Machine, kWConfigKey, "OMP"); }, false,
         DamagedPart::ParentPassword},
        // Where no password was ever set, the factory one holds as before.
        {"a fresh root's hive copied in, no password ever set", nullptr, copyFreshHive, true, {}},
        {"nothing changed, no password ever set", nullptr, [] {}, true, {}},
        {"the parent set an empty password", "", [] {}, true, {}},
        {"key and hive removed from a root that holds only the set-up's lists", nullptr,
         [&] {
             // The set-up's own starter lists are no trace of the family, so with ws.dat left
             // rowless the root reads as new and the factory password holds.
             for (const char* starter : {"website.dat", "webfilter.dat", "webwhite.dat", "black.dat", "online.dat"})
                 list(starter);
             list("ws.dat");
             fs::resize_file(dataFile("ws.dat"), 8); // a list without a row
             removeKeys();
             removeHive();
         },
         true, {}},
    };
    // Each case sets up, sets its password if it has one, checks the store is sound, then makes
    // its change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillo::testing::TestRoot fresh;
        ASSERT_TRUE(ApplyFactorySettings());
        if (c.password) {
            ASSERT_TRUE(WriteParentPassword(c.password));
        }
        ASSERT_TRUE(CheckStore().sound()) << CheckStore().logLine();
        c.change();
        const DamageReport report = CheckStore(Reader::TrayAgent);
        if (c.factoryHolds) {
            EXPECT_FALSE(report.locksPasswords()) << report.logLine();
            for (Reader r : kPasswordReaders)
                EXPECT_TRUE(CheckPassword("6179", PasswordCase::Exact, r)) << ReaderName(r);
            continue;
        }
        // A missing or empty password leaves 6179 as the one to try.
        expectNoPasswordIn(c.password && *c.password ? c.password : "6179");
        EXPECT_TRUE(report.has(c.part)) << report.logLine();
        EXPECT_TRUE(report.locksPasswords()) << report.logLine();
        // The repair makes what is missing anew; the reset then gives the password back.
        auto repaired = RepairStore();
        ASSERT_TRUE(repaired) << repaired.error().message;
        EXPECT_TRUE(repaired->passwordNeedsReset);
        expectNoPasswordIn("6179");
        ASSERT_TRUE(WriteParentPassword("renewed"));
        EXPECT_TRUE(CheckPassword("renewed", PasswordCase::Exact, Reader::Updater));
        EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
    }
    // A root that holds nothing yet takes the factory password: the set-up makes key and hive.
    quillo::testing::TestRoot bare{quillo::testing::TestRoot::Start::Bare};
    // A bare root has neither key nor hive, and CheckStore must not lock passwords there.
    const DamageReport report = CheckStore();
    EXPECT_FALSE(report.locksPasswords()) << report.logLine();
    EXPECT_TRUE(CheckPassword("6179", PasswordCase::Exact));
}

TEST_F(DamageTest, HiveOfAnEarlierSetUpWithoutTheMarkIsSound)
{
    // Earlier set-ups wrote the factory settings but no mark.
    ASSERT_TRUE(ApplyFactorySettings());
    // Only the set-up mark goes; the server host name left by the factory settings still shows
    // that the hive was set up.
    removeValue(Hive::Machine, kWebKey, kSetUpMarkName);
    ASSERT_TRUE(MachineHiveSetUp());
    EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
    EXPECT_TRUE(CheckPassword("6179", PasswordCase::Exact));
    // Neither mark: a hive that only programs wrote into.
    removeValue(Hive::Machine, kWebKey, kServerHostName);
    EXPECT_FALSE(CheckPassword("6179", PasswordCase::Exact));
    // A root with neither key nor hive is new: the set-up makes both.
    quillo::testing::TestRoot bare{quillo::testing::TestRoot::Start::Bare};
    // Unlike a root whose hive was removed, a bare root reports the missing installation key but
    // not the machine hive.
    const DamageReport report = CheckStore();
    EXPECT_FALSE(report.has(DamagedPart::MachineHive)) << report.logLine();
    EXPECT_TRUE(report.has(DamagedPart::InstallationKey));
}

TEST_F(DamageTest, RepairTellsAPasswordSealedUnderAnotherKey)
{
    ASSERT_TRUE(ApplyFactorySettings());
    ASSERT_TRUE(WriteParentPassword("secret1"));
    // Right after writing, the seal opens with this root's own key.
    EXPECT_EQ(StoredPasswordSeal().opens, true);
    // Another installation's key put in place of this one: whole, but it opens nothing stored here.
    std::string otherKey;
    {
        // A throwaway TestRoot makes a different installation key, whose bytes are read before
        // that root goes away.
        quillo::testing::TestRoot other;
        otherKey = quillo::testing::readFile(quillo::platform::installationKeyFile());
    }
    // The file is overwritten in place, not removed, so the key is whole in form but belongs to
    // another root.
    std::ofstream(quillo::platform::installationKeyFile(), std::ios::binary | std::ios::trunc) << otherKey;
    const SealedPassword seal = StoredPasswordSeal();
    EXPECT_TRUE(seal.sealed);
    EXPECT_FALSE(seal.opens);
    expectNoPasswordIn("secret1");

    auto repaired = RepairStore();
    ASSERT_TRUE(repaired) << repaired.error().message;
    // Exactly one done entry, naming the other installation key.
    ASSERT_EQ(repaired->done.size(), 1u) << "not \"nothing to repair\"";
    EXPECT_NE(repaired->done.front().find("another installation key"), std::string::npos) << repaired->done.front();
    EXPECT_TRUE(repaired->passwordNeedsReset);
    expectNoPasswordIn("secret1");
}

TEST_F(DamageTest, DamagedUserHiveIsReportedButLocksNoPassword)
{
    ASSERT_TRUE(WriteParentPassword("secret1"));
    ASSERT_TRUE(SetUserHiddenStringRegKey("HWND", "123"));
    settle(Hive::User);
    overwriteWithNoise(reg::hivePath(Hive::User));
    const DamageReport report = CheckStore();
    EXPECT_TRUE(report.has(DamagedPart::UserHive));
    EXPECT_FALSE(report.locksPasswords());
    EXPECT_TRUE(CheckPassword("secret1", PasswordCase::Exact));
    EXPECT_NE(report.messageText().find("QuilloSetup --repair"), std::string::npos);
    EXPECT_EQ(report.messageText().find("QOFind"), std::string::npos) << "the password needs no reset";
    // Reads as empty text because readRaw takes an unreadable hive as a missing value.
    EXPECT_EQ(GetUserHiddenStringRegKey("HWND"), "");
}

TEST_F(DamageTest, MissingOrDamagedKeyIsReportedAndNeverMadeOnTheWay)
{
    // Declared outside the cases so that each lambda sees the path set at the top of its
    // iteration.
    fs::path keyFile;
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* cause;
    } cases[] = {
        {"missing", [&] { fs::remove(keyFile); }, "missing"},
        {"cut short", [&] { cutTo(keyFile, 5); }, "5 bytes"},
        {"too long", [&] { std::ofstream(keyFile, std::ios::app) << "x"; }, "33 bytes"},
        {"a folder", [&] { fs::remove(keyFile); fs::create_directory(keyFile); }, "installation key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillo::testing::TestRoot fresh;
        keyFile = quillo::platform::installationKeyFile();
        ASSERT_TRUE(WriteParentPassword("secret1"));
        // The sealed OMP bytes are saved so the checks below show the refused write left them as
        // they were.
        const std::string sealed = *raw(Hive::Machine, kWConfigKey, "OMP");
        c.damage();
        // A folder in the key's place reads as "(folder)", so the comparison before and after
        // still works.
        auto content = [&] { return fs::is_regular_file(keyFile) ? quillo::testing::readFile(keyFile) : "(folder)"; };
        const std::string before = content();

        expectNoPasswordIn("secret1");
        EXPECT_FALSE(WriteParentPassword("other")) << "no key is made on the way";
        EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "OMP"), sealed);
        EXPECT_EQ(content(), before);
        // Only the missing case leaves nothing at the key's path, which shows no key was made on
        // the way.
        EXPECT_EQ(fs::exists(keyFile), std::string(c.name) != "missing");

        const DamageReport report = CheckStore();
        EXPECT_TRUE(report.has(DamagedPart::InstallationKey));
        EXPECT_TRUE(report.has(DamagedPart::ParentPassword));
        // The cause traces the damage: cutting to 5 bytes logs "5 bytes", and one appended byte
        // logs "33 bytes", so a whole key here is 32 bytes.
        EXPECT_NE(report.logLine().find(c.cause), std::string::npos) << report.logLine();
        EXPECT_NE(report.messageText().find("설치 키"), std::string::npos);
    }
}

TEST_F(DamageTest, RepairKeepsWhatStillReadsAndNeverFallsBackToTheFactoryPassword)
{
    for (const HiveDamageCase& c : kHiveDamage) {
        SCOPED_TRACE(c.name);
        quillo::testing::TestRoot fresh;
        damageMachineHive(c);
        // A user hive value set after the damage must come through the repair unchanged.
        SetUserHiddenStringRegKey("PGV", "0");

        auto repaired = RepairStore();
        ASSERT_TRUE(repaired) << repaired.error().message;
        EXPECT_TRUE(repaired->passwordNeedsReset);
        ASSERT_FALSE(repaired->done.empty());
        EXPECT_NE(repaired->done.front().find("moved aside"), std::string::npos) << repaired->done.front();

        // The damaged file is kept beside the new hive (with its journal files, if it had them).
        int aside = 0;
        // Counts moved-aside machine hive files but not their journal files, so exactly one copy
        // of the damaged hive must be kept.
        for (const auto& e : fs::directory_iterator(quillo::platform::registryFolder())) {
            const std::string name = e.path().filename().string();
            aside += name.find("machine.db.damaged-") == 0 && name.find("-wal") == std::string::npos &&
                     name.find("-shm") == std::string::npos;
        }
        EXPECT_EQ(aside, 1);
        EXPECT_TRUE(reg::checkHive(Hive::Machine).ok());
        EXPECT_EQ(GetUserHiddenStringRegKey("PGV"), "0") << "the sound hive is left as it was";

        // The password is lost: only the reset lets one in again.
        expectNoPasswordIn("secret1");
        // The report now names only the lost password: the hive needs no repair, only the reset,
        // so the setup's name is absent and the reset's is present.
        const DamageReport report = CheckStore();
        EXPECT_FALSE(report.has(DamagedPart::MachineHive));
        EXPECT_TRUE(report.has(DamagedPart::ParentPassword));
        EXPECT_EQ(report.messageText().find("QuilloSetup"), std::string::npos);
        EXPECT_NE(report.messageText().find("QOFind"), std::string::npos);

        ASSERT_TRUE(WriteParentPassword("fresh"));
        EXPECT_TRUE(CheckPassword("fresh", PasswordCase::Exact));
        EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
    }
}

TEST_F(DamageTest, RepairKeepsValuesOfAHiveDamagedBehindThem)
{
    // Values that still read come through a repair: a hive whose first pages are whole but whose
    // tail was overwritten keeps the password and the settings stored before the damage.
    ASSERT_TRUE(ApplyFactorySettings());
    ASSERT_TRUE(WriteParentPassword("secret1"));
    SetHiddenStringRegKey("OOW", "1");
    {
        // 400 values of 200 bytes add about 80,000 bytes, so the 8192 bytes overwritten at the end
        // fall behind the pages that hold the password and OOW.
        reg::Key filler;
        ASSERT_EQ(reg::createKey(Hive::Machine, "Filler", filler), reg::Outcome::Success);
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(filler.setString("v" + std::to_string(i), std::string(200, 'f')), reg::Outcome::Success);
    }
    settle(Hive::Machine);
    const fs::path hive = reg::hivePath(Hive::Machine);
    const auto size = fs::file_size(hive);
    {
        std::fstream f(hive, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 8192));
        f << std::string(8192, '\xEE');
    }
    EXPECT_FALSE(CheckStore().sound());

    auto repaired = RepairStore();
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_TRUE(CheckStore().sound()) << CheckStore().logLine();
    // The password survived, so no reset is asked for.
    EXPECT_FALSE(repaired->passwordNeedsReset);
    EXPECT_TRUE(CheckPassword("secret1", PasswordCase::Exact));
    EXPECT_EQ(GetHiddenStringRegKey("OOW"), "1");
    EXPECT_EQ(GetStringRegKey(kServerHostName), kFactoryServerHost);
}

TEST_F(DamageTest, RepairMakesANewKeyAndTheSealedPasswordNeedsTheReset)
{
    ASSERT_TRUE(WriteParentPassword("secret1"));
    const fs::path keyFile = quillo::platform::installationKeyFile();
    // Three bytes is too short to be a key, and the repair must notice it.
    cutTo(keyFile, 3);
    auto repaired = RepairStore();
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_TRUE(repaired->passwordNeedsReset);
    // valueOr(false) counts a failed check as a bad key.
    EXPECT_TRUE(quillo::platform::checkInstallationKey().valueOr(false));
    int aside = 0;
    // Counts keys moved aside under the install.key.damaged- prefix in the folder of the key file.
    for (const auto& e : fs::directory_iterator(keyFile.parent_path()))
        aside += e.path().filename().string().find("install.key.damaged-") == 0;
    EXPECT_EQ(aside, 1) << "the old key is kept: what was sealed under it could come back";
    expectNoPasswordIn("secret1");
    ASSERT_TRUE(WriteParentPassword("fresh"));
    EXPECT_TRUE(CheckPassword("fresh", PasswordCase::Exact));

    // A sound store is left as it is.
    auto again = RepairStore();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->done.empty());
    EXPECT_FALSE(again->passwordNeedsReset);
}

} // namespace
} // namespace quillo::settings::testing
