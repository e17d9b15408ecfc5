// The whole checker in process against the webmail stand-in and the real library: a run over
// several accounts with its rows, the display modes and the close step, the cancel and its parent
// password, and the account list that keeps a parent's edits made during the run.
#include "ProcessForm.h"
#include "SpamChecker.h"
#include "SpamLoginForm.h"
#include "StartFilteringForm.h"
#include "spam_test_support.h"

#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace qospam;
using qospam::testing::mailId;
using webmail::testing::textMail;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kInbox = "받은편지보관함";

// One history row as plain text: the step's message from column 0 and its result from column 1,
// which is empty for steps that report none.
struct ShownRow {
    std::string text;
    std::string result;
};

// Copies the top-level items of the history tree in display order, so back() is the last step the
// run logged.
std::vector<ShownRow> shownRows(ProcessForm& form)
{
    std::vector<ShownRow> rows;
    QTreeWidget* list = form.HistoryList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back({list->topLevelItem(i)->text(0).toStdString(), list->topLevelItem(i)->text(1).toStdString()});
    return rows;
}

// Both columns must match exactly, so an empty result only matches a row whose result column is
// empty.
bool hasRow(ProcessForm& form, const std::string& text, const std::string& result)
{
    for (const ShownRow& r : shownRows(form))
        if (r.text == text && r.result == result)
            return true;
    return false;
}

class SpamCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        // This address sends kid's first mail, so the tests expect that mail to stay in the inbox
        // while the shop advertisement is treated as spam.
        root.emails({"mom.kim@hanmail.net"});
        box.account("kid", "kid-pw");
        box.mail("kid", kInbox, "1", textMail("엄마", "mom.kim@hanmail.net", "저녁", "김치찌개"));
        box.mail("kid", kInbox, "2", textMail("광고", "ad@shop.example.com", "특가", "지금"));
        box.account("mom", "mom-pw", "mail2");
        box.mail("mom", kInbox, "1", textMail("보험", "event@insure.example.com", "(광고) 상담", "x"));
        box.mail("mom", kInbox, "2", textMail("도서관", "news@library.example.kr", "소식", "x"));
        restartServer();
    }

    // A fresh stand-in over the mailbox (every mail back where it was).
    void restartServer()
    {
        // The environment is restored before the old server goes away, so the variable never names
        // a server that is being replaced.
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(box.folder());
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
    }

    // Runs the checker as the program does until it ends or `limit` passes; whether it ended.
    bool runUntilFinished(SpamChecker& checker, std::chrono::milliseconds limit = 20s)
    {
        // Stays false when the run ends with the window in close mode, because finished only comes
        // once the checker is closed. Tests expect false in that case and use a short limit.
        bool finished = false;
        QObject::connect(&checker, &SpamChecker::finished, [&] { finished = true; });
        // Connected before Start, so a finished signal emitted during Start is still caught.
        checker.Start();
        const auto until = Clock::now() + limit;
        while (!finished && Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return finished;
    }

    qospam::testing::SpamRoot root;
    webmail::testing::Mailbox box;
    std::unique_ptr<webmail::testing::StandIn> server;
    std::unique_ptr<quillo::testing::ScopedEnv> route;
};

