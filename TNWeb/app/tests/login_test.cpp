// The parent login, the password change and the password reminder (through a real aiosmtpd relay).
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PasswordForm.h"
#include "ReminderMail.h"
#include "manager_fixture.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/registry.h"
#include "smtp_relay.h"

namespace quillo::manager::testing {
namespace {

namespace reg = platform::registry;
using platform::MessageKind;

void pointRelayAt(int port)
{
    settings::SetStringRegKey(settings::kSmtpRelayHostName, "127.0.0.1");
    reg::Key key;
    ASSERT_EQ(reg::Outcome::Success, reg::createKey(reg::Hive::Machine, settings::kWebKey, key));
    ASSERT_EQ(reg::Outcome::Success, key.setDword(settings::kSmtpRelayPortName, static_cast<std::uint32_t>(port)));
}

using Login = ManagerFixture;

TEST_F(Login, RightWrongDefaultAndEmptyPasswords)
{
    const struct {
        const char* name;
        std::optional<std::string> stored; // OMP as the password change writes it; none: never set
        const char* defaultPassword;       // the setting, when not the factory value
        const char* typed;
        bool right;
    } cases[] = {
        {"factory default", std::nullopt, nullptr, "6179", true},
        {"default setting in other case", std::nullopt, "Family7", "fAMILY7", true},
        {"stored in other case", "Abc", nullptr, "aBC", true},
        {"stored, default typed", "Abc", nullptr, "6179", false},
        {"stored, empty typed", "Abc", nullptr, "", false},
        {"nothing stored, empty typed", std::nullopt, nullptr, "", false},
        {"stored empty, default typed", "", nullptr, "6179", true},
        {"Korean password", "우리집", nullptr, "우리집", true},
    };
    for (const auto& c : cases) {
        quillo::testing::TestRoot root;
        SetUp();
        if (c.stored) {
            ASSERT_TRUE(settings::WriteParentPassword(*c.stored));
        }
        if (c.defaultPassword)
            settings::SetStringRegKey(settings::kDefaultManagerPasswordName, c.defaultPassword);
        boxes_.clear();
        Manager& m = startManager();
        bool ended = false;
        QObject::connect(&m, &Manager::ended, [&] { ended = true; });
        EXPECT_EQ(c.right, m.CheckLogin(c.typed)) << c.name;
        EXPECT_EQ(c.right, m.context().loggedIn) << c.name;
        EXPECT_EQ(!c.right, ended) << c.name;
        EXPECT_FALSE(m.loginForm() && m.loginForm()->isVisible()) << c.name;
        if (c.right) {
            EXPECT_TRUE(m.mainForm()->isVisible()) << c.name;
            EXPECT_EQ(0u, boxes_.count()) << c.name;
        } else {
            ASSERT_EQ(1u, boxes_.count()) << c.name;
            EXPECT_EQ(MessageKind::Error, boxes_.records()[0].kind);
            EXPECT_EQ(QStringLiteral("부모로그인"), boxes_.records()[0].title);
            EXPECT_EQ(QStringLiteral("비밀번호가 올바르지 않습니다."), boxes_.records()[0].text);
        }
        manager_.reset();
        settle();
    }
}

TEST_F(Login, AStoredPasswordThatDoesNotOpenLetsNobodyInAndSaysWhy)
{
    settings::SetHiddenStringRegKey("OMP", "{S1}AAAAtamperedAAAA");
    Manager& m = startManager();
    EXPECT_FALSE(m.CheckLogin("6179"));
    ASSERT_EQ(1u, boxes_.count());
    // What is damaged and how to repair it.
    const QString text = boxes_.records()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("어떤 비밀번호도 받아들이지 않습니다"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("QOFind"))) << text.toStdString();
    EXPECT_TRUE(m.hasEnded());
    // The manager's end does not replace the stored value with a guess.
    EXPECT_EQ("{S1}AAAAtamperedAAAA", settings::GetHiddenStringRegKey("OMP"));
}

TEST_F(Login, CancelOrClosingTheLoginEndsTheManager)
{
    Manager& m = startManager();
    click(m.loginForm()->CancelButton());
    settle();
    EXPECT_TRUE(m.hasEnded());
    EXPECT_FALSE(m.context().loggedIn);
}

TEST_F(Login, ThePasswordChangeIsStoredSealed)
{
    Manager& m = loggedIn();
    PasswordForm form(m, m.mainForm());
    const struct {
        const char* old;
        const char* fresh;
        const char* confirm;
        const char* message;
        const char* inForce;
    } steps[] = {
        {"0000", "new", "new", "이전 비밀번호가 일치하지 않습니다.", "6179"},
        {"6179", "new", "New", "새로운 비밀번호를 확인해 주세요.", "6179"},
        {"6179", "Secret7", "Secret7", "비밀번호가 변경되었습니다.", "Secret7"},
        {"sECRET7", "", "", "비밀번호가 변경되었습니다.", ""}, // an empty password: the default holds again
    };
    for (const auto& s : steps) {
        boxes_.clear();
        form.show();
        form.OldBox()->setText(QString::fromUtf8(s.old));
        form.NewBox()->setText(QString::fromUtf8(s.fresh));
        form.ConfirmBox()->setText(QString::fromUtf8(s.confirm));
        form.Change();
        ASSERT_EQ(1u, boxes_.count()) << s.message;
        EXPECT_EQ(QString::fromUtf8(s.message), boxes_.records()[0].text);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(std::optional<std::string>(s.inForce), m.context().settings.password);
        if (std::string(s.message) == "비밀번호가 변경되었습니다." && *s.inForce) {
            const std::string stored = settings::GetHiddenStringRegKey("OMP");
            EXPECT_TRUE(settings::IsProtectedPassword(stored)) << stored;
            EXPECT_EQ(std::string::npos, stored.find(s.inForce));
        }
    }
    EXPECT_EQ("", settings::GetHiddenStringRegKey("OMP"));
    EXPECT_TRUE(settings::CheckPassword("6179", settings::PasswordCase::IgnoreCase));
}

class Reminder : public ManagerFixture {
protected:
    // Clicks the reminder button and waits for its box.
    platform::MessageRecorder::Record sendReminder(Manager& m)
    {
        const std::size_t before = boxes_.count();
        click(m.loginForm()->ReminderButton());
        EXPECT_TRUE(quillo::testing::waitFor(
            [&] {
                settle();
                return boxes_.count() > before;
            },
            std::chrono::seconds(60)));
        return boxes_.records().back();
    }
};

TEST_F(Reminder, MailsThePasswordInForceToTheStoredAddressOnly)
{
    quillo::testing::AiosmtpdRelay relay(root_.path() / "relay");
    ASSERT_GT(relay.port(), 0) << relay.errors();
    pointRelayAt(relay.port());
    settings::SetHiddenStringRegKey("Option_User_Email", "mom@example.org");
    ASSERT_TRUE(settings::WriteParentPassword("우리집7"));
    Manager& m = startManager();

    const auto box = sendReminder(m);
    EXPECT_EQ(MessageKind::Information, box.kind);
    EXPECT_EQ(QStringLiteral("초기에 설정하신 이메일 주소 mom@example.org\r\n로 비밀번호를 발송했습니다."), box.text);
    EXPECT_TRUE(m.loginForm()->isVisible()); // the login window stays
    const auto mail = relay.mail(1);
    ASSERT_TRUE(mail);
    EXPECT_EQ(std::vector<std::string>{"mom@example.org"}, mail->recipients);
    EXPECT_EQ(settings::kFactorySmtpSender, mail->sender);
    const std::string subject = platform::utf8ToCp949(kReminderSubject);
    EXPECT_EQ("FROM: quillo@nerova.co.kr\r\nTo: mom@example.org\r\nSUBJECT: " + subject + "\r\n\r\n" + subject +
                  "\r\n" + platform::utf8ToCp949("귀하의 비밀번호는 우리집7 입니다.") + "\r\n",
              mail->content);
}

TEST_F(Reminder, AMailThatDidNotGoOutIsReportedAsAFailure)
{
    quillo::testing::AiosmtpdRelay relay(root_.path() / "relay", {"--reject-recipient"});
    ASSERT_GT(relay.port(), 0) << relay.errors();
    pointRelayAt(relay.port());
    settings::SetHiddenStringRegKey("Option_User_Email", "mom@example.org");
    Manager& m = startManager();
    const auto box = sendReminder(m);
    EXPECT_EQ(MessageKind::Error, box.kind);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("비밀번호를 이메일로 발송하지 못했습니다.\r\n ERROR : \r\n")));
    EXPECT_FALSE(relay.mail(1));

    // Without a stored address nothing is sent, and the box says why.
    settings::SetHiddenStringRegKey("Option_User_Email", "");
    manager_.reset();
    Manager& again = startManager();
    const std::size_t before = boxes_.count();
    click(again.loginForm()->ReminderButton());
    ASSERT_EQ(before + 1, boxes_.count());
    EXPECT_TRUE(boxes_.records().back().text.contains(QStringLiteral("등록된 이메일 주소가 없습니다.")));
    EXPECT_EQ(1, relay.sessions());
}

