/*
 * Exercises the platform process layer against real child processes: listing running processes,
 * matching them by a part of the name or by exact executable, starting programs with arguments,
 * descriptors and process groups, handing a target to an opener program, single-instance locks and
 * file creation times. Most tests start a helper built beside the test program with reap=false, so
 * the test collects the child itself with waitpid, and stopChild kills and collects it so no
 * zombie remains. ScopedEnv variables decide where family programs, the argument log and the
 * opener are looked up. The msg_args helper writes each argument followed by a NUL to the file
 * named by QUILLO_ARGS_LOG, and readArgsLog splits that file back into the list.
 */
#include "quillo/platform/filetime.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/file_io.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillo::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quillo::testing::ScopedEnv;
using quillo::testing::waitFor;

// The helper programs are built next to this test program.
fs::path helper(const char* name) { return quillo::testing::testsFolder() / name; }

// Splits the log at NUL bytes, pushing an argument only when its terminating NUL arrives: "a\0\0b"
// gives {"a", ""}, an empty argument comes back as an empty string, and bytes after the last NUL
// are dropped.
std::vector<std::string> readArgsLog(const fs::path& file)
{
    const std::string all = quillo::testing::readFile(file);
    std::vector<std::string> args;
    std::string cur;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}

// Takes a whole new snapshot on each call, so inside waitFor it polls until the pid appears or
// disappears.
bool snapshotHas(pid_t pid)
{
    for (const auto& p : processSnapshot())
        if (p.pid == pid)
            return true;
    return false;
}

// The blocking waitpid after SIGKILL collects the child, so it is gone from the snapshot as soon
// as this returns and the test leaves no zombie behind.
void stopChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

TEST(ProcessSnapshot, FindsARunningHelperByPartOfItsNameWithLetterCaseIgnored)
{
    quillo::testing::TestRoot root;
    // With reap=false the pid stays this test's to collect, so it stays valid for the snapshot
    // checks and for stopChild's waitpid.
    auto pid = startProgram(helper("msg_receiver"), {}, /*reap=*/false);
    ASSERT_TRUE(pid);
    // The child may not be listed the moment startProgram returns, so the test polls before
    // reading its entry.
    ASSERT_TRUE(waitFor([&] { return snapshotHas(*pid); }));

    ProcessInfo info;
    for (const auto& p : processSnapshot())
        if (p.pid == *pid)
            info = p;
    EXPECT_EQ(info.exeName, "msg_receiver");
    EXPECT_EQ(info.exePath, helper("msg_receiver"));

    // The second argument true turns on case-insensitive matching: "SG_RECEIV" matches inside
    // "msg_receiver" although its letters are upper case.
    EXPECT_TRUE(isProcessRunning("SG_RECEIV", true));
    EXPECT_TRUE(isProcessRunning("msg_receiv", false));
    EXPECT_FALSE(isProcessRunning("MSG_RECEIV", false)); // letter case counts when asked
    EXPECT_TRUE(isProcessRunning("", true));              // any process at all
    EXPECT_FALSE(isProcessRunning("no-such-program-qx7", true));

    stopChild(*pid);
    // No polling here: stopChild has already collected the child.
    EXPECT_FALSE(snapshotHas(*pid));
}

TEST(ProcessSnapshot, FindsAProgramByItsExactExecutableOnly)
{
    quillo::testing::TestRoot root;
    // A private copy of the helper (no other test runs it), a program folder whose "Resident" is a
    // link to that copy, and a second copy that is never started.
    const fs::path folder = root.path() / "programs";
    fs::create_directories(folder);
    const fs::path copy = root.path() / "resident_helper";
    fs::copy_file(helper("msg_receiver"), copy);
    fs::copy_file(helper("msg_receiver"), root.path() / "resident_other");
    fs::create_symlink(copy, folder / "Resident");
    ScopedEnv dir("QUILLO_PROGRAM_DIR", folder.string());
    // The ".EXE" ending is dropped in any letter case and the rest is joined to the
    // QUILLO_PROGRAM_DIR folder.
    EXPECT_EQ(familyProgramPath("Resident.EXE"), folder / "Resident");
    // An empty name, a parent reference and a name with a slash all give an empty path, so no name
    // can reach outside the folder.
    for (const char* bad : {"", "..", "a/Resident"})
        EXPECT_TRUE(familyProgramPath(bad).empty()) << bad;

    EXPECT_FALSE(isExecutableRunning(folder / "Resident"));
    auto pid = startFamilyProgram("Resident", {}, /*reap=*/false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([&] { return snapshotHas(*pid); }));
    EXPECT_TRUE(isExecutableRunning(folder / "Resident")); // started through the link
    // Exactly one pid matches the executable: the child started through the link.
    EXPECT_EQ(processesRunning(folder / "Resident"), std::vector<pid_t>{*pid});
    // Asking by the link's target matches as well, so the link and the file it points to count as
    // one executable.
    EXPECT_TRUE(isExecutableRunning(copy));
    EXPECT_TRUE(isProcessRunning("resident_help", true));
    EXPECT_FALSE(isExecutableRunning(root.path() / "resident_other")); // the same bytes elsewhere
    EXPECT_FALSE(isExecutableRunning(root.path() / "resident_help"));  // a part of the name
    EXPECT_FALSE(isExecutableRunning(folder / "Missing"));
    EXPECT_FALSE(isExecutableRunning(""));

    stopChild(*pid);
    EXPECT_FALSE(isExecutableRunning(folder / "Resident"));
}

