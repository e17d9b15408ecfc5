// The tray agent's view, driven offscreen in this process: its start, its menu and commands behind
// the parent password, the icon's clicks, the pause items, the mail timer, option reloads and the
// end. The site blocker and the manager are message windows of this process; the programs that the
// agent starts are stand-ins that record how they were started.
#include "TNTrayView.h"
#include "tray_test_support.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tntray {
namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
namespace messages = quillo::messages;
using namespace std::chrono_literals;
using quillo::platform::MessageAnswer;
using quillo::platform::MessageRecorder;
using testing::ProgramFolder;
using testing::RecordingIcon;

// The shared patience, in the milliseconds that QTest takes.
constexpr int kPatience = static_cast<int>(quillo::testing::kPatience.count());

enum class Press { Ok, Enter, Cancel };

// Answers the next question of the view's password dialog once it shows: runs `during` while it is
// open, then types `typed` and presses OK, Enter or the cancel button.
void answerNextQuestion(CTNTrayView& view, const QString& typed, Press press, std::function<void()> during = {})
{
    auto* poll = new QTimer(&view);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &view, typed, press, during, deadline] {
        CParentPasswordDlg& dialog = view.PasswordDialog();
        if (!dialog.isVisible()) {
            if (std::chrono::steady_clock::now() > deadline)
                poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (during)
            during();
        if (!dialog.isVisible())
            return;
        testing::typeText(dialog.passwordEdit(), typed);
        switch (press) {
        case Press::Ok: QTest::mouseClick(dialog.okButton(), Qt::LeftButton); break;
        case Press::Enter: QTest::keyClick(dialog.passwordEdit(), Qt::Key_Return); break;
        case Press::Cancel: QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton); break;
        }
    });
    poll->start(5);
}

// Lets the view's events run for a while (messages, posted ends, timers).
void runEvents(std::chrono::milliseconds span) { QTest::qWait(static_cast<int>(span.count())); }

class TrayView : public ::testing::Test {
public:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        settings::SetStringRegKey(settings::kServerHostName, "nerova.test:18080");
    }

    void TearDown() override { view.reset(); }

    // The site blocker and the manager as windows of this process, published as HWND and HWND5
    // (which also makes the user's WConfig key): every message they take, in order.
    void publishPeers()
    {
        blocker = std::make_unique<messages::MessageWindow>();
        blocker->onEveryMessage([this](std::uint32_t m) { received.emplace_back("HWND", m); });
        ASSERT_TRUE(blocker->publish(messages::HWND_SITE_BLOCKER));
        manager = std::make_unique<messages::MessageWindow>();
        manager->onEveryMessage([this](std::uint32_t m) { received.emplace_back("HWND5", m); });
        ASSERT_TRUE(manager->publish(messages::HWND_MANAGER));
    }

    void setOptions(const char* ous, const char* oum, const char* ost)
    {
        settings::SetHiddenStringRegKey("OUS", ous);
        settings::SetHiddenStringRegKey("OUM", oum);
        settings::SetHiddenStringRegKey("OST", ost);
    }

    CTNTrayView& start(TrayTiming timing = {})
    {
        view.reset();
        auto recording = std::make_unique<RecordingIcon>();
        icon = recording.get();
        view = std::make_unique<CTNTrayView>(std::move(recording), timing);
        EXPECT_TRUE(view->OnInitialUpdate());
        return *view;
    }

    // Runs a menu command, answering its password question.
    void command(int id, const QString& typed, Press press = Press::Ok)
    {
        answerNextQuestion(*view, typed, press);
        QAction* item = view->MenuAction(id);
        ASSERT_NE(item, nullptr) << id;
        item->trigger();
    }

    // Whether the view starts no spam checker for a while (it would at every tick of a short timer).
    bool checkerStartsStopped()
    {
        int starts = 0;
        const auto connection = QObject::connect(view.get(), &CTNTrayView::programStarted,
                                                 [&](const QString& program, const QStringList&) {
                                                     starts += program == QStringLiteral("QOSpam") ? 1 : 0;
                                                 });
        runEvents(1200ms);
        QObject::disconnect(connection);
        return starts == 0;
    }

    bool sawMessage(const char* window, std::uint32_t message) const
    {
        return std::find(received.begin(), received.end(), std::make_pair(std::string(window), message)) != received.end();
    }

    quillo::testing::TestRoot root;
    ProgramFolder programs{root.path()};
    MessageRecorder boxes;
    std::vector<std::pair<std::string, std::uint32_t>> received;
    std::unique_ptr<messages::MessageWindow> blocker;
    std::unique_ptr<messages::MessageWindow> manager;
    RecordingIcon* icon = nullptr;
    std::unique_ptr<CTNTrayView> view;
};

