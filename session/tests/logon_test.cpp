/*
 * Checks the log-on program's handling of the machine Run key and its autostart entry, and checks
 * the set-up program end to end by running the built QuilloLogon, QuilloSetup and TNTray as child
 * processes over a TestRoot. Registry helpers write Run entries straight into the machine hive.
 * Results are then read back through the registry and the settings store. The SetupKeyAndHive
 * tests remove or swap the installation key, the machine hive or the stored password between runs.
 * They expect a plain set-up to refuse, the tray agent to report the damage at its start, and only
 * --repair followed by a new parent password to make the store sound again. A TestRoot made inside
 * a test points the platform's folders at a root of its own for as long as it lives.
 */
#include "logon.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/platform/process.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace quillo::logon;
namespace fs = std::filesystem;
namespace reg = quillo::platform::registry;
using namespace std::chrono_literals;

namespace {

using quillo::testing::builtProgramFolder;
using quillo::testing::readFile;
using quillo::testing::ScopedEnv;
using quillo::testing::testsFolder;

// Writes a one-line shell script, making the parent folders first because the stream does not make
// them. With exec false the mode is 0644, so the file exists but parseCommand must refuse it for
// not being executable.
void makeExecutable(const fs::path& p, bool exec = true)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), exec ? 0755 : 0644);
}

// The program path becomes the first argument, as a started process sees it. The result is the
// exit code, which the tests compare with 0, 1 or 64.
int runAndWait(const fs::path& program, std::vector<std::string> args)
{
    args.insert(args.begin(), program.string());
    return quillo::testing::runToExit(args);
}

// The log-on program starts its commands without waiting for them, so the recorder's files appear
// only some time after it exits; this polls until the file shows up.
bool waitForFile(const fs::path& p)
{
    return quillo::testing::waitFor([&] { return fs::exists(p); });
}

// createKey is called once for every entry and must succeed each time, so it also opens a key that
// is already there. A failed ASSERT only leaves this helper; the test itself goes on.
void setRunEntry(const std::string& name, const std::string& command)
{
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::Machine, kRunKey, key), reg::Outcome::Success);
    ASSERT_EQ(key.setString(name, command), reg::Outcome::Success);
}

} // namespace

// The command line is split into program and arguments by parseCommand alone. Quotes group,
// doubled quotes join, and shell characters stay literal text.
TEST(LogonCommand, SplitsProgramAndArgumentsWithoutAShell)
{
    quillo::testing::TestRoot root;
    // The folder name has a blank, so an unquoted command line must still be resolved to this
    // program.
    const fs::path dir = root.path() / "Program Files";
    const fs::path prog = dir / "TNWeb";
    makeExecutable(prog);
    // Stands beside the program to show that a file lacking the executable bit is refused.
    makeExecutable(dir / "notes.txt", false);
    const std::string p = prog.string();

    // Accepted lines include a quoted path with a quoted argument, a bare path, an unquoted path
    // with a blank, a path with ".exe" added, extra blanks, and shell characters. Refused lines
    // include an empty line, a bare name, an unclosed quote, a plain file, a wrong-case name and a
    // Windows path.
    struct Case {
        std::string line;
        std::optional<std::vector<std::string>> args; // nothing: refused
    } cases[] = {
        {"\"" + p + "\" /start \"a b\"", std::vector<std::string>{"/start", "a b"}},
        {p, std::vector<std::string>{}},
        {p + " /manager", std::vector<std::string>{"/manager"}}, // unquoted path with a blank
        {p + ".exe", std::vector<std::string>{}},
        {"  " + p + "   a   b  ", std::vector<std::string>{"a", "b"}},
        {"\"" + p + "\" a;b $(x) `y` \"c\"\"d\"", std::vector<std::string>{"a;b", "$(x)", "`y`", "cd"}},
        {"", std::nullopt},
        {"TNWeb", std::nullopt},
        {"\"" + p, std::nullopt},
        {(dir / "notes.txt").string(), std::nullopt},
        {(dir / "tnweb").string(), std::nullopt},
        {"C:\\Program Files\\Quillo\\TNWeb.exe", std::nullopt},
    };
    // Success must match exactly the cases that carry an argument list. Every accepted line
    // resolves to the same program, prog.
    for (const auto& c : cases) {
        const auto cmd = parseCommand(c.line);
        ASSERT_EQ(cmd.ok(), c.args.has_value()) << c.line;
        if (cmd) {
            EXPECT_EQ(cmd->program, prog) << c.line;
            EXPECT_EQ(cmd->args, *c.args) << c.line;
        } else {
            // A refused line must always say why, never fail with an empty message.
            EXPECT_FALSE(cmd.error().message.empty()) << c.line;
        }
    }
}

