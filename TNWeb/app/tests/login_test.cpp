// The parent login, the password change and the password reminder (through a real aiosmtpd relay).
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "AddPassUrlForm.h"
#include "PasswordForm.h"
#include "ReminderMail.h"
#include "manager_fixture.h"
#include "quillo/platform/base64.h"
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

// What Python's email package reads from a mail file.
QJsonObject readAsMailProgram(const fs::path& mailFile)
{
    const fs::path output = mailFile.parent_path() / (mailFile.filename().string() + ".json");
    const int code = quillo::testing::runToExit(
        {"/usr/bin/python3", (quillo::testing::sourceFolder() / "TNWeb/app/tests/fixtures/read_mail.py").string(),
         mailFile.string()},
        output);
    const std::string text = quillo::testing::readFile(output);
    EXPECT_EQ(0, code) << text;
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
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
    PasswordForm form(m.context(), m.mainForm());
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

TEST_F(Login, EveryPasswordWindowTakesThePasswordStoredAtThatMoment)
{
    // Another program (the password reset, a second manager) writes OMP while this manager runs.
    const auto storedElsewhere = [](const char* password) { ASSERT_TRUE(settings::WriteParentPassword(password)); };

    // The login window.
    Manager& m = startManager();
    storedElsewhere("Later3");
    EXPECT_TRUE(m.CheckLogin("later3"));
    manager_.reset();
    settle();
    Manager& stale = startManager();
    storedElsewhere("Later4");
    EXPECT_FALSE(stale.CheckLogin("6179"));
    manager_.reset();
    settle();

    // The password change, and the add-allowed-site window of the same manager.
    Manager& in = loggedIn("Later4");
    storedElsewhere("Fresh1");
    const struct {
        const char* old;
        PasswordChange outcome;
    } changes[] = {
        {"later4", PasswordChange::OldDiffers}, // what the manager read at its login
        {"FRESH1", PasswordChange::Changed},
    };
    for (const auto& c : changes)
        EXPECT_EQ(c.outcome, in.context().ChangePassword(c.old, "Mine5", "Mine5")) << c.old;
    EXPECT_TRUE(settings::CheckPassword("Mine5", settings::PasswordCase::Exact));

    storedElsewhere("Site6");
    settings::SetStringRegKey("PassUrl", "kids.example");
    AddPassUrlForm add(in.context());
    add.Load();
    add.show();
    add.PasswordBox()->setText(QStringLiteral("Mine5"));
    add.AddSite();
    EXPECT_EQ(0, in.context().lists.allowSites.GetFilterSize());
    add.Load();
    add.show();
    add.PasswordBox()->setText(QStringLiteral("Site6"));
    add.AddSite();
    EXPECT_EQ(1, in.context().lists.allowSites.GetFilterSize());

    // The manager's end writes the settings back without putting its earlier password over a newer one.
    storedElsewhere("Last7");
    in.EndManager();
    EXPECT_TRUE(settings::CheckPassword("Last7", settings::PasswordCase::Exact));
}

// A socket listening on a free loopback port (the port is set), or -1.
int listenOnLoopback(int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = ntohs(a.sin_port);
    return listener;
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
    // The mail travels in plain ASCII, with the header lines a mail program needs.
    EXPECT_TRUE(std::all_of(mail->content.begin(), mail->content.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(0u, mail->content.find("FROM: quillo@nerova.co.kr\r\nTo: mom@example.org\r\nSUBJECT: =?UTF-8?B?"));

    // A mail program reads the greeting and the password back.
    const QJsonObject read = readAsMailProgram(root_.path() / "relay" / "mail-1.eml");
    EXPECT_EQ(QString::fromUtf8(kReminderSubject), read["subject"].toString());
    EXPECT_EQ(QStringLiteral("안녕하세요. Quillo 입니다.\r\n귀하의 비밀번호는 우리집7 입니다.\r\n"), read["body"].toString());
    EXPECT_EQ(QStringLiteral("utf-8"), read["charset"].toString());
    EXPECT_EQ(QStringLiteral("1.0"), read["mime_version"].toString());
    EXPECT_FALSE(read["date"].toString().isEmpty());
    EXPECT_TRUE(read["message_id"].toString().endsWith(QStringLiteral("@nerova.co.kr>"))) << read["message_id"].toString().toStdString();
    EXPECT_TRUE(read["defects"].toArray().isEmpty()) << QJsonDocument(read["defects"].toArray()).toJson().toStdString();
}

TEST(ReminderText, SubjectWordsAndDatesAreWhatMailProgramsRead)
{
    // Encoded words stay within 75 characters and never split a character.
    const struct {
        std::string text;
        std::size_t words;
    } subjects[] = {
        {"a", 1},
        {kReminderSubject, 1},
        {std::string(45, 'x'), 1},
        {std::string(46, 'x'), 2},
        {"가나다라마바사아자차카타파하가나다라마바사아자차카타파하", 2}, // 28 characters of 3 bytes
    };
    for (const auto& c : subjects) {
        const std::string words = EncodedWords(c.text);
        std::string decoded;
        std::size_t count = 0;
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t end = words.find(' ', at);
            const std::string word = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? words.size() : end + 1;
            ++count;
            EXPECT_LE(word.size(), 75u) << c.text;
            ASSERT_EQ(0u, word.find("=?UTF-8?B?")) << word;
            ASSERT_EQ(word.size() - 2, word.rfind("?=")) << word;
            const auto bytes = base64::decode(word.substr(10, word.size() - 12));
            ASSERT_TRUE(bytes) << word;
            EXPECT_TRUE(QString::fromUtf8(*bytes).toUtf8().toStdString() == *bytes) << "a word splits a character";
            decoded += *bytes;
        }
        EXPECT_EQ(c.text, decoded);
        EXPECT_EQ(c.words, count) << c.text;
    }

    // The date in local time with its offset; the day and month names never follow the locale.
    const std::string zoneBefore = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool hadZone = std::getenv("TZ") != nullptr;
    const struct {
        const char* zone;
        std::time_t when;
        const char* date;
    } dates[] = {
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"KST-9", 1797158786, "Sun, 13 Dec 2026 19:46:26 +0900"},
        {"NST3:30", 0, "Wed, 31 Dec 1969 20:30:00 -0330"},
    };
    for (const auto& c : dates) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(c.date, MailDate(c.when)) << c.zone;
    }
    if (hadZone)
        ::setenv("TZ", zoneBefore.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    // Two reminders never share a Message-ID.
    const auto first = ComposeReminder("q@nerova.co.kr", "1", 0);
    const auto second = ComposeReminder("q@nerova.co.kr", "1", 0);
    EXPECT_NE(first.body, second.body);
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

TEST_F(Reminder, ClosingTheManagerWaitsNoLongerThanTheSendLimit)
{
    // A relay that greets with a continuation line every 50 ms for as long as the sender listens.
    int port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    std::atomic<int> dribbled{0};
    std::thread relay([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        static constexpr char kLine[] = "220-still there\r\n";
        // Up to 2000 lines (100 s): only the sender's limit ends it sooner.
        while (dribbled < 2000 && ::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) > 0) {
            ++dribbled;
            pollfd p{fd, POLLIN, 0};
            char chunk[64];
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0)
                break;
        }
        ::close(fd);
    });
    pointRelayAt(port);
    settings::SetHiddenStringRegKey("Option_User_Email", "mom@example.org");
    ASSERT_EQ(0, ::setenv("QUILLO_SMTP_SEND_LIMIT_MS", "600", 1));
    Manager& m = startManager();
    click(m.loginForm()->ReminderButton());
    ASSERT_TRUE(quillo::testing::waitFor([&] { return dribbled > 0; }));
    // The parent closes the manager while the relay still talks: the end waits for the send,
    // which its limit ends.
    click(m.loginForm()->CancelButton());
    EXPECT_TRUE(m.hasEnded());
    manager_.reset();
    settle();
    ::unsetenv("QUILLO_SMTP_SEND_LIMIT_MS");
    relay.join();
    ::close(listener);
    // A reply may run to 100 lines; the limit ended this one long before.
    EXPECT_LT(dribbled.load(), 100);
}

TEST_F(Reminder, TheWindowStaysResponsiveWhileTheRelayIsSlow)
{
    // A relay that takes the connection and says nothing for a while, then closes.
    int port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    pointRelayAt(port);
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
