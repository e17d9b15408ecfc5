// The webmail account dialogs and the spam options dialog, driven through their windows: accounts
// of both grades with Korean passwords, stored sealed and then used by a real spam checker run
// against the webmail stand-in; edits, removal with the account's set-aside mails, the checks of
// what is typed, the writer lock shared with the spam checker; the spam options through the
// settings window's "닫기" into the store and the tray agent.
#include <QApplication>
#include <QGroupBox>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <fstream>
#include <thread>

#include "AccountForm.h"
#include "MainForm.h"
#include "SpamOptionForm.h"
#include "TNTrayView.h"
#include "manager_fixture.h"
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/process.h"
#include "standin.h"

namespace quillo::manager::testing {
namespace {

using namespace std::chrono_literals;

// One row of account.dat as the tests compare it; `==` compares all four fields, the password
// included, so a changed or dropped password fails a comparison.
struct Account {
    std::string id;
    std::string password;
    int grade;
    std::string mailId;
    bool operator==(const Account&) const = default;
};

// gtest prints an Account with this when an expectation fails; the output is id/grade/mailId and
// leaves the password out.
std::ostream& operator<<(std::ostream& out, const Account& a)
{
    return out << a.id << '/' << a.grade << '/' << a.mailId;
}

// The live rows of account.dat as another program reads them.
std::vector<Account> fileAccounts()
{
    // Reads through a fresh BrisaAccount rather than the manager's in-memory list, so the rows
    // returned are what is on disk at that moment. MoveFirst and then GetNextData walk the rows,
    // and the Filter_ fields hold the current one.
    vorlan::BrisaAccount list;
    list.InitNerovaData((platform::dataFolder() / "account.dat").string());
    list.LoadDataFile();
    std::vector<Account> rows;
    list.MoveFirst();
    while (list.GetNextData())
        rows.push_back({list.Filter_Account, list.Filter_Pwd, list.Filter_Grade, list.Filter_MailID});
    return rows;
}

// Builds a list without loading the existing file, adds the given rows in order and saves. The id
// goes in both of the first two places, and the grade is cast to a byte, so test grades must lie
// within 0 to 255.
void writeAccounts(const std::vector<Account>& rows)
{
    vorlan::BrisaAccount list;
    list.InitNerovaData((platform::dataFolder() / "account.dat").string());
    for (const Account& a : rows)
        list.AddAccountData(a.id, a.id, a.mailId, a.password, "", static_cast<std::uint8_t>(a.grade));
    ASSERT_TRUE(list.SaveDataFile());
}

// One string per top-level row: column 0, a space, then column 1, e.g. "mom_kim 부모등급". An empty id
// gives " 부모등급", as the removal steps expect.
QStringList shown(const QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0) + QStringLiteral(" ") + list->topLevelItem(i)->text(1);
    return out;
}

// The entry dialog that an account dialog opens next, handed to `act` once it is up; `act` ends it.
void whenEntryOpens(std::function<void(AccountInfoForm&)> act)
{
    // Queued with a zero delay, so it runs only once the event loop spins inside the modal dialog
    // that the following click opens. The click does not return until that dialog closes, so `act`
    // must close it; otherwise a failure is added and Cancel closes it so the test can go on.
    QTimer::singleShot(0, qApp, [act = std::move(act)] {
        auto* form = qobject_cast<AccountInfoForm*>(QApplication::activeModalWidget());
        if (!form) {
            ADD_FAILURE() << "no entry dialog opened";
            return;
        }
        act(*form);
        if (form->isVisible()) {
            ADD_FAILURE() << "the entry dialog stayed open";
            form->Cancel();
        }
    });
}

// Types into the entry dialog and presses one of its buttons.
void enter(AccountInfoForm& form, const QString& id, const QString& password, bool child, const char* button = "cmdOK")
{
    // Fills both boxes, checks the child or the parent option and presses the button found by
    // object name; the default "cmdOK" confirms the entry.
    form.AccountBox()->setText(id);
    form.PasswordBox()->setText(password);
    (child ? form.ChildOption() : form.ParentOption())->setChecked(true);
    click(form.findChild<ui::TNWButton*>(QString::fromLatin1(button)));
}

// The box shown after each add through the list dialog, and also after an add that was cancelled.
const QString kListMessage = QStringLiteral("'다음' 에서 설정한 '수신동의목록'을 Quillo의 친구이메일 목록에\r\n"
                                            "추가 하시려면, Quillo 의 [친구이메일관리] 에서 추가하실 수 있습니다.");

// Drives the account list dialog directly on top of a logged-in manager, with the message recorder
// boxes_ from the fixture.
class MailAccounts : public ManagerFixture {
protected:
    // The list dialog is parented to the settings window and shown without a modal loop, so a test
    // can press its buttons itself; resetting the pointer destroys it.
    std::unique_ptr<AccountForm> openAccounts()
    {
        auto form = std::make_unique<AccountForm>(manager_->context(), manager_->mainForm());
        form->show();
        return form;
    }

