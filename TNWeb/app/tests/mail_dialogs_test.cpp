// The friend and blocked-sender dialogs and the friend import, on the lists of a manager in manager
// mode: the e-mail list in memory and in email.dat, the library's classifier reading it, the
// accepted senders of the webmail stand-in and the desktop's address book.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QTimer>

#include <fstream>

#include "FriendEmailForm.h"
#include "FriendForm.h"
#include "HanmailFriend.h"
#include "MainForm.h"
#include "manager_fixture.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/registry.h"
#include "standin.h"
#include "vnlibrary/VNLibrary.h"
#include "vnlibrary/loader.h"

namespace quillo::manager::testing {
namespace {

namespace registry = platform::registry;
using Kind = FriendEmailForm::Kind;

// One row of the e-mail list as the tests compare it: the address and its flag. The seeded files
// show flag 1 rows in the friend dialog and flag 0 rows in the blocked-sender dialog. The
// defaulted == lets whole vectors of rows be compared in one EXPECT_EQ.
struct EmailRow {
    std::string email;
    int flag;
    bool operator==(const EmailRow&) const = default;
};

// Reads the list's live rows in the list's own order. It walks from MoveFirst with GetNextData and
// skips any row whose Filter_Del is set, so a row deleted in memory is not reported. The list is
// taken by non-const reference because the walk moves its cursor.
std::vector<EmailRow> memoryRows(vorlan::TNWEmail& list)
{
    std::vector<EmailRow> rows;
    // The walk starts from the list's current position, so the cursor is reset first. Without
    // this, rows before a position left by an earlier walk would be missed.
    list.MoveFirst();
    while (list.GetNextData())
        if (!list.Filter_Del)
            rows.push_back({list.Filter_Email, list.Filter_Flag});
    return rows;
}

// Loads a fresh list from the file alone, so the result shows only what has been saved and never
// the manager's unsaved rows in memory.
std::vector<EmailRow> fileRows(const std::string& file)
{
    vorlan::TNWEmail list;
    list.InitNerovaEmail(file);
    list.LoadEmailFile();
    return memoryRows(list);
}

class MailDialogs : public ManagerFixture {
protected:
    // Seeds email.dat before loggedIn, so the manager loads these rows when it starts. Each row's
    // flag is narrowed to the byte the list stores.
    void writeEmails(const std::vector<EmailRow>& rows)
    {
        vorlan::TNWEmail list;
        list.InitNerovaEmail(dataFile("email.dat"));
        for (const EmailRow& r : rows)
            list.AddEmailData(r.email, static_cast<std::uint8_t>(r.flag), 0);
        ASSERT_TRUE(list.SaveEmailFile());
    }
    // Types a text and presses a picture button; the boxes it raised.
    std::vector<platform::MessageRecorder::Record> enter(FriendEmailForm& d, const QString& text, const char* button)
    {
        // Cleared first, so the returned records are only the boxes raised by this one entry.
        boxes_.clear();
        d.EmailBox()->setText(text);
        // The button is looked up by its object name, so the same helper drives both "cmdInsert"
        // and "cmdUpdate".
        click(d.findChild<ui::TNWButton*>(QString::fromLatin1(button)));
        return boxes_.records();
    }
};

TEST_F(MailDialogs, FriendsAreAddedEditedAndRemovedInMemoryAndWrittenAtClose)
{
    // Friends and a blocked sender are interleaved, so the test shows that the friend dialog lists
    // only flag 1 rows and keeps their file order.
    writeEmails({{"mom@hanmail.net", 1}, {"ads@spam.example", 0}, {"dad@hanmail.net", 1}});
    Manager& m = loggedIn();
    FriendEmailForm d(m.context(), Kind::Friends, m.mainForm());
    d.show();
    EXPECT_EQ(QStringLiteral("친구메일"), d.windowTitle());
    EXPECT_EQ((QStringList{"mom@hanmail.net", "dad@hanmail.net"}), lines(d.EmailList())); // Flag 1 only
    EXPECT_FALSE(d.UpdateButton()->Enabled());
    EXPECT_FALSE(d.RemoveButton()->Enabled());

    // Each address is a run of one letter plus the domain: 44 letters for the first and 50 for the
    // second. The shorter one draws the 50-character message, and the longer one draws the format
    // message.
    const QString fiftyFive = QString(44, QChar('a')) + QStringLiteral("@hanmail.net");
    const QString sixtyOne = QString(50, QChar('b')) + QStringLiteral("@hanmail.net");
    // The additions in order. A null message means the text is appended silently. Any other value
    // is the single warning the entry must raise.
    const struct {
        const char* step;
        QString text;
        const char* message; // nullptr: added without a box
    } adds[] = {
        {"new friend", QStringLiteral("teacher@school.example"), nullptr},
        {"no at sign is only a name", QStringLiteral("할머니"), nullptr},
        {"repeat in capitals", QStringLiteral("MOM@hanmail.net"), "이미 같은 이메일이 존재합니다."},
        {"listed as blocked sender only", QStringLiteral("ads@spam.example"), nullptr},
        {"empty", QString(), "이메일 형식이 올바르지 않습니다."},
        {"blank", QStringLiteral("   "), "이메일 형식이 올바르지 않습니다."},
        {"61 characters", sixtyOne, "이메일 형식이 올바르지 않습니다."},
        // The file's field holds 50: a longer address would be stored as another one.
        {"55 characters", fiftyFive, "이메일 주소는 50자까지 입력할 수 있습니다."},
        {"control character", QStringLiteral("bad\tfriend@x.example"), "이메일 주소에 제어 문자는 쓸 수 없습니다."},
    };
    for (const auto& a : adds) {
        SCOPED_TRACE(a.step);
        const QStringList before = lines(d.EmailList());
        const auto boxes = enter(d, a.text, "cmdInsert");
        if (a.message) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(QString::fromUtf8(a.message), boxes[0].text);
            EXPECT_EQ(QStringLiteral("Quillo"), boxes[0].title);
            EXPECT_EQ(platform::MessageKind::Warning, boxes[0].kind);
            EXPECT_EQ(before, lines(d.EmailList()));
            EXPECT_EQ(a.text, d.EmailBox()->text()); // kept for a correction
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(a.text, lines(d.EmailList()).last());
            EXPECT_TRUE(d.EmailBox()->text().isEmpty());
        }
    }
    // Edit: the line being edited takes part in the repeat test.
    select(d.EmailList(), {2});
    EXPECT_EQ(QStringLiteral("teacher@school.example"), d.EmailBox()->text());
    // Changing only the case of the selected line is refused as a repeat, with one box. A new
    // address then replaces the line in place: mom, dad, homeroom, 할머니, ads.
    EXPECT_EQ(1u, enter(d, QStringLiteral("Teacher@School.example"), "cmdUpdate").size());
    EXPECT_TRUE(enter(d, QStringLiteral("homeroom@school.example"), "cmdUpdate").empty());
    // Remove two selected lines at once.
    select(d.EmailList(), {0, 3});
    click(d.RemoveButton());
    EXPECT_EQ((QStringList{"dad@hanmail.net", "homeroom@school.example", "ads@spam.example"}), lines(d.EmailList()));
    // The removal leaves no line selected, so "삭제" is disabled again.
    EXPECT_FALSE(d.RemoveButton()->Enabled());