// Both recorder names are links to logon_recorder, so each started command writes its own
// "<name>.log" into the record folder.
TEST(Logon, StartsEveryCommandOfTheRunKey)
{
    quillo::testing::TestRoot root;
    const fs::path records = root.path() / "records";
    const fs::path programs = root.path() / "my programs";
    fs::create_directories(records);
    fs::create_directories(programs);
    fs::create_symlink(testsFolder() / "logon_recorder", programs / "TNWeb");
    fs::create_symlink(testsFolder() / "logon_recorder", programs / "Other");
    // Set for this process, so the log-on program and its children inherit it and know where to
    // record.
    ScopedEnv rec("QUILLO_RECORD_DIR", records.string());

    // With no Run key, runEntries gives an empty list rather than an error.
    EXPECT_TRUE(runEntries().empty()); // no Run key yet
    setRunEntry("TNWeb", (programs / "TNWeb").string());
    setRunEntry("Other", "\"" + (programs / "Other").string() + "\" /x \"a b\"");
    // A command whose program does not exist is still listed by runEntries, but it is never
    // started.
    setRunEntry("Broken", "/nonexistent/program");

    auto entries = runEntries();
    ASSERT_EQ(entries.size(), 3u);
    // The stored command comes back exactly as written, quotes included; splitting happens only
    // when it is started.
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"Other", "\"" + (programs / "Other").string() + "\" /x \"a b\""}));

    // The log-on program itself, as the session runs it.
    EXPECT_EQ(runAndWait(builtProgramFolder() / "QuilloLogon", {}), 0);
    // Both records must appear, while the Broken entry produces none.
    ASSERT_TRUE(waitForFile(records / "TNWeb.log"));
    ASSERT_TRUE(waitForFile(records / "Other.log"));
    EXPECT_EQ(readFile(records / "TNWeb.log"), "");
    // The explicit length of 7 keeps the NUL bytes: "/x" plus NUL plus "a b" plus NUL makes
    // 2+1+3+1. Each argument is ended by a NUL, and the quoted "a b" stays one argument.
    EXPECT_EQ(readFile(records / "Other.log"), std::string("/x\0a b\0", 7));

    std::vector<std::string> report;
    // Starting again in this process returns 2 started out of 3 entries, with one report line per
    // entry. The Broken entry's line comes first and does not say "started".
    EXPECT_EQ(startRunEntries(&report), 2);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_NE(report[0].find("Broken"), std::string::npos);
    EXPECT_EQ(report[0].find("started"), std::string::npos);
}