TEST_F(SpamCheckerTest, AnAutomaticRunChecksEveryAccountShowsEachStepAndStoresTheNewIds)
{
    root.account("엄마", "mom", "mom-pw", kParentGrade);
    root.account("하늘", "kid", "kid-pw", kChildGrade);
    // Same mailbox as the second row, but with a wrong password and a stored last id of 1: its
    // login fails and that id must not move.
    root.account("틀림", "kid", "wrong-pw", kChildGrade, mailId(1));
    SpamChecker checker(SpamChecker::StartMode::Automatic);
    // The progress window is set to stay open: the run ends with its button in close mode.
    EXPECT_FALSE(runUntilFinished(checker, 500ms));
    ProcessForm& form = *checker.processForm();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.buttonMode(), ProcessForm::ButtonMode::Close);
    EXPECT_EQ(form.CancelButton()->Caption(), QStringLiteral("닫기"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("한메일 계정 검사"));

    EXPECT_TRUE(hasRow(form, "mom 계정에 로그인 합니다.", ""));
    // Both accounts hold two new mails, and each grade finds one spam, which matches the trash and
    // filed checks below.
    EXPECT_TRUE(hasRow(form, "검사할 메일 목록을 구성하고 있습니다.", "새메일:2"));
    EXPECT_TRUE(hasRow(form, "<부모등급>으로 메일을 검사합니다.", "스팸:1"));
    EXPECT_TRUE(hasRow(form, "<자녀등급>으로 메일을 검사합니다.", "스팸:1"));
    EXPECT_TRUE(hasRow(form, "휴지통을 삭제하고 있는 중입니다.", ""));
    EXPECT_TRUE(hasRow(form, "kid 계정검사를 마쳤습니다.", ""));
    // The third account's password is wrong: its login row failed, and the run went on to the end.
    EXPECT_TRUE(hasRow(form, "로그인 하는데 실패했습니다.", "실패"));
    EXPECT_EQ(shownRows(form).back().text, "로그인 하는데 실패했습니다.");

    const auto ids = root.lastIds();
    // mom's stored id advances to the newest mail checked.
    EXPECT_EQ(ids.at("mom"), mailId(2));
    EXPECT_EQ(root.filed("kid").size(), 1u);
    // kid's spam was filed and its trash emptied, leaving only the known sender's mail, while
    // mom's spam stays in mom's trash.
    EXPECT_EQ(server->idsIn("kid", kInbox), std::vector<std::string>{mailId(1)});
    EXPECT_TRUE(server->idsIn("kid", "휴지통").empty());
    EXPECT_EQ(server->idsIn("mom", "휴지통"), std::vector<std::string>{mailId(1)});

    // Its button now closes the checker about a second later.
    const auto start = Clock::now();
    bool finished = false;
    QObject::connect(&checker, &SpamChecker::finished, [&] { finished = true; });
    qospam::testing::click(*form.CancelButton());
    EXPECT_TRUE(quillo::testing::waitFor([&] {
        QCoreApplication::processEvents();
        return finished;
    }));
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(SpamCheckerTest, TheWrongPasswordsRowKeepsItsIdWhileTheSameAccountsGoodRowAdvances)
{
    const std::int32_t good = root.account("하늘", "kid", "kid-pw", kChildGrade);
    // Both rows name the kid mailbox, so their ids are read back by Filter_Index, because a lookup
    // by account name could not tell the two rows apart.
    const std::int32_t bad = root.account("틀림", "kid", "wrong-pw", kChildGrade, mailId(1));
    // In this mode the checker ends by itself, so the run is expected to finish.
    quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden);
    SpamChecker checker(SpamChecker::StartMode::Automatic);
    ASSERT_TRUE(runUntilFinished(checker));
    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData((root.data() / "account.dat").string());
    accounts.LoadDataFile();
    std::map<std::int32_t, std::string> byIndex;
    accounts.MoveFirst();
    while (accounts.GetNextData())
        byIndex[accounts.Filter_Index] = accounts.Filter_MailID;
    EXPECT_EQ(byIndex.at(good), mailId(2));
    EXPECT_EQ(byIndex.at(bad), mailId(1));
}

TEST_F(SpamCheckerTest, AnAccountWhosePasswordCannotBeReadIsNotLoggedInAndKeepsItsId)
{
    root.account("하늘", "kid", "kid-pw", kChildGrade);
    {
        // The parent's row is protected under another installation's key: this one cannot read it.
        quillo::testing::TestRoot other;
        // mom is given stored id 1, which must survive because mom is never logged in.
        root.account("엄마", "mom", "mom-pw", kParentGrade, mailId(1));
    }
    SpamChecker checker(SpamChecker::StartMode::Automatic);
    // The short run is not expected to finish; close mode then marks the end of the run while the
    // window stays open.
    EXPECT_FALSE(runUntilFinished(checker, 500ms));
    ASSERT_TRUE(quillo::testing::waitFor([&] {
        QCoreApplication::processEvents();
        return checker.processForm()->buttonMode() == ProcessForm::ButtonMode::Close;
    }));
    ProcessForm& form = *checker.processForm();
    EXPECT_TRUE(hasRow(form, "kid 계정검사를 마쳤습니다.", ""));
    EXPECT_TRUE(hasRow(form, "저장된 비밀번호를 읽을 수 없습니다.", "실패"));
    EXPECT_EQ(shownRows(form).back().text, "저장된 비밀번호를 읽을 수 없습니다.");
    EXPECT_EQ(server->requestCount("id=mom"), 0) << "no login with an empty password";
    // kid is logged in exactly once, so the unreadable row did not stop the other account.
    EXPECT_EQ(server->requestCount("id=kid"), 1);
    checker.CloseForm();

    const auto ids = root.lastIds();
    EXPECT_EQ(ids.at("mom"), mailId(1));
    EXPECT_EQ(ids.at("kid"), mailId(2));
    EXPECT_EQ(server->idsIn("mom", kInbox).size(), 2u) << "nothing of the parent's mail was touched";
}