TEST_F(TrayView, StartPublishesTheViewReadsTheOptionsAndTellsTheSiteBlocker)
{
    publishPeers();
    setOptions("1", "1", "5");
    CTNTrayView& v = start();
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("HWND3"), std::to_string(v.Handle()));
    EXPECT_TRUE(quillo::platform::isWindowAlive(v.Handle()));
    EXPECT_TRUE(icon->added);
    EXPECT_EQ(icon->tip, QStringLiteral("Quillo"));
    EXPECT_EQ(icon->menu, &v.Menu());
    EXPECT_EQ(icon->picture, TrayPicture::On);
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::uint32_t>>{{"HWND", messages::MSG_SITE_BLOCKING_ON}}));
    EXPECT_EQ(v.MailTimerPeriod(), 5min);
    EXPECT_FALSE(v.PasswordDialog().isVisible());
    EXPECT_TRUE(v.SiteRunning());
    EXPECT_TRUE(v.MailRunning());
}

TEST_F(TrayView, OnAFreshProfileTheAgentMakesTheUserKeyAndPublishesItsWindow)
{
    // No user WConfig key yet: the agent makes it and publishes HWND3; no site blocker is told.
    setOptions("1", "1", "");
    CTNTrayView& v = start();
    EXPECT_TRUE(quillo::platform::registry::keyExists(quillo::platform::registry::Hive::User, settings::kWConfigKey));
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("HWND3"), std::to_string(v.Handle()));
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("HWND"), "");
    EXPECT_EQ(v.MailTimerPeriod(), 20min);
    EXPECT_EQ(icon->picture, TrayPicture::On);
}

TEST_F(TrayView, IconIsOnOnlyWhenBothOptionsReadOne)
{
    struct Case {
        const char* ous;
        const char* oum;
        TrayPicture expected;
    };
    const Case cases[] = {
        {"1", "1", TrayPicture::On}, {"1", "0", TrayPicture::Off}, {"0", "1", TrayPicture::Off},
        {"", "1", TrayPicture::Off}, // missing site option: off for the tray agent
        {"1", "", TrayPicture::Off}, {"1", "11", TrayPicture::Off},
    };
    for (const Case& c : cases) {
        setOptions(c.ous, c.oum, "5");
        start();
        EXPECT_EQ(icon->picture, c.expected) << "OUS '" << c.ous << "' OUM '" << c.oum << "'";
    }
}