// quoteExecArgument escapes an argument for a desktop entry's Exec line, and installAutostart
// writes that line for this root.
TEST(LogonAutostart, EntryRunsTheLogonProgramForThisRootWithSafeQuoting)
{
    // A plain path stays unquoted and a blank forces double quotes. Each of $, " and ` gets two
    // backslashes, a backslash becomes four and % becomes %%. For example, a$b"c`d\e turns into
    // "a\\$b\\"c\\`d\\\\e", and an empty argument still yields "".
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/usr/bin/QuilloLogon", "/usr/bin/QuilloLogon"},
        {"QUILLO_ROOT=/a b", "\"QUILLO_ROOT=/a b\""},
        {"a$b\"c`d\\e", "\"a\\\\$b\\\\\"c\\\\`d\\\\\\\\e\""},
        {"100%", "\"100%%\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteExecArgument(c.arg), c.quoted) << c.arg;

    quillo::testing::TestRoot root;
    ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").string());
    // A root path with a blank and "$USER" makes the Exec line both quote and escape the
    // QUILLO_ROOT setting.
    fs::path weird = root.path() / "home $USER";
    ScopedEnv rootEnv("QUILLO_ROOT", weird.string());
    // The entry goes under XDG_CONFIG_HOME's autostart folder, so the test never touches the real
    // session's entries.
    EXPECT_EQ(autostartEntryPath(), root.path() / "config" / "autostart" / "quillo-logon.desktop");
    ASSERT_TRUE(installAutostart());
    std::string text = readFile(autostartEntryPath());
    // rfind from position 0 tests that the file begins with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // The expected line is built with the same quoting function: env sets QUILLO_ROOT, then the
    // log-on program of the program folder runs.
    const std::string exec = "Exec=env " + quoteExecArgument("QUILLO_ROOT=" + weird.string()) + " " +
                             quoteExecArgument((quillo::platform::programFolder() / "QuilloLogon").string()) + "\n";
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // Removing the entry must succeed and leave no file behind.
    EXPECT_TRUE(removeAutostart());
    EXPECT_FALSE(fs::exists(autostartEntryPath()));
}

// Runs the built set-up over a root that already holds one of the starter files, then runs it a
// second time.
TEST(Setup, PreparesTheRootAndKeepsWhatIsThere)
{
    const fs::path setup = builtProgramFolder() / "QuilloSetup";
    ASSERT_TRUE(fs::exists(setup)) << setup;
    quillo::testing::TestRoot root;
    const fs::path programs = root.path() / "programs";
    fs::create_directories(programs / "data");
    // site.dat is new to the data folder and key.dat is already there. readme.txt is not a ".dat"
    // file, so it must not be copied.
    std::ofstream(programs / "data" / "site.dat") << "new site";
    std::ofstream(programs / "data" / "key.dat") << "new key";
    std::ofstream(programs / "data" / "readme.txt") << "not data";
    fs::create_directories(quillo::platform::dataFolder());
    // The parent's own key.dat must survive, and its 0644 mode must be tightened to 0600 by
    // makeRootPrivate.
    std::ofstream(quillo::platform::dataFolder() / "key.dat") << "parent's own";
    ::chmod((quillo::platform::dataFolder() / "key.dat").c_str(), 0644); // made by an earlier release
    // The program folder, and with it the starter "data" folder and the Run entry's program, now
    // lies under programs.
    ScopedEnv dir("QUILLO_PROGRAM_DIR", programs.string());
    // Without a keys folder, the set-up has to make the installation key itself.
    fs::remove_all(quillo::platform::keysFolder()); // the set-up makes the installation's key

    // Rejected by IsPlainHost, so the exit is 64.
    EXPECT_EQ(runAndWait(setup, {"--server-host", "bad host;rm"}), 64);
    EXPECT_EQ(runAndWait(setup, {"--browser", "netscape"}), 64);
    // parseOptions returns before any folder or registry step, so a refused option leaves no Run
    // key.
    EXPECT_FALSE(reg::keyExists(reg::Hive::Machine, kRunKey)); // refused before any step

    // A host with a port is taken whole as the server host.
    ASSERT_EQ(runAndWait(setup, {"--server-host", "127.0.0.1:18080", "--browser", "chromium"}), 0);
    // Copied because missing. The existing key.dat is kept, and the non-".dat" file is skipped.
    EXPECT_EQ(readFile(quillo::platform::dataFolder() / "site.dat"), "new site");
    EXPECT_EQ(readFile(quillo::platform::dataFolder() / "key.dat"), "parent's own");
    EXPECT_FALSE(fs::exists(quillo::platform::dataFolder() / "readme.txt"));

    reg::Key web, run;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, "Software\\Quillo\\Web", reg::Access::Query, web), reg::Outcome::Success);
    std::string host, entry;
    EXPECT_EQ(web.getString("ServerHost", host), reg::Outcome::Success);
    EXPECT_EQ(host, "127.0.0.1:18080");
    std::string kind;
    EXPECT_EQ(web.getString("BrowserKind", kind), reg::Outcome::Success);
    EXPECT_EQ(kind, "chromium");
    // Written even though no --smtp-relay was given, so the factory settings supply it.
    EXPECT_TRUE(web.hasValue("SmtpRelayPort"));
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, kRunKey, reg::Access::Query, run), reg::Outcome::Success);
    EXPECT_EQ(run.getString("TNWeb", entry), reg::Outcome::Success);
    // The Run entry names TNWeb in the program folder, unquoted because this path has no blank.
    EXPECT_EQ(entry, (programs / "TNWeb").string());
    // Everything it made is private.
    const fs::path key = quillo::platform::installationKeyFile();
    // The installation key is 32 bytes.
    EXPECT_EQ(fs::file_size(key), 32u);
    // Files get 0600 and folders 0700: the key and its folder, the Windows and data folders, the
    // machine hive and both data files.
    for (const auto& [path, mode] : {std::pair{key, 0600u}, {key.parent_path(), 0700u},
                                     {quillo::platform::windowsFolder(), 0700u}, {quillo::platform::dataFolder(), 0700u},
                                     {fs::path(reg::hivePath(reg::Hive::Machine)), 0600u},
                                     {quillo::platform::dataFolder() / "site.dat", 0600u},
                                     {quillo::platform::dataFolder() / "key.dat", 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    // Kept so the second run can be shown to leave the key unchanged.
    const std::string keyBytes = readFile(key);

    // A second set-up changes nothing that is there.
    std::ofstream(quillo::platform::dataFolder() / "site.dat") << "edited";
    // With no options, copying skips files that exist, the server host is written only when given,
    // and the existing key is kept.
    ASSERT_EQ(runAndWait(setup, {}), 0);
    EXPECT_EQ(readFile(quillo::platform::dataFolder() / "site.dat"), "edited");
    // The Web key handle opened before the second run is reused to read the value again.
    EXPECT_EQ(web.getString("ServerHost", host), reg::Outcome::Success);
    EXPECT_EQ(host, "127.0.0.1:18080");
    EXPECT_EQ(readFile(key), keyBytes);
}

// Overwrites the machine hive with unreadable bytes. A plain set-up and the log-on must refuse and
// say so, while --repair keeps the damaged file aside and builds a new hive.
TEST(Setup, DamagedStoreStopsTheSetUpAndRepairMakesItAnew)
{
    const fs::path setup = builtProgramFolder() / "QuilloSetup";
    // Skips rather than fails when the set-up program was not built.
    if (!fs::exists(setup))
        GTEST_SKIP() << "QuilloSetup is not built";
    const fs::path logon = builtProgramFolder() / "QuilloLogon";
    quillo::testing::TestRoot root;
    ScopedEnv dir("QUILLO_PROGRAM_DIR", (root.path() / "programs").string());
    const fs::path output = root.path() / "setup.out";
    auto run = [&](std::vector<std::string> args) {
        fs::remove(output);
        args.insert(args.begin(), setup.string());
        return quillo::testing::runToExit(args, output);
    };
    // A good root first, so there is a hive to damage.
    ASSERT_EQ(run({}), 0);
    const fs::path hive = reg::hivePath(reg::Hive::Machine);
    // The hive's "-wal" and "-shm" side files are removed so only the overwritten file remains.
    for (const char* suffix : {"-wal", "-shm"})
        fs::remove(hive.string() + suffix);
    // 5000 bytes of 0x7F replace the hive, so it can no longer be read.
    std::ofstream(hive, std::ios::trunc | std::ios::binary) << std::string(5000, '\x7F');
    // Kept to prove nothing was written over the hive and to find its copy set aside.
    const std::string damaged = readFile(hive);

    // The set-up writes nothing over the damage: it says what is damaged and how to repair it.
    EXPECT_EQ(run({"--server-host", "127.0.0.1:18080"}), 1);
    std::string said = readFile(output);
    EXPECT_NE(said.find("the machine settings (" + hive.string() + ")"), std::string::npos) << said;
    EXPECT_NE(said.find("QuilloSetup --repair"), std::string::npos) << said;
    EXPECT_EQ(readFile(hive), damaged);
    // So does the log-on, instead of starting nothing without a word.
    fs::remove(output);
    // checkHive fails, so the log-on exits 1 instead of treating the hive as an empty Run key.
    EXPECT_EQ(quillo::testing::runToExit({logon.string()}, output), 1);
    EXPECT_NE(readFile(output).find("QuilloLogon: the Run entries cannot be read"), std::string::npos);

    // The repair runs first; the given server host is then written into the new hive by fillRoot.
    EXPECT_EQ(run({"--repair", "--server-host", "127.0.0.1:18080"}), 0);
    said = readFile(output);
    EXPECT_NE(said.find("repaired the machine settings"), std::string::npos) << said;
    EXPECT_NE(said.find("password reset (QOFind)"), std::string::npos) << said;
    // Exactly one file in the hive's folder holds the damaged bytes: the copy set aside.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(hive.parent_path()))
        aside += readFile(e.path()) == damaged;
    EXPECT_EQ(aside, 1) << "the damaged hive is kept aside";

    // A whole hive again, with the set-up's values, and a password that lets nothing in until the
    // reset: the factory password never comes back through a repair.
    reg::Key web, wconfig;
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, "Software\\Quillo\\Web", reg::Access::Query, web), reg::Outcome::Success);
    std::string text;
    EXPECT_EQ(web.getString("ServerHost", text), reg::Outcome::Success);
    EXPECT_EQ(text, "127.0.0.1:18080");
    // WConfig holds OMP, the stored parent password value.
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WConfig",
                           reg::Access::Query, wconfig),
              reg::Outcome::Success);
    EXPECT_EQ(wconfig.getString("OMP", text), reg::Outcome::Success);
    EXPECT_EQ(text, "0{0S010}") << "marked lost";
    // Now a plain set-up succeeds, but it still reports that the parent password needs its reset.
    EXPECT_EQ(run({}), 0) << readFile(output);
    EXPECT_NE(readFile(output).find("reset the parent password with QOFind"), std::string::npos);
}

