// The browser launcher's desktop entry, its addresses and its message.
#include "browser_launcher.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "test_root.h"
#include "test_support.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using quillo::testing::readFile;

// The desktop entry: the launcher with this root, every path quoted for the entry's Exec line.
TEST(BrowserEntry, TheEntryStartsTheLauncherForThisRoot)
{
    quillo::testing::TestRoot root;
    quillo::testing::ScopedEnv data("XDG_DATA_HOME", (root.path() / "share").string());
    EXPECT_EQ(quillo::launcher::desktopEntryPath(), root.path() / "share/applications/quillo-chromium.desktop");
    const std::string text = quillo::launcher::desktopEntryText("/opt/my quillo/bin/QuilloBrowser", "/home/kim/$root");
    EXPECT_NE(text.find("\nName=Chromium (Quillo)\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=env \"QUILLO_ROOT=/home/kim/\\\\$root\" \"/opt/my quillo/bin/QuilloBrowser\" %U\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("x-scheme-handler/http;"), std::string::npos);
    const auto written = quillo::launcher::installDesktopEntry();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(readFile(quillo::launcher::desktopEntryPath()),
              quillo::launcher::desktopEntryText(fs::absolute(quillo::platform::programFolder() / "QuilloBrowser"),
                                                 fs::absolute(quillo::platform::rootFolder())));
    EXPECT_TRUE(quillo::launcher::removeDesktopEntry());
    EXPECT_FALSE(fs::exists(quillo::launcher::desktopEntryPath()));

    EXPECT_EQ(quillo::launcher::addressToOpen({}), "about:blank");
    EXPECT_EQ(quillo::launcher::addressToOpen({"/tmp/a b.html"}), "file:///tmp/a%20b.html");
    EXPECT_EQ(quillo::launcher::addressToOpen({"http://kids.test/"}), "http://kids.test/");
}

// The launcher's message when no window could be opened, in the family's look (a picture of it goes
// to $QUILLO_SCREENSHOT_DIR when set).
TEST(BrowserEntry, TheLaunchersMessageIsShownInTheFamilysLook)
{
    quillo::testing::ensureApplication();
    std::unique_ptr<QMessageBox> box(quillo::platform::makeFamilyMessageBox(
        {quillo::platform::MessageKind::Error, "Quillo", QString::fromUtf8(quillo::launcher::kNoFilterText), nullptr}));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QString::fromUtf8(quillo::launcher::kNoFilterText));
    box->adjustSize();
    if (const char* dir = std::getenv("QUILLO_SCREENSHOT_DIR"))
        box->grab().save(QString::fromUtf8(dir) + "/launcher-message.png");
}