TEST_F(TrayView, MenuHoldsItsItemsInOrder)
{
    CTNTrayView& v = start();
    struct Item {
        int id; // 0: a separator
        const char* text;
    };
    const Item expected[] = {
        {ID_SETTINGS, "Quillo 설정하기"}, {0, ""}, {ID_CHECK_NOW, "한메일 검사하기"},
        {ID_SITE_PAUSE, "사이트 차단일시중지"}, {ID_MAIL_PAUSE, "한메일 검사일시중지"}, {0, ""},
        {ID_REPORT, "성인사이트 신고하기"}, {0, ""}, {ID_QUIT, "Quillo 종료하기"},
    };
    const QList<QAction*> actions = v.Menu().actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        QAction* action = actions[static_cast<qsizetype>(i)];
        if (expected[i].id == 0) {
            EXPECT_TRUE(action->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(action->data().toInt(), expected[i].id) << i;
        EXPECT_EQ(action->text(), QString::fromUtf8(expected[i].text)) << i;
        EXPECT_TRUE(action->isEnabled()) << i;
    }
    v.Menu().ensurePolished();
    v.Menu().resize(v.Menu().sizeHint());
    EXPECT_TRUE(quillo::testing::saveScreenshot(v.Menu(), root.path(), "tray_menu.png"));
}

TEST_F(TrayView, EveryCommandButSettingsRunsOnlyAfterTheRightPassword)
{
    struct Case {
        int id;
        std::function<bool(TrayView&)> done; // whether the command's effect shows
    };
    const Case cases[] = {
        {ID_CHECK_NOW, [](TrayView& t) { return t.programs.starts("QOSpam") == std::vector<std::vector<std::string>>{{"/start"}}; }},
        {ID_REPORT, [](TrayView& t) {
             return t.programs.starts("opener") ==
                    std::vector<std::vector<std::string>>{{"http://nerova.test:18080/nerova/html/help/singo.jsp"}};
         }},
        {ID_SITE_PAUSE, [](TrayView& t) { return !t.view->SiteRunning() && t.sawMessage("HWND", messages::MSG_SITE_BLOCKING_OFF); }},
        {ID_MAIL_PAUSE, [](TrayView& t) { return !t.view->MailRunning(); }},
        {ID_QUIT, [](TrayView& t) { return t.view->Ended() && t.sawMessage("HWND", messages::MSG_QUIT); }},
    };
    publishPeers();
    setOptions("1", "1", "30");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        start();
        received.clear();
        boxes.clear();

        // Cancelled: nothing, and no message box.
        command(c.id, QStringLiteral("6179"), Press::Cancel);
        // Wrong (by Enter): the box, then nothing.
        command(c.id, QStringLiteral("6178"), Press::Enter);
        runEvents(400ms);
        EXPECT_FALSE(c.done(*this));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.records()[0].title, QStringLiteral("Quillo"));
        EXPECT_EQ(boxes.records()[0].text, QStringLiteral("부모 비밀번호가 일치하지 않습니다."));
        EXPECT_TRUE(received.empty());

        // Right (by the OK button).
        command(c.id, QStringLiteral("6179"), Press::Ok);
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.done(*this); }, kPatience));
        EXPECT_EQ(boxes.count(), 1u);
    }
}

TEST_F(TrayView, PasswordInForceIsTheStoredOneElseTheDefault)
{
    struct Case {
        const char* stored; // written as the parent password; nullptr: left empty
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {
        {nullptr, "6179", true},
        {"Abc12", "Abc12", true},
        {"Abc12", "abc12", false}, // letter case counts
        {"Abc12", "6179", false},  // the default holds only while none is stored
        {"가나다", "가나다", true},
        {"가나다", "가나", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(empty)") + " / " + c.typed);
        ASSERT_TRUE(settings::WriteParentPassword(c.stored ? c.stored : ""));
        start();
        command(ID_MAIL_PAUSE, QString::fromUtf8(c.typed));
        EXPECT_EQ(!view->MailRunning(), c.accepted);
    }
}

TEST_F(TrayView, APasswordThatDoesNotOpenLetsNoPasswordInAndSaysWhatIsDamaged)
{
    ASSERT_TRUE(settings::WriteParentPassword("secret1"));
    fs::remove_all(quillo::platform::keysFolder()); // the installation's key is gone
    start();
    for (const char* typed : {"secret1", "6179", ""}) {
        boxes.clear();
        command(ID_MAIL_PAUSE, QString::fromUtf8(typed));
        EXPECT_TRUE(view->MailRunning()) << typed;
        // Not "wrong password": what is damaged and how to repair it.
        ASSERT_EQ(boxes.count(), 1u) << typed;
        EXPECT_EQ(boxes.records()[0].kind, quillo::platform::MessageKind::Error);
        EXPECT_EQ(boxes.records()[0].text.toStdString(),
                  settings::CheckStore(settings::Reader::TrayAgent).messageText());
        EXPECT_TRUE(boxes.records()[0].text.contains(QStringLiteral("QuilloSetup --repair"))) << typed;
    }
}

TEST_F(TrayView, PauseItemsSwitchTheirTextTheIconAndTheSiteBlocker)
{
    publishPeers();
    setOptions("1", "1", "30");
    CTNTrayView& v = start();
    received.clear();

    command(ID_SITE_PAUSE, QStringLiteral("6179"));
    EXPECT_EQ(v.MenuAction(ID_SITE_PAUSE)->text(), QStringLiteral("사이트 차단실행하기"));
    EXPECT_EQ(icon->picture, TrayPicture::Off);
    command(ID_SITE_PAUSE, QStringLiteral("6179"));
    EXPECT_EQ(v.MenuAction(ID_SITE_PAUSE)->text(), QStringLiteral("사이트 차단일시중지"));
    EXPECT_EQ(icon->picture, TrayPicture::On);
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::uint32_t>>{
                            {"HWND", messages::MSG_SITE_BLOCKING_OFF}, {"HWND", messages::MSG_SITE_BLOCKING_ON}}));

    // The mail pause tells nobody; twice brings the item back, and it still pauses.
    received.clear();
    for (const char* text : {"한메일 검사실행하기", "한메일 검사일시중지", "한메일 검사실행하기"}) {
        command(ID_MAIL_PAUSE, QStringLiteral("6179"));
        QAction* item = v.MenuAction(ID_MAIL_PAUSE);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), QString::fromUtf8(text));
        EXPECT_EQ(icon->picture, v.MailRunning() ? TrayPicture::On : TrayPicture::Off);
    }
    EXPECT_FALSE(v.MailRunning());
    EXPECT_TRUE(received.empty());

    // Both paused, then the site resumed: still off until the mail check runs too.
    command(ID_SITE_PAUSE, QStringLiteral("6179"));
    command(ID_SITE_PAUSE, QStringLiteral("6179"));
    EXPECT_EQ(icon->picture, TrayPicture::Off);
    command(ID_MAIL_PAUSE, QStringLiteral("6179"));
    EXPECT_EQ(icon->picture, TrayPicture::On);
}

