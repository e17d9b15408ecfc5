// The updater's start: the administrator rule, the parent login and the way into the update window.
#include "update_test_support.h"

#include "UpdateInstall.h"
#include "UpdateLoginForm.h"
#include "UpdateMainModule.h"
#include "UpdateTexts.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

#include <QLineEdit>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace tnwupdate::testing {
namespace {

using quillo::platform::MessageKind;

class UpdaterStart : public UpdateFixture {};

TEST_F(UpdaterStart, WithoutAdministratorRightsOnlyTheRightsMessageShows)
{
    namespace reg = quillo::platform::registry;
    ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0444);
    ::chmod(quillo::platform::registryFolder().c_str(), 0555);
    UpdateMainModule updater;
    const bool began = updater.Begin();
    ::chmod(quillo::platform::registryFolder().c_str(), 0755);
    ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0644);

    EXPECT_FALSE(began);
    EXPECT_EQ(updater.loginForm(), nullptr);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes.records()[0].title, texts::kProductTitle);
    EXPECT_EQ(boxes.records()[0].text, texts::kNoAdministrator);
}

TEST_F(UpdaterStart, ADamagedStoreThatLetsNoPasswordInIsToldAndEndsTheUpdater)
{
    ASSERT_TRUE(settings::WriteParentPassword("Family"));
    // The installation's key is gone: the sealed password no longer opens.
    fs::remove(quillo::platform::installationKeyFile());
    UpdateMainModule updater;
    EXPECT_FALSE(updater.Begin());
    EXPECT_EQ(updater.loginForm(), nullptr);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes.records()[0].text.toStdString(), settings::CheckStore(settings::Reader::Updater).messageText());

    // A login window that meets the damage later says so instead of "wrong password".
    boxes.clear();
    UpdateLoginForm login;
    login.show();
    login.PasswordBox()->setText(QStringLiteral("Family"));
    login.Login();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_NE(boxes.records()[0].text, texts::kWrongPassword);
    EXPECT_FALSE(login.loggedIn());
    EXPECT_TRUE(login.isVisible());
}

TEST_F(UpdaterStart, ThePasswordIgnoresLetterCaseAndAWrongOneKeepsTheWindow)
{
    struct Case {
        const char* name;
        std::string stored; // OMP; empty: the default manager password holds
        std::string typed;
        bool accepted;
    } cases[] = {
        {"default password", "", "6179", true},
        {"other letter case", "Family", "fAMILY", true},
        {"Korean password", "가족암호", "가족암호", true},
        {"wrong", "Family", "Famil", false},
        {"the default once a password is set", "Family", "6179", false},
        {"empty", "Family", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings::WriteParentPassword(c.stored));
        boxes.clear();
        UpdateMainModule updater;
        ASSERT_TRUE(updater.Begin());
        UpdateLoginForm* login = updater.loginForm();
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(login->isVisible());
        EXPECT_EQ(login->windowTitle(), texts::kLoginCaption);
        EXPECT_EQ(login->PasswordBox()->maxLength(), quillo::settings::kParentPasswordLength);
        EXPECT_EQ(login->PasswordBox()->echoMode(), QLineEdit::Password);
        login->PasswordBox()->setText(QString::fromStdString(c.typed));
        login->Login();
        if (c.accepted) {
            EXPECT_EQ(boxes.count(), 0u);
            EXPECT_FALSE(login->isVisible());
            ASSERT_NE(updater.updateForm(), nullptr);
            EXPECT_TRUE(updater.updateForm()->isVisible());
            EXPECT_EQ(updater.updateForm()->windowTitle(), texts::kUpdateCaption);
            EXPECT_FALSE(updater.updateForm()->stoppedFamily()) << "HWND3 is empty: nothing is sent";
        } else {
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.records()[0].kind, MessageKind::Error);
            EXPECT_EQ(boxes.records()[0].title, texts::kWrongPasswordTitle);
            EXPECT_EQ(boxes.records()[0].text, texts::kWrongPassword);
            EXPECT_TRUE(login->isVisible());
            EXPECT_EQ(login->PasswordBox()->text(), QString::fromStdString(c.typed)) << "the typed text stays";
            EXPECT_EQ(updater.updateForm(), nullptr);
            login->Cancel();
            EXPECT_FALSE(login->isVisible());
        }
    }
}

