// The viewer's window offscreen over a set-aside store that the mail library filled (each mail
// judged spam by the classifier, then filed): the account tree and the rows with Korean names and
// subjects, opening a mail through a recording opener, emptying an account, adding a friend through
// a stand-in manager window and the real manager, each in its own process (real window messages),
// and without one, the copies
// removed at close, the single instance of the program, and the window's look.
#include "EmailListForm.h"
#include "SpamFolders.h"

#include <QApplication>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/api_mail.h"
#include "vnlibrary/loader.h"
#include "vorlan/TNWEmail.h"

namespace junklens {
namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
namespace messages = quillo::messages;
using namespace std::chrono_literals;
using quillo::testing::kPatience;
using quillo::platform::MessageAnswer;
using quillo::platform::MessageKind;
using quillo::platform::MessageRecorder;
using quillo::testing::readFile;
using quillo::testing::waitFor;

// Turns test texts into CP949 bytes, the form the test mails carry in raw headers.
std::string cp949(const char* utf8) { return quillo::platform::utf8ToCp949(utf8); }
// Builds a MIME encoded-word with base64 ("B") encoding: word("UTF-8", text) gives "=?UTF-8?B?" +
// base64 of text + "?=".
std::string word(const char* charset, const std::string& bytes)
{
    return std::string("=?") + charset + "?B?" + quillo::base64::encode(bytes) + "?=";
}

struct Mail {
    const char* account;
    std::string from;    // the whole From value
    // Each address is added as a filter before its mail is checked, so the classifier files that
    // mail as spam.
    std::string address; // the sender's address (blocked, so the classifier judges the mail spam)
    std::string subject; // the whole Subject value
    const char* date;
};

// A row as the list shows it.
struct Row {
    std::string name, email, subject, date;
    // Defaulted equality lets whole row lists be compared in one EXPECT_EQ.
    bool operator==(const Row&) const = default;
};
// Prints a row as {name|email|subject|date} so gtest shows readable failures.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.name << "|" << r.email << "|" << r.subject << "|" << r.date << "}";
}

class EmailListFormTest : public ::testing::Test {
protected:
    // The application and family look are made once per suite; every test shares them.
    static void SetUpTestSuite()
    {
        quillo::testing::ensureApplication();
        quillo::ui::applyFamilyLook(*qApp);
    }

