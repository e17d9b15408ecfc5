#include "vorlan/QuilloWeb.h"

#include "AddUrlForm.h"
#include "filter_core.h"
#include "outside_calls.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "quillo/platform/page_cache.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/browser_simulated.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "app_fixture.h"
#include "fresh_process.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"

namespace vorlan::filter {
namespace {

namespace settings = quillo::settings;
using quillo::platform::SimulatedBrowser;

class QuilloWebTest : public ::testing::Test {
protected:
    QuilloWebTest()
    {
        testing::ensureApplication();
        folder = quillo::platform::dataFolder();
        std::filesystem::create_directories(folder);
        writeList("website.dat", {"adult.example"});
        writeList("webfilter.dat", {"zzz-never-on-a-page"});
        browser = std::make_shared<SimulatedBrowser>(quillo::platform::pageCacheFolder());
        quillo::platform::setCurrentBrowser(browser);
        AdjustOutsideCalls([](FilterCore::Hooks& hooks) {
            hooks.startSpamChecker = [] { return true; };
            hooks.limitMessage = [] {};
        });
    }
    ~QuilloWebTest() override
    {
        AdjustOutsideCalls({});
        quillo::platform::setCurrentBrowser(nullptr);
    }
    // The forced block lasts as long as the process: a test that sets it runs that part in a
    // fresh process (inFreshProcess), or every later test of the program would block by force.
    void SetUp() override
    {
        ASSERT_FALSE(FilterCore::ForcedBlock()) << "an earlier test set the forced block in this process";
    }

    void writeList(const std::string& name, const std::vector<std::string>& sites)
    {
        VorlanFilter list;
        list.InitNerovaData((folder / name).string());
        for (const auto& site : sites)
            list.AddFilterData(site, "", name == "webfilter.dat" ? 3 : name == "ws.dat" ? 2 : 1, 1, 0);
        ASSERT_TRUE(list.SaveDataFile());
    }