// The set-up and the repair over roots whose key and machine hive no longer belong together, with the
// real programs: the set-up, and the tray agent, which says at its start what is damaged.
class SetupKeyAndHive : public ::testing::Test {
protected:
    // The output file is removed first, so said() shows only this run's messages.
    int run(std::vector<std::string> args)
    {
        fs::remove(output);
        args.insert(args.begin(), setup.string());
        return quillo::testing::runToExit(args, output);
    }
    std::string said() const { return readFile(output); }
    // Every reader is asked. The second value tried is the one a fresh root accepts, so a damaged
    // root must not fall back to it either.
    static void expectNoPasswordIn(const char* password)
    {
        namespace settings = quillo::settings;
        for (settings::Reader r : {settings::Reader::Manager, settings::Reader::TrayAgent, settings::Reader::Updater}) {
            for (const char* typed : {password, "6179"})
                EXPECT_FALSE(settings::CheckPassword(typed, settings::PasswordCase::IgnoreCase, r))
                    << settings::ReaderName(r) << " took " << typed;
        }
    }

    const fs::path setup = builtProgramFolder() / "QuilloSetup";
    const fs::path tray = builtProgramFolder() / "TNTray";
    // The root starts bare: no machine hive exists until a set-up runs, which the refused-option
    // tests rely on. root is declared before dir and output, whose initialisers use it.
    quillo::testing::TestRoot root{quillo::testing::TestRoot::Start::Bare};
    ScopedEnv dir{"QUILLO_PROGRAM_DIR", (root.path() / "programs").string()};
    const fs::path output = root.path() / "setup.out";
};

