// The manager as a process: the log-on road (QuilloLogon starts the manager in launcher mode, which
// tidies the data folder, writes the settings back, starts the site blocker and the tray agent and
// ends) and the single-instance rule of both modes. The tray agent is a stand-in script that notes
// its start; everything else is the real program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/filetime.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"
#include "test_root.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
namespace platform = quillo::platform;
using namespace std::chrono;
using namespace std::chrono_literals;
using quillo::testing::readFile;
using quillo::testing::waitFor;

std::string logName(sys_days day)
{
    const year_month_day ymd(day);
    char name[32];
    std::snprintf(name, sizeof name, "log(%04d%02u%02u).dat", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return name;
}

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class ManagerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A program folder of its own: the built programs, and a stand-in tray agent.
        programs_ = root_.path() / "programs";
        fs::create_directories(programs_);
        for (const auto& entry : fs::directory_iterator(quillo::testing::builtProgramFolder()))
            if (entry.path().filename() != "TNTray")
                fs::create_symlink(entry.path(), programs_ / entry.path().filename());
        const fs::path tray = programs_ / "TNTray";
        std::ofstream(tray) << "#!/bin/sh\necho \"$@\" >> \"$QUILLO_ROOT/tray-started\"\n";
        fs::permissions(tray, fs::perms::owner_all);
        programDir_.emplace("QUILLO_PROGRAM_DIR", programs_.string());

        ASSERT_TRUE(settings::ApplyFactorySettings());
        // The launcher asks the product server for news: here a local port that nobody serves.
        ASSERT_TRUE(settings::SetStringRegKey(settings::kServerHostName, "127.0.0.1:9"));
        fs::create_directories(platform::dataFolder());
        for (const auto& entry : fs::directory_iterator(quillo::testing::builtProgramFolder() / "data"))
            if (entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), platform::dataFolder() / entry.path().filename());
    }
    void TearDown() override
    {
        // A launcher that ran started the site blocker: wait for its window, then end it.
        if (!trayStarts().empty())
            waitFor(siteBlockerUp, 30s);
        if (siteBlockerUp())
            quillo::messages::SendQuit(quillo::messages::HWND_SITE_BLOCKER);
        EXPECT_TRUE(waitFor([] { return !platform::SingleInstanceLock::isHeld("Pellam"); }, 30s));
    }

    static bool siteBlockerUp()
    {
        const auto handle =
            platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(quillo::messages::HWND_SITE_BLOCKER));
        return handle && platform::isWindowAlive(*handle);
    }

    fs::path program(const char* name) const { return programs_ / name; }
    bool managerRuns() const { return platform::SingleInstanceLock::isHeld("TNWeb"); }
    std::string trayStarts() const { return readFile(root_.path() / "tray-started"); }

    quillo::testing::TestRoot root_;
    fs::path programs_;
    std::optional<quillo::testing::ScopedEnv> programDir_;
};

TEST_F(ManagerProcess, TheLogOnStartsTheLauncherWhichTidiesStartsTheFamilyAndEnds)
{
    const sys_days today = settings::Today();
    const fs::path data = platform::dataFolder();
    for (const sys_days day : {today - days(31), today - days(30), today})
        touch(data / logName(day));
    const fs::path mails = data / "user" / "kid1";
    touch(mails / "mesg00000001.msg");
    touch(mails / "mesg00000002.msg");
    // Where the file system keeps no birth time, the modification time is the creation date.
    const bool birthTimes = platform::fileHasBirthTime(mails / "mesg00000002.msg");
    fs::last_write_time(mails / "mesg00000002.msg", fs::file_time_type::clock::now() - days(12));
    settings::SetHiddenStringRegKey("OST", "letters");
    ASSERT_TRUE(settings::WriteRunEntry());

    ASSERT_EQ(0, quillo::testing::runToExit({program("QuilloLogon").string()}, root_.path() / "logon.out"))
        << readFile(root_.path() / "logon.out");
    ASSERT_TRUE(waitFor([&] { return !trayStarts().empty() && !managerRuns(); }, 30s));
    EXPECT_EQ("/start\n", trayStarts());
    ASSERT_TRUE(waitFor(siteBlockerUp, 30s));
    EXPECT_TRUE(platform::SingleInstanceLock::isHeld("Pellam"));

    EXPECT_FALSE(fs::exists(data / logName(today - days(31))));
    EXPECT_TRUE(fs::exists(data / logName(today - days(30))));
    EXPECT_TRUE(fs::exists(data / logName(today)));
    EXPECT_TRUE(fs::exists(mails / "mesg00000001.msg"));
    EXPECT_EQ(birthTimes, fs::exists(mails / "mesg00000002.msg"));
    // The settings went back: the password in force sealed, the interval mended.
    EXPECT_TRUE(settings::IsProtectedPassword(settings::GetHiddenStringRegKey("OMP")));
    EXPECT_EQ("30", settings::GetHiddenStringRegKey("OST"));
    EXPECT_TRUE(settings::CheckPassword("6179", settings::PasswordCase::IgnoreCase));
}

TEST_F(ManagerProcess, ASecondCopyEndsAtOnceInEitherMode)
{
    const pid_t first = quillo::testing::spawnProgram({program("TNWeb").string(), "/manager"}, root_.path() / "first.out",
                                                      root_.path() / "first.out");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([] { return !settings::GetUserHiddenStringRegKey(quillo::messages::HWND_MANAGER).empty(); }, 30s))
        << readFile(root_.path() / "first.out");
    EXPECT_EQ("0", settings::GetUserHiddenStringRegKey(quillo::messages::VALUE_PGV));

    EXPECT_EQ(0, quillo::testing::runToExit({program("TNWeb").string(), "/manager"}, {}, 20s));
    EXPECT_EQ(0, quillo::testing::runToExit({program("TNWeb").string()}, {}, 20s));
    EXPECT_TRUE(trayStarts().empty()); // the second launcher started nothing

    // The tray agent's end stops the manager without a password.
    EXPECT_EQ(quillo::messages::SendResult::Delivered, quillo::messages::SendQuit(quillo::messages::HWND_MANAGER));
    EXPECT_EQ(std::optional<int>(0), quillo::testing::waitForExit(first, 20s));

    // "/MANAGER" in capitals is no manager argument: launcher mode.
    EXPECT_EQ(0, quillo::testing::runToExit({program("TNWeb").string(), "/MANAGER"}, {}, 30s));
    EXPECT_EQ("/start\n", trayStarts());
}

} // namespace