TEST_F(TrayView, MailTimerStartsTheCheckerAtItsIntervalWhileTheCheckIsOnAndRunning)
{
    setOptions("1", "1", "2");
    // One minute of the mail timer lasts 100 ms here: a start every 200 ms.
    CTNTrayView& v = start(TrayTiming{100ms, 1000ms});
    EXPECT_EQ(v.MailTimerPeriod(), 200ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return programs.starts("QOSpam").size() >= 3; }, kPatience));
    for (const auto& args : programs.starts("QOSpam"))
        EXPECT_EQ(args, std::vector<std::string>{"/auto"});

    // While a password question is open, the timer goes on.
    bool startedWhileAsking = false;
    answerNextQuestion(v, QString(), Press::Cancel, [&] {
        int starts = 0;
        const auto counting = QObject::connect(&v, &CTNTrayView::programStarted, [&] { ++starts; });
        startedWhileAsking = QTest::qWaitFor([&] { return starts >= 1; }, kPatience);
        QObject::disconnect(counting);
    });
    v.MenuAction(ID_CHECK_NOW)->trigger();
    EXPECT_TRUE(startedWhileAsking);

    // Paused: the timer's starts stop.
    command(ID_MAIL_PAUSE, QStringLiteral("6179"));
    EXPECT_TRUE(checkerStartsStopped());

    // Running again: starts again.
    int resumed = 0;
    QObject::connect(&v, &CTNTrayView::programStarted, [&](const QString& program, const QStringList& args) {
        resumed += program == QStringLiteral("QOSpam") && args == QStringList{QStringLiteral("/auto")} ? 1 : 0;
    });
    command(ID_MAIL_PAUSE, QStringLiteral("6179"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return resumed >= 2; }, kPatience));

    // The periodic check switched off (and the manager's reload): no more starts.
    settings::SetHiddenStringRegKey("OUM", "0");
    v.OnReloadOptions();
    EXPECT_EQ(icon->picture, TrayPicture::Off);
    EXPECT_TRUE(checkerStartsStopped());
}

TEST_F(TrayView, ReloadTakesTheNewIntervalWithUnusableIntervalsMended)
{
    publishPeers();
    setOptions("1", "1", "30");
    CTNTrayView& v = start();
    struct Case {
        const char* ost;
        std::chrono::minutes period;
    };
    const Case cases[] = {
        {"5", 5min},
        {"", 20min},               // empty: the tray agent's 20 minutes
        {"0", 20min},              // a timer of 0 ms would start checks without pause
        {"-5", 20min},
        {"abc", 20min},            // no leading digits
        {"7분", 7min},             // the leading digits
        {"35791", 35791min},       // the longest that fits a timer
        {"35792", 24h},            // longer: one day
        {"99999999999", 24h},
    };
    for (const Case& c : cases) {
        settings::SetHiddenStringRegKey("OST", c.ost);
        // The manager's reload message, through the published handle.
        ASSERT_EQ(messages::SendReloadOptions(), messages::SendResult::Delivered);
        EXPECT_EQ(v.MailTimerPeriod(), c.period) << "OST '" << c.ost << "'";
    }
}

