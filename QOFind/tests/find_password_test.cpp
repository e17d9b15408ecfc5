// The password reset window offscreen, end to end against the product server stand-in
// (nerova-server) and, for replies no real server gives, a scripted loopback server: the code
// rules, the message shown, what reaches OMP, and whether the window (and so the program) ends.
#include "FindPassword.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "nerova_process.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "test_support.h"
#include "tiny_http_server.h"
#include "vorlan/BrisaHttpClass.h"

namespace qofind {
namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
using namespace std::chrono_literals;
using quillo::testing::kPatience;
using quillo::platform::MessageKind;
using quillo::platform::MessageRecorder;
using quillo::testing::NerovaProcess;
using quillo::testing::TinyServer;

// These repeat the window's texts, so the tests fail if a message the window shows is changed.
const char* const kChanged = "암호를 변경했습니다.";
const char* const kMismatch = "이전 암호가 일치하지 않습니다.";
const char* const kReplyError = "이전 암호를 불러올때 에러가 발생했습니다.";
const char* const kConfirmDiffers = "새로운 비밀번호를 확인하시고 , 다시 입력해 주세요.";
const char* const kCode = "RS-4821-kq";

std::string raw(const std::string& body)
{
    // A complete response whose Content-Length matches the body. Connection: close lets the client
    // read to the end.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Each test starts from factory settings and a fresh, shown window; a test that needs several
// windows replaces window itself.
class FindPasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quillo::testing::ensureApplication();
        quillo::ui::applyFamilyLook(*qApp);
    }

    void SetUp() override
    {
        ASSERT_TRUE(settings::ApplyFactorySettings());
        window = std::make_unique<FindPassword>();
        window->show();
    }

    // ResetAddress reads this host, so every request goes to the server under test.
    void useServer(const std::string& hostPort) { ASSERT_TRUE(settings::SetStringRegKey(settings::kServerHostName, hostPort)); }

    // Types the three fields and clicks "변경하기".
    void change(const std::string& code, const std::string& password, const std::string& confirm)
    {
        window->OldPasswordBox()->setText(QString::fromStdString(code));
        window->NewPasswordBox()->setText(QString::fromStdString(password));
        window->ConfirmPasswordBox()->setText(QString::fromStdString(confirm));
        // Calls the slot directly, as the button's Click would.
        window->Change();
    }

    // The one message shown, or empty.
    QString shown() const
    {
        const auto records = boxes.records();
        // Gives the single message's text; with zero or several messages it gives "N boxes"
        // instead, so a mismatch shows the count.
        return records.size() == 1 ? records[0].text : QString::number(records.size()) + " boxes";
    }

    // Reads the raw stored value of OMP, sealed or empty, without checking it as a password.
    static std::string storedPassword() { return settings::GetHiddenStringRegKey("OMP"); }

    quillo::testing::TestRoot root;
    MessageRecorder boxes;
    std::unique_ptr<FindPassword> window;
};