    // In memory at once, in the file only at "닫기".
    const std::vector<EmailRow> expected = {
        {"ads@spam.example", 0}, {"dad@hanmail.net", 1}, {"homeroom@school.example", 1}, {"ads@spam.example", 1}};
    EXPECT_EQ(expected, memoryRows(m.context().lists.emails));
    // The file still holds the three seeded rows, and the spam-list mark is unset until the dialog
    // is closed with its button.
    EXPECT_EQ(3u, fileRows(dataFile("email.dat")).size());
    EXPECT_FALSE(m.context().marks.spamLists);
    // The close button accepts the dialog, writes the memory list to email.dat and sets
    // marks.spamLists.
    click(d.findChild<ui::TNWButton*>(QStringLiteral("cmdClose")));
    EXPECT_EQ(QDialog::Accepted, d.result());
    EXPECT_TRUE(m.context().marks.spamLists);
    EXPECT_EQ(expected, fileRows(dataFile("email.dat")));
}

TEST_F(MailDialogs, TheCloseBoxKeepsEditsInMemoryUntilEitherDialogsCloseButton)
{
    // Two blocked senders and no friends. The friend added below reaches the file only through the
    // blocked dialog's close button.
    writeEmails({{"ads@spam.example", 0}, {"junk@spam.example", 0}});
    Manager& m = loggedIn();
    {
        FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
        friends.show();
        EXPECT_TRUE(enter(friends, QStringLiteral("mom@hanmail.net"), "cmdInsert").empty());
        friends.close(); // the close box
    }
    // The close box neither writes the file nor sets the mark, but the added friend stays in the
    // manager's list in memory.
    EXPECT_FALSE(m.context().marks.spamLists);
    EXPECT_EQ(2u, fileRows(dataFile("email.dat")).size());

    FriendEmailForm blocked(m.context(), Kind::BlockedSenders, m.mainForm());
    blocked.show();
    EXPECT_EQ(QStringLiteral("차단할 이메일"), blocked.windowTitle());
    EXPECT_EQ((QStringList{"ads@spam.example", "junk@spam.example"}), lines(blocked.EmailList()));
    // The blocked-sender kind has no import button at all, not just a disabled one.
    EXPECT_EQ(nullptr, blocked.ImportButton());
    // One line at a time: "삭제" removes the current line only.
    EXPECT_EQ(QAbstractItemView::SingleSelection, blocked.EmailList()->selectionMode());
    select(blocked.EmailList(), {1});
    click(blocked.RemoveButton());
    EXPECT_EQ((QStringList{"ads@spam.example"}), lines(blocked.EmailList()));
    // A friend's address may also stand as a blocked sender.
    EXPECT_TRUE(enter(blocked, QStringLiteral("MOM@hanmail.net"), "cmdInsert").empty());
    click(blocked.findChild<ui::TNWButton*>(QStringLiteral("cmdClose")));
    EXPECT_TRUE(m.context().marks.spamLists);
    // The blocked dialog's close writes the whole list. The friend added earlier ("mom", flag 1)
    // goes to the file along with the blocked rows, and "junk" is gone.
    EXPECT_EQ((std::vector<EmailRow>{{"ads@spam.example", 0}, {"mom@hanmail.net", 1}, {"MOM@hanmail.net", 0}}),
              fileRows(dataFile("email.dat")));
}

TEST_F(MailDialogs, TheLibrarysClassifierPassesFriendsAndBlocksBlockedSendersWrittenByTheDialogs)
{
    Manager& m = loggedIn();
    // One friend and one blocked sender, each added and saved through its own dialog, so email.dat
    // then holds one row of each flag.
    for (const auto& [kind, address] : {std::pair{Kind::Friends, "grandma@hanmail.net"},
                                        std::pair{Kind::BlockedSenders, "lottery@spam.example"}}) {
        FriendEmailForm d(m.context(), kind, m.mainForm());
        d.show();
        const auto boxes = enter(d, QString::fromLatin1(address), "cmdInsert");
        // If an entry is refused, the text of its first box is printed with the failure.
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? std::string() : boxes[0].text.toStdString());
        click(d.findChild<ui::TNWButton*>(QStringLiteral("cmdClose")));
    }
    // The spam checker's way: the file pushed into the library, then the sender judged.
    ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
    // Initialising the library with the data folder must return 1 before any list call is made.
    ASSERT_EQ(1, vnlib::loader::InitVorlan(platform::dataFolder().string().c_str()));
    vnlib::loader::call<decltype(::VCClearEmailList)>("VCClearEmailList", std::int32_t{0});
    // Pre-incremented, so the pushed rows are numbered 1, 2, … in file order, each with its own
    // flag from the file.
    std::int32_t number = 0;
    for (const EmailRow& r : fileRows(dataFile("email.dat")))
        vnlib::loader::call<decltype(::AddEmailFilter)>("AddEmailFilter", std::int32_t{0}, ++number,
                                                         std::int32_t{r.flag}, r.email.c_str(), std::int32_t{0});
    // The checker is called with -1, a sender name, the sender's address and a subject. Only the
    // address changes between the three judgements below.
    auto judge = [](const char* email) {
        return vnlib::loader::call<decltype(::CheckFilteringSubject)>("CheckFilteringSubject", std::int32_t{-1},
                                                                     "보낸이", email, "안녕");
    };
    // The test expects 2 for the saved friend, 3 for the saved blocked sender and 0 for an address
    // on neither list.
    EXPECT_EQ(2, judge("grandma@hanmail.net"));
    EXPECT_EQ(3, judge("lottery@spam.example"));
    EXPECT_EQ(0, judge("someone@else.example"));
}

