// The process check and the watchdog, against real processes: private copies of the platform's
// helper programs stand in for the watched program, so that no other test's processes count.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process/process_watch.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/process.h"
#include "src/library_app.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/VNLibrary.h"
#include "vnlibrary/loader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::kPatience;
using quillo::testing::ScopedEnv;
using quillo::testing::waitFor;

using quillo::platform::processesRunning;

// A root with a program folder that holds private copies of the helpers: "Resident" runs until it
// is killed, "Quick" ends at once.
class ProcessWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared library is opened from the build's program folder before that folder is changed.
        ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
        programDir.emplace("QUILLO_PROGRAM_DIR", folder.string());
        fs::create_directories(folder);
        fs::copy_file(quillo::testing::testsFolder() / "msg_receiver", folder / "Resident");
        fs::copy_file(quillo::testing::testsFolder() / "msg_args", folder / "Quick");
    }

    void TearDown() override
    {
        EndProcessInspect();
        vnlib::loader::call<decltype(::EndProcessInspect)>("EndProcessInspect", std::int32_t{0});
        for (pid_t pid : processesRunning(folder / "Resident"))
            ::kill(pid, SIGKILL);
    }

    fs::path resident() const { return folder / "Resident"; }

    // Kills the one running copy and waits until it is gone; its pid.
    pid_t killResident()
    {
        auto pids = processesRunning(resident());
        EXPECT_EQ(pids.size(), 1u);
        if (pids.empty())
            return -1;
        ::kill(pids.front(), SIGKILL);
        EXPECT_TRUE(waitFor([&] {
            auto now = processesRunning(resident());
            return std::find(now.begin(), now.end(), pids.front()) == now.end();
        }, kPatience));
        return pids.front();
    }

    quillo::testing::TestRoot root;
    fs::path folder = root.path() / "programs";
    std::optional<ScopedEnv> programDir;
};

