// The update and notice check against the product server stand-in: the reply and the comparison
// rule, the launcher's steps, the settings window's check by hand with the update prompt, and the
// notice window. The programs the check starts are recording stand-ins.
#include <QCheckBox>
#include <QComboBox>

#include "NoticeForm.h"
#include "UpdateCheck.h"
#include "UpdateInfoForm.h"

#include <QScreen>
#include "manager_fixture.h"
#include "nerova_process.h"
#include "quillo/platform/file_io.h"

#include <algorithm>
#include <iterator>

namespace quillo::manager::testing {
namespace {

using namespace std::chrono_literals;
using platform::MessageKind;
using quillo::testing::waitFor;

// A reply counts only when the first line is exactly [NEROVA] and lines end in CR LF. It needs at
// least four lines, with MEMBER_NOTICE starting the second and QUILLO the fourth. The third line
// is ignored and may be empty. The id starts 14 characters into its line and the stamp 8, so
// "QUILLO =20261215" gives 20261215.
TEST(UpdateInfoReply, IsReadOnlyWhenEveryLineHoldsItsMark)
{
    const struct {
        const char* reply;
        bool valid;
        const char* id;
        const char* stamp;
    } cases[] = {
        {"[NEROVA]\r\nMEMBER_NOTICE=7\r\nNOTICE_PAGE=notice.html\r\nQUILLO =20261215\r\n", true, "7", "20261215"},
        {"[NEROVA]\r\nMEMBER_NOTICE=7\r\n\r\nQUILLO =20261215", true, "7", "20261215"},
        // The separators are not looked at; lines too short for a value give an empty one.
        {"[NEROVA]\r\nMEMBER_NOTICE:12\r\nx\r\nQUILLO::2027", true, "12", "2027"},
        {"[NEROVA]\r\nMEMBER_NOTICE\r\nx\r\nQUILLO", true, "", ""},
        {"[NEROVA]\r\nMEMBER_NOTICE=\xea\xb3\xb5\xec\xa7\x80\r\nx\r\nQUILLO =1", true, "\xea\xb3\xb5\xec\xa7\x80", "1"},
        {"[NEROVA] \r\nMEMBER_NOTICE=7\r\nx\r\nQUILLO =20261215", false, "", ""},
        {"[nerova]\r\nMEMBER_NOTICE=7\r\nx\r\nQUILLO =20261215", false, "", ""},
        {"[NEROVA]\nMEMBER_NOTICE=7\nx\nQUILLO =20261215", false, "", ""},
        {"[NEROVA]\r\nMEMBER_NOTICE=7\r\nQUILLO =20261215", false, "", ""},
        {"[NEROVA]\r\nNOTICE=7\r\nx\r\nQUILLO =20261215", false, "", ""},
        {"[NEROVA]\r\nMEMBER_NOTICE=7\r\nx\r\nQUILL =20261215", false, "", ""},
        {"<html><body>Not found</body></html>", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::optional<ServerInfo> info = ParseUpdateInfo(c.reply);
        // ASSERT_EQ stops at the first wrong row, and SCOPED_TRACE names that reply.
        ASSERT_EQ(info.has_value(), c.valid);
        if (info) {
            EXPECT_EQ(info->noticeId, c.id);
            EXPECT_EQ(info->stamp, c.stamp);
        }
    }
}

// Every row follows byte order of the texts. "9" beats "10" because '9' > '1', and "2026120" loses
// to "20261201" as its prefix. An empty server value is never newer.
TEST(UpdateInfoReply, IdsAndStampsCompareAsTexts)
{
    const struct {
        const char* server;
        const char* stored;
        bool newer;
    } cases[] = {
        {"9", "10", true}, {"10", "9", false}, {"7", "7", false},   {"8", "", true},
        {"", "", false},   {"", "7", false},   {"20261215", "20261201", true}, {"2026120", "20261201", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewer(c.server, c.stored), c.newer) << c.server << " against " << c.stored;
}

class UpdateAndNotice : public ManagerFixture {
protected:
    // The programs the check and the launcher start: recording stand-ins.
    static constexpr const char* kStandIns[] = {"TNWUpdate", "Pellam", "TNTray"};

    void SetUp() override
    {
        ManagerFixture::SetUp();
        // A program folder of the build's programs, with recording stand-ins for those the check
        // and the launcher start.
        fs::create_directories(programs_);
        for (const auto& entry : fs::directory_iterator(built_)) {
            const std::string name = entry.path().filename().string();
            if (std::find(std::begin(kStandIns), std::end(kStandIns), name) == std::end(kStandIns))
                fs::create_symlink(entry.path(), programs_ / name);
        }
        for (const char* name : kStandIns)
            fs::create_symlink(quillo::testing::testsFolder() / "tray_stand_in", programs_ / name);
        fs::create_directories(records_);
        // The server's site: the build's copy, whose notice and stamp each test writes.
        fs::copy(built_ / "nerova", site_, fs::copy_options::recursive);
    }

    // Serves the site with this notice id and update stamp.
    void serve(const std::string& noticeId, const std::string& stamp)
    {
        const fs::path quillo = site_ / "nerova/nerova20/quillo";
        ASSERT_TRUE(platform::replaceFileAtomically(quillo / "notice.id", noticeId + "\n"));
        ASSERT_TRUE(platform::replaceFileAtomically(quillo / "update/update.dat", "[NEROVA]\r\n" + stamp + "\r\n"));
        if (!server_) {
            quillo::testing::NerovaProcess::Options options;
            options.content = site_;
            options.reset = false;
            server_.emplace(options);
            ASSERT_TRUE(server_->started());
        }
        ASSERT_TRUE(settings::SetStringRegKey(settings::kServerHostName, server_->hostPort()));
    }

    // A server that does not answer: the stand-in's port after it ended.
    void serverDown()
    {
        quillo::testing::NerovaProcess gone;
        ASSERT_TRUE(gone.started());
        gone.stop();
        ASSERT_TRUE(settings::SetStringRegKey(settings::kServerHostName, gone.hostPort()));
    }

    void store(const char* notice, bool popup, const char* update)
    {
        settings::SetStringRegKey("Notice", notice);
        settings::SetBoolRegKey("Option_Notice_Popup", popup);
        settings::SetStringRegKey("Update", update);
    }

    static bool noticePopup() { return settings::ReadFlag(settings::Reader::Manager, "Option_Notice_Popup"); }

    // The open notice window, if any.
    static NoticeForm* notice()
    {
        // settle first lets windows opened by pending events become visible before the search.
        settle();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<NoticeForm*>(w); form && form->isVisible())
                return form;
        return nullptr;
    }

    // Waits up to 30 s for at least the expected number of starts, then returns whatever was
    // recorded. A shortfall shows up in the caller's comparison. Each inner vector holds one
    // start's arguments, so {{}} is one start with none.
    std::vector<std::vector<std::string>> starts(const std::string& name, std::size_t expected) const
    {
        waitFor([&] { return recordedStarts(name).size() >= expected; }, 30s);
        return recordedStarts(name);
    }
    std::vector<std::vector<std::string>> recordedStarts(const std::string& name) const
    {
        return quillo::testing::readRecordedStarts(records_ / (name + ".log"));
    }

    // The launcher Manager is local and is destroyed on return. The notice window it opened
    // outlives it, as the tests below check.
    void runLauncher()
    {
        Manager launcher(Mode::Launcher, platform::windowsFolder());
        launcher.RunLauncher();
        EXPECT_TRUE(launcher.hasEnded());
    }

    const fs::path built_ = quillo::testing::builtProgramFolder();
    fs::path programs_ = root_.path() / "programs";
    fs::path records_ = root_.path() / "records";
    fs::path site_ = root_.path() / "site";
    // Members initialise in declaration order, so programs_ and records_ already hold their paths
    // when these environment members read them.
    quillo::testing::ScopedEnv programDir_{"QUILLO_PROGRAM_DIR", programs_.string()};
    quillo::testing::ScopedEnv recordDir_{"QUILLO_RECORD_DIR", records_.string()};
    std::optional<quillo::testing::NerovaProcess> server_;
};

TEST_F(UpdateAndNotice, TheLauncherShowsTheServersNoticeUntilItIsClosedAndStartsTheUpdaterOnANewerStamp)
{
    // Stored id 6 and stamp 20261201 against the server's 7 and 20261215: both are newer. The
    // launcher shows the notice, stores 7 and starts the updater with no arguments. It also starts
    // TNTray and Pellam with /start.
    store("6", false, "20261201");
    serve("7", "20261215");
    runLauncher();

    // The manager has ended; the notice window stays with the server's page.
    NoticeForm* form = notice();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillo 공지사항"));
    EXPECT_TRUE(form->Browser()->toPlainText().contains(QStringLiteral("차단 사이트 정보 업데이트 안내")))
        << form->Browser()->toPlainText().toStdString();
    EXPECT_EQ(settings::GetStringRegKey("Notice"), "7");
    EXPECT_EQ(starts("TNWUpdate", 1), (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(starts("TNTray", 1), (std::vector<std::vector<std::string>>{{"/start"}}));
    EXPECT_EQ(starts("Pellam", 1), (std::vector<std::vector<std::string>>{{"/start"}}));

    // Closed without the tick: the same notice shows at the next log-on.
    form->close();
    EXPECT_EQ(notice(), nullptr);
    // Closing without the tick leaves the popup flag on. Since the stored id now equals the
    // server's, the next launcher run shows the notice again.
    EXPECT_TRUE(noticePopup());
    runLauncher();
    form = notice();
    ASSERT_NE(form, nullptr);
    // Closed with "오늘 하루 공지 띄우지 않음": not again while the id stays.
    form->DontAsk()->setChecked(true);
    form->close();
    // The tick turns the popup flag off, so the same id no longer opens the window.
    EXPECT_FALSE(noticePopup());
    runLauncher();
    EXPECT_EQ(notice(), nullptr);
    EXPECT_EQ(settings::GetStringRegKey("Notice"), "7");
}

TEST_F(UpdateAndNotice, TheLauncherStepsDecideOnTheStoredIdStampAndPopupFlag)
{
    const struct {
        const char* what;
        const char* notice;
        bool popup;
        const char* update;
        const char* serverId; // nullptr: the server does not answer
        const char* serverStamp;
        bool showsNotice;
        bool startsUpdater;
    } cases[] = {
        {"10 is not newer than 9; the same stamp", "9", true, "20261215", "10", "20261215", false, false},
        {"newer id and stamp", "6", false, "20261201", "7", "20261215", true, true},
        {"same id, popup on", "7", true, "20261215", "7", "20261215", true, false},
        {"same id, popup off; older stamp", "7", false, "20261215", "7", "20261201", false, false},
        {"no answer, nothing stored, popup on", "", true, "", nullptr, nullptr, true, false},
        {"no answer, a stored id", "3", true, "", nullptr, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.notice, c.popup, c.update);
        if (c.serverId)
            serve(c.serverId, c.serverStamp);
        else
            serverDown();
        // A fresh context per row loads settings after store, so each row reads its own stored
        // values.
        ManagerContext context(Mode::Launcher, platform::windowsFolder());
        settings::LoadSettings(context.settings);
        UpdateCheck check(context);
        check.FetchUpdateInfo();
        EXPECT_EQ(check.server().noticeId, c.serverId ? c.serverId : "");
        EXPECT_EQ(check.CheckNotice(), c.showsNotice);
        // A shown notice stores the server's id; otherwise the stored id is left as it was.
        EXPECT_EQ(context.settings.notice, c.showsNotice ? check.server().noticeId : std::string(c.notice));
        EXPECT_EQ(check.CheckUpdate(), c.startsUpdater);
        // Closing each window keeps the next row's notice() from finding an old one.
        if (NoticeForm* form = notice()) {
            if (!c.serverId) {
                EXPECT_TRUE(form->Browser()->toPlainText().contains(QStringLiteral("공지사항을 불러오지 못했습니다")));
            }
            form->close();
        }
    }
}

TEST_F(UpdateAndNotice, TheCheckByHandSaysThereIsNothingOrOffersTheUpdateOnlyToAnAdministrator)
{
    const struct {
        bool administrator;
        const char* update;
        bool serverUp;
        bool nothingBox;
        bool prompt;
    } cases[] = {
        {true, "20261215", true, true, false},
        {true, "20261201", true, false, true},
        {true, "", false, true, false}, // no answer: an empty stamp is never newer
        {false, "20261201", true, false, false},
    };
    copyStarterData();
    serve("7", "20261215");
    Manager& m = loggedIn();
    MainForm& main = *m.mainForm();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.update) + (c.administrator ? " administrator" : " no rights"));
        if (c.serverUp)
            serve("7", "20261215");
        else
            serverDown();
        boxes_.clear();
        // Setting the context directly changes what the check sees without touching the registry.
        m.context().administrator = c.administrator;
        m.context().settings.update = c.update;
        click(main.button("cmdUpdate"));
        settle();
        auto* prompt = main.findChild<UpdateInfoForm*>();
        EXPECT_EQ(prompt != nullptr && prompt->isVisible(), c.prompt);
        ASSERT_EQ(boxes_.count(), c.nothingBox ? 1u : 0u);
        if (c.nothingBox) {
            EXPECT_EQ(boxes_.records()[0].kind, MessageKind::Information);
            EXPECT_EQ(boxes_.records()[0].text, QStringLiteral("업데이트할 사항이 없습니다."));
        }
        if (prompt)
            prompt->close();
        settle();
    }
    // Closing the prompt never starts the updater.
    EXPECT_TRUE(recordedStarts("TNWUpdate").empty());
}

TEST_F(UpdateAndNotice, LaterKeepsTheChosenTermAndTodayForTheNextSave)
{
    const struct {
        int storedTerm;
        int pick;      // item to select, -1: leave the selection as loaded
        int selected;  // the item selected at load (-1: none)
        int termAfter; // Option_Update_Term after the manager's end
    } cases[] = {
        {5, 5, 3, 10},
        {1, -1, 0, 1},
        {4, -1, -1, 4}, // a stored term that no item has stays as it is
    };
    copyStarterData();
    serve("7", "20261215");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedTerm);
        settings::SetIntRegKey("Option_Update_Term", static_cast<std::int16_t>(c.storedTerm));
        settings::SetStringRegKey("Update", "20261201");
        Manager& m = loggedIn();
        m.context().administrator = true;
        click(m.mainForm()->button("cmdUpdate"));
        auto* prompt = m.mainForm()->findChild<UpdateInfoForm*>();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("업데이트 알림"));
        EXPECT_FALSE(prompt->DontAsk()->isVisible());
        ASSERT_EQ(prompt->TermList()->count(), 6);
        EXPECT_EQ(prompt->TermList()->currentIndex(), c.selected);
        if (c.pick >= 0)
            prompt->TermList()->setCurrentIndex(c.pick);
        click(prompt->LaterButton());
        settle();
        EXPECT_EQ(m.mainForm()->findChild<UpdateInfoForm*>(), nullptr);
        // The term and today's short date as Option_Update_Check are written when the manager
        // ends, not when Later is clicked.
        m.EndManager();
        EXPECT_EQ(settings::ReadNumber(settings::Reader::Manager, "Option_Update_Term"), c.termAfter);
        EXPECT_EQ(settings::GetStringRegKey("Option_Update_Check"), settings::FormatShortDate(settings::Today()));
        // Dropping the manager lets the next row's loggedIn start a new one against the row's
        // registry values.
        manager_.reset();
        settle();
    }
    EXPECT_TRUE(recordedStarts("TNWUpdate").empty());
}