TEST_F(MailDialogs, TheSettingsWindowOpensTheRealDialogsAsItsChildren)
{
    Manager& m = loggedIn();
    MainForm& w = *m.mainForm();
    // Both buttons belong to the spam panel, so the panel is shown before they are clicked.
    w.ShowPanel(MainForm::SpamPanel);
    for (const auto& [button, name] : {std::pair{"cmdFriend", "FriendEmailForm"}, std::pair{"cmdSpammer", "SpammerEmailForm"}}) {
        SCOPED_TRACE(button);
        QString opened;
        QWidget* parent = nullptr;
        // The timer is set before the click. Its zero-delay shot therefore runs inside the event
        // loop of the modal dialog that the click opens. Closing that dialog there is what lets
        // the click return.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // A failed ASSERT here only leaves the lambda. The empty "opened" then fails the check
            // after the click.
            ASSERT_NE(modal, nullptr);
            opened = modal->objectName();
            parent = modal->parentWidget();
            click(modal->findChild<ui::TNWButton*>(QStringLiteral("cmdClose")));
        });
        click(w.button(button));
        EXPECT_EQ(QString::fromLatin1(name), opened);
        EXPECT_EQ(&w, parent);
        // Closing either dialog with its button enables the settings window's apply button.
        EXPECT_TRUE(w.applyEnabled());
    }
    EXPECT_TRUE(m.context().marks.spamLists);
}

