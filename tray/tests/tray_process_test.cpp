// TNTray as a real program: its start rule, the watchdog that keeps a real site blocker running,
// and the quit cascade through real window messages to the site blocker and a manager stand-in.
#include "tray_test_support.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace tntray {
namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
namespace messages = quillo::messages;
namespace platform = quillo::platform;
using namespace std::chrono_literals;
using quillo::testing::kPatience;
using quillo::testing::waitFor;
using testing::ProgramFolder;
using quillo::platform::processesRunning;

// The exit code of a child, or -1 when it did not end in time (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds limit = kPatience)
{
    if (auto code = quillo::testing::waitForExit(pid, limit))
        return *code;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Whether the window published under `value` is alive.
bool published(const char* value)
{
    auto handle = platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(value));
    return handle && platform::isWindowAlive(*handle);
}

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user's WConfig key, as the site blocker or the manager would have made it.
        ASSERT_TRUE(settings::SetUserHiddenStringRegKey(messages::VALUE_PGV, "0"));
    }

    void TearDown() override
    {
        for (pid_t pid : children)
            if (quillo::testing::waitForExit(pid, 0ms) == std::nullopt) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        testing::killAll(programs.pellam());
    }

    pid_t run(const fs::path& program, std::vector<std::string> args)
    {
        auto pid = platform::startProgram(program, args, /*reap=*/false);
        EXPECT_TRUE(pid) << program;
        if (pid)
            children.push_back(*pid);
        return pid ? *pid : -1;
    }

    pid_t startTray(const char* arg = "/start") { return run(programs.trayAgent(), {arg}); }

    std::string journal() const { return quillo::testing::readFile(platform::runFolder() / "Pellam.journal"); }

    quillo::testing::TestRoot root;
    ProgramFolder programs{root.path()};
    std::vector<pid_t> children;
};

TEST_F(TrayProgram, RunsOnlyWithStartAndOnlyOnce)
{
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"/auto"}, {"start"}, {"/started"}}) {
        const pid_t pid = run(programs.trayAgent(), args);
        EXPECT_EQ(waitExit(pid), 0) << (args.empty() ? "(none)" : args.front());
    }
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("HWND3"), "");

    const pid_t first = startTray("/START");
    ASSERT_TRUE(waitFor([] { return published("HWND3") && platform::findWindowByTitle(messages::TRAY_AGENT_TITLE); }, kPatience));
    const std::string handle = settings::GetUserHiddenStringRegKey("HWND3");

    // A second start ends at once and leaves the first in place.
    EXPECT_EQ(waitExit(startTray()), 0);
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("HWND3"), handle);
    EXPECT_TRUE(published("HWND3"));

    // The updater's message ends it: PGV "1", and its title is gone, so that a new start runs.
    EXPECT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("PGV"), "1");
    EXPECT_FALSE(platform::findWindowByTitle(messages::TRAY_AGENT_TITLE));
    const pid_t again = startTray();
    ASSERT_TRUE(waitFor([&] { return published("HWND3") && settings::GetUserHiddenStringRegKey("HWND3") != handle; }, kPatience));
    EXPECT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_EQ(waitExit(again), 0);
}

TEST_F(TrayProgram, WatchdogKeepsTheSiteBlockerRunningWhileKmvIsZero)
{
    // A program of the same name elsewhere does not stand in for the site blocker.
    const fs::path decoyFolder = root.path() / "elsewhere";
    fs::create_directories(decoyFolder);
    fs::copy_file(quillo::testing::testsFolder() / "msg_receiver", decoyFolder / "Pellam");
    run(decoyFolder / "Pellam", {});
    ASSERT_TRUE(waitFor([&] { return processesRunning(decoyFolder / "Pellam").size() == 1; }, kPatience));

    settings::SetHiddenStringRegKey("KMV", "0");
    const pid_t tray = startTray();
    // Started by the watchdog, from the program folder: it publishes its window and keeps KMV "0".
    ASSERT_TRUE(waitFor([&] { return processesRunning(programs.pellam()).size() == 1 && published("HWND"); }, kPatience));

    for (int round = 0; round < 2; ++round) {
        const pid_t old = processesRunning(programs.pellam()).front();
        ::kill(old, SIGKILL);
        // Back within about a second (the limit only allows for a loaded machine).
        ASSERT_TRUE(waitFor([&] {
            auto now = processesRunning(programs.pellam());
            return now.size() == 1 && now.front() != old;
        }, kPatience)) << "round " << round;
        // The agent collects its killed child: it does not linger as a zombie.
        EXPECT_TRUE(waitFor([&] { return !fs::exists("/proc/" + std::to_string(old)); }, kPatience)) << old;
    }
    // One copy, however many seconds went by.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(processesRunning(programs.pellam()).size(), 1u);

    // KMV "1": no more restarts. (The running site blocker wrote its "0" before it published its
    // window, so it cannot overwrite the "1".)
    ASSERT_TRUE(waitFor([] { return published("HWND"); }, kPatience));
    settings::SetHiddenStringRegKey("KMV", "1");
    // A check that read the "0" just before may still be under way on a loaded machine: let it end.
    std::this_thread::sleep_for(2500ms);
    testing::killAll(programs.pellam());
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(processesRunning(programs.pellam()).empty());
    EXPECT_EQ(processesRunning(decoyFolder / "Pellam").size(), 1u);

    EXPECT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_EQ(waitExit(tray), 0);
}