TEST_F(Reminder, TheWindowStaysResponsiveWhileTheRelayIsSlow)
{
    // A relay that takes the connection and says nothing for a while, then closes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 1));
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    pointRelayAt(ntohs(a.sin_port));
    settings::SetHiddenStringRegKey("Option_User_Email", "mom@example.org");
    Manager& m = startManager();

    click(m.loginForm()->ReminderButton());
    EXPECT_TRUE(m.loginForm()->Reminder()->isSending());
    // The window thread goes on: a timer fires and the password box takes typing.
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    QElapsedTimer waited;
    waited.start();
    while (!fired && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
    QTest::keyClicks(m.loginForm()->PasswordBox(), QStringLiteral("61"));
    EXPECT_EQ(QStringLiteral("61"), m.loginForm()->PasswordBox()->text());
    EXPECT_TRUE(m.loginForm()->Reminder()->isSending());
    EXPECT_EQ(0u, boxes_.count());

    // The relay gives up: the failure is reported. The reminder must have connected by now; a
    // reminder that never does fails here instead of leaving accept() waiting for ever.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&waiting, 1, 60000)) << "the reminder never reached the relay";
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(accepted);
    ::close(listener);
    ASSERT_TRUE(quillo::testing::waitFor([&] {
        settle();
        return boxes_.count() == 1;
    }));
    EXPECT_EQ(MessageKind::Error, boxes_.records()[0].kind);
}

} // namespace
} // namespace quillo::manager::testing
