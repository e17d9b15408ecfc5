// Every window of the manager with sample data, grabbed to <build>/tests/manager-screens/*.png
// (and QUILLO_SCREENSHOT_DIR) so that a person can look at them.
#include "AddPassUrlForm.h"
#include "PasswordForm.h"
#include "QuilloPassForm.h"
#include "SiteListForm.h"
#include "WebLogForm.h"
#include "manager_fixture.h"

#include <QScreen>

namespace quillo::manager::testing {
namespace {

// Adds one step to the shared manager fixture, grabbing a window to a picture; the manager, its
// data and its message boxes all come from ManagerFixture.
class Screenshots : public ManagerFixture {
protected:
    // Shows the window and checks that its whole frame, title bar included, lies inside the
    // screen's available area. It then saves the window as name.png under
    // testsFolder()/manager-screens, and each check reports the window's name so a failure points
    // at one window.
    void grab(QWidget& window, const QString& name)
    {
        window.show();
        // Lets queued work run after show(), so the frame geometry that is measured and the
        // picture that is grabbed come from the shown window.
        settle();
        // Within the screen's available area (the offscreen screen is 800 by 600).
        const QRect available = window.screen()->availableGeometry();
        EXPECT_TRUE(available.contains(window.frameGeometry())) << name.toStdString();
        const fs::path folder = quillo::testing::testsFolder() / "manager-screens";
        fs::create_directories(folder);
        EXPECT_TRUE(quillo::testing::saveScreenshot(window, folder, name.toStdString() + ".png")) << name.toStdString();
    }
};

TEST_F(Screenshots, EveryWindowOfTheManager)
{
    // The starter data files give the list windows their usual rows before the sample files below
    // are added.
    copyStarterData();
    {
        // A visit log with three rows for one day, saved and then copied to two earlier days, so
        // three day files exist.
        vorlan::VorlanFilter log;
        log.InitNerovaData(dataFile("log(20261214).dat"));
        log.AddFilterData("http://www.daum.net/", "2026-12-14 오후 3:07:09", 1, 0, 0);
        log.AddFilterData("http://kids.example.org/", "2026-12-14 오후 3:08:10", 0, 0, 0);
        log.AddFilterData("http://adult.example.com/", "2026-12-14 오후 3:09:11", 2, 0, 0);
        ASSERT_TRUE(log.SaveDataFile());
        for (const char* day : {"log(20261212).dat", "log(20261213).dat"})
            fs::copy_file(dataFile("log(20261214).dat"), dataFile(day));
        // The block list file gets two sample sites.
        vorlan::VorlanFilter block;
        block.InitNerovaData(dataFile("bs.dat"));
        block.AddFilterData("adult.example.com", "", 1, 1, 0);
        block.AddFilterData("casino.example", "", 1, 1, 0);
        ASSERT_TRUE(block.SaveDataFile());
    }
    settings::SetHiddenStringRegKey("OOW", "0");
    Manager& m = startManager();
    // The login window is grabbed before CheckLogin, and mainForm() is only read after logging in.
    grab(*m.loginForm(), QStringLiteral("login"));
    m.CheckLogin("6179");
    MainForm& main = *m.mainForm();
    const char* panels[] = {"main-site", "main-spam", "main-results", "main-manage"};
    // The index passed to ShowPanel picks the name at the same position in panels, so the two must
    // stay in step.
    for (int i = 0; i < 4; ++i) {
        main.ShowPanel(i);
        grab(main, QString::fromLatin1(panels[i]));
    }
    PasswordForm password(m.context(), &main);
    grab(password, QStringLiteral("password"));
    SiteListForm block(m.context(), SiteListForm::Kind::Block, &main);
    grab(block, QStringLiteral("block-sites"));
    SiteListForm allow(m.context(), SiteListForm::Kind::Allow, &main);
    grab(allow, QStringLiteral("allow-sites"));
    QuilloPassForm recommended(m.context(), &main);
    grab(recommended, QStringLiteral("recommended"));
    WebLogForm log(m.context(), &main);
    grab(log, QStringLiteral("visit-log"));
    // PassUrl is stored before the form is built and loaded.
    settings::SetStringRegKey("PassUrl", "http://www.good-kids.example/");
    AddPassUrlForm add(m.context());
    add.Load();
    grab(add, QStringLiteral("add-site"));
}

} // namespace
} // namespace quillo::manager::testing