TEST_F(ProcessWatch, IsExistProcessMatchesPartOfTheNameWithoutLetterCase)
{
    // A name that no other process on the machine has or contains, not even a copy of this test
    // run by someone else at the same time: the pid alone is not enough ("Resident123" is part of
    // "Resident1234"), so a random tail closes it.
    std::random_device random;
    const std::string name = "Resident" + std::to_string(::getpid()) + "-" + std::to_string(random()) + "-";
    const fs::path program = folder / name;
    fs::copy_file(resident(), program);
    auto pid = quillo::platform::startProgram(program, {}, /*reap=*/false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([&] { return !processesRunning(program).empty(); }, kPatience));

    const std::string upper = quillo::ascii::upper(name);
    const std::string part = name.substr(3, name.size() - 4); // "ident<pid>-<random>"
    struct Case {
        std::string name;
        std::int32_t expected;
    };
    const Case cases[] = {
        {name, 1}, {upper, 1}, {part, 1}, {"", 1}, {name + ".exe", 0}, {"qx-no-such-program", 0},
    };
    auto* shared = vnlib::loader::symbol<decltype(::IsExistProcess)>("IsExistProcess");
    ASSERT_NE(shared, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(IsExistProcess(c.name.c_str()), c.expected) << c.name;
        EXPECT_EQ(shared(c.name.c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(IsExistProcess(nullptr), 0);
    EXPECT_EQ(shared(nullptr), 0);

    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    EXPECT_EQ(IsExistProcess(name.c_str()), 0);

    // Only the first 255 bytes of the name count: a program whose file name is 255 bytes long is
    // found by that name with more after it.
    const std::string longest = name + std::string(255 - name.size(), 'x');
    fs::copy_file(resident(), folder / longest);
    auto longPid = quillo::platform::startProgram(folder / longest, {}, /*reap=*/false);
    ASSERT_TRUE(longPid);
    ASSERT_TRUE(waitFor([&] { return !processesRunning(folder / longest).empty(); }, kPatience));
    EXPECT_EQ(IsExistProcess((longest + "more").c_str()), 1);
    EXPECT_EQ(IsExistProcess((name + "y").c_str()), 0);
    ::kill(*longPid, SIGKILL);
    ::waitpid(*longPid, nullptr, 0);
}

TEST_F(ProcessWatch, WatchdogStartsTheProgramAgainAfterItIsKilledAndStopsWhenTold)
{
    vnlib::ProcessWatchdog watchdog("Resident.exe");
    EXPECT_EQ(watchdog.program(), resident());
    ASSERT_TRUE(waitFor([&] { return processesRunning(resident()).size() == 1; }, kPatience));

    for (int round = 0; round < 2; ++round) {
        const pid_t old = killResident();
        ASSERT_TRUE(waitFor([&] {
            auto now = processesRunning(resident());
            return now.size() == 1 && now.front() != old;
        }, kPatience)) << "round " << round;
    }
    // It starts only what is missing: one copy runs, however many passes went by.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(processesRunning(resident()).size(), 1u);
    EXPECT_EQ(watchdog.starts(), 3u);

    EXPECT_TRUE(watchdog.stop()); // it heard the stop and was joined
    EXPECT_FALSE(watchdog.stop());
    killResident();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(processesRunning(resident()).empty());
}

TEST_F(ProcessWatch, AProgramThatEndsAtOnceIsStartedOnEveryPass)
{
    vnlib::ProcessWatchdog watchdog("Quick");
    EXPECT_TRUE(waitFor([&] { return watchdog.starts() >= 3; }, kPatience));
    EXPECT_TRUE(watchdog.stop());
}

TEST_F(ProcessWatch, ANameOutsideTheProgramFolderStartsNothing)
{
    for (const char* name : {"../programs/Resident", "/bin/sh", "", ".."}) {
        vnlib::ProcessWatchdog watchdog(name);
        EXPECT_TRUE(watchdog.program().empty()) << name;
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(watchdog.starts(), 0u) << name;
        EXPECT_TRUE(watchdog.stop()) << name;
    }
    EXPECT_TRUE(processesRunning(resident()).empty());
}

TEST_F(ProcessWatch, ExportsRunOneWatchdogAndStartAgainAfterTheEnd)
{
    // Through the shared library, as a host calls it.
    auto* start = vnlib::loader::symbol<decltype(::StartProcessInspect)>("StartProcessInspect");
    auto* end = vnlib::loader::symbol<decltype(::EndProcessInspect)>("EndProcessInspect");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(end, nullptr);

    EXPECT_EQ(end(), 1); // no watchdog yet
    EXPECT_EQ(start("Resident"), 1);
    EXPECT_EQ(start("Resident"), 1); // the second start finds the first watchdog
    ASSERT_TRUE(waitFor([&] { return processesRunning(resident()).size() == 1; }, kPatience));
    const pid_t old = killResident();
    ASSERT_TRUE(waitFor([&] {
        auto now = processesRunning(resident());
        return now.size() == 1 && now.front() != old;
    }, kPatience));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(processesRunning(resident()).size(), 1u); // two watchdogs would race to two copies

    EXPECT_EQ(end(), 1);
    killResident();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(processesRunning(resident()).empty());

    EXPECT_EQ(start("Resident"), 1); // watches again
    EXPECT_TRUE(waitFor([&] { return processesRunning(resident()).size() == 1; }, kPatience));
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(start(nullptr), 0);
}

TEST_F(ProcessWatch, UnloadEndsARunningWatchdog)
{
    // The library's own copy in this program: its unload step ends the watchdog first.
    EXPECT_EQ(StartProcessInspect("Resident"), 1);
    ASSERT_TRUE(waitFor([&] { return processesRunning(resident()).size() == 1; }, kPatience));
    auto& app = vnlib::LibraryApp::instance();
    EXPECT_NE(app.get<vnlib::ProcessWatchdog>(vnlib::LibraryApp::Slot::Watchdog), nullptr);
    app.unload();
    EXPECT_EQ(app.get<vnlib::ProcessWatchdog>(vnlib::LibraryApp::Slot::Watchdog), nullptr);
    killResident();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(processesRunning(resident()).empty());
}

} // namespace