    // The texts of all recorded boxes, in the order they were shown.
    QStringList texts() const
    {
        QStringList out;
        for (const auto& r : boxes_.records())
            out << r.text;
        return out;
    }

    // Clears the selection first so that exactly one row is selected; Edit and Remove act on that
    // row.
    void select(AccountForm& form, int row)
    {
        form.AccountList()->clearSelection();
        form.AccountList()->topLevelItem(row)->setSelected(true);
    }
};

TEST_F(MailAccounts, AccountsOfBothGradesAreStoredSealedAndCheckedByTheSpamChecker)
{
    copyStarterData();
    const std::string childPassword = "하늘색7비밀";
    const std::string parentPassword = "엄마정원3";
    webmail::testing::Mailbox box;
    box.account("haneul", childPassword);
    box.account("mom_kim", parentPassword);
    box.mail("haneul", "받은편지보관함", "0001", webmail::testing::textMail("엄마", "mom.kim@hanmail.net", "저녁", "김치찌개"));
    box.mail("haneul", "받은편지보관함", "0002",
             webmail::testing::textMail("광고", "sale@ads.example.com", "특가 안내", "지금 구매하세요"));
    box.mail("mom_kim", "받은편지보관함", "0001",
             webmail::testing::textMail("행운", "lucky.letter@fortune.example.org", "행운의 편지", "전달하세요"));
    box.mail("mom_kim", "받은편지보관함", "0002",
             webmail::testing::textMail("선생님", "parkteacher@seoul-es.example.kr", "가정통신문", "안내드립니다"));
    {
        // Two friends and one blocked sender go into email.dat before the login; the advertiser is
        // on neither list.
        vorlan::TNWEmail emails;
        emails.InitNerovaEmail(dataFile("email.dat"));
        emails.AddEmailData("mom.kim@hanmail.net", kFriendFlag, 0);
        emails.AddEmailData("parkteacher@seoul-es.example.kr", kFriendFlag, 0);
        emails.AddEmailData("lucky.letter@fortune.example.org", kBlockedSenderFlag, 0);
        ASSERT_TRUE(emails.SaveEmailFile());
    }

    loggedIn();
    auto form = openAccounts();
    EXPECT_EQ(QStringLiteral("한메일 계정 목록"), form->windowTitle());
    EXPECT_TRUE(shown(form->AccountList()).isEmpty());
    // With no row selected, Edit and Remove start disabled.
    EXPECT_FALSE(form->EditButton()->Enabled());
    EXPECT_FALSE(form->RemoveButton()->Enabled());

    // The first add checks the entry dialog's defaults: its title, a masked password shown with
    // '#', and the parent option preset.
    whenEntryOpens([&](AccountInfoForm& entry) {
        EXPECT_EQ(QStringLiteral("한메일 계정 추가"), entry.windowTitle());
        EXPECT_EQ(QLineEdit::Password, entry.PasswordBox()->echoMode());
        EXPECT_EQ(u'#', entry.PasswordBox()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                                 entry.PasswordBox()));
        EXPECT_TRUE(entry.ParentOption()->isChecked());
        enter(entry, QStringLiteral("mom_kim"), QString::fromStdString(parentPassword), false);
    });
    click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    // The next add starts from empty boxes: nothing of the first account is offered again.
    whenEntryOpens([&](AccountInfoForm& entry) {
        EXPECT_TRUE(entry.AccountBox()->text().isEmpty());
        EXPECT_TRUE(entry.PasswordBox()->text().isEmpty());
        // The dialog's stored password member is empty too, not only the visible box.
        EXPECT_TRUE(entry.m_Pwd.empty());
        enter(entry, QStringLiteral("haneul"), QString::fromStdString(childPassword), true);
    });
    click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));

    // Rows appear in the order added, each with its grade's label.
    EXPECT_EQ((QStringList{"mom_kim 부모등급", "haneul 자녀등급"}), shown(form->AccountList()));
    // One list message per add.
    EXPECT_EQ((QStringList{kListMessage, kListMessage}), texts());
    EXPECT_EQ(QStringLiteral("Quillo"), boxes_.records().at(0).title);
    // An add marks the spam lists as changed.
    EXPECT_TRUE(manager_->context().marks.spamLists);

    // Written at once, the passwords only in sealed form.
    const std::string bytes = quillo::testing::readFile(platform::dataFolder() / "account.dat");
    // Neither password may appear in the file as UTF-8, as UTF-16 in host byte order or as CP949,
    // so the passwords are stored in none of these plain encodings.
    for (const std::string& password : {childPassword, parentPassword}) {
        const QString text = QString::fromStdString(password);
        const std::string utf16(reinterpret_cast<const char*>(text.utf16()), static_cast<std::size_t>(text.size()) * 2);
        for (const std::string& form : {password, utf16, platform::utf8ToCp949(password)})
            EXPECT_EQ(std::string::npos, bytes.find(form)) << password;
    }
    // Read back through BrisaAccount, the same passwords come out in plain form; the mail ids are
    // still empty because nothing has been checked yet.
    EXPECT_EQ((std::vector<Account>{{"mom_kim", parentPassword, kParentGrade, ""}, {"haneul", childPassword, kChildGrade, ""}}),
              fileAccounts());

    // The spam checker, started as the tray agent does, logs in with both and judges by grade.
    webmail::testing::StandIn server(box.folder());
    ASSERT_TRUE(server.running());
    quillo::testing::ScopedEnv route("QUILLO_CONNECT_TO", server.connectTo());
    ASSERT_TRUE(settings::SetIntRegKey("Option_Process_Form", 3));
    const fs::path out = root_.path() / "qospam.out";
    const int exit = quillo::testing::runToExit({(quillo::testing::builtProgramFolder() / "QOSpam").string(), "/auto"},
                                                out, 90s);
    ASSERT_EQ(0, exit) << quillo::testing::readFile(out);
    // The child's advertisement is filed and gone from the service; the parent's blocked sender
    // waits in the service's trash; each account remembers its newest mail.
    EXPECT_EQ(1u, server.idsIn("haneul", "받은편지보관함").size());
    EXPECT_EQ(1u, server.idsIn("mom_kim", "받은편지보관함").size());
    EXPECT_EQ(1u, server.idsIn("mom_kim", "휴지통").size());
    EXPECT_TRUE(fs::exists(platform::dataFolder() / "user" / "haneul" / "mesg00000001.msg"));
    EXPECT_FALSE(fs::exists(platform::dataFolder() / "user" / "mom_kim"));
    // After the run every account holds the id of its newest mail.
    for (const Account& a : fileAccounts())
        EXPECT_FALSE(a.mailId.empty()) << a;
}