    void SetUp() override
    {
        data = quillo::platform::dataFolder();
        fs::create_directories(data);
        // Without the library nothing can be filed, and InitVorlan must return 1 for the data
        // folder before any call below.
        ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
        ASSERT_EQ(vnlib::loader::InitVorlan(data.c_str()), 1);
        // Kidsong gets four listed mails covering an EUC-KR encoded-word, raw CP949, a UTF-8
        // encoded-word and an empty subject, plus one whose 50-byte name overflows the 50-byte
        // buffer, since the closing NUL needs a byte too; minji99 gets one mail.
        const Mail mails[] = {
            {"kidsong", word("euc-kr", cp949("광고팀")) + " <promo@spam.example>", "promo@spam.example",
             word("euc-kr", cp949("무료 광고 안내")), "Mon, 3 Mar 2025 10:00:00 +0900"},
            {"kidsong", cp949("김민지") + " <minji@lotto.example>", "minji@lotto.example",
             cp949("당첨을 축하드립니다"), "Tue, 4 Mar 2025 09:30:00 +0900"},
            {"kidsong", "Event <event@shop.example>", "event@shop.example", word("UTF-8", "이벤트 안내"),
             "Wed, 5 Mar 2025 08:00:00 +0900"},
            {"kidsong", "Nobody <nosubject@spam.example>", "nosubject@spam.example", "",
             "Thu, 6 Mar 2025 07:00:00 +0900"},
            // A sender's name of 50 bytes does not fit the viewer's buffer: the mail gets no row.
            {"kidsong", std::string(50, 'N') + " <long@name.example>", "long@name.example", "too long",
             "Fri, 7 Mar 2025 07:00:00 +0900"},
            {"minji99", cp949("쇼핑몰") + " <shop@mall.example>", "shop@mall.example", cp949("할인 쿠폰"),
             "Sat, 8 Mar 2025 12:00:00 +0900"},
        };
        using vnlib::loader::call;
        // The running number names each incoming file and is the id of its filter.
        int number = 0;
        for (const Mail& m : mails) {
            const fs::path file = root.path() / ("incoming" + std::to_string(++number) + ".msg");
            // A minimal message; an empty subject gives "Subject:" with no space after the colon.
            std::ofstream(file, std::ios::binary) << "From: " << m.from << "\r\nTo: kid@hanmail.net\r\nSubject:"
                                                  << (m.subject.empty() ? "" : " ") << m.subject
                                                  << "\r\nDate: " << m.date
                                                  << "\r\n\r\nbody of mail " << number << "\r\n";
            // The asserted results are those the test expects when a blocked sender's mail is
            // checked and filed; the extra parentheses keep the commas inside ASSERT_EQ.
            ASSERT_EQ((call<decltype(::AddEmailFilter)>("AddEmailFilter", 0, number, 0, m.address.c_str(), 0)), 1);
            ASSERT_EQ((call<decltype(::CheckFilteringEmail)>("CheckFilteringEmail", 0, file.c_str(), m.account, 0)), 3)
                << m.address;
            // Filing numbers the mails per account, so the second kidsong mail becomes
            // "mesg00000002.msg", as later tests rely on.
            ASSERT_EQ((call<decltype(::SendSpamFolder)>("SendSpamFolder", 0, file.c_str(), m.account)), 1);
        }
        // An empty account folder and a stray file let the tree test check that only folders
        // become accounts.
        userFolder = data / "user";
        fs::create_directories(userFolder / "emptykid");
        std::ofstream(userFolder / "readme.txt") << "not an account";
        ASSERT_EQ(SpamRootFolder(), userFolder);

        // The opener: notes the mode and the path of what it got, and keeps a copy of it.
        openedLog = root.path() / "opened.log";
        const fs::path opener = root.path() / "opener.sh";
        // The script copies each argument to opened.copy and appends its octal mode and path, so
        // one opening logs a line like "600 <path>".
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do cp \"$a\" '" << (root.path() / "opened.copy").string()
                              << "'; printf '%s %s\\n' \"$(stat -c %a \"$a\")\" \"$a\" >> '" << openedLog.string()
                              << "'; done\n";
        ::chmod(opener.c_str(), 0755);
        // The variable stays set for the fixture's life and is restored when openerEnv is
        // destroyed.
        openerEnv = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_OPENER", opener.string());

        // The form is made after the store is filled, so its constructor's tree already holds all
        // three accounts.
        form = std::make_unique<EmailListForm>(SpamRootFolder());
        form->show();
    }

    void TearDown() override
    {
        // Kills and reaps any helper process a test left running; tests that waited for its exit
        // reset standin to -1 first.
        if (standin > 0) {
            ::kill(standin, SIGTERM);
            ::waitpid(standin, nullptr, 0);
        }
    }

    QTreeWidgetItem* node(const char* account) const
    {
        // Looks a child up by its caption under the single root node; returns null when there is
        // no root node or no such account.
        QTreeWidgetItem* top = form->AccountTree()->topLevelItem(0);
        for (int i = 0; top && i < top->childCount(); ++i)
            if (top->child(i)->text(0) == QString::fromUtf8(account))
                return top->child(i);
        return nullptr;
    }

    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        // Reads columns in the order of the Column enum: sender, address, subject, date.
        for (int i = 0; i < form->EmailList()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* r = form->EmailList()->topLevelItem(i);
            out.push_back({r->text(0).toStdString(), r->text(1).toStdString(), r->text(2).toStdString(),
                           r->text(3).toStdString()});
        }
        return out;
    }

    // Selects one row as a click does (the row before is no longer selected).
    void select(int row) { form->EmailList()->setCurrentItem(form->EmailList()->topLevelItem(row)); }

    // Recursive and case-insensitive on ".eml", so an upper-case copy in any account folder is
    // found.
    static std::vector<fs::path> copiesBelow(const fs::path& folder)
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (quillo::ascii::endsWithIgnoreCase(entry.path().filename().string(), ".eml"))
                found.push_back(entry.path());
        return found;
    }

    // Starts the stand-in manager window and waits until its handle is published and alive.
    void startManagerStandIn()
    {
        friendJournal = root.path() / "friends.log";
        // reap=false keeps the process unreaped, so TearDown can kill it and wait for it by pid.
        auto pid = quillo::platform::startProgram(quillo::testing::testsFolder() / "junklens_manager_standin",
                                                  {friendJournal.string()}, /*reap=*/false);
        ASSERT_TRUE(pid);
        standin = *pid;
        // Waits until the manager handle setting parses and names a live window, which is when
        // SendAddFriend can reach it.
        ASSERT_TRUE(waitFor([] {
            auto handle = quillo::platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(messages::HWND_MANAGER));
            return handle && quillo::platform::isWindowAlive(*handle);
        }, kPatience));
    }

    quillo::testing::TestRoot root;
    // Records every message box shown while the fixture lives and answers with the queued answers.
    MessageRecorder boxes;
    fs::path data;
    fs::path userFolder;
    fs::path openedLog;
    fs::path friendJournal;
    // -1 means no helper process is running.
    pid_t standin = -1;
    std::unique_ptr<quillo::testing::ScopedEnv> openerEnv;
    std::unique_ptr<EmailListForm> form;
};