// With the key still in place, a removed machine hive counts as damage, not as a new root.
TEST_F(SetupKeyAndHive, RemovedMachineHiveIsDamageThatOnlyTheRepairMakesAnew)
{
    ASSERT_EQ(run({}), 0) << said();
    // Seals a parent password under the key, so the root holds a value that the lost hive matters
    // for.
    ASSERT_TRUE(quillo::settings::WriteParentPassword("Family"));
    const fs::path hive = reg::hivePath(reg::Hive::Machine);
    // The hive and both of its side files go, so nothing of the old settings is left.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(hive.string() + suffix);

    // With the hive gone, no reader takes the old password or the fresh-root value.
    expectNoPasswordIn("Family");
    // The set-up refuses and leaves the hive missing instead of making it anew.
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(said().find("the machine settings (" + hive.string() + "): it is missing though the installation key is there"),
              std::string::npos)
        << said();
    EXPECT_NE(said().find("QuilloSetup --repair"), std::string::npos) << said();
    EXPECT_FALSE(fs::exists(hive)) << "nothing written over the damage";

    // The tray agent says so at its start, and its password question lets nothing in.
    const fs::path trayOutput = root.path() / "tray.err";
    // The tray agent's output goes to its own file. The test waits for the damage message, then
    // ends the agent with SIGTERM.
    const pid_t agent = quillo::testing::spawnProgram({tray.string(), "/start"}, {}, trayOutput);
    ASSERT_GT(agent, 0);
    const bool told = quillo::testing::waitFor(
        [&] { return readFile(trayOutput).find("TNTray: settings store damaged: the machine settings") != std::string::npos; });
    ::kill(agent, SIGTERM);
    // The agent must exit within 10 seconds of SIGTERM.
    EXPECT_TRUE(quillo::testing::waitForExit(agent, 10s));
    EXPECT_TRUE(told) << readFile(trayOutput);

    // The repair makes a hive from the factory settings, but no parent password is accepted yet.
    EXPECT_EQ(run({"--repair"}), 0) << said();
    EXPECT_NE(said().find("made anew with the factory settings"), std::string::npos) << said();
    EXPECT_NE(said().find("password reset (QOFind)"), std::string::npos) << said();
    expectNoPasswordIn("Family");
    EXPECT_EQ(run({}), 0) << said();
    ASSERT_TRUE(quillo::settings::WriteParentPassword("Renewed")); // what the password reset does
    // Only after a new password is written does CheckStore find the store sound.
    EXPECT_TRUE(quillo::settings::CheckStore().sound()) << quillo::settings::CheckStore().logLine();
}

