// The web filter's add-allowed-site window, offscreen: which password opens the way, the count of
// wrong passwords, the row that reaches the personal allow list and ws.dat, the report page opened
// again through the opener (a recording script here), later report visits, and the window's look.
#include "AddUrlForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "quillo/platform/qt/browser_simulated.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "tests/app_fixture.h"
#include "vorlan/VorlanFilter.h"

namespace vorlan::filter {
namespace {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
using namespace std::chrono_literals;
using quillo::platform::MessageKind;
using quillo::platform::MessageRecorder;

using testing::ensureApplication;

const std::string kReport =
    "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/kids/";
const std::string kSecondReport =
    "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://other.example/";

struct Row {
    std::string data;
    std::string data2;
    int flag;
    int condition;
    int count;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.data << "|" << r.data2 << "|" << r.flag << "|" << r.condition << "|" << r.count << "}";
}

class AddUrlFormTest : public ::testing::Test {
protected:
    AddUrlFormTest()
    {
        ensureApplication();
        wsFile = root.path() / "ws.dat";
        allowList.InitNerovaData(wsFile.string());
        allowList.LoadDataFile();
        fs::remove(wsFile); // loading leaves an empty file behind; only a save may bring it back

        // The opener: a script that writes each argument on its own line.
        openedLog = root.path() / "opened.log";
        const fs::path opener = root.path() / "opener.sh";
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                              << openedLog.string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        previousOpener = std::getenv("QUILLO_OPENER") ? std::getenv("QUILLO_OPENER") : "";
        hadOpener = std::getenv("QUILLO_OPENER") != nullptr;
        ::setenv("QUILLO_OPENER", opener.c_str(), 1);
    }
    ~AddUrlFormTest() override
    {
        if (hadOpener)
            ::setenv("QUILLO_OPENER", previousOpener.c_str(), 1);
        else
            ::unsetenv("QUILLO_OPENER");
    }

    // A new window on the list, opened by a report visit.
    std::unique_ptr<AddUrlForm> visit(const std::string& address = kReport, const std::string& site = ".good.co.kr/kids")
    {
        auto form = std::make_unique<AddUrlForm>(allowList, "daum.net");
        form->Offer(address, site);
        return form;
    }

    static void typeAndAdd(AddUrlForm& form, const QString& password)
    {
        form.PasswordBox()->setText(password);
        emit form.LoginButton()->Click();
    }

    // The rows of ws.dat as a new reader loads them.
    std::vector<Row> rowsOnDisk() const
    {
        VorlanFilter list;
        list.InitNerovaData(wsFile.string());
        list.LoadDataFile();
        std::vector<Row> rows;
        list.MoveFirst();
        while (list.GetNextData())
            rows.push_back({list.Filter_Data, list.Filter_Data2, list.Filter_Flag, list.Filter_Condition,
                            list.Filter_Count});
        return rows;
    }