// ---- the friend import --------------------------------------------------------------------------------

TEST(HanmailFriendPage, AddressesAndTheLinkToTheNextPage)
{
    const struct {
        const char* name;
        std::string page;
        int number;
        std::vector<std::string> addresses;
        bool more;
    } cases[] = {
        {"two inputs and a next link",
         "<INPUT type=checkbox NAME=fromchkid VALUE=\"mom@hanmail.net\"><input name=fromchkid value=\"a&amp;b@x.example\">"
         "<a href=\"/Mail-bin/spam_except?page=2\">다음</a>",
         1, {"mom@hanmail.net", "a&b@x.example"}, true},
        {"a link to page 20 is no link to page 2",
         "<input name=fromchkid value=\"x@y.example\"><a href=\"/Mail-bin/spam_except?page=20\">", 1, {"x@y.example"}, false},
        {"the link back to page 1 is no further page",
         "<input name=fromchkid value=\"z@y.example\"><a href=\"/Mail-bin/spam_except?page=1\">", 2, {"z@y.example"}, false},
        {"a value without its closing quote", "<input name=fromchkid value=\"cut@y.example", 1, {}, false},
        {"no marker", "<html>점검 중입니다</html>", 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadPage takes each value of an input named fromchkid, matched in any case, and decodes
        // &amp;. morePages is set only by a link to page number + 1. From page 1, "page=20" does
        // not count, and from page 2, "page=1" does not count. A value without a closing quote
        // yields no address.
        const auto found = HanmailFriend::ReadPage(c.page, c.number);
        EXPECT_EQ(c.addresses, found.addresses);
        EXPECT_EQ(c.more, found.morePages);
    }
}

class FriendImport : public MailDialogs {
protected:
    // Three mailboxes. haneul has four accepted senders, dad has two and sister has none. Only the
    // names and passwords are used to log in below.
    void SetUp() override
    {
        MailDialogs::SetUp();
        box_.account("haneul", "하늘비번1", "mail");
        box_.accepted("haneul", {"mom@hanmail.net", "teacher@school.example", "a&b@club.example", "coach@soccer.example"});
        box_.account("dad", "garden", "mail2");
        box_.accepted("dad", {"MOM@hanmail.net", "uncle@example.com"});
        box_.account("sister", "right", "mail3");
    }
    void startServer()
    {
        // With a page size of 3, haneul's four senders span two pages, 3 then 1. This is what
        // exercises the next-page link.
        server_ = std::make_unique<::webmail::testing::StandIn>(box_.folder(),
                                                             std::vector<std::string>{"--accepted-page-size", "3"});
        ASSERT_TRUE(server_->running());
        // The app's connections are routed to this server through QUILLO_CONNECT_TO, set from the
        // server's own connectTo value.
        route_ = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server_->connectTo());
    }
    // The accounts' positions in the manager's account list.
    std::vector<std::int16_t> addAccounts(Manager& m, const std::vector<std::pair<std::string, std::string>>& accounts)
    {
        std::vector<std::int16_t> positions;
        for (const auto& [id, pwd] : accounts) {
            // Each account is stored with its id in both name fields and the service "hanmail". A
            // negative position means it was not added.
            positions.push_back(m.context().lists.accounts.AddAccountData(id, id, "", pwd, "hanmail", 1));
            EXPECT_GE(positions.back(), 0);
        }
        return positions;
    }
    // The names of the failed accounts the last box named, or empty without such a box.
    QString failedBox() const
    {
        // Takes the first box whose text starts with the failure heading and returns everything
        // after its first CRLF-separated line. For example, "heading\r\nhaneul, dad" gives
        // "haneul, dad".
        for (const auto& r : boxes_.records())
            if (r.text.startsWith(QStringLiteral("다음 계정의 수신동의 목록을 가져오지 못했습니다.")))
                return r.text.section(QStringLiteral("\r\n"), 1);
        return {};
    }

    ::webmail::testing::Mailbox box_;
    std::unique_ptr<::webmail::testing::StandIn> server_;
    std::unique_ptr<quillo::testing::ScopedEnv> route_;
};