// The overlong-name mail has no row; each Date header shows in YYYYMMDD form.
const std::vector<Row> kKidsongRows = {
    {"광고팀", "promo@spam.example", "무료 광고 안내", "20250303"},
    {"김민지", "minji@lotto.example", "당첨을 축하드립니다", "20250304"},
    {"Event", "event@shop.example", "이벤트 안내", "20250305"},
    {"Nobody", "nosubject@spam.example", "", "20250306"},
};

TEST_F(EmailListFormTest, TheTreeListsTheAccountsAndAClickListsTheirMails)
{
    QTreeWidget* tree = form->AccountTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    EXPECT_EQ(top->text(0), QStringLiteral("한메일아이디"));
    EXPECT_TRUE(top->font(0).bold());
    EXPECT_TRUE(top->isExpanded());
    EXPECT_TRUE(EmailListForm::folderOf(top).empty()) << "the root node has no key";
    // readme.txt is a file beside the account folders and must not count.
    ASSERT_EQ(top->childCount(), 3) << "a file beside the account folders is no account";
    const char* accounts[] = {"emptykid", "kidsong", "minji99"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(top->child(i)->text(0), QString::fromUtf8(accounts[i]));
        EXPECT_EQ(EmailListForm::folderOf(top->child(i)), userFolder / accounts[i]);
        EXPECT_FALSE(top->child(i)->icon(0).isNull());
    }
    EXPECT_TRUE(form->shownFolder().empty());

    // The process window shows while the folder is read.
    bool processShown = false;
    // Notes whether the progress window was visible while any row was inserted, since it is hidden
    // again once ShowAccount returns.
    QObject::connect(form->EmailList()->model(), &QAbstractItemModel::rowsInserted,
                     [&] { processShown = processShown || form->ProcessForm()->isVisible(); });
    form->ShowAccount(node("kidsong"));
    EXPECT_EQ(rows(), kKidsongRows);
    EXPECT_TRUE(processShown);
    EXPECT_FALSE(form->ProcessForm()->isVisible());
    EXPECT_EQ(form->ProcessForm()->windowTitle(), QStringLiteral("Quillo"));
    EXPECT_EQ(form->shownFolder(), userFolder / "kidsong");
    EXPECT_EQ(EmailListForm::mailOf(form->EmailList()->topLevelItem(1)), userFolder / "kidsong" / "mesg00000002.msg");

    // The root node and a second click on the account shown do nothing.
    fs::remove(userFolder / "kidsong" / "mesg00000001.msg");
    form->ShowAccount(top);
    form->ShowAccount(node("kidsong"));
    EXPECT_EQ(rows(), kKidsongRows);

    form->ShowAccount(node("minji99"));
    EXPECT_EQ(rows(), (std::vector<Row>{{"쇼핑몰", "shop@mall.example", "할인 쿠폰", "20250308"}}));
    // An empty account gives an empty list but still becomes the shown folder.
    form->ShowAccount(node("emptykid"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(form->shownFolder(), userFolder / "emptykid");
}

TEST_F(EmailListFormTest, OpeningHandsTheOpenerAPrivateCopyAndNeverWritesThroughALink)
{
    form->ShowAccount(node("kidsong"));
    const fs::path mail = userFolder / "kidsong" / "mesg00000002.msg";
    const fs::path copy = userFolder / "kidsong" / "mesg00000002.msg.eml";

    // With nothing selected View must not start the opener, which the single log line checked
    // below confirms.
    form->View(); // no row selected: nothing
    // A link planted where the copy goes must not lead the copy elsewhere.
    const fs::path victim = root.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    // A link planted at the copy's own path, pointing at a file outside the store.
    fs::create_symlink(victim, copy);

    select(1);
    form->View();
    ASSERT_TRUE(waitFor([&] { return !readFile(openedLog).empty(); }, kPatience));
    // Exactly one opening, of the copy, with mode 600.
    EXPECT_EQ(readFile(openedLog), "600 " + copy.string() + "\n");
    EXPECT_EQ(readFile(root.path() / "opened.copy"), readFile(mail));
    // The link has been replaced by a regular file, and the file it pointed at is untouched.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A double-click on a row (which selects it) opens it too.
    select(0);
    // The signal is emitted by hand because the offscreen test has no real mouse.
    emit form->EmailList()->itemDoubleClicked(form->EmailList()->topLevelItem(0), 0);
    ASSERT_TRUE(waitFor([&] { return readFile(openedLog).find("mesg00000001.msg.eml") != std::string::npos; }, kPatience));
    EXPECT_TRUE(fs::exists(userFolder / "kidsong" / "mesg00000001.msg.eml"));
    // Neither opening may show a message box.
    EXPECT_EQ(boxes.count(), 0u) << "opening shows nothing";
}

TEST_F(EmailListFormTest, EmptyingDeletesEveryFileOfTheShownAccountAfterYes)
{
    form->ShowAccount(node("kidsong"));
    select(0);
    // Opening first leaves a ".eml" copy in the folder, so emptying must remove it along with the
    // mails and the index.
    form->View();
    ASSERT_TRUE(waitFor([&] { return !readFile(openedLog).empty(); }, kPatience));
    const fs::path kidsong = userFolder / "kidsong";
    ASSERT_TRUE(fs::exists(kidsong / "mail.vsm"));

    // Answering No leaves every row and file in place.
    boxes.queueAnswer(MessageAnswer::No);
    form->Clear();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].text, QStringLiteral("삭제한 스팸메일은 복구할 수 없습니다. 삭제하시겠습니까?"));
    EXPECT_EQ(boxes.records()[0].title, QStringLiteral("Quillo"));
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Question);
    EXPECT_TRUE(boxes.records()[0].informationIcon) << "asked under the information icon";
    EXPECT_EQ(rows().size(), kKidsongRows.size()) << "no: nothing deleted";

    boxes.queueAnswer(MessageAnswer::Yes);
    form->Clear();
    EXPECT_TRUE(fs::is_directory(kidsong));
    // The folder remains but holds nothing, not even the copy or the index.
    EXPECT_TRUE(fs::is_empty(kidsong)) << "mails, index and copies are gone";
    EXPECT_TRUE(rows().empty());
    ASSERT_NE(node("kidsong"), nullptr) << "the account stays in the tree";
    // shown_ keeps the emptied folder, which makes the next click on it a no-op.
    EXPECT_EQ(form->shownFolder(), kidsong);

    // Clicking it again lists nothing, even when a mail arrived meanwhile; other accounts are whole.
    ASSERT_EQ((vnlib::loader::call<decltype(::SendSpamFolder)>("SendSpamFolder", 0,
                                                               (root.path() / "incoming1.msg").c_str(), "kidsong")),
              1);
    // A mail is filed again, yet the list stays empty because ShowAccount ignores the account
    // already shown.
    form->ShowAccount(node("kidsong"));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(fs::exists(userFolder / "minji99" / "mesg00000001.msg"));
}