TEST(ProcessSnapshot, LeavesOutEndedChildrenThatWereNotCollected)
{
    quillo::testing::TestRoot root;
    auto pid = startProgram(helper("msg_receiver"), {}, /*reap=*/false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([&] { return snapshotHas(*pid); }));
    ::kill(*pid, SIGKILL);
    // Not waited for: a zombie, which must not count as a running program.
    EXPECT_TRUE(waitFor([&] { return !snapshotHas(*pid); }));
    // Collects the killed child so the zombie does not outlive the test.
    int status = 0;
    ::waitpid(*pid, &status, 0);
}

TEST(ProgramStart, PassesEveryArgumentUnchangedWithoutAShell)
{
    quillo::testing::TestRoot root;
    fs::path log = root.path() / "args.log";
    ScopedEnv env("QUILLO_ARGS_LOG", log.string());
    // Spaces, quotes, shell operators, command substitution, a glob, an empty string, a trailing
    // backslash and non-ASCII bytes; each must reach the child byte for byte.
    const std::vector<std::string> args = {
        "/start", "two words", "\"quoted\" 'single'", "a;b && c | d", "$(touch /tmp/quillo-pwned)", "`id`", "*", "", "ends\\",
        "\xEA\xB0\x80\xEB\x82\x98"};
    auto pid = startProgram(helper("msg_args"), args, /*reap=*/false);
    ASSERT_TRUE(pid);
    int status = 0;
    // The test collects the child itself because reap=false; the log is complete only after the
    // child has exited.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readArgsLog(log), args);
    // A shell running the arguments would have created this file through the command substitution.
    EXPECT_FALSE(fs::exists("/tmp/quillo-pwned"));
}

// A child talks through descriptors 3 and 4 that it was handed (as a browser's debugging pipe
// does) and leads a process group of its own.
TEST(ProgramStart, HandsDescriptorsToTheChildAndGivesItAProcessGroup)
{
    int toChild[2], fromChild[2];
    // Both pipes are close-on-exec, so only the ends that setup maps, to descriptors 3 and 4,
    // reach the child.
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    ChildSetup setup;
    // Maps the child's descriptor number to the parent's descriptor. The shell reads a line from 3
    // and writes it back on 4 with field 5 of its /proc stat, the process group id.
    setup.descriptors = {{3, toChild[0]}, {4, fromChild[1]}};
    setup.ownProcessGroup = true;
    auto pid = startProgram("/bin/sh",
                            {"-c", "read l <&3; echo \"$l $(cut -d' ' -f5 /proc/$$/stat)\" >&4"},
                            setup, /*reap=*/false);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent's copies of the child's ends were closed just above; with fromChild[1] still open
    // here, the read below could not end when the child exits.
    ASSERT_TRUE(pid);
    ASSERT_TRUE(writeAll(toChild[1], std::string_view("hello\n")));
    ::close(toChild[1]);
    // Room for 256 bytes, cut back to the count actually read.
    std::string answer(256, '\0');
    auto n = readFull(fromChild[0], answer.data(), answer.size());
    ::close(fromChild[0]);
    ASSERT_TRUE(n);
    answer.resize(*n);
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(answer, "hello " + std::to_string(*pid) + "\n"); // its process group is its own pid

    // Reuses the setup with ownProcessGroup still set and replaces only the mapping with a parent
    // descriptor of -1.
    setup.descriptors = {{3, -1}};
    EXPECT_FALSE(startProgram("/bin/true", {}, setup)); // a descriptor that does not exist
}