TEST_F(TrayProgram, QuitEndsTheSiteBlockerAndTheManagerThroughTheirWindows)
{
    // As at log-on: the site blocker first, then (here) a manager in manager mode, then the agent.
    const pid_t pellam = run(programs.pellam(), {"/start"});
    ASSERT_TRUE(waitFor([] { return published("HWND"); }, kPatience));
    pid_t manager = -1;
    {
        quillo::testing::ScopedEnv resident("QUILLO_MANAGER_RESIDENT", "1");
        manager = run(programs.path() / "TNWeb", {"/manager"});
    }
    ASSERT_TRUE(waitFor([] { return published("HWND5"); }, kPatience));
    const pid_t tray = startTray();
    ASSERT_TRUE(waitFor([] { return published("HWND3"); }, kPatience));
    // The agent's start told the site blocker that blocking runs.
    ASSERT_TRUE(waitFor([&] { return journal().find("\t11027\tMSG_SITE_BLOCKING_ON\n") != std::string::npos; }, kPatience));

    EXPECT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_EQ(waitExit(tray), 0);
    EXPECT_EQ(waitExit(pellam), 0);
    EXPECT_EQ(waitExit(manager), 0);
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("PGV"), "1");
    const std::string lines = journal();
    const std::string quit = "\t41024\tMSG_QUIT\n";
    ASSERT_GE(lines.size(), quit.size());
    EXPECT_EQ(lines.substr(lines.size() - quit.size()), quit);
    EXPECT_EQ(programs.starts("TNWeb"), (std::vector<std::vector<std::string>>{{"/manager"}}));
}

TEST_F(TrayProgram, ADamagedStoreIsToldAndTheAgentKeepsItsDuties)
{
    ASSERT_TRUE(settings::WriteParentPassword("secret1"));
    fs::remove_all(platform::keysFolder()); // the installation's key is gone: OMP does not open
    settings::SetHiddenStringRegKey("KMV", "0");
    const fs::path errors = root.path() / "tray.err";
    const pid_t tray = quillo::testing::spawnProgram({programs.trayAgent().string(), "/start"}, {}, errors);
    ASSERT_GT(tray, 0);
    children.push_back(tray);
    ASSERT_TRUE(waitFor([&] { return processesRunning(programs.pellam()).size() == 1; }, kPatience));
    EXPECT_NE(quillo::testing::readFile(errors).find("TNTray: settings store damaged: "), std::string::npos)
        << quillo::testing::readFile(errors);
    ASSERT_TRUE(waitFor([] { return published("HWND3"); }, kPatience));
    EXPECT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_EQ(waitExit(tray), 0);
}

TEST_F(TrayProgram, TheSessionsEndClosesItAsItsQuitDoes)
{
    const pid_t pellam = run(programs.pellam(), {"/start"});
    ASSERT_TRUE(waitFor([] { return published("HWND"); }, kPatience));
    const pid_t tray = startTray();
    ASSERT_TRUE(waitFor([] { return published("HWND3"); }, kPatience));
    ::kill(tray, SIGTERM);
    EXPECT_EQ(waitExit(tray), 0);
    EXPECT_EQ(waitExit(pellam), 0);
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("PGV"), "1");
}

} // namespace
} // namespace tntray