// The friends of email.dat, as the spam checker reads them.
std::vector<std::string> storedFriends(const fs::path& emailFile)
{
    // Reads friends the same way IsStoredFriend checks for one: deleted records and non-friend
    // flags are skipped.
    vorlan::TNWEmail emails;
    emails.InitNerovaEmail(emailFile.string());
    emails.LoadEmailFile();
    std::vector<std::string> friends;
    emails.MoveFirst();
    while (emails.GetNextData())
        if (!emails.Filter_Del && emails.Filter_Flag == vnlib::kEmailFriend)
            friends.push_back(emails.Filter_Email);
    return friends;
}

TEST_F(EmailListFormTest, AddingAFriendIsConfirmedOnlyWhenTheManagerKeptIt)
{
    const fs::path emailFile = data / "email.dat";
    // The text AddFriend shows after the address when no manager takes the friend.
    const QString noManager = QStringLiteral(" 을 친구로 추가하지 못했습니다.\r\nQuillo 관리자가 실행 중이 아닙니다. "
                                             "관리자를 연 뒤 다시 추가해 주세요.");
    form->ShowAccount(node("kidsong"));
    // With no row selected AddFriend returns before any box or write.
    form->AddFriend(); // no row selected: nothing
    EXPECT_EQ(boxes.count(), 0u);
    select(1);

    // No manager in manager mode: nothing written, and the box says so.
    form->AddFriend();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Warning);
    EXPECT_EQ(boxes.records()[0].title, QStringLiteral("JunkLens"));
    EXPECT_EQ(boxes.records()[0].text, QStringLiteral("minji@lotto.example") + noManager);
    // An empty TempEmail shows the address was not written when no manager was found.
    EXPECT_EQ(settings::GetStringRegKey("TempEmail"), "");

    // A window that takes the message and keeps nothing gets no confirmation.
    startManagerStandIn();
    form->AddFriend();
    // The helper's journal holds the address, so the address was in TempEmail by the time the
    // message arrived.
    EXPECT_EQ(readFile(friendJournal), "minji@lotto.example\n") << "TempEmail was written before the message";
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.records()[1].text, QStringLiteral("minji@lotto.example 을 친구로 추가하지 못했습니다.\r\n"
                                                      "관리자가 친구 목록에 저장하지 못했습니다."));
    // Ends the helper so the real manager can publish its own handle next.
    EXPECT_EQ(messages::SendQuit(messages::HWND_MANAGER), quillo::platform::SendResult::Delivered);
    ASSERT_TRUE(quillo::testing::waitForExit(standin, kPatience));
    standin = -1;

    // The real manager in manager mode, still at its login: the friend is in email.dat at once.
    ASSERT_TRUE(settings::ApplyFactorySettings());
    settings::SetUserHiddenStringRegKey(messages::HWND_MANAGER, "");
    const fs::path managerOutput = root.path() / "manager.out";
    standin = quillo::testing::spawnProgram({(quillo::testing::builtProgramFolder() / "TNWeb").string(), "/manager"},
                                            managerOutput, managerOutput);
    ASSERT_GT(standin, 0);
    ASSERT_TRUE(waitFor([] {
        auto handle = quillo::platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(messages::HWND_MANAGER));
        return handle && quillo::platform::isWindowAlive(*handle);
    }, kPatience)) << readFile(managerOutput);
    form->AddFriend();
    ASSERT_EQ(boxes.count(), 3u);
    EXPECT_EQ(boxes.records()[2].kind, MessageKind::Information) << boxes.records()[2].text.toStdString();
    EXPECT_EQ(boxes.records()[2].text, QStringLiteral("minji@lotto.example 을 친구로 추가했습니다."));
    // The manager has stored the friend by the time SendAddFriend returns, so the viewer's reread
    // finds it.
    EXPECT_EQ(storedFriends(emailFile), std::vector<std::string>{"minji@lotto.example"});
    // A friend already kept is confirmed again and not doubled.
    form->AddFriend();
    ASSERT_EQ(boxes.count(), 4u);
    EXPECT_EQ(boxes.records()[3].text, QStringLiteral("minji@lotto.example 을 친구로 추가했습니다."));
    EXPECT_EQ(storedFriends(emailFile), std::vector<std::string>{"minji@lotto.example"});

    // The manager ends; its handle stays behind, and the viewer says nobody took the friend.
    EXPECT_EQ(messages::SendQuit(messages::HWND_MANAGER), quillo::platform::SendResult::Delivered);
    ASSERT_EQ(std::optional<int>(0), quillo::testing::waitForExit(standin, kPatience)) << readFile(managerOutput);
    standin = -1;
    // The ended manager's handle stays in the settings, so AddFriend reaches the NoWindow path,
    // not the empty-handle one.
    EXPECT_FALSE(settings::GetUserHiddenStringRegKey(messages::HWND_MANAGER).empty());
    select(2);
    form->AddFriend();
    ASSERT_EQ(boxes.count(), 5u);
    EXPECT_EQ(boxes.records()[4].text, QStringLiteral("event@shop.example") + noManager);
    // What the manager kept outlived it.
    EXPECT_EQ(storedFriends(emailFile), std::vector<std::string>{"minji@lotto.example"});
}