TEST_F(TrayView, LeftClickStartsTheManagerRightClickOpensTheMenuNeitherWhileAsking)
{
    CTNTrayView& v = start();
    icon->press(kLeftButtonDown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return programs.starts("TNWeb").size() == 1; }, kPatience));
    EXPECT_EQ(programs.starts("TNWeb")[0], std::vector<std::string>{"/manager"});
    icon->press(kRightButtonDown);
    EXPECT_EQ(icon->menuOpened, 1);
    icon->press(512); // a mouse move: nothing
    EXPECT_EQ(icon->menuOpened, 1);

    // While a question is open: clicks are ignored and the menu's items are disabled.
    bool itemsDisabled = false;
    answerNextQuestion(v, QStringLiteral("6179"), Press::Cancel, [&] {
        icon->press(kLeftButtonDown);
        icon->press(kRightButtonDown);
        itemsDisabled = true;
        for (QAction* action : v.Menu().actions())
            itemsDisabled = itemsDisabled && !action->isEnabled();
    });
    v.MenuAction(ID_CHECK_NOW)->trigger();
    EXPECT_TRUE(itemsDisabled);
    EXPECT_TRUE(v.MenuAction(ID_CHECK_NOW)->isEnabled());
    runEvents(400ms);
    EXPECT_EQ(programs.starts("TNWeb").size(), 1u);
    EXPECT_EQ(icon->menuOpened, 1);
    EXPECT_TRUE(programs.starts("QOSpam").empty());

    // The settings item asks no password.
    v.MenuAction(ID_SETTINGS)->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return programs.starts("TNWeb").size() == 2; }, kPatience));
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(TrayView, QuitMessageEndsTheSiteBlockerAndTheManagerWithoutAPassword)
{
    publishPeers();
    setOptions("1", "1", "1");
    CTNTrayView& v = start(TrayTiming{50ms, 1000ms});
    received.clear();
    settings::SetUserHiddenStringRegKey("PGV", "0");

    // The updater's message, through the published handle: the end is posted, not run inside it.
    ASSERT_EQ(messages::SendQuit(messages::HWND_TRAY_AGENT), messages::SendResult::Delivered);
    EXPECT_FALSE(v.Ended());
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.Ended(); }, kPatience));
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::uint32_t>>{
                            {"HWND", messages::MSG_QUIT}, {"HWND5", messages::MSG_QUIT}}));
    EXPECT_EQ(settings::GetUserHiddenStringRegKey("PGV"), "1");
    EXPECT_TRUE(icon->removed);
    EXPECT_FALSE(quillo::platform::isWindowAlive(v.Handle()));
    EXPECT_EQ(boxes.count(), 0u);

    // Its timers stopped with it.
    EXPECT_TRUE(checkerStartsStopped());
}

TEST_F(TrayView, QuitMessageDuringAQuestionEndsItAndTheCommandDoesNothing)
{
    publishPeers();
    CTNTrayView& v = start();
    bool ended = false;
    QObject::connect(&v, &CTNTrayView::ended, [&] { ended = true; });
    answerNextQuestion(v, QStringLiteral("6179"), Press::Ok, [&] {
        messages::SendQuit(messages::HWND_TRAY_AGENT);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kPatience));
    });
    v.MenuAction(ID_CHECK_NOW)->trigger();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(v.PasswordDialog().isVisible());
    EXPECT_TRUE(sawMessage("HWND", messages::MSG_QUIT));
    runEvents(400ms);
    EXPECT_TRUE(programs.starts("QOSpam").empty());
    // After the end, neither clicks nor commands do anything.
    icon->press(kLeftButtonDown);
    v.MenuAction(ID_SETTINGS)->trigger();
    runEvents(300ms);
    EXPECT_TRUE(programs.starts("TNWeb").empty());
}

} // namespace
} // namespace tntray