    quillo::testing::TestRoot root;
    std::filesystem::path folder;
    std::shared_ptr<SimulatedBrowser> browser;
};

TEST_F(QuilloWebTest, TheFactoryMakesBothClassesAndCreatingStartsNothing)
{
    auto byName = createAs<QuilloWeb>("Vorlan.QuilloWeb");
    auto byId = createAs<QuilloWeb>("{dd28f184-564d-41f3-9df3-8b9c4ed65266}");
    auto filterClass = createAs<VorlanClass>("Vorlan.VorlanClass");
    ASSERT_TRUE(byName && byId && filterClass);
    EXPECT_FALSE(filterClass->IsStarted());
    auto window = browser->Open("http://adult.example/");
    EXPECT_TRUE(window->IsOpen());
}

// Members other than InitVorlan fail before it and after UninitVorlan, and change nothing.
TEST_F(QuilloWebTest, MembersFailOutsideInitAndUninit)
{
    QuilloWeb web;
    EXPECT_FALSE(web.ReloadOption());
    EXPECT_FALSE(web.ReloadFilter());
    EXPECT_FALSE(web.ReloadPrivate());
    EXPECT_FALSE(web.EnableWeb(false));
    EXPECT_FALSE(web.SaveHiddenValue("X", "1"));
    EXPECT_EQ(web.LoadHiddenValue("X"), std::nullopt);
    EXPECT_FALSE(web.UninitVorlan());
    EXPECT_EQ(settings::GetHiddenStringRegKey("X"), "");

    ASSERT_TRUE(web.InitVorlan(1234));
    EXPECT_EQ(web.Instance()->HostWindow(), 1234);
    EXPECT_TRUE(web.UninitVorlan());
    EXPECT_EQ(web.Instance(), nullptr);
    EXPECT_FALSE(web.EnableWeb(true));
}

// Options come from the settings store: a missing OUS means site blocking on, OUO "0" leaves the
// site list out; the stop writes OUO and OBC back as "1" or "0".
TEST_F(QuilloWebTest, OptionsFollowTheSettingsStore)
{
    ASSERT_TRUE(settings::SetHiddenStringRegKey("OUO", "0"));
    ASSERT_TRUE(settings::SetStringRegKey("ServerHost", "nerova.quillo.test:8080"));
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    FilterCore* core = web.Instance()->Core();
    EXPECT_TRUE(core->Options().siteBlocking);
    EXPECT_FALSE(core->Options().filterLists);
    EXPECT_FALSE(core->Options().onlyAllowed);
    EXPECT_EQ(core->BlockPageAddress(), "http://nerova.quillo.test:8080/nerova/html/quillo/block.jsp");
    auto window = browser->Open("http://adult.example/");
    EXPECT_TRUE(window->IsOpen()); // only the site list names it

    ASSERT_TRUE(settings::SetHiddenStringRegKey("OUO", "1"));
    EXPECT_TRUE(web.ReloadOption());
    window->Navigate("http://adult.example/again");
    EXPECT_TRUE(window->IsClosed());

    ASSERT_TRUE(settings::SetHiddenStringRegKey("OUS", "0"));
    EXPECT_TRUE(web.ReloadOption());
    auto second = browser->Open("http://adult.example/");
    EXPECT_TRUE(second->IsOpen());

    EXPECT_TRUE(web.UninitVorlan());
    EXPECT_EQ(settings::GetHiddenStringRegKey("OUO"), "1");
    EXPECT_EQ(settings::GetHiddenStringRegKey("OBC"), "1"); // written although it was missing
    second->Navigate("http://adult.example/");
    EXPECT_TRUE(second->IsOpen()); // no event reaches a stopped filter
}

// Each option is read from its own value with its own rule: "1" or empty (missing) is on for all
// but OOW, which is on only for "1"; any other text is off. The user's name comes from the Web
// key, the e-mail from WConfig in hidden form.
TEST_F(QuilloWebTest, EachOptionReadsItsOwnValue)
{
    using Field = bool FilterOptions::*;
    struct Case {
        const char* name;
        Field field;
        bool whenMissing;
    };
    const Case cases[] = {
        {"OUS", &FilterOptions::siteBlocking, true},   {"OOW", &FilterOptions::onlyAllowed, false},
        {"OCI", &FilterOptions::imageCheck, true},     {"OUD", &FilterOptions::startOnWebmail, true},
        {"OUO", &FilterOptions::filterLists, true},    {"OBC", &FilterOptions::filterKept, true},
    };
    ASSERT_TRUE(settings::SetStringRegKey("Option_User_Name", "홍길동"));
    ASSERT_TRUE(settings::SetHiddenStringRegKey("Option_User_Email", "dad@home.example"));
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    FilterCore* core = web.Instance()->Core();
    EXPECT_EQ(core->Options().userName, "홍길동");
    EXPECT_EQ(core->Options().userEmail, "dad@home.example");
    EXPECT_EQ(core->Options().portalDomain, "daum.net"); // the factory value, not the mail domain
    for (const Case& c : cases)
        EXPECT_EQ(core->Options().*c.field, c.whenMissing) << c.name << " missing";

    struct Text {
        const char* text;
        bool on;     // every option but OOW
        bool oowOn;  // OOW
    };
    const Text texts[] = {{"1", true, true}, {"", true, false}, {"0", false, false}, {"yes", false, false}};
    for (const Text& t : texts) {
        for (const Case& c : cases) {
            // Only this option holds the text; the others hold the opposite of its result.
            const bool expected = c.field == &FilterOptions::onlyAllowed ? t.oowOn : t.on;
            for (const Case& other : cases)
                ASSERT_TRUE(settings::SetHiddenStringRegKey(
                    other.name, other.name == c.name ? t.text : (expected ? "0" : "1")));
            ASSERT_TRUE(web.ReloadOption());
            for (const Case& other : cases)
                EXPECT_EQ(core->Options().*other.field, other.name == c.name ? expected : !expected)
                    << c.name << "=\"" << t.text << "\", reading " << other.name;
        }
    }
}

// The forced block belongs to the process: a later start with every list in place keeps it.
TEST_F(QuilloWebTest, TheForcedBlockOutlivesARestart)
{
    quillo::testing::inFreshProcess([this] {
        std::filesystem::remove(folder / "webfilter.dat");
        writeList("ws.dat", {"family.example"});
        {
            QuilloWeb web;
            ASSERT_TRUE(web.InitVorlan(0));
            EXPECT_TRUE(FilterCore::ForcedBlock());
            EXPECT_TRUE(web.UninitVorlan());
        }
        writeList("webfilter.dat", {"zzz-never-on-a-page"});
        QuilloWeb web;
        ASSERT_TRUE(web.InitVorlan(0));
        auto window = browser->Open("http://family.example/");
        EXPECT_TRUE(window->IsClosed());
        EXPECT_EQ(web.Instance()->Core()->BlockReason(), kReasonForced);
    });
    EXPECT_FALSE(FilterCore::ForcedBlock());
}

// The reloads make the lists match their files again; EnableWeb pauses judging.
TEST_F(QuilloWebTest, ReloadsAndPause)
{
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    writeList("bs.dat", {"private-block.example"});
    auto window = browser->Open("http://private-block.example/");
    EXPECT_TRUE(window->IsOpen());
    EXPECT_TRUE(web.ReloadPrivate());
    window->Navigate("http://private-block.example/x");
    EXPECT_TRUE(window->IsClosed());

    std::filesystem::remove(folder / "website.dat");
    writeList("website.dat", {"newly-listed.example"});
    EXPECT_TRUE(web.ReloadFilter());
    EXPECT_TRUE(web.EnableWeb(false));
    auto paused = browser->Open("http://newly-listed.example/");
    EXPECT_TRUE(paused->IsOpen());
    EXPECT_TRUE(web.EnableWeb(true));
    paused->Navigate("http://newly-listed.example/");
    EXPECT_TRUE(paused->IsClosed());
}

// SaveHiddenValue writes the machine's WConfig and LoadHiddenValue reads the user's.
TEST_F(QuilloWebTest, HiddenValuesUseTwoHives)
{
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    EXPECT_TRUE(web.SaveHiddenValue("PGV", "42"));
    EXPECT_EQ(settings::GetHiddenStringRegKey("PGV"), "42");
    EXPECT_EQ(web.LoadHiddenValue("PGV"), "");
    ASSERT_TRUE(settings::SetUserHiddenStringRegKey("PGV", "7"));
    EXPECT_EQ(web.LoadHiddenValue("PGV"), "7");
}

// The 15th window opened since the start shows the family's limit message, then is quit.
TEST_F(QuilloWebTest, TheBrowserLimitShowsTheFamilysMessage)
{
    AdjustOutsideCalls([](FilterCore::Hooks& hooks) { hooks.startSpamChecker = [] { return true; }; });
    quillo::platform::MessageRecorder recorder;
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    for (int i = 0; i < 14; ++i)
        browser->Open("http://w" + std::to_string(i) + ".example/");
    EXPECT_EQ(recorder.count(), 0u);
    auto overflow = browser->Open("http://fifteenth.example/");
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.records()[0].title, QStringLiteral("Quillo"));
    EXPECT_EQ(recorder.records()[0].text,
              QStringLiteral("열수 있는 브라우져 최대한도 허용을 넘어섰습니다.\n브라우져를 강제 종료합니다."));
    EXPECT_TRUE(overflow->IsClosed());
}

// A report result page visited in a watched window opens the add-site window with the reported
// site; the site it adds is allowed by the running filter at once, and the report page opens
// again in the filter's browser.
TEST_F(QuilloWebTest, TheReportPageOpensTheAddSiteWindowOfTheRunningFilter)
{
    ::setenv("QUILLO_OPENER", "/bin/false", 1); // the desktop's opener is not the way
    writeList("webfilter.dat", {"kids"});
    browser->SetPage("http://shop.good.co.kr/", SimulatedBrowser::Page::Of("kids toys"));
    QuilloWeb web;
    ASSERT_TRUE(web.InitVorlan(0));
    EXPECT_EQ(web.Instance()->AddSiteWindow(), nullptr);
    EXPECT_TRUE(browser->Open("http://shop.good.co.kr/")->IsClosed()); // its keyword blocks it

    web.EnableWeb(false); // the hook works while judging is paused
    auto window = browser->Open("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/");
    AddUrlForm* form = web.Instance()->AddSiteWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->SiteBox()->text(), QStringLiteral(".good.co.kr"));
    form->PasswordBox()->setText(QStringLiteral("6179")); // OMP empty: the default manager password
    emit form->LoginButton()->Click();
    EXPECT_FALSE(form->isVisible());
    // The report page opens again in the watched browser, where the filter sees it.
    const std::string report = "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/";
    EXPECT_EQ(std::count(browser->OpenedAddresses().begin(), browser->OpenedAddresses().end(), report), 1);
    EXPECT_EQ(browser->Windows().back()->Address(), report);

    web.EnableWeb(true);
    EXPECT_TRUE(browser->Open("http://shop.good.co.kr/")->IsOpen());
    VorlanFilter saved;
    saved.InitNerovaData((folder / "ws.dat").string());
    saved.LoadDataFile();
    EXPECT_EQ(saved.GetFilterSize(), 1);

    // The stop closes the window while it is open.
    browser->Open(report);
    ASSERT_TRUE(web.Instance()->AddSiteWindow()->isVisible());
    EXPECT_TRUE(web.UninitVorlan());
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget* w) {
        return w->objectName() == QStringLiteral("AddUrlForm") && w->isVisible();
    }));
    ::unsetenv("QUILLO_OPENER");
}

} // namespace
} // namespace vorlan::filter