TEST_F(EmailListFormTest, EveryCopyIsGoneAfterTheWindowCloses)
{
    form->ShowAccount(node("kidsong"));
    select(0);
    form->View();
    form->ShowAccount(node("minji99"));
    select(0);
    form->View();
    // The opener has taken both (a mail program would hold its own copy of the text by then).
    ASSERT_TRUE(waitFor([&] { return readFile(openedLog).find("minji99") != std::string::npos; }, kPatience));
    // A left-over copy with an upper-case name in another account, which only
    // letter-case-insensitive removal finds.
    std::ofstream(userFolder / "emptykid" / "OLD.EML") << "left from an earlier run";
    // The two copies just opened plus the left-over one.
    ASSERT_EQ(copiesBelow(userFolder).size(), 3u);

    // The Close button calls close(), which runs closeEvent and removes every copy.
    form->CloseButton()->Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->ProcessForm()->isVisible());
    EXPECT_TRUE(copiesBelow(userFolder).empty());
    // Only copies go; the filed mails stay.
    EXPECT_TRUE(fs::exists(userFolder / "kidsong" / "mesg00000001.msg")) << "the mails stay";
}

TEST_F(EmailListFormTest, ASecondCopyOfTheProgramEndsAtOnce)
{
    // Destroying the form first removes its copies and frees the window before the program itself
    // is started.
    form.reset();
    const fs::path program = quillo::platform::programFolder() / "JunkLens";
    auto first = quillo::platform::startProgram(program, {}, /*reap=*/false);
    ASSERT_TRUE(first);
    // Waits until the first copy holds the single-instance lock before starting the second.
    ASSERT_TRUE(waitFor([] { return quillo::platform::SingleInstanceLock::isHeld("JunkLens"); }, kPatience));
    // The second copy must exit with 0 at once, as main does when the instance cannot be claimed.
    EXPECT_EQ(quillo::testing::runToExit({program.string()}, {}, kPatience), 0);
    // A zero wait only checks that the first copy is still running.
    EXPECT_FALSE(quillo::testing::waitForExit(*first, 0ms)) << "the first copy still runs";
    ::kill(*first, SIGTERM);
    ::waitpid(*first, nullptr, 0);
}