// What an installation killed with SIGKILL leaves: the journal of its targets and partial downloads in
// the staging folder; beside a target its kept copy and the temporary files (".<name>.XXXXXX") of the
// copy and of the kept copy.
TEST_F(UpdaterStart, TheNextStartRemovesWhatAKilledUpdateLeftBehind)
{
    const fs::path sysdata = windows() / "sysdata";
    const fs::path staging = programs / UpdateForm::kStagingFolderName;
    const fs::path elsewhere = root.path() / "elsewhere";
    writeFile(sysdata / "website.dat", "new site list");
    writeFile(staging / "QOFind", "half a progr");
    writeFile(staging / kJournalName,
              (sysdata / "website.dat").string() + "\n" + (programs / "notes.txt").string() + "\n" +
                  (elsewhere / "x.dat").string() + "\nrelative.dat\n");
    const struct {
        fs::path file;
        bool removed;
    } leftovers[] = {
        {sysdata / ".website.dat.Ab12Cd", true},          // the copy being written
        {sysdata / ".website.dat.previous", true},        // the kept copy
        {sysdata / "..website.dat.previous.Xy34Zw", true}, // the kept copy being written
        {programs / ".notes.txt.Qq11Ww", true},           // a new file being written
        {sysdata / ".site.dat.Zz99Yy", false},            // no target of the update
        {sysdata / ".website.dat.toolong1", false},       // not a temporary name
        {elsewhere / ".x.dat.Aa00Bb", false},             // a target where the updater never installs
        {sysdata / ".website.dat.HeLd00", false},         // a save that runs now holds it
    };
    for (const auto& l : leftovers)
        writeFile(l.file, "leftover");
    quillo::platform::UniqueFd held(::open((sysdata / ".website.dat.HeLd00").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    // While an update window holds the staging folder, nothing is touched.
    {
        StagingLock window(staging);
        ASSERT_TRUE(window.held());
        EXPECT_EQ(removeStrayFiles(staging, programs, windows()), 0);
        EXPECT_TRUE(fs::exists(staging / "QOFind"));
        EXPECT_TRUE(fs::exists(sysdata / ".website.dat.Ab12Cd"));
    }

    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    EXPECT_NE(updater.loginForm(), nullptr);
    for (const auto& l : leftovers)
        EXPECT_EQ(fs::exists(l.file), !l.removed) << l.file;
    EXPECT_FALSE(fs::exists(staging)) << "partial downloads and the journal are gone";
    EXPECT_EQ(readFile(sysdata / "website.dat"), "new site list");
    // A start after a clean end finds nothing to remove.
    EXPECT_EQ(removeStrayFiles(staging, programs, windows()), 0);
}

// The launcher opened the updater at log-on; then the parent changed the password in the manager.
// The window that was open all along takes the new password, and the old one no more.
TEST_F(UpdaterStart, ThePasswordIsReadAtEachTry)
{
    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    UpdateLoginForm& login = *updater.loginForm();
    const struct {
        const char* stored; // written before the try; nullptr: left as it is
        const char* typed;
        bool accepted;
    } tries[] = {
        {"Family", "6179", false},
        {nullptr, "family", true},
    };
    for (const auto& t : tries) {
        SCOPED_TRACE(t.typed);
        if (t.stored) {
            ASSERT_TRUE(settings::WriteParentPassword(t.stored));
        }
        boxes.clear();
        login.PasswordBox()->setText(QString::fromUtf8(t.typed));
        login.Login();
        EXPECT_EQ(login.loggedIn(), t.accepted);
        EXPECT_EQ(boxes.count(), t.accepted ? 0u : 1u);
    }
    EXPECT_NE(updater.updateForm(), nullptr);
}

TEST_F(UpdaterStart, TheLoginWindowLooksFinished)
{
    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    UpdateLoginForm& login = *updater.loginForm();
    login.PasswordBox()->setText(QStringLiteral("abcd"));
    QApplication::processEvents();
    for (const QWidget* part : login.findChildren<QWidget*>())
        if (part->parentWidget() == &login) {
            EXPECT_TRUE(login.rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    EXPECT_EQ(login.LoginButton()->Caption(), QStringLiteral("로그인"));
    EXPECT_EQ(login.CancelButton()->Caption(), QStringLiteral("닫기"));
    EXPECT_FALSE(login.LoginButton()->geometry().intersects(login.CancelButton()->geometry()));
    EXPECT_TRUE(quillo::testing::saveScreenshot(login, root.path(), "tnwupdate_login.png"));
}

} // namespace
} // namespace tnwupdate::testing