TEST_F(FriendImport, AcceptedSendersOfEveryAccountGatherAndBecomeFriendsOnce)
{
    writeEmails({{"uncle@example.com", 1}});
    startServer();
    Manager& m = loggedIn();
    // A removed account is not logged in to; a wrong password fails that account only.
    const auto positions = addAccounts(m, {{"haneul", "하늘비번1"}, {"gone", "x"}, {"sister", "wrong"}, {"dad", "garden"}});
    ASSERT_TRUE(m.context().lists.accounts.DelAccounByNumber(positions[1]));

    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    friends.show();
    FriendForm import(m.context(), friends, &friends);
    import.show();
    EXPECT_EQ(QStringLiteral("이메일가져오기"), import.windowTitle());
    QStringList progressTexts;
    // Polls the progress window every 5 ms during FromHanmail and records each new non-empty title
    // once. The timer can only fire if FromHanmail keeps the event loop running.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (auto* p = import.findChild<FriendProcessForm*>(); p && !p->TitleLabel()->text().isEmpty() &&
                                                               (progressTexts.isEmpty() || progressTexts.last() != p->TitleLabel()->text()))
            progressTexts << p->TitleLabel()->text();
    });
    probe.start(5);
    import.FromHanmail();
    probe.stop();

    // Two pages of the first account, then the third account; the repeat across accounts stays.
    EXPECT_EQ((QStringList{"mom@hanmail.net", "teacher@school.example", "a&b@club.example", "coach@soccer.example",
                           "MOM@hanmail.net", "uncle@example.com"}),
              lines(import.EmailList()));
    // The deleted account's position is never visited, so no request carries its name.
    EXPECT_EQ(0, server_->requestCount("gone"));
    EXPECT_EQ(QStringLiteral("sister"), failedBox());
    EXPECT_TRUE(progressTexts.contains(QStringLiteral("haneul 계정에 로그인 합니다."))) << progressTexts.join("|").toStdString();

    click(import.findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    EXPECT_EQ(QDialog::Accepted, import.result());
    EXPECT_EQ((QStringList{"uncle@example.com", "mom@hanmail.net", "teacher@school.example", "a&b@club.example",
                           "coach@soccer.example"}),
              lines(friends.EmailList()));
    EXPECT_FALSE(m.context().marks.spamLists); // only the friend dialog's "닫기" writes and marks
}