TEST_F(EmailListFormTest, TheWindowShowsEveryPartInsideItself)
{
    form->ShowAccount(node("kidsong"));
    select(1);
    QApplication::processEvents();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("스팸보기"));
    // Every visible direct child must lie fully inside the window's rectangle.
    for (const QWidget* part : form->findChildren<QWidget*>())
        if (part->parentWidget() == form.get() && part->isVisible()) {
            EXPECT_TRUE(form->rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    const QStringList captions = {QStringLiteral("친구로추가"), QStringLiteral("내용보기"), QStringLiteral("스팸비우기"),
                                  QStringLiteral("닫기")};
    const quillo::ui::TNWButton* buttons[] = {form->FriendButton(), form->ViewButton(), form->ClearButton(),
                                              form->CloseButton()};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i]->Caption(), captions[i]);
        if (i > 0) {
            // Buttons run left to right with no overlap, in the order Friend, View, Clear, Close.
            EXPECT_LT(buttons[i - 1]->geometry().right(), buttons[i]->geometry().left());
        }
    }
    EXPECT_TRUE(quillo::testing::saveScreenshot(*form, root.path(), "junklens_email_list.png"));
    // The progress window is shown by hand to capture it, since it is visible only during a
    // listing.
    form->ProcessForm()->show();
    EXPECT_TRUE(quillo::testing::saveScreenshot(*form->ProcessForm(), root.path(), "junklens_process.png"));
}

} // namespace
} // namespace junklens