TEST_F(SpamCheckerTest, TheDisplayModeDecidesWhetherTheWindowShowsAndTheCheckerCloses)
{
    root.account("하늘", "kid", "kid-pw", kChildGrade);
    struct Case {
        int stored;          // Option_Process_Form before the run
        bool shown;          // the window showed during the run
        bool closes;         // the checker ends by itself
        std::int16_t saved;  // Option_Process_Form after the close step
    };
    // Modes 1 and 0 keep the window open, so the checker never ends alone. Mode 0 is also saved
    // back as 1 at the close step.
    const Case cases[] = {
        {1, true, false, 1},
        {2, true, true, 2},
        {3, false, true, 3},
        {0, true, false, 1},
        {5, false, true, 1}, // an unknown mode shows nothing, and is saved back as 1
    };
    for (const Case& c : cases) {
        quillo::settings::SetIntRegKey("Option_Process_Form", static_cast<std::int16_t>(c.stored));
        SpamChecker checker(SpamChecker::StartMode::Automatic);
        bool shown = false;
        QTimer watch;
        // Polled every 5 ms, because a window that shows and then hides during the run would be
        // missed by a single check at the end.
        QObject::connect(&watch, &QTimer::timeout, [&] { shown |= checker.processForm()->isVisible(); });
        watch.start(5);
        // The cases that never close get only 1.5 s, since they are expected to time out.
        const bool closed = runUntilFinished(checker, c.closes ? 20s : 1500ms);
        EXPECT_EQ(closed, c.closes) << c.stored;
        EXPECT_EQ(shown || checker.processForm()->isVisible(), c.shown) << c.stored;
        // Those cases need an explicit close, which is the step whose saved value is checked next.
        if (!closed)
            checker.CloseForm();
        std::int16_t saved = -1;
        quillo::settings::GetIntRegKey("Option_Process_Form", saved);
        EXPECT_EQ(saved, c.saved) << c.stored;
        // The server is not restarted between cases, so its count keeps growing: index 0 gives 1,
        // and the fifth case expects 5.
        EXPECT_EQ(server->requestCount("login.cgi"), (&c - cases) + 1) << "every run checks the account";
    }
}

TEST_F(SpamCheckerTest, WithoutAccountsAnAutomaticStartClosesWithoutARun)
{
    // With no accounts the checker sends no request and never shows its window, yet it still waits
    // about a second before finishing.
    SpamChecker checker(SpamChecker::StartMode::Automatic);
    const auto start = Clock::now();
    ASSERT_TRUE(runUntilFinished(checker));
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_FALSE(checker.processForm()->isVisible());
    EXPECT_EQ(server->requestCount("GET"), 0);
}

TEST_F(SpamCheckerTest, TheCancelStopsTheRunAndTheRightPasswordAlsoBreaksOffTheTransfer)
{
    struct Case {
        const char* stored;  // OMP ("" means the default password holds)
        const char* typed;   // nullptr: the window is closed without a password
        bool breaksOff;      // the current account's transfer is cancelled
    };
    const Case cases[] = {
        {"", "6179", true},
        {"", "6178", false},
        {"Garden7", "garden7", false}, // letter case counts
        {"Garden7", "Garden7", true},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.stored) + " " + (c.typed ? c.typed : "(closed)");
        // A fresh server and an empty account file keep each case's request counts and rows
        // separate. kid is added first so it is the account being checked when the cancel comes.
        restartServer();
        std::filesystem::remove(root.data() / "account.dat");
        root.account("하늘", "kid", "kid-pw", kChildGrade);
        root.account("엄마", "mom", "mom-pw", kParentGrade);
        // An empty value here leaves the default password in force.
        ASSERT_TRUE(quillo::settings::WriteParentPassword(c.stored));
        // The first account's folder page is slow: long enough for the cancel to come while it is
        // awaited (it comes as soon as its row shows), short enough for the cases it does not cancel.
        server->setFaults("/Mail-bin/folder delay 800 times=1\n");
        // Manual mode needs Start and then a click on the start window's button before the run
        // begins.
        SpamChecker checker(SpamChecker::StartMode::Manual);
        // Deferred to the event loop so the start happens inside waitFor's event processing, where
        // the watch timer can also fire.
        QTimer::singleShot(0, [&] {
            checker.Start();
            quillo::ui::TNWButton* start = checker.startForm()->StartButton();
            qospam::testing::click(*start);
        });
        bool stopSetAtOnce = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const auto rows = shownRows(*checker.processForm());
            // Acts only once the folder-list row is last, which is while the delayed folder
            // request is still pending.
            if (rows.empty() || rows.back().text != "편지함 목록을 가져옵니다")
                return;
            watch.stop();
            qospam::testing::click(*checker.processForm()->CancelButton());
            // Read before the password window is answered, so it shows what the click alone set.
            stopSetAtOnce = checker.RunStop;
            SpamLoginForm* login = checker.loginForm();
            ASSERT_NE(login, nullptr);
            EXPECT_TRUE(login->isVisible());
            // A matching password also cancels the pending transfer, which gives the failed
            // folder-list row instead of kid's finished row. A wrong password, or closing the
            // window, lets kid finish, but mom is never checked.
            if (c.typed) {
                login->PasswordBox()->setText(QString::fromUtf8(c.typed));
                qospam::testing::click(*login->OKButton());
            } else {
                login->close();
            }
        });
        watch.start(5);
        ASSERT_TRUE(quillo::testing::waitFor(
            [&] {
                QCoreApplication::processEvents();
                return checker.processForm()->buttonMode() == ProcessForm::ButtonMode::Close;
            },
            20s))
            << name;
        ProcessForm& form = *checker.processForm();
        EXPECT_TRUE(stopSetAtOnce) << name << ": the stop needs no password";
        EXPECT_TRUE(!checker.loginForm() || !checker.loginForm()->isVisible()) << name << ": the password window closed";
        EXPECT_EQ(hasRow(form, "편지함 목록을 가져오는데 실패했습니다.", "실패"), c.breaksOff) << name;
        EXPECT_EQ(hasRow(form, "kid 계정검사를 마쳤습니다.", ""), !c.breaksOff) << name;
        EXPECT_EQ(server->requestCount("id=mom"), 0) << name << ": the run stopped after the first account";
        checker.CloseForm();
        // Lets the closed checker's pending events run before the next case reuses the settings
        // and the account file.
        QCoreApplication::processEvents();
    }
}