TEST(ProgramStart, RefusesRelativeMissingAndUnsafeNames)
{
    quillo::testing::TestRoot root;
    // A relative name is refused even though a helper of that name exists in the tests folder.
    EXPECT_FALSE(startProgram("msg_args", {}));
    EXPECT_FALSE(startProgram("", {}));
    EXPECT_FALSE(startProgram(root.path() / "missing-program", {}));

    ScopedEnv dir("QUILLO_PROGRAM_DIR", helper("msg_args").parent_path().string());
    // Empty, dot, parent, names with a slash, an absolute path and a bare ".exe", which is empty
    // once the ending is dropped, are all refused.
    for (const char* bad : {"", ".", "..", "../tests/msg_args", "sub/msg_args", "/bin/sh", ".exe"})
        EXPECT_FALSE(startFamilyProgram(bad, {})) << bad;
}

TEST(ProgramStart, FamilyProgramsComeFromTheProgramFolderWithoutExe)
{
    quillo::testing::TestRoot root;
    fs::path log = root.path() / "args.log";
    ScopedEnv env("QUILLO_ARGS_LOG", log.string());
    ScopedEnv dir("QUILLO_PROGRAM_DIR", helper("msg_args").parent_path().string());
    // All three spellings must start the same msg_args in the program folder.
    for (const char* name : {"msg_args", "msg_args.exe", "msg_args.EXE"}) {
        // Removing the log stops a log left by the previous spelling from passing this round.
        fs::remove(log);
        auto pid = startFamilyProgram(name, {"/start"}, /*reap=*/false);
        ASSERT_TRUE(pid) << name;
        int status = 0;
        ::waitpid(*pid, &status, 0);
        EXPECT_EQ(readArgsLog(log), std::vector<std::string>{"/start"}) << name;
    }
}