TEST_F(FriendImport, AServiceThatFailsMidwayOffersWhatWasReadAndNamesTheAccount)
{
    const struct {
        const char* name;
        // Each case is a fault script handed to the server. Its pattern selects the requests,
        // followed by what the server does to them.
        const char* faults;
        QStringList offered;
        QString failed;
    } cases[] = {
        {"second page fails", "spam_except?page=2 status 500\n",
         {"mom@hanmail.net", "teacher@school.example", "a&b@club.example", "MOM@hanmail.net", "uncle@example.com"},
         "haneul"},
        {"every page is garbage", "spam_except garbage\n", {}, ""},
        {"the login is cut short", "login.cgi cut\n", {}, "haneul, dad"},
    };
    startServer();
    Manager& m = loggedIn();
    addAccounts(m, {{"haneul", "하늘비번1"}, {"dad", "garden"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same server is reused, with the faults replaced for each case. The boxes are
        // cleared, so failedBox sees only this case's boxes.
        server_->setFaults(c.faults);
        boxes_.clear();
        FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
        FriendForm import(m.context(), friends, &friends);
        import.FromHanmail();
        EXPECT_EQ(c.offered, lines(import.EmailList()));
        EXPECT_EQ(c.failed, failedBox());
        import.reject(); // "취소": nothing is added
        // Rejecting the import leaves the new friend dialog's list empty.
        EXPECT_TRUE(lines(friends.EmailList()).isEmpty());
    }
}

TEST_F(FriendImport, CancelEndsTheAccountBeingReadAndTheWalkGoesOn)
{
    startServer();
    // Only the first spam_except request is held for 4 s. The cancel at 1.5 s ends haneul's
    // reading, and dad's requests are answered at once.
    server_->setFaults("spam_except delay 4000 times=1\n");
    Manager& m = loggedIn();
    addAccounts(m, {{"haneul", "하늘비번1"}, {"dad", "garden"}});
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    QTimer::singleShot(1500, [&] {
        auto* p = import.findChild<FriendProcessForm*>();
        ASSERT_NE(p, nullptr);
        click(p->findChild<ui::TNWButton*>(QStringLiteral("cmdCancel")));
    });
    import.FromHanmail();
    // Nothing of haneul's is offered. The walk goes on to dad, whose two senders are all that is
    // listed.
    EXPECT_EQ((QStringList{"MOM@hanmail.net", "uncle@example.com"}), lines(import.EmailList()));
    EXPECT_TRUE(failedBox().isEmpty()); // a cancelled account is no failure of the service
}

TEST_F(FriendImport, AnAccountWhosePasswordCannotBeReadIsNotLoggedInAndIsNamed)
{
    {
        // The row is sealed under another installation's key: this one cannot read it.
        const std::string accounts = dataFile("account.dat");
        quillo::testing::TestRoot other;
        vorlan::BrisaAccount foreign;
        foreign.InitNerovaData(accounts);
        ASSERT_GE(foreign.AddAccountData("하늘", "haneul", "", "하늘비번1", "hanmail", 1), 0);
        ASSERT_TRUE(foreign.SaveDataFile());
    }
    startServer();
    Manager& m = loggedIn();
    // dad is added normally, so the walk has one readable account after the unreadable haneul row.
    addAccounts(m, {{"dad", "garden"}});
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    import.FromHanmail();
    EXPECT_EQ((QStringList{"MOM@hanmail.net", "uncle@example.com"}), lines(import.EmailList()));
    EXPECT_EQ(QStringLiteral("haneul"), failedBox());
    // The server is checked for any request naming haneul. The unreadable password must stop the
    // login before anything is sent.
    EXPECT_EQ(0, server_->requestCount("id=haneul")) << "no login with a password that is not the account's";
}

TEST_F(FriendImport, NoAccountOpensAndClosesTheProgressWindow)
{
    Manager& m = loggedIn();
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    bool shown = false;
    // At 100 ms FromHanmail is still running, so the probe sees the progress window while it is
    // open even though there is no account to read.
    QTimer::singleShot(100, [&] {
        auto* p = import.findChild<FriendProcessForm*>();
        shown = p && p->isVisible();
    });
    import.FromHanmail();
    EXPECT_TRUE(shown);
    EXPECT_EQ(0, import.EmailList()->count());
    // With no account there is nothing to fail, so no box is raised.
    EXPECT_EQ(0u, boxes_.count());
}

class AddressBookImport : public MailDialogs {
protected:
    void setAddressBook(const fs::path& place)
    {
        // The address-book folder is read from the AddressBookPath value under this machine-hive
        // key. Each test points it at its own folder.
        registry::Key key;
        ASSERT_EQ(registry::createKey(registry::Hive::Machine, "Software\\Quillo\\Web", key), registry::Outcome::Success);
        ASSERT_EQ(key.setString("AddressBookPath", place.string()), registry::Outcome::Success);
    }
    fs::path write(const std::string& name, const std::string& bytes)
    {
        const fs::path file = root_.path() / "contacts" / name;
        fs::create_directories(file.parent_path());
        // Written in binary, so the CRLF line ends and the raw bytes of the broken card reach the
        // file unchanged.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

TEST_F(AddressBookImport, ContactsOfSeveralExportsAreListedOnceAndAGarbledFileIsNamed)
{
    // A desktop export of 2.1 with a folded quoted-printable Korean name and two addresses, a contact
    // without an address and a repeat; a 3.0 file with a broken card between good ones.
    write("family.vcf",
          "BEGIN:VCARD\r\nVERSION:2.1\r\n"
          "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=EA=B9=80;=ED=95=98=EB=8A=98;;;\r\n"
          "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=EA=B9=80=ED=95=98=\r\n=EB=8A=98\r\n"
          "EMAIL;PREF;INTERNET:haneul.mom@hanmail.net\r\nEMAIL;INTERNET:Kim.Haneul@example.co.kr\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:전화만 있는 사람\r\nTEL:010-1234-5678\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:다시 엄마\r\nEMAIL;TYPE=HOME:haneul.mom@hanmail.net\r\nEND:VCARD\r\n");
    // The broken card sits between two good ones. "After" must still be read, and this file is the
    // one named in the single box.
    write("zz-club.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Coach\r\nEMAIL:coach@soccer.example.kr\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Broken\r\n\xff\xfe garbage without colon\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:After\r\nEMAIL:after@soccer.example.kr\r\nEND:VCARD\r\n");
    // coach is seeded as a friend, so the insert below shows an already-listed address being
    // skipped.
    setAddressBook(root_.path() / "contacts");
    writeEmails({{"coach@soccer.example.kr", 1}});
    Manager& m = loggedIn();
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    import.AddFriendFormEmail(QStringLiteral("web@hanmail.net")); // an earlier source's address stays first
    import.FromAddressBook();

    // Each of the four addresses appears once. The phone-only contact adds nothing, and the repeat
    // of "haneul.mom" is not listed twice.
    const QStringList offered = lines(import.EmailList());
    EXPECT_EQ(QStringLiteral("web@hanmail.net"), offered.first());
    for (const char* address : {"haneul.mom@hanmail.net", "Kim.Haneul@example.co.kr", "coach@soccer.example.kr",
                                "after@soccer.example.kr"})
        EXPECT_EQ(1, offered.count(QString::fromLatin1(address))) << address;
    ASSERT_EQ(1u, boxes_.count());
    EXPECT_TRUE(boxes_.records()[0].text.contains(QStringLiteral("zz-club.vcf"))) << boxes_.records()[0].text.toStdString();

    click(import.findChild<ui::TNWButton*>(QStringLiteral("cmdInsert")));
    // The friend already listed is skipped; the rest become friends in the order found.
    QStringList expected = offered;
    expected.removeAll(QStringLiteral("coach@soccer.example.kr"));
    expected.prepend(QStringLiteral("coach@soccer.example.kr"));
    EXPECT_EQ(expected, lines(friends.EmailList()));
}

TEST_F(AddressBookImport, TheDesktopsOwnExportsGiveEachAddressOnce)
{
    // Exports of several address books: 2.1 with quoted-printable Korean names in the Korean code
    // page, 3.0 of a groupware with a group that repeats a contact's address, 4.0, a phone's, and
    // a file of garbage with good cards among broken ones.
    setAddressBook(quillo::testing::sourceFolder() / "platform/tests/fixtures/vcard");
    Manager& m = loggedIn();
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    import.FromAddressBook();

    const QStringList offered = lines(import.EmailList());
    // Every offered address appears once: the list and its set have the same size.
    EXPECT_EQ(offered.size(), QSet<QString>(offered.begin(), offered.end()).size()) << offered.join(" ").toStdString();
    for (const char* address : {"haneul.mom@hanmail.net", "kim.haneul@example.co.kr", "parkteacher@seoul-es.example.kr",
                                "coach@soccer.example.kr", "good@example.com"})
        EXPECT_TRUE(offered.contains(QString::fromLatin1(address))) << address;
    ASSERT_EQ(1u, boxes_.count());
    EXPECT_TRUE(boxes_.records()[0].text.contains(QStringLiteral("garbage.vcf"))) << boxes_.records()[0].text.toStdString();
}

TEST_F(AddressBookImport, NoAddressBookAddsNothingAndSaysNothing)
{
    // A folder that does not exist is treated as no address book: no lines and no box.
    setAddressBook(root_.path() / "no-such-folder");
    Manager& m = loggedIn();
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    FriendForm import(m.context(), friends, &friends);
    import.FromAddressBook();
    EXPECT_EQ(0, import.EmailList()->count());
    EXPECT_EQ(0u, boxes_.count());
}

TEST_F(MailDialogs, Screenshots)
{
    writeEmails({{"mom@hanmail.net", 1}, {"teacher@school.example", 1}, {"grandma@hanmail.net", 1},
                 {"lottery@spam.example", 0}, {"casino-ads@spam.example", 0}});
    Manager& m = loggedIn();
    // The pictures go to manager-screens under the tests folder. The folder is created if it is
    // missing.
    const fs::path folder = quillo::testing::testsFolder() / "manager-screens";
    fs::create_directories(folder);
    // Shows the window, lets it settle and saves it under the given name. A failed save reports
    // which picture failed.
    auto grab = [&](QWidget& window, const char* name) {
        window.show();
        settle();
        EXPECT_TRUE(quillo::testing::saveScreenshot(window, folder, name)) << name;
    };
    FriendEmailForm friends(m.context(), Kind::Friends, m.mainForm());
    select(friends.EmailList(), {1});
    grab(friends, "FriendEmailForm.png");
    FriendEmailForm blocked(m.context(), Kind::BlockedSenders, m.mainForm());
    grab(blocked, "SpammerEmailForm.png");
    FriendForm import(m.context(), friends, &friends);
    // The import list is filled directly, with no server, including an address with a Korean local
    // part.
    for (const char* address : {"mom@hanmail.net", "uncle@example.com", "coach@soccer.example.kr", "김하늘@hanmail.net"})
        import.AddFriendFormEmail(QString::fromUtf8(address));
    grab(import, "FriendForm.png");
    // The progress window is built on the import's Hanmail walker, but no walk is started. Only
    // its text is set for the picture.
    FriendProcessForm progress(m.context(), import.Hanmail(), &import);
    progress.SetText(QStringLiteral("haneul 계정에 로그인 합니다."));
    progress.setAttribute(Qt::WA_DontShowOnScreen); // shown without starting the walk
    grab(progress, "FriendProcessForm.png");
    // Closed explicitly before the window goes out of scope.
    progress.close();
}

} // namespace
} // namespace quillo::manager::testing