// Each case rewrites the file, edits one row through the entry dialog and closes the list either
// with "닫기" (cmdOK) or with its close box, then compares the row on disk.
TEST_F(MailAccounts, EditsReachTheFileAtTheNextCloseAndTheCloseBoxDropsThem)
{
    loggedIn();
    const struct {
        const char* name;
        int row;
        bool child;             // what the entry dialog opens with
        const char* id;         // typed (nullptr: left as it opened)
        const char* password;
        bool makeChild;
        const char* button;
        bool closeBox;          // the list dialog's close box instead of "닫기"
        Account after;
    } cases[] = {
        {"OK without a change forgets the last mail", 0, false, nullptr, nullptr, false, "cmdOK", false,
         {"mom_kim", "old-pass", kParentGrade, ""}},
        {"new id, password and grade", 1, true, "haneul2", "새하늘9", false, "cmdOK", false,
         {"haneul2", "새하늘9", kParentGrade, ""}},
        {"cancel keeps the row", 1, true, "other", "x", false, "cmdCancel", false,
         {"haneul", "sky", kChildGrade, "0000000009"}},
        {"close box drops the edit", 0, false, "mom_lee", "p", true, "cmdOK", true,
         {"mom_kim", "old-pass", kParentGrade, "0000000005"}},
        {"grade 0 opens as parent", 2, false, nullptr, nullptr, false, "cmdOK", false, {"zero", "z", kParentGrade, ""}},
        {"grade 3 opens as child", 3, true, nullptr, nullptr, true, "cmdOK", false, {"three", "t", kChildGrade, ""}},
    };
    // The file is removed and written again for every case, so the cases do not depend on one
    // another.
    for (const auto& c : cases) {
        fs::remove(dataFile("account.dat"));
        writeAccounts({{"mom_kim", "old-pass", kParentGrade, "0000000005"},
                       {"haneul", "sky", kChildGrade, "0000000009"},
                       {"zero", "z", 0, "0000000001"},
                       {"three", "t", 3, "0000000002"}});
        auto form = openAccounts();
        // Grades 0 and 3 are both listed as 자녀등급, although grade 0 opens the entry dialog with the
        // parent option checked.
        EXPECT_EQ((QStringList{"mom_kim 부모등급", "haneul 자녀등급", "zero 자녀등급", "three 자녀등급"}),
                  shown(form->AccountList()))
            << c.name;
        select(*form, c.row);
        EXPECT_TRUE(form->EditButton()->Enabled()) << c.name;
        // The callback takes `c` by reference; that is safe because it runs inside the click on
        // Edit below, before the loop moves on.
        whenEntryOpens([&](AccountInfoForm& entry) {
            EXPECT_EQ(c.child, entry.ChildOption()->isChecked()) << c.name;
            // A null id or password keeps what the dialog opened with, so the row's old values are
            // confirmed unchanged.
            const QString id = c.id ? QString::fromUtf8(c.id) : entry.AccountBox()->text();
            const QString password = c.password ? QString::fromUtf8(c.password) : entry.PasswordBox()->text();
            enter(entry, id, password, c.makeChild, c.button);
        });
        click(form->EditButton());
        // close() is the window's close box: the "close box drops the edit" case expects the file
        // to keep its old row, mail id included.
        if (c.closeBox)
            form->close();
        else
            click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
        EXPECT_FALSE(form->isVisible()) << c.name;
        // The row is looked up by index, so an edit must keep the row's position.
        EXPECT_EQ(c.after, fileAccounts().at(static_cast<std::size_t>(c.row))) << c.name;
        form.reset();
        // Opening again shows what the file holds.
        auto again = openAccounts();
        EXPECT_EQ(QString::fromStdString(c.after.id), again->AccountList()->topLevelItem(c.row)->text(0)) << c.name;
    }
    // Edits show no box, not even the list message that adds show.
    EXPECT_TRUE(boxes_.records().empty());
}