// A root that lost its key and machine settings together, or only the stored password, while it
// still holds the family's data, is damaged, not new: the set-up makes nothing over it, the tray
// agent says so at its start, and only the repair and the password reset open it again.
TEST_F(SetupKeyAndHive, KeyAndHiveOrPasswordRemovedBesideTheFamilysDataLetNoPasswordIn)
{
    // Removes the machine hive together with its side files.
    const auto removeHive = [] {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(reg::hivePath(reg::Hive::Machine) + suffix);
    };
    // setUp is the expected exit code of a plain set-up: 1 when key and hive are gone, and 0 when
    // only the password value is gone, since storeFitForSetUp then only reports the needed reset.
    const struct {
        const char* name;
        std::function<void()> remove;
        const char* said;
        int setUp; // the set-up's exit: it makes nothing over a removed hive; a password needs only the reset
    } cases[] = {
        {"key and hive",
         [&] {
             // Key and hive vanish together. Only the visit log written before this call shows
             // that the root is in use.
             fs::remove_all(quillo::platform::keysFolder());
             removeHive();
         },
         "though the root holds the family's data", 1},
        {"the password's value",
         [&] {
             // All access is needed to delete a value.
             reg::Key wconfig;
             ASSERT_EQ(reg::openKey(reg::Hive::Machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WConfig",
                                    reg::Access::All, wconfig),
                       reg::Outcome::Success);
             ASSERT_EQ(wconfig.deleteValue("OMP"), reg::Outcome::Success);
         },
         "it is missing though a parent password was set", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fresh root, so nothing from the previous case carries over; the
        // tray output also goes under it.
        quillo::testing::TestRoot used{quillo::testing::TestRoot::Start::Bare};
        ASSERT_EQ(run({}), 0) << said();
        ASSERT_TRUE(quillo::settings::WriteParentPassword("Family"));
        // A day of the web filter's visit log: one row after the header.
        ASSERT_TRUE(quillo::testing::writeFile(quillo::platform::dataFolder() / "log(20261214).dat",
                                               std::string(8 + 180, '\0')));
        // The damage is done after the password and the visit log are written.
        c.remove();

        expectNoPasswordIn("Family");
        // The set-up's exit and message differ by case.
        EXPECT_EQ(run({}), c.setUp) << said();
        EXPECT_NE(said().find(c.said), std::string::npos) << said();
        expectNoPasswordIn("Family");

        const fs::path trayOutput = used.path() / "tray.err";
        const pid_t agent = quillo::testing::spawnProgram({tray.string(), "/start"}, {}, trayOutput);
        ASSERT_GT(agent, 0);
        const bool told = quillo::testing::waitFor(
            [&] { return readFile(trayOutput).find(std::string("TNTray: settings store damaged: ")) != std::string::npos; });
        ::kill(agent, SIGTERM);
        EXPECT_TRUE(quillo::testing::waitForExit(agent, 10s));
        EXPECT_TRUE(told) << readFile(trayOutput);
        // The tray agent names the same damage, in the same words, as the set-up.
        EXPECT_NE(readFile(trayOutput).find(c.said), std::string::npos) << readFile(trayOutput);

        EXPECT_EQ(run({"--repair"}), 0) << said();
        EXPECT_NE(said().find("password reset (QOFind)"), std::string::npos) << said();
        expectNoPasswordIn("Family");
        EXPECT_EQ(run({}), 0) << said();
        expectNoPasswordIn("Family");
        ASSERT_TRUE(quillo::settings::WriteParentPassword("Renewed")); // what the password reset does
        EXPECT_TRUE(quillo::settings::CheckPassword("Renewed", quillo::settings::PasswordCase::Exact));
        EXPECT_TRUE(quillo::settings::CheckStore().sound()) << quillo::settings::CheckStore().logLine();
    }
    // A root that holds nothing yet is set up as new, and takes the factory password.
    quillo::testing::TestRoot fresh{quillo::testing::TestRoot::Start::Bare};
    // Even before any set-up, an empty root accepts this value, so it is not damaged.
    EXPECT_TRUE(quillo::settings::CheckPassword("6179", quillo::settings::PasswordCase::Exact));
    EXPECT_EQ(run({}), 0) << said();
    EXPECT_TRUE(quillo::settings::CheckPassword("6179", quillo::settings::PasswordCase::Exact));
    EXPECT_TRUE(quillo::settings::CheckStore().sound()) << quillo::settings::CheckStore().logLine();
}

// A missing key must not be silently replaced while sealed values exist. A key from another root
// is reported because it opens none of them.
TEST_F(SetupKeyAndHive, NoNewKeyOverSealedValuesWithoutTheRepairWhichTellsAKeyThatOpensNone)
{
    ASSERT_EQ(run({}), 0) << said();
    ASSERT_TRUE(quillo::settings::WriteParentPassword("Family"));
    const fs::path key = quillo::platform::installationKeyFile();
    // Kept to put the key back later.
    const std::string first = readFile(key);

    // Missing key: the set-up refuses to make a new one over the sealed password.
    fs::remove(key);
    // sealedValues counts the sealed parent password, so storeFitForSetUp refuses with a count of
    // 1.
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(said().find("is missing, but 1 value(s) sealed under it are stored"), std::string::npos) << said();
    // No new key is made while the refusal stands.
    EXPECT_FALSE(fs::exists(key));
    // Put back, all is well again.
    ASSERT_TRUE(quillo::testing::writeFile(key, first));
    ::chmod(key.c_str(), 0600);
    // With the same key back, the set-up passes and the sealed password opens again.
    EXPECT_EQ(run({}), 0) << said();
    EXPECT_TRUE(quillo::settings::CheckPassword("Family", quillo::settings::PasswordCase::Exact));

    // A whole key of another root in its place: the repair says the key opens none of them.
    std::string other;
    {
        // Inside this block installationKeyFile() names the other root's key; the fixture's key
        // path was taken into key beforehand.
        quillo::testing::TestRoot elsewhere;
        other = readFile(quillo::platform::installationKeyFile());
    }
    // A whole, readable key of the wrong root replaces this one.
    ASSERT_TRUE(quillo::testing::writeFile(key, other));
    ::chmod(key.c_str(), 0600);
    // sealed is 1 and opening is 0, so tellUnopenedValues reports that the key opens none.
    // Something is reported, so "nothing to repair" is not printed.
    EXPECT_EQ(run({"--repair"}), 0) << said();
    EXPECT_EQ(said().find("nothing to repair"), std::string::npos) << said();
    EXPECT_NE(said().find("sealed under another installation key"), std::string::npos) << said();
    EXPECT_NE(said().find("opens none of the 1 sealed value(s)"), std::string::npos) << said();
    expectNoPasswordIn("Family");

    // Missing key repaired: a new key, and the same word about the value it cannot open.
    fs::remove(key);
    // The repair leaves the key missing and createInstallationKey makes a new one, which still
    // opens none of the sealed values.
    EXPECT_EQ(run({"--repair"}), 0) << said();
    EXPECT_TRUE(fs::exists(key));
    EXPECT_NE(said().find("opens none of the 1 sealed value(s)"), std::string::npos) << said();
}

// The update key must pass ed25519KeyFromBase64 before anything is written.
TEST_F(SetupKeyAndHive, UpdateKeyIsWrittenOnlyWhenItIsAKey)
{
    // Each of these is refused by ed25519KeyFromBase64 with exit 64.
    for (const char* bad : {"", "6179", "c2hvcnQ=", "not base64!"}) {
        EXPECT_EQ(run({"--update-key", bad}), 64) << bad;
        EXPECT_NE(said().find("not an Ed25519 public key"), std::string::npos) << said();
    }
    // The parse runs before any folder or hive is made.
    EXPECT_FALSE(fs::exists(reg::hivePath(reg::Hive::Machine))) << "refused before any step";
    // An accepted key is stored and read back unchanged through UpdatePublicKey.
    ASSERT_EQ(run({"--update-key", quillo::settings::kStandInUpdatePublicKey}), 0) << said();
    EXPECT_EQ(quillo::settings::UpdatePublicKey(), quillo::settings::kStandInUpdatePublicKey);
    // A set-up without the option leaves the key as it is.
    ASSERT_EQ(run({}), 0) << said();
    // fillRoot writes the key only when the option is non-empty, so the stored one stays.
    EXPECT_EQ(quillo::settings::UpdatePublicKey(), quillo::settings::kStandInUpdatePublicKey);
}

// The reminder's relay is taken as HOST or HOST:PORT; anything that could point the mail elsewhere
// is refused before any step, and a host without a port keeps the port setting.
TEST_F(SetupKeyAndHive, TheReminderRelayIsTakenAsTheManagerSendsThroughIt)
{
    // smtpRelay takes a text only when IsPlainHost accepts it and any port after the colon parses.
    // Every text here must fail with exit 64.
    for (const char* bad : {"", "relay.example:", "relay.example:0", "relay.example:65536", "relay.example:x25",
                            "relay.example/x", "mom@relay.example", "relay example", ":25"}) {
        EXPECT_EQ(run({"--smtp-relay", bad}), 64) << bad;
        EXPECT_NE(said().find("not a relay host"), std::string::npos) << said();
    }
    EXPECT_FALSE(fs::exists(reg::hivePath(reg::Hive::Machine))) << "refused before any step";

    // HOST:PORT sets both the relay host and the relay port.
    ASSERT_EQ(run({"--smtp-relay", "127.0.0.1:2525"}), 0) << said();
    EXPECT_EQ(quillo::settings::SmtpRelayHost(), "127.0.0.1");
    EXPECT_EQ(quillo::settings::SmtpRelayPort(), 2525);
    // No port means port 0, so fillRoot passes the current SmtpRelayPort() and 2525 stays.
    ASSERT_EQ(run({"--smtp-relay", "relay.example"}), 0) << said();
    EXPECT_EQ(quillo::settings::SmtpRelayHost(), "relay.example");
    EXPECT_EQ(quillo::settings::SmtpRelayPort(), 2525);
    // A later set-up without the option keeps the relay.
    ASSERT_EQ(run({}), 0) << said();
    // No --smtp-relay means SetSmtpRelay is never called, so both values stay.
    EXPECT_EQ(quillo::settings::SmtpRelayHost(), "relay.example");
    EXPECT_EQ(quillo::settings::SmtpRelayPort(), 2525);
}

// Name and address must pass isStorableName and isMailAddress, and are stored where LoadSettings
// finds them.
TEST_F(SetupKeyAndHive, ParentsNameAndAddressAreTakenAsTheManagerReadsThem)
{
    // The addresses are refused for a missing, leading, trailing or second '@', a blank, CR LF, a
    // comma, or too long a length. The names are refused for a control character, a character
    // outside the code page, or too long a length.
    const struct {
        const char* option;
        std::string value;
    } refused[] = {
        {"--user-email", "mom.example.com"},
        {"--user-email", "mom@"},
        {"--user-email", "@example.com"},
        {"--user-email", "mom@kids@example.com"},
        {"--user-email", "mom @example.com"},
        {"--user-email", "mom@example.com\r\nBcc: stranger@example.com"},
        {"--user-email", "mom@example.com,stranger@example.com"},
        {"--user-email", std::string(90, 'm') + "@example.com"},
        {"--user-name", "김\n엄마"},
        {"--user-name", "엄마 \xF0\x9F\x98\x80"}, // no character of the code page
        {"--user-name", std::string(200, 'n')},
    };
    // Every refused value exits 64 with a message from the set-up.
    for (const auto& r : refused) {
        EXPECT_EQ(run({r.option, r.value}), 64) << r.value;
        EXPECT_NE(said().find("QuilloSetup: "), std::string::npos) << said();
    }
    // Nothing is written for any refused value.
    EXPECT_FALSE(fs::exists(reg::hivePath(reg::Hive::Machine))) << "refused before any step";

    // The name's characters are all in the code page, and '+' is allowed in an address.
    ASSERT_EQ(run({"--user-name", "김엄마", "--user-email", "mom+kids@example.com"}), 0) << said();
    // Loads the values back the way the manager reads them.
    quillo::settings::ManagerSettings loaded;
    quillo::settings::LoadSettings(loaded);
    EXPECT_EQ(loaded.userName, "김엄마");
    EXPECT_EQ(loaded.userEmail, "mom+kids@example.com");
    // The address is stored hidden in WConfig, the name plain in the Web key.
    reg::Key wconfig;
    // The address is stored in WConfig, not in the Web key.
    ASSERT_EQ(reg::openKey(reg::Hive::Machine, quillo::settings::kWConfigKey, reg::Access::Query, wconfig),
              reg::Outcome::Success);
    std::string stored;
    ASSERT_EQ(wconfig.getString("Option_User_Email", stored), reg::Outcome::Success);
    // The hidden form is twice as long as the address, which is why isMailAddress limits twice the
    // length.
    EXPECT_EQ(stored, "0m0o0m0+0k0i0d0s0@0e0x0a0m0p0l0e0.0c0o0m");
    // The name is read back plain from the Web key.
    EXPECT_EQ(quillo::settings::GetStringRegKey("Option_User_Name"), "김엄마");
    // A later set-up without them keeps them.
    ASSERT_EQ(run({}), 0) << said();
    // Both are written only when given, so a set-up without them keeps the address.
    quillo::settings::LoadSettings(loaded);
    EXPECT_EQ(loaded.userEmail, "mom+kids@example.com");
}