TEST_F(UpdateAndNotice, UpdateStartsTheUpdaterAndAFailedStartKeepsThePrompt)
{
    copyStarterData();
    serve("7", "20261215");
    settings::SetStringRegKey("Update", "20261201");
    Manager& m = loggedIn();
    m.context().administrator = true;

    // The updater's file is missing: the prompt says so and stays.
    fs::remove(programs_ / "TNWUpdate");
    click(m.mainForm()->button("cmdUpdate"));
    auto* prompt = m.mainForm()->findChild<UpdateInfoForm*>();
    ASSERT_NE(prompt, nullptr);
    click(prompt->UpdateButton());
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.records()[0].kind, MessageKind::Error);
    EXPECT_TRUE(boxes_.records()[0].text.startsWith(QStringLiteral("Quillo 업데이트 프로그램을 실행할 수 없었습니다.")));
    EXPECT_TRUE(prompt->isVisible());

    // A second check brings the same prompt forward; with the updater there it starts and closes.
    fs::create_symlink(quillo::testing::testsFolder() / "tray_stand_in", programs_ / "TNWUpdate");
    click(m.mainForm()->button("cmdUpdate"));
    // A second check does not create a second prompt, so the earlier pointer still names the open
    // one.
    EXPECT_EQ(m.mainForm()->findChildren<UpdateInfoForm*>().size(), 1);
    click(prompt->UpdateButton());
    settle();
    EXPECT_EQ(m.mainForm()->findChild<UpdateInfoForm*>(), nullptr);
    EXPECT_EQ(starts("TNWUpdate", 1), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(UpdateAndNotice, Screenshots)
{
    copyStarterData();
    store("6", false, "20261201");
    serve("7", "20261215");
    const fs::path folder = quillo::testing::testsFolder() / "manager-screens";
    fs::create_directories(folder);

    Manager& m = loggedIn();
    m.context().administrator = true;
    click(m.mainForm()->button("cmdUpdate"));
    auto* prompt = m.mainForm()->findChild<UpdateInfoForm*>();
    ASSERT_NE(prompt, nullptr);
    settle();
    EXPECT_TRUE(quillo::testing::saveScreenshot(*prompt, folder, "update-prompt.png"));
    // Each screenshot's window frame must fit inside its screen's available area.
    EXPECT_TRUE(prompt->screen()->availableGeometry().contains(prompt->frameGeometry()));

    UpdateCheck check(m.context());
    // ShowNotice opens the notice page directly, without the id and popup decision.
    ASSERT_TRUE(check.ShowNotice(ServerAddress(kNoticePagePath)));
    NoticeForm* form = notice();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(quillo::testing::saveScreenshot(*form, folder, "notice.png"));
    EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
    form->close();
}

} // namespace
} // namespace quillo::manager::testing
