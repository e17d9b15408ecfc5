// The updater's start: the administrator rule, the parent login and the way into the update window.
#include "update_test_support.h"

#include "UpdateLoginForm.h"
#include "UpdateMainModule.h"
#include "UpdateTexts.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

#include <QLineEdit>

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
    UpdateLoginForm login(settings::PasswordInForce(settings::Reader::Updater));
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