TEST(ProgramStart, ReapedChildrenDoNotLingerAsZombies)
{
    quillo::testing::TestRoot root;
    ScopedEnv env("QUILLO_ARGS_LOG", (root.path() / "args.log").string());
    // Without the reap argument the platform collects the child itself; its /proc entry goes away
    // only once it has been collected.
    auto pid = startProgram(helper("msg_args"), {});
    ASSERT_TRUE(pid);
    EXPECT_TRUE(waitFor([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
}

TEST(Opener, OpensTheTargetAsOneArgumentAndRefusesOptionLikeTargets)
{
    quillo::testing::TestRoot root;
    fs::path log = root.path() / "opened.log";
    ScopedEnv env("QUILLO_ARGS_LOG", log.string());
    ScopedEnv opener("QUILLO_OPENER", helper("msg_args").string());
    EXPECT_EQ(openerProgram(), helper("msg_args"));

    // Spaces, an ampersand and a semicolon must all arrive inside the single argument.
    const std::string url = "http://nerova.test/nerova/html/help/singo.jsp?Name=a b&Email=c;d";
    ASSERT_TRUE(openWithOpener(url));
    // openWithOpener does not wait for the opener, so the test polls for its log.
    ASSERT_TRUE(waitFor([&] { return fs::exists(log); }));
    EXPECT_EQ(readArgsLog(log), std::vector<std::string>{url});

    EXPECT_FALSE(openWithOpener(""));
    EXPECT_FALSE(openWithOpener("--help"));
    // Built with an explicit length so the embedded NUL is kept, which a plain C string would cut
    // off.
    EXPECT_FALSE(openWithOpener(std::string("a\0b", 3)));
}

TEST(Opener, MissingOpenerProgramFailsCleanly)
{
    // A bare name that is not found makes openerProgram empty, and openWithOpener then fails
    // instead of starting anything.
    ScopedEnv opener("QUILLO_OPENER", "no-such-opener-qx7");
    EXPECT_TRUE(openerProgram().empty());
    EXPECT_FALSE(openWithOpener("http://example.test/"));
}

TEST(SingleInstance, OneHolderAtATimeAndTheLockEndsWithTheHolder)
{
    quillo::testing::TestRoot root;
    {
        auto first = SingleInstanceLock::tryAcquire("TNWeb");
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->holds());
        EXPECT_TRUE(SingleInstanceLock::isHeld("TNWeb"));
        EXPECT_FALSE(SingleInstanceLock::tryAcquire("TNWeb")); // a second copy, even in this process
        // The temporary holds "JunkLens" only until the end of this statement.
        EXPECT_TRUE(SingleInstanceLock::tryAcquire("JunkLens")); // other names are free
        // Lock files live in runFolder() under the name followed by ".lock".
        EXPECT_TRUE(fs::exists(runFolder() / "TNWeb.lock"));
    }
    // The block's end destroyed first, and the lock went with it.
    EXPECT_FALSE(SingleInstanceLock::isHeld("TNWeb"));
    EXPECT_TRUE(SingleInstanceLock::tryAcquire("TNWeb"));

    // Empty, dot, parent and slashed names are refused, so a lock file cannot land outside the run
    // folder.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(SingleInstanceLock::tryAcquire(bad)) << bad;
}

// A lock file of the caller's choosing: one holder at a time, made private, never through a link.
TEST(SingleInstance, ALockFileOfTheCallersChoosing)
{
    quillo::testing::TestRoot root;
    const fs::path file = root.path() / "staging.lock";
    {
        auto first = SingleInstanceLock::acquireFile(file);
        // The outer result fails only on an error; a success carries a lock that is empty when
        // someone else already holds the file.
        ASSERT_TRUE(first) << first.error().message;
        ASSERT_TRUE(*first);
        EXPECT_TRUE((*first)->holds());
        auto second = SingleInstanceLock::acquireFile(file);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second) << "a second holder, even in this process";
        // Only the owner's read and write bits remain.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    auto again = SingleInstanceLock::acquireFile(file);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again) << "the lock ends with its holder";

    const fs::path link = root.path() / "link.lock";
    fs::create_symlink(root.path() / "elsewhere.lock", link);
    // A link in place of the lock file is an error, and its target is not created through it.
    EXPECT_FALSE(SingleInstanceLock::acquireFile(link));
    EXPECT_FALSE(fs::exists(root.path() / "elsewhere.lock"));
    // A missing folder is an error, not a lock held by someone else.
    EXPECT_FALSE(SingleInstanceLock::acquireFile(root.path() / "no-folder" / "x.lock"));
}

TEST(SingleInstance, AnotherProcessHoldsTheLockUntilItIsKilled)
{
    quillo::testing::TestRoot root;
    // The helper takes the "Pellam" lock on its own when given --lock.
    auto pid = startProgram(helper("msg_receiver"), {"--lock", "Pellam"}, /*reap=*/false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([] { return SingleInstanceLock::isHeld("Pellam"); }));
    EXPECT_FALSE(SingleInstanceLock::tryAcquire("Pellam"));
    stopChild(*pid); // even a killed holder leaves the lock free
    EXPECT_TRUE(SingleInstanceLock::tryAcquire("Pellam"));
}

TEST(SingleInstance, ProgramsStartedByTheHolderDoNotInheritTheLock)
{
    quillo::testing::TestRoot root;
    auto lock = SingleInstanceLock::tryAcquire("TNTray");
    ASSERT_TRUE(lock);
    auto pid = startProgram(helper("msg_receiver"), {}, /*reap=*/false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([&] { return snapshotHas(*pid); }));
    // Only the parent's hold goes; had the child inherited the lock it would still be held below.
    lock->release();
    EXPECT_FALSE(SingleInstanceLock::isHeld("TNTray")); // the child still runs, without the lock
    EXPECT_TRUE(SingleInstanceLock::tryAcquire("TNTray"));
    stopChild(*pid);
}

TEST(FileTime, CreationTimeIsTheBirthTimeElseTheModificationTime)
{
    quillo::testing::TestRoot root;
    fs::path file = root.path() / "mail.eml";
    // The two-second margins on both sides allow for a coarse file-system clock.
    auto before = std::chrono::system_clock::now() - 2s;
    std::ofstream(file) << "x";
    auto after = std::chrono::system_clock::now() + 2s;

    auto created = fileCreationTime(file);
    ASSERT_TRUE(created);
    EXPECT_GE(*created, before);
    EXPECT_LE(*created, after);

    // Move the modification time back to 2001: a birth time stays, the fallback follows it.
    const auto old = std::chrono::system_clock::from_time_t(1000000000);
    // Sets access and modification times; the flags value 0 follows links.
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto again = fileCreationTime(file);
    ASSERT_TRUE(again);
    // File systems without a birth time fall back to the modification time, so the expected value
    // depends on which kind this is.
    if (fileHasBirthTime(file)) {
        EXPECT_GE(*again, before);
        EXPECT_LE(*again, after);
    } else {
        EXPECT_EQ(*again, old);
    }

    // A missing file gives no time and no birth time, rather than a default value.
    EXPECT_FALSE(fileCreationTime(root.path() / "missing"));
    EXPECT_FALSE(fileHasBirthTime(root.path() / "missing"));
}