TEST_F(MailAccounts, RemovingAnAccountTakesItsSetAsideMailsAndTouchesNothingElse)
{
    // Both user folders get a mail file and a mail.vsm, and site.dat sits in the data folder, so a
    // removal that reaches too far shows as a missing file.
    const fs::path user = platform::dataFolder() / "user";
    for (const char* id : {"haneul", "keep"}) {
        fs::create_directories(user / id);
        for (const char* file : {"mesg00000001.msg", "mail.vsm"})
            std::ofstream(user / id / file) << "x";
    }
    std::ofstream(platform::dataFolder() / "site.dat") << "site list";
    // An old file may hold ids that are no folder name of their own.
    writeAccounts({{"haneul", "a", kChildGrade, ""},
                   {"nomail", "b", kChildGrade, ""},
                   {"..", "c", kChildGrade, ""},
                   {"keep", "d", kChildGrade, ""},
                   {"", "e", kParentGrade, ""}});
    loggedIn();
    auto form = openAccounts();

    // "answer no" removes nothing. The next steps remove row 0 each time; once "keep" is at row 0,
    // the empty id is at row 1.
    const struct {
        const char* name;
        int row;
        platform::MessageAnswer answer;
        QStringList left;
    } steps[] = {
        {"answer no", 0, platform::MessageAnswer::No, {"haneul 자녀등급", "nomail 자녀등급", ".. 자녀등급", "keep 자녀등급", " 부모등급"}},
        {"with mails", 0, platform::MessageAnswer::Yes, {"nomail 자녀등급", ".. 자녀등급", "keep 자녀등급", " 부모등급"}},
        {"never had spam", 0, platform::MessageAnswer::Yes, {".. 자녀등급", "keep 자녀등급", " 부모등급"}},
        {"dot dot", 0, platform::MessageAnswer::Yes, {"keep 자녀등급", " 부모등급"}},
        {"empty id", 1, platform::MessageAnswer::Yes, {"keep 자녀등급"}},
    };
    for (const auto& s : steps) {
        boxes_.clear();
        // The recorder returns the queued answer to the next question box, i.e. the one the Remove
        // click shows.
        boxes_.queueAnswer(s.answer);
        select(*form, s.row);
        click(form->RemoveButton());
        ASSERT_EQ(1u, boxes_.count()) << s.name;
        EXPECT_EQ(platform::MessageKind::Question, boxes_.records()[0].kind);
        EXPECT_TRUE(boxes_.records()[0].informationIcon);
        EXPECT_EQ(QStringLiteral("계정을 삭제하시면, 계정과 관련된 모든 데이터가\r\n초기화 됩니다. 삭제하시겠습니까?"),
                  boxes_.records()[0].text);
        EXPECT_EQ(s.left, shown(form->AccountList())) << s.name;
        // Written at once.
        EXPECT_EQ(static_cast<std::size_t>(s.left.size()), fileAccounts().size()) << s.name;
        if (s.answer == platform::MessageAnswer::Yes) {
            // After a removal no row is left selected, so Remove is disabled again.
            EXPECT_FALSE(form->RemoveButton()->Enabled()) << s.name;
        }
    }
    // Only the removed account's folder goes. Removing ".." and the empty id leaves the data
    // folder, site.dat, the other account's mails and the user folder itself in place.
    EXPECT_FALSE(fs::exists(user / "haneul"));
    EXPECT_TRUE(fs::exists(user / "keep" / "mesg00000001.msg"));
    EXPECT_TRUE(fs::exists(platform::dataFolder() / "site.dat"));
    EXPECT_TRUE(fs::exists(user));
    // Removing marks nothing.
    EXPECT_FALSE(manager_->context().marks.spamLists);
}

