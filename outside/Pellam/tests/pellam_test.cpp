#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"
#include "pellam_test_support.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace quillo::messages;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace pellam::testing;

namespace {

struct JournalLine {
    std::string time;
    std::uint32_t number = 0;
    std::string name;
};

std::vector<JournalLine> readJournal()
{
    std::ifstream in(quillo::platform::runFolder() / "Pellam.journal");
    std::vector<JournalLine> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        JournalLine j;
        std::string number;
        std::getline(fields, j.time, '\t');
        std::getline(fields, number, '\t');
        std::getline(fields, j.name);
        j.number = static_cast<std::uint32_t>(std::stoul(number));
        lines.push_back(j);
    }
    return lines;
}

class Pellam : public ::testing::Test {
protected:
    quillo::testing::TestRoot root;

    pid_t startPellam(std::vector<std::string> args)
    {
        auto pid = quillo::platform::startProgram(pellamProgram(), args, /*reap=*/false);
        EXPECT_TRUE(pid);
        return pid ? *pid : -1;
    }

    bool published()
    {
        auto handle = quillo::platform::parseWindowHandle(quillo::settings::GetUserHiddenStringRegKey("HWND"));
        return handle && quillo::platform::isWindowAlive(*handle);
    }
};

} // namespace

TEST_F(Pellam, RunsOnlyWithStart)
{
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"/auto"}, {"start"}, {"/started"}}) {
        pid_t pid = startPellam(args);
        EXPECT_EQ(waitExit(pid), 0) << (args.empty() ? "(none)" : args.front());
    }
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND"), "");
    EXPECT_EQ(quillo::settings::GetHiddenStringRegKey("KMV"), "");
}

TEST_F(Pellam, StartedTwiceRunsOnceAndEndsOnQuit)
{
    pid_t first = startPellam({"/start"});
    ASSERT_TRUE(waitFor([&] { return published(); }));
    const std::string handle = quillo::settings::GetUserHiddenStringRegKey("HWND");
    EXPECT_EQ(quillo::settings::GetHiddenStringRegKey("KMV"), "0");

    // The second copy ends at once and leaves the first one's window in place.
    pid_t second = startPellam({"/START"});
    EXPECT_EQ(waitExit(second), 0);
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND"), handle);
    EXPECT_TRUE(published());
    EXPECT_TRUE(quillo::platform::isProcessRunning("pellam", true));

    // Messages reach it and land in its journal, in order, with their time.
    const auto before = QDateTime::currentDateTime().addSecs(-2);
    EXPECT_EQ(SendSpamCheck(true), SendResult::Delivered);
    EXPECT_EQ(SendSiteBlocking(true), SendResult::Delivered);
    EXPECT_EQ(SendSiteBlocking(false), SendResult::Delivered);
    ChangeMarks marks{true, true, true, true};
    SendChangeMessages(marks);
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(first), 0);

    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {31028, "MSG_SPAM_CHECK_ON"},        {11027, "MSG_SITE_BLOCKING_ON"},   {11028, "MSG_SITE_BLOCKING_OFF"},
        {11026, "MSG_SITE_LISTS_CHANGED"},   {11025, "MSG_SITE_OPTIONS_CHANGED"}, {31024, "MSG_SPAM_LISTS_CHANGED"},
        {31026, "MSG_SPAM_OPTIONS_CHANGED"}, {41024, "MSG_QUIT"},
    };
    auto journal = readJournal();
    ASSERT_EQ(journal.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(journal[i].number, expected[i].first);
        EXPECT_EQ(journal[i].name, expected[i].second);
        auto when = QDateTime::fromString(QString::fromStdString(journal[i].time), Qt::ISODateWithMs);
        EXPECT_TRUE(when.isValid()) << journal[i].time;
        EXPECT_GE(when, before);
        EXPECT_LE(when, QDateTime::currentDateTime().addSecs(2));
    }

    // Gone: its handle value stays but names no window; a new start runs again.
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND"), handle);
    EXPECT_EQ(SendSiteBlocking(true), SendResult::NoWindow);
    pid_t again = startPellam({"/start"});
    ASSERT_TRUE(waitFor([&] { return published(); }));
    EXPECT_NE(quillo::settings::GetUserHiddenStringRegKey("HWND"), handle);
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(again), 0);
}

TEST_F(Pellam, AnUnknownMessageIsJournaledAndIgnored)
{
    pid_t pid = startPellam({"/start"});
    ASSERT_TRUE(waitFor([&] { return published(); }));
    EXPECT_EQ(SendToPublished(HWND_SITE_BLOCKER, 4242), SendResult::Delivered);
    EXPECT_EQ(SendSiteBlocking(true), SendResult::Delivered); // still running
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(pid), 0);
    auto journal = readJournal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].number, 4242u);
    EXPECT_EQ(journal[0].name, "?");
}

TEST_F(Pellam, RunFolderThatCannotHoldItsLockIsAnError)
{
    const fs::path run = root.path() / "run";
    const fs::path mine = run / std::to_string(::getuid());
    const struct {
        const char* name;
        fs::path blocked; // made a file, or a folder for the lock itself
        bool folder;
    } cases[] = {
        {"a file where the run folders should be", run, false},
        {"a file where the user's run folder should be", mine, false},
        {"a folder where the lock file should be", mine / "Pellam.lock", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(run);
        fs::create_directories(c.blocked.parent_path());
        if (c.folder)
            fs::create_directory(c.blocked);
        else
            std::ofstream(c.blocked) << "not a folder";
        const fs::path output = root.path() / "pellam.out";
        fs::remove(output);
        EXPECT_EQ(quillo::testing::runToExit({pellamProgram().string(), "/start"}, output), 1);
        const std::string said = quillo::testing::readFile(output);
        EXPECT_NE(said.find("Pellam: cannot run: "), std::string::npos) << said;
        EXPECT_NE(said.find((mine / "Pellam.lock").string()), std::string::npos) << said;
        EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND"), "");
    }
}

TEST_F(Pellam, DamagedSettingsAreToldAndTheBlockerStillRuns)
{
    ASSERT_TRUE(quillo::settings::ApplyFactorySettings());
    const fs::path hive = quillo::platform::registry::hivePath(quillo::platform::registry::Hive::Machine);
    for (const char* suffix : {"-wal", "-shm"})
        fs::remove(hive.string() + suffix);
    std::ofstream(hive, std::ios::trunc) << std::string(4096, 'X');

    auto pid = quillo::platform::startProgram(pellamProgram(), {"/start"}, false);
    ASSERT_TRUE(pid);
    ASSERT_TRUE(waitFor([&] { return published(); }));
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(*pid), 0);
    bool told = false;
    for (const JournalLine& line : readJournal())
        told |= line.number == 0 && line.name.find("settings store damaged: the machine settings (" + hive.string()) == 0;
    EXPECT_TRUE(told);
}