TEST_F(SpamCheckerTest, TheAccountListKeepsWhatTheParentChangedDuringTheRun)
{
    const std::int32_t kid = root.account("하늘", "kid", "kid-pw", kChildGrade);
    const std::int32_t mom = root.account("엄마", "mom", "mom-pw", kParentGrade);
    quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden);
    // While the first account is checked, the parent renames it, gives it a new password, removes
    // the second account and adds a third.
    server->setFaults("/Mail-bin/folder delay 1500 times=1\n");
    // Saved at 500 ms, inside the 1.5 s delay on kid's folder request, so the parent's save lands
    // while the run is still going.
    QTimer::singleShot(500, [&] {
        vorlan::BrisaAccount accounts;
        accounts.InitNerovaData((root.data() / "account.dat").string());
        accounts.LoadDataFile();
        accounts.MoveFirst();
        while (accounts.GetNextData()) {
            if (accounts.Filter_Index == kid)
                accounts.EditAccountByNumber(accounts.Filter_Number, "우리 하늘", "kid", accounts.Filter_MailID, "new-pw",
                                             "", kChildGrade);
            if (accounts.Filter_Index == mom)
                accounts.DelAccountByIndex(mom);
        }
        // dad's stored id is expected to remain empty after the run.
        accounts.AddAccountData("아빠", "dad", "", "dad-pw", "", kParentGrade);
        ASSERT_TRUE(accounts.SaveDataFile());
    });
    SpamChecker checker(SpamChecker::StartMode::Automatic);
    ASSERT_TRUE(runUntilFinished(checker));

    vorlan::BrisaAccount after;
    after.InitNerovaData((root.data() / "account.dat").string());
    after.LoadDataFile();
    // Keyed by account name, which is unique after the edit. kid keeps the parent's new name and
    // password, yet gets the id the run advanced to.
    std::map<std::string, std::tuple<std::string, std::string, std::string>> rows;
    after.MoveFirst();
    while (after.GetNextData())
        rows[after.Filter_Account] = {after.Filter_Display, after.Filter_Pwd, after.Filter_MailID};
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at("kid"), std::make_tuple(std::string("우리 하늘"), std::string("new-pw"), mailId(2)));
    EXPECT_EQ(rows.at("dad"), std::make_tuple(std::string("아빠"), std::string("dad-pw"), std::string()));
    EXPECT_EQ(rows.count("mom"), 0u) << "a removed account does not come back";
}

TEST(SpamCheckerStart, OnlyTheTwoExactArgumentsStartARun)
{
    EXPECT_EQ(SpamChecker::ModeOfArgument("/auto"), SpamChecker::StartMode::Automatic);
    EXPECT_EQ(SpamChecker::ModeOfArgument("/start"), SpamChecker::StartMode::Manual);
    // Matching is exact: letter case, a trailing space, a missing slash and an empty argument all
    // give nullopt.
    for (const char* other : {"/AUTO", "/Start", "", "auto", "/auto ", "/manager"})
        EXPECT_EQ(SpamChecker::ModeOfArgument(other), std::nullopt) << other;
}

} // namespace