TEST_F(FindPasswordTest, TheServersCodeDecidesWhatIsWritten)
{
    NerovaProcess server;
    ASSERT_TRUE(server.started());
    useServer(server.hostPort());
    struct Case {
        const char* name;
        std::string code;
        std::string password;
        const char* message;
        bool written;
    };
    // Only an exact, byte-for-byte match writes. Case and a trailing blank are each enough to
    // refuse.
    const Case cases[] = {
        {"right code", kCode, "새암호2024", kChanged, true},
        {"wrong code", "RS-0000-xx", "새암호2024", kMismatch, false},
        {"other letter case", "rs-4821-KQ", "새암호2024", kMismatch, false},
        {"code with a trailing blank", std::string(kCode) + " ", "새암호2024", kMismatch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied per case, so an empty value afterwards means this case wrote nothing.
        ASSERT_TRUE(settings::SetHiddenStringRegKey("OMP", ""));
        boxes.clear();
        // A fresh window per case, because each finished Change closes its window.
        window = std::make_unique<FindPassword>();
        window->show();
        change(c.code, c.password, c.password);
        EXPECT_EQ(shown(), QString::fromUtf8(c.message));
        EXPECT_EQ(boxes.records().at(0).kind, MessageKind::Information);
        EXPECT_EQ(boxes.records().at(0).title, QStringLiteral("Quillo"));
        EXPECT_FALSE(window->isVisible()) << "the program ends";
        EXPECT_TRUE(window->OldPasswordBox()->text().isEmpty()) << "typed texts are dropped at close";
        if (c.written) {
            // CheckPassword must accept the new password, while the stored text must not contain
            // it in plain form.
            EXPECT_TRUE(settings::CheckPassword(c.password, settings::PasswordCase::Exact));
            EXPECT_TRUE(settings::IsProtectedPassword(storedPassword())) << "stored sealed";
            EXPECT_EQ(storedPassword().find(c.password), std::string::npos);
        } else {
            EXPECT_EQ(storedPassword(), "") << "nothing written";
        }
    }
    // The access word travels in the query, but the typed code never leaves the window.
    EXPECT_EQ(server.log().find(kCode), std::string::npos) << "the request log holds no secret";
}

TEST_F(FindPasswordTest, AnEmptyNewPasswordIsWrittenAndTheDefaultHoldsAgain)
{
    NerovaProcess server;
    ASSERT_TRUE(server.started());
    useServer(server.hostPort());
    ASSERT_TRUE(settings::WriteParentPassword("old-secret"));
    // Both password fields empty pass the confirmation check, so the empty password is written.
    change(kCode, "", "");
    EXPECT_EQ(shown(), QString::fromUtf8(kChanged));
    EXPECT_EQ(storedPassword(), "");
    // With OMP empty, the password in force falls back to the default manager password.
    EXPECT_EQ(settings::PasswordInForce(), std::optional<std::string>(settings::DefaultManagerPassword()));
}

TEST_F(FindPasswordTest, TypingMistakesKeepTheWindowAndAskNothing)
{
    NerovaProcess server;
    ASSERT_TRUE(server.started());
    useServer(server.hostPort());

    // An empty code returns before any message or request.
    change("", "a", "a"); // no code: nothing at all
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(window->isVisible());

    change(kCode, "newpass", "newPass"); // the confirmation differs (exact comparison)
    EXPECT_EQ(shown(), QString::fromUtf8(kConfirmDiffers));
    EXPECT_TRUE(window->isVisible()) << "the program still runs";
    // A differing confirmation stops Change before the request, so the server's log has no
    // Find.jsp line.
    EXPECT_EQ(server.log().find("Find.jsp"), std::string::npos) << "the server was not asked";
    EXPECT_EQ(storedPassword(), "");
}

TEST_F(FindPasswordTest, AnAccessWordWithUnsafeCharactersStaysOneQueryValue)
{
    NerovaProcess::Options options;
    options.accessWord = "Holly&vane 5827#x";
    NerovaProcess server(options);
    ASSERT_TRUE(server.started());
    useServer(server.hostPort());
    ASSERT_TRUE(settings::SetStringRegKey(settings::kResetAccessWordName, options.accessWord));
    // Unencoded, "&" would split the query, the blank would break the request line, and "#" would
    // start a fragment. Encoded as %26, %20 and %23, they stay one value.
    EXPECT_EQ(FindPassword::ResetAddress(), "http://" + server.hostPort() +
                                                "/nerova/nerova20/quillo/Find.jsp?Command=Holly%26vane%205827%23x");
    change(kCode, "abc", "abc");
    EXPECT_EQ(shown(), QString::fromUtf8(kChanged));
}

TEST_F(FindPasswordTest, BadRepliesAndAServerThatIsDownGiveTheReplyError)
{
    // The cases below send "Hollyvane5827", which this server refuses.
    NerovaProcess refusing(NerovaProcess::Options{{}, true, "OtherWord0000"}); // 403 without the mark
    ASSERT_TRUE(refusing.started());
    // Started and stopped at once, it leaves a host and port where nothing listens.
    NerovaProcess down;
    ASSERT_TRUE(down.started());
    const std::string downHost = down.hostPort();
    down.stop();
    TinyServer scripted([](const std::string& head) {
        // Takes the request target after "GET ": "GET /…Command=garbage HTTP/1.1" gives
        // "/…Command=garbage". The access word set per case then picks the reply.
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        if (path.find("garbage") != std::string::npos)
            return raw(std::string("\x00\xFF\x13[NEROVA]\r\n", 13) + kCode + "\r\n");
        if (path.find("markonly") != std::string::npos)
            return raw("[NEROVA]");
        // Starts with a valid reset reply but is far over kMaxReplyBytes, and it must still give
        // the reply error.
        if (path.find("padded") != std::string::npos) // the right code, then a megabyte of padding
            return raw(std::string("[NEROVA]\r\n") + kCode + "\r\n" + std::string(1 << 20, 'p'));
        return raw("<html>busy</html>");
    });
    struct Case {
        const char* name;
        std::string host;
        std::string accessWord;
    };
    // The scripted cases share one server and differ only in their access word.
    const std::string scriptedHost = "127.0.0.1:" + std::to_string(scripted.port());
    const Case cases[] = {
        {"server down", downHost, "Hollyvane5827"},
        {"refused access word", refusing.hostPort(), "Hollyvane5827"},
        {"garbage before the mark", scriptedHost, "garbage"},
        {"only the mark", scriptedHost, "markonly"},
        {"reply far over the size a reset reply has", scriptedHost, "padded"},
        {"an html page", scriptedHost, "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useServer(c.host);
        ASSERT_TRUE(settings::SetStringRegKey(settings::kResetAccessWordName, c.accessWord));
        boxes.clear();
        window = std::make_unique<FindPassword>();
        window->show();
        change(kCode, "abc", "abc");
        // Each bad reply, including no connection at all, must show the reply error box, not close
        // silently.
        EXPECT_EQ(shown(), QString::fromUtf8(kReplyError));
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(storedPassword(), "");
    }
}

TEST_F(FindPasswordTest, AFailedWriteIsReportedAsAnErrorNotAsSuccess)
{
    NerovaProcess server;
    ASSERT_TRUE(server.started());
    useServer(server.hostPort());
    ASSERT_TRUE(settings::WriteParentPassword("old-secret"));
    // The machine hive becomes read-only.
    const std::string hive = quillo::platform::registry::hivePath(quillo::platform::registry::Hive::Machine);
    ::chmod(hive.c_str(), 0444);
    ::chmod(quillo::platform::registryFolder().c_str(), 0555);
    // The change runs while the hive file and its folder cannot be written, so the write fails.
    // Permissions are restored right after, for the later tests.
    change(kCode, "newpass", "newpass");
    ::chmod(quillo::platform::registryFolder().c_str(), 0755);
    ::chmod(hive.c_str(), 0644);

    ASSERT_EQ(boxes.count(), 1u);
    // showError is used, so the box is of the error kind.
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Error);
    EXPECT_NE(boxes.records()[0].text, QString::fromUtf8(kChanged));
    EXPECT_TRUE(settings::CheckPassword("old-secret", settings::PasswordCase::Exact)) << "the old password holds";
}

TEST_F(FindPasswordTest, ClosingTheWindowDuringTheRequestWritesNothing)
{
    // The server takes the request and holds it unanswered.
    TinyServer silent([](const std::string&) { return TinyServer::kHang; });
    useServer("127.0.0.1:" + std::to_string(silent.port()));
    // The parent closes the window while the server holds the request.
    QTimer parent;
    // The timer fires only because events run during the wait. It stops once the server has the
    // request head, so an inactive timer afterwards shows the close came while the request was
    // held.
    QObject::connect(&parent, &QTimer::timeout, [&] {
        if (silent.heads().empty())
            return;
        parent.stop();
        EXPECT_TRUE(window->isAsking());
        // asking_ is true here, so Change returns at once; Cancel then closes the window and
        // terminates the request.
        window->Change(); // a second click while asking does nothing
        window->Cancel();
    });
    parent.start(10);
    const auto start = std::chrono::steady_clock::now();
    change(kCode, "abc", "abc");
    // Returning well before the time limit shows the close ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, vorlan::BrisaHttpClass::TimeLimit) << "ended by the close, not the time limit";
    EXPECT_FALSE(parent.isActive()) << "the server never got the request";
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(storedPassword(), "");
    // One request head in total: the second click sent nothing.
    EXPECT_EQ(silent.heads().size(), 1u) << "the second click asked nothing";
    // The held connection must be dropped by the client after the cancel.
    EXPECT_TRUE(quillo::testing::waitFor([&] { return silent.hungClientsGone() == 1; }, kPatience)) << "the request was cancelled";
}

TEST_F(FindPasswordTest, AServerThatNeverAnswersIsGivenUpAfterTheLimit)
{
    // The request's limit is shortened, so that the test need not wait out fifteen seconds.
    struct ShortLimit {
        // Restored in the destructor, so later tests get the normal limit even when an assertion
        // leaves the test early.
        ShortLimit() { vorlan::BrisaHttpClass::SetWaitLimit(3s); }
        ~ShortLimit() { vorlan::BrisaHttpClass::SetWaitLimit(vorlan::BrisaHttpClass::TimeLimit); }
    } shortLimit;
    TinyServer silent([](const std::string&) { return TinyServer::kHang; });
    useServer("127.0.0.1:" + std::to_string(silent.port()));
    int ticks = 0; // the window's events run during the wait
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Over a wait of at least 3 seconds, a 500 ms timer should fire about six times; at least 2 is
    // required.
    ticker.start(500);
    const auto start = std::chrono::steady_clock::now();
    change(kCode, "abc", "abc");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 3s);
    // Between the shortened 3 s and the normal limit, so the set limit is the one applied.
    EXPECT_LT(waited, vorlan::BrisaHttpClass::TimeLimit) << "the shortened limit, not the factory one";
    EXPECT_GE(ticks, 2);
    // A request that runs out of time is reported like a bad reply, not closed silently.
    EXPECT_EQ(shown(), QString::fromUtf8(kReplyError));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(storedPassword(), "");
}

TEST_F(FindPasswordTest, TheWindowShowsEveryPartInsideItself)
{
    // Texts are typed so the fields are drawn filled in the screenshot.
    window->OldPasswordBox()->setText(QStringLiteral("RS-4821"));
    window->NewPasswordBox()->setText(QStringLiteral("abcd"));
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("비밀번호찾기"));
    // Only direct children are checked, each of whose geometry is in the window's coordinates.
    for (const QWidget* part : window->findChildren<QWidget*>())
        if (part->parentWidget() == window.get()) {
            EXPECT_TRUE(window->rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    EXPECT_FALSE(window->ChangeButton()->geometry().intersects(window->CancelButton()->geometry()));
    for (const QLineEdit* field : {window->OldPasswordBox(), window->NewPasswordBox(), window->ConfirmPasswordBox()}) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->maxLength(), quillo::settings::kParentPasswordLength);
    }
    // The window is also saved as a picture in the test root.
    EXPECT_TRUE(quillo::testing::saveScreenshot(*window, root.path(), "qofind_find_password.png"));
}

} // namespace
} // namespace qofind