TEST_F(MailAccounts, WhatCannotBeStoredIsRefusedAndTheEntryDialogStaysOpen)
{
    loggedIn();
    auto form = openAccounts();
    // Each entry is refused with its own message while the entry dialog stays open; all are typed
    // into the one dialog.
    const struct {
        const char* name;
        QString id;
        QString password;
        const char* message;
    } refused[] = {
        {"control character in the id", QStringLiteral("ha\tneul"), QStringLiteral("pw"), "아이디에 제어 문자는 쓸 수 없습니다."},
        {"slash in the id", QStringLiteral("../sysdata"), QStringLiteral("pw"), "아이디에 쓸 수 없는 문자가 들어 있습니다."},
        {"dot dot", QStringLiteral(".."), QStringLiteral("pw"), "아이디에 쓸 수 없는 문자가 들어 있습니다."},
        {"control character in the password", QStringLiteral("haneul"), QStringLiteral("p\x01w"),
         "패스워드에 제어 문자는 쓸 수 없습니다."},
        {"sixteen Hangul syllables", QStringLiteral("haneul"), QStringLiteral("가나다라마바사아자차카타파하가나"),
         "패스워드가 너무 길어 저장할 수 없습니다. 한글은 15자까지 입력할 수 있습니다."},
    };
    // The whole refused list runs within the one dialog opened by the following Insert click.
    whenEntryOpens([&](AccountInfoForm& entry) {
        for (const auto& r : refused) {
            boxes_.clear();
            enter(entry, r.id, r.password, true);
            EXPECT_TRUE(entry.isVisible()) << r.name;
            ASSERT_EQ(1u, boxes_.count()) << r.name;
            EXPECT_EQ(QString::fromUtf8(r.message), boxes_.records()[0].text) << r.name;
            // m_Result stays false for every refusal, so nothing is handed back to the list.
            EXPECT_FALSE(entry.m_Result) << r.name;
        }
        // The boxes take no more than 20 characters; fifteen syllables and an empty password are stored.
        entry.AccountBox()->setText(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
        EXPECT_EQ(20, entry.AccountBox()->text().size());
        // Fifteen syllables are accepted; the sixteen in the last refused entry are not.
        enter(entry, QStringLiteral("haneul"), QStringLiteral("가나다라마바사아자차카타파하가"), true);
    });
    click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    // An empty id with an empty password is accepted, as a parent account.
    whenEntryOpens([&](AccountInfoForm& entry) { enter(entry, QString(), QString(), false); });
    click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    EXPECT_EQ((std::vector<Account>{{"haneul", "가나다라마바사아자차카타파하가", kChildGrade, ""}, {"", "", kParentGrade, ""}}),
              fileAccounts());
}

TEST_F(MailAccounts, AnAddCancelledStillWritesTheListAndSaysWhereFriendsComeFrom)
{
    writeAccounts({{"haneul", "sky", kChildGrade, "0000000009"}, {"mom_kim", "m", kParentGrade, ""}});
    loggedIn();
    auto form = openAccounts();
    // An edit (opened by a double click) waits in memory; the cancelled add writes it.
    whenEntryOpens([](AccountInfoForm& entry) {
        EXPECT_EQ(QStringLiteral("mom_kim"), entry.AccountBox()->text());
        enter(entry, QStringLiteral("mom_lee"), QStringLiteral("m"), false);
    });
    QTreeWidget* list = form->AccountList();
    select(*form, 1);
    emit list->itemDoubleClicked(list->topLevelItem(1), 0);
    EXPECT_EQ(QStringLiteral("mom_lee"), list->topLevelItem(1)->text(0));
    EXPECT_EQ("mom_kim", fileAccounts().at(1).id);
    // Cancelling the add still writes the list, pending edit included, and shows the list message
    // once.
    whenEntryOpens([](AccountInfoForm& entry) { enter(entry, QStringLiteral("x"), QStringLiteral("y"), true, "cmdCancel"); });
    click(form->findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    EXPECT_EQ((QStringList{kListMessage}), texts());
    EXPECT_EQ((std::vector<Account>{{"haneul", "sky", kChildGrade, "0000000009"}, {"mom_lee", "m", kParentGrade, ""}}),
              fileAccounts());
}

TEST_F(MailAccounts, TheListIsWrittenOnlyOnceTheSpamCheckerHasLetGoOfIt)
{
    writeAccounts({{"haneul", "sky", kChildGrade, ""}});
    loggedIn();
    // The manager's own list is cleared, reloaded from disk and given one more row, so the save
    // writes 2 rows.
    vorlan::BrisaAccount& accounts = manager_->context().lists.accounts;
    accounts.ClearAll();
    accounts.LoadDataFile();
    accounts.AddAccountData("", "mom_kim", "", "m", "", kParentGrade);

    // The test holds the writer lock itself, as the spam checker would; a thread releases it after
    // 300 ms.
    auto held = platform::SingleInstanceLock::tryAcquire(vorlan::BrisaAccount::WriterLock);
    ASSERT_TRUE(held);
    std::atomic<bool> released = false;
    std::thread writer([&] {
        std::this_thread::sleep_for(300ms);
        // `released` is set before the lock is released, so it reads true whenever the save got
        // the lock only after the release.
        released = true;
        held->release();
    });
    // Waits up to 60 s for the lock; `afterRelease` shows it did not write while the lock was
    // held.
    const quillo::Status saved = SaveAccountList(accounts, 60s);
    const bool afterRelease = released;
    writer.join();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(afterRelease);
    EXPECT_EQ(2u, fileAccounts().size());
}

TEST(SpamInterval, TypedTextsGiveMinutesFromFiveToSixty)
{
    const struct {
        const char* text;
        std::optional<int> minutes;
    } cases[] = {
        {"4", std::nullopt}, {"5", 5},       {"60", 60},           {"61", std::nullopt},  {"abc", std::nullopt},
        {"12.5", 12},        {"13.5", 14},   {"4.5", std::nullopt}, {"60.4", 60},         {"100000", std::nullopt},
        {" 20 ", 20},        {"", std::nullopt}, {"-7", std::nullopt}, {"1.2.3", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"٣٠", std::nullopt},
    };
    // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. 4.5 would round to 4 and
    // is refused, and 60.4 rounds to 60 and is kept. Surrounding spaces are ignored; signs,
    // several points, overflowing numbers and non-ASCII digits are refused.
    for (const auto& c : cases)
        EXPECT_EQ(c.minutes, IntervalMinutes(QString::fromUtf8(c.text))) << c.text;
}

// A tray icon that shows nothing.
class NoIcon final : public tntray::NotificationIcon {
public:
    // Every override is empty, so the tray view runs its timer logic with no icon shown.
    void add(tntray::TrayPicture, const QString&, QMenu*) override {}
    void modify(tntray::TrayPicture) override {}
    void remove() override {}
    void popUpMenu(QMenu&) override {}
};

TEST_F(MailAccounts, SpamOptionsRoundTripThroughTheSettingsWindowToTheStoreAndTheTrayAgent)
{
    // The stored spam options before the test: interval 25, OUD "1" (start on webmail) and OPC
    // "0", with progress form 2.
    settings::SetHiddenStringRegKey("OST", "25");
    settings::SetHiddenStringRegKey("OUD", "1");
    settings::SetHiddenStringRegKey("OPC", "0");
    ASSERT_TRUE(settings::SetIntRegKey("Option_Process_Form", 2));
    Manager& m = loggedIn();
    tntray::CTNTrayView tray(std::make_unique<NoIcon>());
    ASSERT_TRUE(tray.OnInitialUpdate());
    EXPECT_EQ(25, tray.MailMinutes());
    // Marks are cleared so that the check below sees the mark set by opening the dialog.
    m.context().marks = {};

    // Opening shows the settings in memory and marks the spam options; "취소" changes nothing.
    {
        SpamOptionForm form(m.context(), m.mainForm());
        form.show();
        EXPECT_EQ(QStringLiteral("스팸차단추가옵션"), form.windowTitle());
        EXPECT_EQ(QStringLiteral("25"), form.TimeBox()->text());
        for (const char* chosen : {"optProcess2", "optAuto", "optBlockCafe"})
            EXPECT_TRUE(form.option(chosen)->isChecked()) << chosen;
        EXPECT_TRUE(m.context().marks.spamOptions);
        form.TimeBox()->setText(QStringLiteral("45"));
        click(form.findChild<ui::TNWButton*>(QStringLiteral("cmdCancel")));
        // "취소" leaves the 45 typed out of the settings in memory.
        EXPECT_EQ(25, m.context().settings.spam.intervalMinutes);
    }
    // A bad interval is told when the box loses the focus and becomes 30.
    {
        SpamOptionForm form(m.context(), m.mainForm());
        form.show();
        // The window must be active for the focus change to reach the time box as a focus loss,
        // which runs the check.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.TimeBox()->setFocus();
        form.TimeBox()->setText(QStringLiteral("61"));
        form.option("optProcess3")->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(1u, boxes_.count());
        EXPECT_EQ(QStringLiteral("스팸차단 주기는 5분에서 60분 사이어야 합니다."), boxes_.records()[0].text);
        EXPECT_EQ(QStringLiteral("30"), form.TimeBox()->text());
        // 13.5 is kept until OK, which turns it into 14 by the rounding above.
        form.TimeBox()->setText(QStringLiteral("13.5"));
        QTest::mouseClick(form.option("optProcess3"), Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseClick(form.option("optNotAuto"), Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseClick(form.option("optPassCafe"), Qt::LeftButton, {}, QPoint(6, 6));
        click(form.findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
    }
    // OK updates the settings in memory; the stored values are checked only after "닫기".
    const settings::SpamOptions& spam = m.context().settings.spam;
    EXPECT_EQ(14, spam.intervalMinutes);
    EXPECT_EQ(3, spam.progressForm);
    EXPECT_FALSE(spam.startOnWebmail);
    EXPECT_TRUE(spam.passCafeMail);
    // The settings window's "닫기" writes them and tells the tray agent, which takes the new interval.
    click(m.mainForm()->findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
    settle();
    EXPECT_EQ("14", settings::GetHiddenStringRegKey("OST"));
    EXPECT_EQ("0", settings::GetHiddenStringRegKey("OUD"));
    EXPECT_EQ("1", settings::GetHiddenStringRegKey("OPC"));
    std::int16_t form = 0;
    settings::GetIntRegKey("Option_Process_Form", form);
    EXPECT_EQ(3, form);
    // The tray agent takes the new interval with some delay, so events are processed until it
    // shows 14.
    EXPECT_TRUE(quillo::testing::waitFor([&] {
        QApplication::processEvents();
        return tray.MailMinutes() == 14;
    }));
    // 14 minutes at 60000 ms each gives a period of 840000 ms.
    EXPECT_EQ(std::chrono::milliseconds(14 * 60000), tray.MailTimerPeriod());
}

TEST_F(MailAccounts, TheSettingsWindowOpensTheTwoDialogs)
{
    loggedIn();
    MainForm& w = *manager_->mainForm();
    w.ShowPanel(MainForm::SpamPanel);
    // Each button opens a modal dialog; the queued callback reads its title, checks its parent and
    // closes it with its cmdOK.
    for (const char* button : {"cmdAccount", "cmdOption"}) {
        QString title;
        QTimer::singleShot(0, qApp, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            // A failed ASSERT here ends only the callback, and the title then stays empty, which
            // the check below reports.
            ASSERT_NE(dialog, nullptr) << button;
            title = dialog->windowTitle();
            EXPECT_EQ(&w, dialog->parentWidget()) << button;
            click(dialog->findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
        });
        click(w.button(button));
        // Returning from either dialog enables the settings window's apply button.
        EXPECT_TRUE(w.applyEnabled()) << button;
        EXPECT_EQ(std::string(button) == "cmdAccount" ? QStringLiteral("한메일 계정 목록") : QStringLiteral("스팸차단추가옵션"),
                  title);
    }
    // Closing the account dialog without an add shows no list message.
    EXPECT_TRUE(boxes_.records().empty()) << texts().join(QStringLiteral("|")).toStdString();
}

TEST_F(MailAccounts, Screens)
{
    writeAccounts({{"mom_kim", "m", kParentGrade, ""}, {"haneul", "h", kChildGrade, ""}, {"byeol", "b", kChildGrade, ""}});
    loggedIn();
    const fs::path folder = quillo::testing::testsFolder() / "manager-screens";
    fs::create_directories(folder);
    auto form = openAccounts();
    select(*form, 1);
    settle();
    EXPECT_TRUE(quillo::testing::saveScreenshot(*form, folder, "accounts.png"));
    // The entry dialog is built by hand in edit mode on the list dialog, and its boxes and option
    // are then set to what the screenshot should show.
    AccountInfoForm entry(manager_->context(), form.get());
    entry.EditMode("", "haneul", "하늘색7", kChildGrade);
    entry.AccountBox()->setText(QStringLiteral("haneul"));
    entry.PasswordBox()->setText(QStringLiteral("하늘색7"));
    entry.ChildOption()->setChecked(true);
    entry.show();
    settle();
    EXPECT_TRUE(quillo::testing::saveScreenshot(entry, folder, "account-entry.png"));
    SpamOptionForm options(manager_->context(), manager_->mainForm());
    options.show();
    settle();
    EXPECT_TRUE(quillo::testing::saveScreenshot(options, folder, "spam-options.png"));
}

} // namespace
} // namespace quillo::manager::testing