    // The pages the opener was given. `expected` lines are waited for (the opener runs on its own);
    // with 0 the opener gets a short while to show that it was not started.
    std::vector<std::string> opened(std::size_t expected) const
    {
        const auto end = std::chrono::steady_clock::now() + (expected ? 10s : 300ms);
        std::vector<std::string> lines;
        do {
            lines.clear();
            std::ifstream in(openedLog);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (expected && lines.size() >= expected)
                break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return lines;
    }

    quillo::testing::TestRoot root;
    fs::path wsFile;
    fs::path openedLog;
    VorlanFilter allowList;
    MessageRecorder boxes;
    std::string previousOpener;
    bool hadOpener = false;
};

// Which password opens the way: with OMP empty only the default manager password, with OMP set only
// OMP with its letter case, with a stored password that cannot be opened none at all.
TEST_F(AddUrlFormTest, OnlyThePasswordInForceOpensTheWay)
{
    enum class Stored { Empty, Set, Unreadable };
    struct Case {
        Stored stored;
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {
        {Stored::Empty, "6179", true},     {Stored::Empty, "6178", false},   {Stored::Empty, "", false},
        {Stored::Empty, "6179 ", false},   {Stored::Set, "Pa55word", true},  {Stored::Set, "pa55word", false},
        {Stored::Set, "PA55WORD", false},  {Stored::Set, "6179", false},     {Stored::Set, "", false},
        {Stored::Unreadable, "6179", false}, {Stored::Unreadable, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / stored " + std::to_string(int(c.stored)));
        switch (c.stored) {
        case Stored::Empty: ASSERT_TRUE(settings::SetHiddenStringRegKey("OMP", "")); break;
        case Stored::Set: ASSERT_TRUE(settings::WriteParentPassword("Pa55word")); break;
        // A protected value sealed elsewhere (or damaged) opens nothing, not even the default.
        case Stored::Unreadable: ASSERT_TRUE(settings::SetHiddenStringRegKey("OMP", "{S1}AAAAAAAAAAAAAAAAAAAAAAAA")); break;
        }
        allowList.ClearAll();
        fs::remove(wsFile);
        fs::remove(openedLog);
        boxes.clear();

        auto form = visit();
        typeAndAdd(*form, QString::fromUtf8(c.typed));
        EXPECT_EQ(form->isVisible(), !c.accepted); // one wrong password leaves the window open
        EXPECT_EQ(boxes.count(), c.accepted ? 0u : 1u);
        EXPECT_EQ(allowList.GetFilterSize(), c.accepted ? 1 : 0);
        EXPECT_EQ(fs::exists(wsFile), c.accepted);
        EXPECT_EQ(opened(c.accepted ? 1 : 0), c.accepted ? std::vector<std::string>{kReport} : std::vector<std::string>{});
    }
}

// The password is the one stored when the parent clicks, not when the window loaded.
TEST_F(AddUrlFormTest, ThePasswordStoredAtTheClickDecides)
{
    ASSERT_TRUE(settings::WriteParentPassword("Before1"));
    auto form = visit();
    ASSERT_TRUE(settings::WriteParentPassword("After2")); // changed in the manager meanwhile
    typeAndAdd(*form, QStringLiteral("Before1"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(allowList.GetFilterSize(), 0);
    typeAndAdd(*form, QStringLiteral("After2"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(allowList.GetFilterSize(), 1);
}

// A store that cannot be read lets no password in, not even the factory one, and says what is
// damaged and how to repair it instead of blaming the typed password.
TEST_F(AddUrlFormTest, DamagedStoreIsToldAndLetsNoPasswordIn)
{
    const fs::path hive = quillo::platform::registry::hivePath(quillo::platform::registry::Hive::Machine);
    settings::SetHiddenStringRegKey("OUS", "1");
    for (const char* suffix : {"-wal", "-shm"})
        fs::remove(hive.string() + suffix);
    std::ofstream(hive, std::ios::trunc | std::ios::binary) << std::string(4096, '\x33');

    auto form = visit();
    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_EQ(allowList.GetFilterSize(), 0);
    EXPECT_FALSE(fs::exists(wsFile));
    ASSERT_EQ(boxes.count(), 1u);
    const auto box = boxes.records()[0];
    EXPECT_EQ(box.kind, MessageKind::Error);
    EXPECT_TRUE(box.text.contains(QStringLiteral("어떤 비밀번호도 받아들이지 않습니다"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromStdString(hive.string())));
    EXPECT_TRUE(box.text.contains(QStringLiteral("QuilloSetup --repair")));
    EXPECT_TRUE(opened(0).empty());
}

// The site goes into the list that the filter holds as an allowed row matched by containment, and
// ws.dat holds it; the report page opens again as the opener's one argument; the window closes.
TEST_F(AddUrlFormTest, TheRightPasswordAddsSavesReopensAndCloses)
{
    auto form = visit();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->SiteBox()->text(), QStringLiteral(".good.co.kr/kids"));
    EXPECT_EQ(form->WrongPasswords(), 0);
    ASSERT_TRUE(form->HoldsPassword());

    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.count(), 0u);
    // In the list the running filter reads, at once ...
    ASSERT_EQ(allowList.GetFilterSize(), 1);
    allowList.MoveFirst();
    ASSERT_TRUE(allowList.GetNextData());
    EXPECT_EQ((Row{allowList.Filter_Data, allowList.Filter_Data2, allowList.Filter_Flag, allowList.Filter_Condition,
                   allowList.Filter_Count}),
              (Row{".good.co.kr/kids", "", 2, 1, 0}));
    // ... and in ws.dat for the other programs.
    EXPECT_EQ(rowsOnDisk(), (std::vector<Row>{{".good.co.kr/kids", "", 2, 1, 0}}));
    EXPECT_EQ(opened(1), (std::vector<std::string>{kReport}));
    // The password does not stay behind in the closed window.
    EXPECT_TRUE(form->PasswordBox()->text().isEmpty());
    EXPECT_FALSE(form->HoldsPassword());
}

// The first wrong password shows the message and leaves the window open; the second closes it
// without adding; a new loading starts the count again.
TEST_F(AddUrlFormTest, TheSecondWrongPasswordClosesTheWindow)
{
    ASSERT_TRUE(settings::WriteParentPassword("Secret"));
    auto form = visit();
    typeAndAdd(*form, QStringLiteral("secret"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->WrongPasswords(), 1);
    ASSERT_EQ(boxes.count(), 1u);
    const auto box = boxes.records()[0];
    EXPECT_EQ(box.kind, MessageKind::Information);
    EXPECT_EQ(box.title, QStringLiteral("Quillo"));
    EXPECT_EQ(box.text, QStringLiteral("비밀번호가 올바르지 않습니다."));
    EXPECT_EQ(box.parent, form.get());

    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->WrongPasswords(), 2);
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_EQ(allowList.GetFilterSize(), 0);
    EXPECT_FALSE(fs::exists(wsFile));
    EXPECT_TRUE(opened(0).empty());

    // A click that comes after the window closed does nothing.
    typeAndAdd(*form, QStringLiteral("Secret"));
    EXPECT_EQ(allowList.GetFilterSize(), 0);

    form->Offer(kReport, ".good.co.kr/kids");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->WrongPasswords(), 0);
    EXPECT_TRUE(form->PasswordBox()->text().isEmpty());
    typeAndAdd(*form, QStringLiteral("Secret"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(rowsOnDisk(), (std::vector<Row>{{".good.co.kr/kids", "", 2, 1, 0}}));
}

// A site already in the list adds nothing, but the file is still saved and the page reopened.
TEST_F(AddUrlFormTest, AnAlreadyListedSiteStillSavesAndReopens)
{
    allowList.AddFilterData("already.example", "", 2, 1, 0);
    ASSERT_EQ(allowList.GetFilterSize(), 1);
    ASSERT_TRUE(allowList.SaveDataFile());
    fs::remove(wsFile); // only a new save can bring it back

    auto form = visit(kReport, "already.example");
    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(allowList.GetFilterSize(), 1);
    EXPECT_EQ(rowsOnDisk(), (std::vector<Row>{{"already.example", "", 2, 1, 0}}));
    EXPECT_EQ(opened(1), (std::vector<std::string>{kReport}));
    EXPECT_EQ(boxes.count(), 0u);
}

// The parent may edit the site: the edited text is added. A later report visit while the window is
// open gives new values but keeps the site shown; the newest report page is the one reopened.
TEST_F(AddUrlFormTest, EditedSiteAndLaterVisitsWhileOpen)
{
    auto form = visit();
    form->Offer(kSecondReport, "other.example");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->PassSrc(), kSecondReport);
    EXPECT_EQ(form->PassUrl(), "other.example");
    EXPECT_EQ(form->SiteBox()->text(), QStringLiteral(".good.co.kr/kids"));

    form->PasswordBox()->setText(QStringLiteral("61"));
    form->Offer(kReport, ".good.co.kr/kids");
    EXPECT_EQ(form->PasswordBox()->text(), QStringLiteral("61")); // not loaded again

    form->SiteBox()->setText(QStringLiteral(".good.co.kr"));
    form->Offer(kSecondReport, "other.example");
    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_EQ(rowsOnDisk(), (std::vector<Row>{{".good.co.kr", "", 2, 1, 0}}));
    EXPECT_EQ(opened(1), (std::vector<std::string>{kSecondReport}));
}

// Cancel and the close box close without adding; an empty site adds nothing but is still saved.
TEST_F(AddUrlFormTest, CancelAndAnEmptySite)
{
    auto form = visit();
    emit form->CancelButton()->Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(allowList.GetFilterSize(), 0);
    EXPECT_FALSE(fs::exists(wsFile));

    form->Offer(kReport, ".good.co.kr/kids");
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(fs::exists(wsFile));

    form->Offer(kReport, ".good.co.kr/kids");
    form->SiteBox()->clear();
    typeAndAdd(*form, QStringLiteral("6179"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(allowList.GetFilterSize(), 0);
    EXPECT_TRUE(fs::exists(wsFile));
    EXPECT_TRUE(rowsOnDisk().empty());
    EXPECT_EQ(opened(1), (std::vector<std::string>{kReport}));
}

// Only a web address is handed to the opener: anything else is not opened (the row is still added
// and the window closes). A list file that cannot be written is passed over the same way.
TEST_F(AddUrlFormTest, OnlyWebAddressesOpenAndAFailedSaveIsPassedOver)
{
    for (const std::string bad : {"file:///etc/passwd", "-x http://a", "javascript:alert(1)", "http://a\nb"}) {
        SCOPED_TRACE(bad);
        fs::remove(openedLog);
        auto form = visit(bad, "bad.example");
        typeAndAdd(*form, QStringLiteral("6179"));
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(opened(0).empty());
    }
    EXPECT_EQ(rowsOnDisk(), (std::vector<Row>{{"bad.example", "", 2, 1, 0}}));

    VorlanFilter unwritable;
    unwritable.InitNerovaData((root.path() / "missing-folder" / "ws.dat").string());
    AddUrlForm form(unwritable, "daum.net");
    form.Offer(kReport, "site.example");
    typeAndAdd(form, QStringLiteral("6179"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(unwritable.GetFilterSize(), 1); // the running filter has it all the same
    EXPECT_EQ(opened(1), (std::vector<std::string>{kReport}));
}

// With the filter's browser at hand the report page opens again in a new window of that browser,
// not through the opener; the same addresses as above are refused there too.
TEST_F(AddUrlFormTest, TheFiltersBrowserReopensTheReportPage)
{
    auto browser = std::make_shared<quillo::platform::SimulatedBrowser>(root.path() / "cache");
    for (const std::string& bad : std::vector<std::string>{"file:///etc/passwd", "-x http://a", "javascript:alert(1)",
                                                          "http://a\nb", "http://a\x7f"}) {
        SCOPED_TRACE(bad);
        AddUrlForm form(allowList, browser, "daum.net");
        form.Offer(bad, "bad.example");
        typeAndAdd(form, QStringLiteral("6179"));
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_TRUE(browser->OpenedAddresses().empty());

    const std::string https = "HTTPS://www.nerova.co.kr/nerova/html/help/singo_1.jsp?url=http://x.example/";
    for (const std::string& report : {kReport, https}) {
        AddUrlForm form(allowList, browser, "daum.net");
        form.Offer(report, ".good.co.kr/kids");
        typeAndAdd(form, QStringLiteral("6179"));
        EXPECT_FALSE(form.isVisible());
    }
    EXPECT_EQ(browser->OpenedAddresses(), (std::vector<std::string>{kReport, https}));
    ASSERT_EQ(browser->Windows().size(), 2u);
    EXPECT_EQ(browser->Windows()[0]->Address(), kReport);
    EXPECT_TRUE(opened(0).empty()); // the opener was not used

    // A browser that cannot open a window: the row stays added and the window closes all the same.
    browser->FailCalls(quillo::platform::BrowserCall::OpenWindow);
    AddUrlForm form(allowList, browser, "daum.net");
    form.Offer(kReport, "late.example");
    typeAndAdd(form, QStringLiteral("6179"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(browser->OpenedAddresses().size(), 2u);
    EXPECT_EQ(rowsOnDisk().back(), (Row{"late.example", "", 2, 1, 0}));
}

// The window: caption, parts, texts, the family's look; a picture of it for a look.
TEST_F(AddUrlFormTest, TheWindowLooksAsTheFamilysWindows)
{
    auto form = visit();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("허용사이트등록"));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->minimumSize(), form->maximumSize()); // fixed size
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(206, 228, 255));

    ASSERT_NE(form->HeadBox(), nullptr);
    ASSERT_FALSE(form->HeadBox()->pixmap().isNull()); // the head picture was found
    QStringList texts;
    for (const QLabel* label : form->findChildren<QLabel*>())
        texts << label->text();
    for (const QString& want : {QStringLiteral("허용 사이트 추가"),
                               QStringLiteral("사이트를 허용 목록에 추가 하시려면, 비밀번호 확인이 필요합니다."),
                               QStringLiteral("사이트URL :"), QStringLiteral("관리자비밀번호 :")})
        EXPECT_TRUE(texts.contains(want)) << want.toStdString();
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("허용 사이트 추가")) {
            EXPECT_TRUE(label->font().bold());
            EXPECT_EQ(label->font().pointSizeF(), 9.0);
            EXPECT_EQ(label->font().family(), QStringLiteral("굴림"));
        }
    }
    const QLabel* note = form->findChild<QLabel*>(QStringLiteral("lbNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().count(u'\n'), 3); // four lines
    EXPECT_TRUE(note->text().contains(QStringLiteral("daum.net")));

    EXPECT_EQ(form->SiteBox()->objectName(), QStringLiteral("tbSite"));
    EXPECT_EQ(form->PasswordBox()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->PasswordBox()->maxLength(), 20);
    form->PasswordBox()->setText(QStringLiteral("1234567890123456789012345"));
    EXPECT_EQ(form->PasswordBox()->text().size(), 20);
    form->PasswordBox()->setText(QStringLiteral("6179"));
    EXPECT_EQ(form->PasswordBox()->displayText(), QStringLiteral("****"));

    EXPECT_EQ(form->LoginButton()->Caption(), QStringLiteral("추가하기"));
    EXPECT_EQ(form->CancelButton()->Caption(), QStringLiteral("취소"));
    EXPECT_TRUE(form->LoginButton()->UpPicture());
    // Every part lies inside the window and the buttons do not overlap.
    for (const QWidget* part : form->findChildren<QWidget*>()) {
        if (part->parentWidget() == form.get()) {
            EXPECT_TRUE(form->rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    }
    EXPECT_FALSE(form->LoginButton()->geometry().intersects(form->CancelButton()->geometry()));

    form->SiteBox()->setFocus();
    const QPixmap shot = form->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((root.path() / "addurl.png").string())));
    if (const char* dir = std::getenv("QUILLO_SCREENSHOT_DIR"))
        shot.save(QString::fromUtf8(dir) + "/addurl_form.png");
}

} // namespace
} // namespace vorlan::filter
