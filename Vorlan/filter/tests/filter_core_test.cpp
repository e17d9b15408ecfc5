#include "filter_core.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "judged_text.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/page_cache.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/browser_simulated.h"
#include "app_fixture.h"
#include "fresh_process.h"
#include "test_root.h"
#include "vnlibrary/loader.h"

namespace vorlan::filter {
namespace {

using quillo::platform::BrowserCall;
using quillo::platform::SimulatedBrowser;
using quillo::platform::SimulatedWindow;
using Page = SimulatedBrowser::Page;

struct ListRow {
    std::string data;
    int flag = 1;
    int condition = 1;
    std::int32_t count = 0;
};

struct LogRow {
    std::string data;
    int flag;
    bool operator==(const LogRow&) const = default;
};
void PrintTo(const LogRow& r, std::ostream* os) { *os << "{" << r.data << ", " << r.flag << "}"; }

using testing::ensureApplication;

class FilterCoreTest : public ::testing::Test {
protected:
    FilterCoreTest()
    {
        ensureApplication();
        folder = quillo::platform::dataFolder();
        std::filesystem::create_directories(folder);
        browser = std::make_shared<SimulatedBrowser>(quillo::platform::pageCacheFolder());
        // The lists that every filter needs, so that nothing is blocked by force.
        writeList("website.dat", {{"adult.example", 1}, {"edu.example", 2}, {"other.example", 3}});
        writeList("webfilter.dat", {{"zzz-never-on-a-page", 3}});
    }
    // The forced block lasts as long as the process: a test that sets it runs that part in a
    // fresh process (inFreshProcess), or every later test of the program would block by force.
    void SetUp() override
    {
        ASSERT_FALSE(FilterCore::ForcedBlock()) << "an earlier test set the forced block in this process";
    }

    void writeList(const std::string& name, const std::vector<ListRow>& rows)
    {
        std::filesystem::remove(folder / name);
        VorlanFilter list;
        list.InitNerovaData((folder / name).string());
        for (const ListRow& r : rows)
            list.AddFilterData(r.data, "", static_cast<std::uint8_t>(r.flag), static_cast<std::uint8_t>(r.condition),
                               r.count);
        ASSERT_TRUE(list.SaveDataFile()) << list.LastError();
    }

    FilterCore& start(FilterOptions options = {})
    {
        FilterCore::Hooks hooks;
        hooks.reportPage = [this](const std::string& address, const std::string& site) {
            reports.push_back(address + " | " + site);
        };
        hooks.startSpamChecker = [this] {
            ++spamStarts;
            return true;
        };
        hooks.limitMessage = [this] { ++limitMessages; };
        // The skin test itself is the library's; here a picture is obscene when its bytes say so.
        // A page's pictures are tested together, on several threads.
        auto byContent = [this](const std::string& file) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            const std::lock_guard<std::mutex> lock(checkedLock);
            checkedFiles.push_back(std::filesystem::path(file).extension().string());
            checkedContents.push_back(bytes);
            return bytes == "SKIN" ? 1 : 0;
        };
        hooks.checkGif = byContent;
        hooks.checkJpg = byContent;
        if (failCompare)
            hooks.libraryAvailable = [] { return false; };
        core = std::make_unique<FilterCore>(folder, coreBrowser ? coreBrowser : browser, hooks, [this] { return now; });
        core->SetOptions(options);
        core->Start();
        return *core;
    }

    std::vector<LogRow> logRows()
    {
        std::vector<LogRow> out;
        VorlanFilter& log = core->Log().Store();
        log.MoveFirst();
        while (log.GetNextData())
            if (!log.Filter_Del)
                out.push_back({log.Filter_Data, log.Filter_Flag});
        return out;
    }

    // Handles events until the condition holds or 5 s passed.
    static bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    quillo::testing::TestRoot root;
    std::filesystem::path folder;
    std::shared_ptr<SimulatedBrowser> browser;
    std::shared_ptr<quillo::platform::Browser> coreBrowser; // when set, the filter's view of `browser`
    std::unique_ptr<FilterCore> core;
    std::vector<std::string> reports;
    std::mutex checkedLock;
    std::vector<std::string> checkedFiles;    // the extensions of the files tested, as they came
    std::vector<std::string> checkedContents; // and their contents
    int spamStarts = 0;
    int limitMessages = 0;
    bool failCompare = false;
    std::tm now = [] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 14;
        t.tm_hour = 10;
        return t;
    }();
};

// The first matching list decides, in the order personal block list, personal allow list,
// switched-on recommended sites, then (with OUO on) the site list's allow rows and block rows.
TEST_F(FilterCoreTest, ListJudgeTakesTheListsInOrder)
{
    writeList("bs.dat", {{"bad.example", 2}, {"both.example", 1}});
    writeList("ws.dat", {{"both.example", 2}, {"good.example", 2}, {"adult.example", 2}});
    writeList("webwhite.dat", {{"kids.example", 2, 1, 0}, {"off.example", 2, 1, 1}});
    writeList("website.dat", {{"adult.example", 1}, {"edu.example", 2}, {"other.example", 3}, {"off.example", 1},
                              {"porn.example", 1}});
    struct Case {
        const char* head;
        std::int16_t withLists;
        std::int16_t withoutSiteList; // OUO off
    };
    const Case cases[] = {
        {"http://BAD.example/", 2, 2},     // a block row of any Flag, letter case ignored
        {"http://both.example/", 2, 2},    // the block list comes first
        {"http://good.example/", 1, 1},
        {"http://adult.example/", 1, 1},   // the personal allow list before the site list
        {"http://kids.example/", 1, 1},
        {"http://off.example/", 2, 0},     // a switched-off recommended site: only the site list speaks
        {"http://edu.example/", 1, 0},
        {"http://porn.example/", 2, 0},
        {"http://other.example/", 0, 0},   // site-list rows of other Flags take no part
        {"http://unknown.example/", 0, 0},
    };
    FilterOptions withoutSiteList;
    withoutSiteList.filterLists = false;
    start();
    for (const Case& c : cases)
        EXPECT_EQ(core->ListJudge(c.head), c.withLists) << c.head;
    core->SetOptions(withoutSiteList);
    for (const Case& c : cases)
        EXPECT_EQ(core->ListJudge(c.head), c.withoutSiteList) << c.head;
}

// A listed site is blocked at navigation: the window is silenced and closed with the windows
// opened after it, the block is logged, and one second later the block page opens with its values
// percent-encoded. The user part of the address appears nowhere.
TEST_F(FilterCoreTest, NavigationBlockClosesWindowsAndOpensTheBlockPage)
{
    FilterOptions options;
    options.userName = "홍길동";
    options.userEmail = "dad@home.example";
    auto older = browser->Open("http://edu.example/");
    start(options);
    auto window = browser->Open("http://news.example/");
    auto newer = browser->Open("http://news.example/2");

    QElapsedTimer sinceBlock;
    sinceBlock.start();
    window->Navigate("http://dad:secret@www.ADULT.example/page?x=1");

    EXPECT_TRUE(window->IsClosed());
    EXPECT_TRUE(window->SilentValue());
    EXPECT_TRUE(newer->IsClosed());
    EXPECT_TRUE(older->IsOpen());
    EXPECT_EQ(core->BlockReason(), kReasonListed);
    EXPECT_EQ(core->BlockComment(), kCommentListed);
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://news.example/", 0}, {"http://www.ADULT.example/", 2}}));
    EXPECT_TRUE(core->BlockTimerActive());
    EXPECT_TRUE(browser->OpenedAddresses().empty()); // not before the second has passed

    ASSERT_TRUE(waitFor([&] { return !browser->OpenedAddresses().empty(); }));
    EXPECT_GE(sinceBlock.elapsed(), 1000); // one second later, not earlier
    EXPECT_EQ(browser->OpenedAddresses(),
              (std::vector<std::string>{
                  "http://www.nerova.co.kr/nerova/html/quillo/block.jsp?Name=%ED%99%8D%EA%B8%B8%EB%8F%99"
                  "&Email=dad%40home.example&Comment=%EC%B0%A8%EB%8B%A8%EC%82%AC%EC%9D%B4%ED%8A%B8%EC%97%90%20"
                  "%EB%93%B1%EB%A1%9D%EB%90%98%EC%96%B4%20%EC%9E%88%EC%8A%B5%EB%8B%88%EB%8B%A4."
                  "&URL=http%3A%2F%2Fwww.ADULT.example%2F&Reason=1"}));
    EXPECT_FALSE(core->BlockTimerActive());
    // The block page is a page of the product's server: neither judged nor logged.
    EXPECT_EQ(logRows().size(), 2u);
    EXPECT_TRUE(browser->Windows().back()->IsOpen());
}

// The block page's query keeps its five keys in order whatever the values: empty ones leave the
// key directly followed by the next, and "&", quotes and spaces stay inside their own value.
TEST_F(FilterCoreTest, BlockPageQueryKeepsItsKeys)
{
    struct Case {
        const char* name;
        const char* email;
        const char* query;
    };
    const std::string comment = "&Comment=%EC%B0%A8%EB%8B%A8%EC%82%AC%EC%9D%B4%ED%8A%B8%EC%97%90%20"
                                "%EB%93%B1%EB%A1%9D%EB%90%98%EC%96%B4%20%EC%9E%88%EC%8A%B5%EB%8B%88%EB%8B%A4.";
    const Case cases[] = {
        {"", "", "?Name=&Email="},
        {"Kim & Lee", "a\"b@c.example", "?Name=Kim%20%26%20Lee&Email=a%22b%40c.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterOptions options;
        options.userName = c.name;
        options.userEmail = c.email;
        core.reset();
        start(options);
        browser->Open("http://news.example/")->Navigate("http://Adult.example/x");
        EXPECT_EQ(core->PendingBlockPage(), "http://www.nerova.co.kr/nerova/html/quillo/block.jsp" +
                                                std::string(c.query) + comment +
                                                "&URL=http%3A%2F%2FAdult.example%2F&Reason=1");
    }
}

// Two blocks within the second open one block page, for the latest block.
TEST_F(FilterCoreTest, BlocksWithinTheSecondOpenOneBlockPage)
{
    writeList("bs.dat", {{"first.example"}, {"second.example"}});
    start();
    browser->Open("http://first.example/");
    browser->Open("http://second.example/");
    ASSERT_TRUE(waitFor([&] { return !browser->OpenedAddresses().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(browser->OpenedAddresses().size(), 1u);
    EXPECT_NE(browser->OpenedAddresses()[0].find("URL=http%3A%2F%2Fsecond.example%2F"), std::string::npos);
}

// Only web and file-transfer addresses are judged; the report page and the webmail start pages
// have their hooks whether judging is on or not.
TEST_F(FilterCoreTest, SchemesAndHooks)
{
    writeList("bs.dat", {{"bad"}});
    start();
    core->EnableWeb(false);
    auto window = browser->Open("file:///home/bad/");
    window->Navigate("about:bad");
    window->Navigate("javascript:bad()");
    window->Navigate("about:blank#.daum.net/mail-bin/welcome.html"); // no hook outside the web
    window->Navigate("file:///home/www.daum.net/mydaum/");
    window->Navigate("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/kids/");
    window->Navigate("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://plain.example");
    window->Navigate("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&URL=HTTP://Plain.example/Kids/");
    window->Navigate("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://wwwfun.example/");
    window->Navigate("http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2");
    window->Navigate("http://WWW.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://x.example/"); // case counts
    window->Navigate("http://www.hanmail.net/mail-bin/welcome.html"); // the mail domain is not the portal's
    window->Navigate("http://www.daum.net/mail-bin/welcome.html");
    window->Navigate("http://WWW.DAUM.NET/MyDaum/index.html");
    window->Navigate("http://bad.example/"); // judging paused
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/kids/"
                           " | .good.co.kr/kids",
                           "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://plain.example"
                           " | plain.example",
                           "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&URL=HTTP://Plain.example/Kids/"
                           " | plain.example/kids",
                           "http://www.nerova.co.kr/nerova/html/help/singo_1.jsp?kind=2&url=http://wwwfun.example/"
                           " | fun.example"}));
    EXPECT_EQ(spamStarts, 2);
    EXPECT_TRUE(window->IsOpen());
    EXPECT_TRUE(logRows().empty());

    core->EnableWeb(true);
    window->Navigate("ftp://bad.example/");
    EXPECT_TRUE(window->IsClosed());
    FilterOptions noSpam;
    noSpam.startOnWebmail = false;
    core->SetOptions(noSpam);
    browser->Open("http://www.daum.net/mail-bin/welcome.html");
    EXPECT_EQ(spamStarts, 2);
}

// Keyword weights: 0 counts as 3, the score blocks once it is above 1, rows of other Flags add
// nothing, Flag 3 reads the page's text and Flag 5 its source.
TEST_F(FilterCoreTest, KeywordScoreWeighsMatchingRows)
{
    struct Case {
        std::vector<ListRow> rows;
        bool blocked;
        std::string comment;
    };
    const std::vector<Case> cases = {
        {{{"sexy", 3, 1, 0}}, true, "sexy"},
        {{{"sexy", 3, 1, 2}}, true, "sexy"},
        {{{"sexy", 3, 1, 1}}, false, ""},
        {{{"sexy", 3, 1, 1}, {"hot", 3, 1, 1}}, true, "hot"},
        {{{"sexy", 3, 1, -5}, {"hot", 3, 1, 3}}, false, ""},
        {{{"sexy", 3, 1, 1}, {"hot", 4, 1, 5}, {"absent", 3, 1, 1}}, false, ""},
        {{{"secret-attr", 3, 1, 0}}, false, ""},           // only in the source
        {{{"secret-attr", 5, 1, 0}}, true, "secret-attr"},
        {{{"missing", 3, 1, 0}}, false, ""},
        {{{"야한", 3, 1, 0}}, true, "야한"},              // Korean rows match in the code page
        {{{"야한 그림", 3, 1, 0}}, false, ""},
    };
    browser->SetPage("http://page.example/a",
                     Page::Of("A SEXY and hot page 야한 사진").WithHtml("<html><body data-x=\"secret-attr\">A SEXY and hot page 야한 사진</body></html>"));
    start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        writeList("webfilter.dat", cases[i].rows);
        core->ReloadFilter();
        core->Log().Store().ClearAll();
        auto window = browser->Open("http://page.example/a");
        EXPECT_EQ(window->IsClosed(), cases[i].blocked);
        EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://page.example/", cases[i].blocked ? 2 : 0}}));
        if (cases[i].blocked) {
            EXPECT_EQ(core->BlockComment(), cases[i].comment + kCommentKeywordSuffix);
            EXPECT_EQ(core->BlockReason(), kReasonKeyword);
        }
    }
}

// Allowed pages are logged with verdict 1 and never scored; in the allowed-sites-only mode every
// other page is blocked with reason 4.
TEST_F(FilterCoreTest, AllowListsAndTheAllowedSitesOnlyMode)
{
    writeList("webfilter.dat", {{"sexy", 3, 1, 0}});
    writeList("ws.dat", {{"family.example", 2}});
    writeList("webwhite.dat", {{"kids.example", 2, 1, 0}});
    browser->SetPage("http://family.example/", Page::Of("sexy"));
    start();
    auto allowed = browser->Open("http://family.example/");
    auto edu = browser->Open("http://edu.example/"); // the site list's allow row
    EXPECT_TRUE(allowed->IsOpen());
    EXPECT_TRUE(edu->IsOpen());

    FilterOptions onlyAllowed;
    onlyAllowed.onlyAllowed = true;
    core->SetOptions(onlyAllowed);
    auto kids = browser->Open("http://kids.example/");
    EXPECT_TRUE(kids->IsOpen());
    auto other = browser->Open("http://edu.example/more"); // the site list does not count here
    EXPECT_TRUE(other->IsClosed());
    EXPECT_EQ(core->BlockReason(), kReasonAllowedOnly);
    EXPECT_EQ(core->BlockComment(), kCommentAllowedOnly);
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://family.example/", 1},
                                              {"http://edu.example/", 1},
                                              {"http://kids.example/", 1},
                                              {"http://edu.example/", 2}}));

    // Nothing else is tested in that mode: neither the keyword score nor the pictures.
    browser->SetPage("http://words.example/", Page::Of("sexy", {"/skin.jpg"}));
    browser->SetPicture("http://words.example/skin.jpg", "SKIN");
    browser->SetPage("http://kids.example/pics", Page::Of("sexy", {"/skin.jpg"}));
    browser->SetPicture("http://kids.example/skin.jpg", "SKIN");
    EXPECT_TRUE(browser->Open("http://kids.example/pics")->IsOpen());
    EXPECT_TRUE(browser->Open("http://words.example/")->IsClosed());
    EXPECT_EQ(core->BlockReason(), kReasonAllowedOnly);
    EXPECT_EQ(core->BlockComment(), kCommentAllowedOnly);
    EXPECT_TRUE(checkedFiles.empty());
}

// A site list missing at start blocks every page with reason 6, allowed ones too; reloading the
// lists after the file arrived does not end it.
TEST_F(FilterCoreTest, MissingListsForceEveryBlock)
{
    quillo::testing::inFreshProcess([this] {
        std::filesystem::remove(folder / "website.dat");
        writeList("ws.dat", {{"family.example", 2}});
        start();
        EXPECT_TRUE(FilterCore::ForcedBlock());
        writeList("website.dat", {{"adult.example", 1}});
        core->ReloadFilter();
        auto window = browser->Open("http://family.example/");
        EXPECT_TRUE(window->IsClosed());
        EXPECT_EQ(core->BlockReason(), kReasonForced);
        EXPECT_EQ(core->BlockComment(), kCommentForced);
        EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://family.example/", 2}}));
    });
    EXPECT_FALSE(FilterCore::ForcedBlock());
}

// Pictures are tested at document completion only, with OCI on and nothing decided, by their
// cached copies; only gif, jpg and jpeg addresses are tested.
TEST_F(FilterCoreTest, PicturesAreTestedOnCompletion)
{
    browser->SetPage("http://pics.example/", Page::Of("pictures", {"plain.gif", "noext", "x.png", "/img/skin.JPG"}));
    browser->SetPicture("http://pics.example/plain.gif", "PLAIN");
    browser->SetPicture("http://pics.example/x.png", "SKIN");
    browser->SetPicture("http://pics.example/img/skin.JPG", "SKIN");
    browser->SetPage("http://clean.example/", Page::Of("clean", {"plain.gif"}));
    FilterOptions noPictures;
    noPictures.imageCheck = false;
    start(noPictures);
    auto window = browser->Open("http://pics.example/");
    EXPECT_TRUE(window->IsOpen());
    EXPECT_TRUE(checkedFiles.empty());

    core->SetOptions(FilterOptions{});
    auto second = browser->Open("http://pics.example/");
    EXPECT_TRUE(second->IsClosed());
    std::sort(checkedFiles.begin(), checkedFiles.end());
    EXPECT_EQ(checkedFiles, (std::vector<std::string>{".gif", ".jpg"}));
    EXPECT_EQ(core->BlockReason(), kReasonPicture);
    EXPECT_EQ(core->BlockComment(), kCommentPicture);
    auto clean = browser->Open("http://clean.example/");
    EXPECT_TRUE(clean->IsOpen());
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://pics.example/", 0}, {"http://pics.example/", 2},
                                              {"http://clean.example/", 0}}));

    // Without the browser's picture store nothing is tested.
    checkedFiles.clear();
    browser->FailCalls(BrowserCall::PageCacheFolder);
    auto third = browser->Open("http://pics.example/");
    EXPECT_TRUE(third->IsOpen());
    EXPECT_TRUE(checkedFiles.empty());
}

// A page of many photographs: every one is tested while none is obscene, and one obscene picture
// anywhere among them blocks the page, whichever thread tested it.
TEST_F(FilterCoreTest, ManyPicturesAreTestedTogether)
{
    constexpr int kPictures = 24;
    std::vector<std::string> names;
    for (int i = 0; i < kPictures; ++i)
        names.push_back("photo" + std::to_string(i) + ".jpg");
    browser->SetPage("http://album.example/", Page::Of("album", names));
    for (int i = 0; i < kPictures; ++i)
        browser->SetPicture("http://album.example/" + names[std::size_t(i)], "PHOTO" + std::to_string(i));
    start();
    auto clean = browser->Open("http://album.example/");
    EXPECT_TRUE(clean->IsOpen());
    std::sort(checkedContents.begin(), checkedContents.end());
    std::vector<std::string> all;
    for (int i = 0; i < kPictures; ++i)
        all.push_back("PHOTO" + std::to_string(i));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(checkedContents, all);

    for (int obscene : {0, kPictures / 2, kPictures - 1}) {
        SCOPED_TRACE(obscene);
        const std::string site = "http://album" + std::to_string(obscene) + ".example/";
        browser->SetPage(site, Page::Of("album", names));
        for (int i = 0; i < kPictures; ++i)
            browser->SetPicture(site + names[std::size_t(i)], i == obscene ? "SKIN" : "PHOTO");
        checkedContents.clear();
        auto page = browser->Open(site);
        EXPECT_TRUE(page->IsClosed());
        EXPECT_EQ(core->BlockReason(), kReasonPicture);
        EXPECT_EQ(std::count(checkedContents.begin(), checkedContents.end(), "SKIN"), 1);
        EXPECT_LE(checkedContents.size(), std::size_t(kPictures));
    }
}

// A browser that names its picture store as an empty folder has none that can be read: nothing is
// tested.
TEST_F(FilterCoreTest, AnUnnamedPictureStoreTestsNothing)
{
    struct EmptyStoreBrowser : quillo::platform::Browser {
        std::shared_ptr<SimulatedBrowser> inner;
        std::string Name() const override { return inner->Name(); }
        std::shared_ptr<quillo::platform::ShellWindows> Connect() override { return inner->Connect(); }
        bool OpenWindow(const std::string& url) override { return inner->OpenWindow(url); }
        std::optional<std::filesystem::path> PageCacheFolder() const override { return std::filesystem::path(); }
        std::optional<std::filesystem::path> LocalPicture(std::string_view url) const override
        {
            return inner->LocalPicture(url);
        }
    };
    auto view = std::make_shared<EmptyStoreBrowser>();
    view->inner = browser;
    coreBrowser = view;
    browser->SetPage("http://pics.example/", Page::Of("pictures", {"/skin.jpg"}));
    browser->SetPicture("http://pics.example/skin.jpg", "SKIN");
    start();
    EXPECT_TRUE(browser->Open("http://pics.example/")->IsOpen());
    EXPECT_TRUE(checkedFiles.empty());
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://pics.example/", 0}}));
}

// Pictures are not tested when something else decided: a page the allow lists pass, a page the
// keyword score blocked.
TEST_F(FilterCoreTest, PicturesAreNotTestedWhenSomethingElseDecided)
{
    writeList("ws.dat", {{"family.example", 2}});
    writeList("webfilter.dat", {{"naughty", 3, 1, 0}});
    browser->SetPage("http://family.example/", Page::Of("family", {"/skin.jpg"}));
    browser->SetPage("http://words.example/", Page::Of("naughty words", {"/skin.jpg"}));
    browser->SetPicture("http://family.example/skin.jpg", "SKIN");
    browser->SetPicture("http://words.example/skin.jpg", "SKIN");
    start();
    EXPECT_TRUE(browser->Open("http://family.example/")->IsOpen());
    EXPECT_TRUE(browser->Open("http://words.example/")->IsClosed());
    EXPECT_EQ(core->BlockReason(), kReasonKeyword);
    EXPECT_TRUE(checkedFiles.empty());
}

// The judges read each list's rows once per load: a reload with as many rows as before takes the
// new rows, and a row added to the running list in place (the add-site window) counts at the next
// judgement.
TEST_F(FilterCoreTest, JudgesSeeReloadedAndAddedRows)
{
    writeList("bs.dat", {{"first.example", 1}});
    writeList("webfilter.dat", {{"alpha", 3, 1, 0}});
    browser->SetPage("http://page.example/", Page::Of("beta"));
    start();
    EXPECT_EQ(core->ListJudge("http://first.example/"), kBlocked);
    writeList("bs.dat", {{"second.example", 1}});
    EXPECT_EQ(core->ListJudge("http://first.example/"), kBlocked); // the filter has not reloaded yet
    core->ReloadPrivate();
    EXPECT_EQ(core->ListJudge("http://first.example/"), kNotListed);
    EXPECT_EQ(core->ListJudge("http://second.example/"), kBlocked);

    core->AllowList().AddFilterData("fresh.example", "", 2, 1, 0);
    EXPECT_EQ(core->ListJudge("http://fresh.example/"), kAllowedByList);

    EXPECT_TRUE(browser->Open("http://page.example/")->IsOpen());
    writeList("webfilter.dat", {{"beta", 3, 1, 0}});
    core->ReloadFilter();
    EXPECT_TRUE(browser->Open("http://page.example/")->IsClosed());
}

// Only the product server's own host is spared; an address that merely contains its name is judged.
TEST_F(FilterCoreTest, OnlyTheProductServersHostIsSpared)
{
    writeList("webfilter.dat", {{"sexy", 3, 1, 0}});
    for (const char* url : {"http://www.nerova.co.kr/x", "http://WWW.NEROVA.CO.KR:8080/y",
                            "http://www.nerova.co.kr.evil.example/", "http://evil.example/?www.nerova.co.kr",
                            "http://www.nerova.co.kr@evil2.example/"})
        browser->SetPage(url, Page::Of("sexy"));
    start();
    std::vector<bool> open;
    for (const char* url : {"http://www.nerova.co.kr/x", "http://WWW.NEROVA.CO.KR:8080/y",
                            "http://www.nerova.co.kr.evil.example/", "http://evil.example/?www.nerova.co.kr",
                            "http://www.nerova.co.kr@evil2.example/"})
        open.push_back(browser->Open(url)->IsOpen());
    EXPECT_EQ(open, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://www.nerova.co.kr.evil.example/", 2},
                                              {"http://evil.example/", 2},
                                              {"http://evil2.example/", 2}}));
}

// A frame that is blocked closes its whole window; a failing block leaves the page unlogged.
TEST_F(FilterCoreTest, FramesAndFailingBlocks)
{
    writeList("webfilter.dat", {{"sexy", 3, 1, 0}});
    browser->SetPage("http://host.example/", Page::Of("frames", {}, {"http://ads.example/"}));
    browser->SetPage("http://ads.example/", Page::Of("sexy"));
    start();
    auto window = browser->Open("http://host.example/");
    EXPECT_TRUE(window->IsClosed());
    EXPECT_EQ(logRows(), (std::vector<LogRow>{{"http://host.example/", 0}, {"http://ads.example/", 2}}));

    core->Log().Store().ClearAll();
    browser->FailCalls(BrowserCall::SetSilent);
    auto stubborn = browser->Open("http://ads.example/");
    EXPECT_TRUE(stubborn->IsOpen());
    EXPECT_TRUE(logRows().empty());
    EXPECT_TRUE(core->BlockTimerActive()); // armed before the failure: the block page still opens
}

// Without the library nothing is blocked or logged by the judges that match.
TEST_F(FilterCoreTest, ALibraryThatCannotBeReachedBlocksNothing)
{
    failCompare = true;
    writeList("bs.dat", {{"bad.example"}});
    start();
    auto window = browser->Open("http://bad.example/");
    EXPECT_TRUE(window->IsOpen());
    EXPECT_TRUE(logRows().empty());
}

TEST_F(FilterCoreTest, StopEndsEventsAndSavesTheLog)
{
    start();
    auto window = browser->Open("http://news.example/");
    core->Stop();
    window->Navigate("http://adult.example/");
    EXPECT_TRUE(window->IsOpen());
    VorlanFilter saved;
    saved.InitNerovaData((folder / "log(20261214).dat").string());
    saved.LoadDataFile();
    EXPECT_EQ(saved.GetFilterSize(), 1);
}

// Letters of every script are lowered before the lists are matched: a row in small letters
// matches an address or a page written in capitals (CompareData itself still folds only A to Z,
// so without this a Greek or Cyrillic capital would slip past a row).
TEST_F(FilterCoreTest, JudgesLowerEveryLetterOfAddressesAndPages)
{
    writeList("bs.dat", {{"\xCF\x89mega.example"}});                                   // ωmega.example
    writeList("webfilter.dat", {{"\xD0\xB4\xD0\xB5\xD1\x82\xD0\xB8", 3, 1, 0},     // дети
                                {"^\xEF\xBD\x81\xEF\xBD\x84+", 5, 4, 0}});          // ^ａｄ+ in the source
    browser->SetPage("http://kids.example/", Page::Of("\xD0\x94\xD0\x95\xD0\xA2\xD0\x98")); // ДЕТИ
    browser->SetPage("http://wide.example/", Page::Of("x").WithHtml("\xEF\xBC\xA1\xEF\xBC\xA4\xEF\xBC\xA4"));
    browser->SetPage("http://plain.example/", Page::Of("\xD0\xB4\xD0\xB5\xD1\x82").WithHtml("a"));
    start();
    EXPECT_EQ(core->ListJudge("http://\xCE\xA9MEGA.example/"), kBlocked); // ΩMEGA
    EXPECT_TRUE(browser->Open("http://kids.example/")->IsClosed());
    EXPECT_EQ(core->BlockComment(), "\xD0\xB4\xD0\xB5\xD1\x82\xD0\xB8" + std::string(kCommentKeywordSuffix));
    EXPECT_TRUE(browser->Open("http://wide.example/")->IsClosed());
    EXPECT_TRUE(browser->Open("http://plain.example/")->IsOpen());
}

// A weight beyond 16 bits ends the judgement where the walk meets it: after the row that decided
// the page it changes nothing, before it nothing is blocked or logged.
TEST_F(FilterCoreTest, AWeightBeyondSixteenBitsEndsTheJudgementWhereTheWalkMeetsIt)
{
    browser->SetPage("http://page.example/", Page::Of("sexy"));
    struct Case {
        std::vector<ListRow> rows;
        std::vector<LogRow> log;
    };
    const Case cases[] = {
        {{{"sexy", 3, 1, 0}, {"absent", 4, 1, 70000}}, {{"http://page.example/", 2}}},
        {{{"absent", 4, 1, -70000}, {"sexy", 3, 1, 0}}, {}},
        {{{"sexy", 3, 1, 1}, {"sexy page", 5, 1, 40000}, {"sexy", 5, 1, 5}}, {}},
    };
    start();
    for (const Case& c : cases) {
        writeList("webfilter.dat", c.rows);
        core->ReloadFilter();
        core->Log().Store().ClearAll();
        browser->Open("http://page.example/");
        EXPECT_EQ(logRows(), c.log) << c.rows.front().data << " " << c.rows.back().count;
    }
}

// The prepared lists give every verdict and deciding row that a walk over the rows gives, calling
// the library's CompareData for each row in the rules' order: random lists in every mode, Korean
// and ASCII, and random addresses and pages.
TEST_F(FilterCoreTest, PreparedListsDecideAsTheRowByRowWalk)
{
    ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
    std::mt19937 rng(5103);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* const words[] = {"kids", "Kids", "NEWS", "casino", ".co.kr", ".com", "www.", "-", "1", "23",
                                 "\xEA\xB0\x80",       // 가
                                 "\xED\x95\x9C\xEA\xB8\x80", // 한글
                                 "\xEB\x98\xA0",       // 똠 (a second byte that is a letter in CP949)
                                 "\xCE\xA9", "\xCF\x89", // Ω ω
                                 "/", ".", "?", " "};
    const char* const operators[] = {".", "[a-k]", "[^x]", "*", "+", "?", "|", "(", ")", "^", "$", "\\."};
    auto word = [&] { return std::string(words[pick(0, int(std::size(words)) - 1)]); };
    auto text = [&](int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += word();
        return t;
    };
    auto pattern = [&](int mode) {
        if (mode != 4)
            return text(pick(2, 3));
        std::string p;
        for (int i = pick(2, 5); i > 0; --i)
            p += pick(0, 99) < 60 ? word() : std::string(operators[pick(0, int(std::size(operators)) - 1)]);
        return p;
    };
    auto rows = [&](int count, std::vector<int> flags, std::vector<std::int32_t> counts) {
        std::vector<ListRow> out;
        for (int i = 0; i < count; ++i) {
            const int r = pick(0, 99);
            const int mode = r < 35 ? 1 : r < 50 ? 2 : r < 53 ? 3 : r < 97 ? 4 : 6;
            out.push_back({pattern(mode), flags[std::size_t(pick(0, int(flags.size()) - 1))], mode,
                           counts[std::size_t(pick(0, int(counts.size()) - 1))]});
        }
        return out;
    };
    // The walk: rows in order, live ones counted, the text lowered and converted as the judges do.
    auto walk = [&](VorlanFilter& list, const std::string& textCp949,
                    const std::function<bool(const VorlanFilter&)>& takes) -> std::int32_t {
        std::int32_t live = -1;
        list.MoveFirst();
        while (list.GetNextData()) {
            if (list.Filter_Del)
                continue;
            ++live;
            std::string text = textCp949; // CompareData may lower the caller's buffers
            if (takes(list) && vnlib::loader::CompareData(text.data(),
                                                          quillo::platform::utf8ToCp949(list.Filter_Data).data(),
                                                          list.Filter_Condition, 0) > 0)
                return live;
        }
        return -1;
    };
    auto all = [](const VorlanFilter&) { return true; };
    int decided = 0, keywordBlocks = 0;
    for (int round = 0; round < 12; ++round) {
        writeList("bs.dat", rows(pick(0, 20), {1, 2}, {0}));
        writeList("ws.dat", rows(pick(0, 20), {2, 3}, {0}));
        writeList("webwhite.dat", rows(pick(0, 20), {1, 2}, {0, 0, 1, 5}));
        writeList("website.dat", rows(pick(1, 60), {1, 2, 2, 3}, {0}));
        writeList("webfilter.dat", rows(pick(1, 60), {3, 4, 5}, {0, 1, 1, 2, -1, -3}));
        core.reset();
        FilterOptions options;
        options.filterLists = round % 4 != 3;
        start(options);
        for (int t = 0; t < 60; ++t) {
            const std::string head = "http://" + text(pick(1, 5)) + "/";
            const std::string s = JudgedText(head);
            FilterCore::ListDecision expected;
            struct Step {
                VorlanFilter& list;
                int id;
                std::int16_t verdict;
                std::function<bool(const VorlanFilter&)> takes;
            };
            const Step steps[] = {
                {core->BlockList(), FilterCore::kBlockList, kBlocked, all},
                {core->AllowList(), FilterCore::kAllowList, kAllowedByList, all},
                {core->Recommended(), FilterCore::kRecommended, kAllowedByList,
                 [](const VorlanFilter& r) { return r.Filter_Count == 0; }},
                {core->SiteList(), FilterCore::kSiteList, kAllowedByList,
                 [](const VorlanFilter& r) { return r.Filter_Flag == 2; }},
                {core->SiteList(), FilterCore::kSiteList, kBlocked,
                 [](const VorlanFilter& r) { return r.Filter_Flag == 1; }},
            };
            for (const Step& step : steps) {
                if (!options.filterLists && step.id == FilterCore::kSiteList)
                    break;
                if (const std::int32_t row = walk(step.list, s, step.takes); row >= 0) {
                    expected = {step.verdict, step.id, row};
                    break;
                }
            }
            const auto got = core->DecideList(head);
            ASSERT_TRUE(got.has_value());
            ASSERT_EQ(got->verdict, expected.verdict) << head;
            ASSERT_EQ(got->list, expected.list) << head;
            ASSERT_EQ(got->row, expected.row) << head;
            decided += expected.verdict != kNotListed;

            // The keyword score of a page made of the same words, its source holding more.
            const std::string page = text(pick(0, 60));
            const std::string source = "<p>" + text(pick(0, 40)) + page + "</p>";
            std::string expectedComment;
            int score = 0;
            const std::string pageCp949 = JudgedText(page), sourceCp949 = JudgedText(source);
            VorlanFilter& keywords = core->KeywordList();
            keywords.MoveFirst();
            while (options.filterLists && keywords.GetNextData() && expectedComment.empty()) {
                const std::string& target = keywords.Filter_Flag == 3 ? pageCp949 : sourceCp949;
                if (keywords.Filter_Del || (keywords.Filter_Flag != 3 && keywords.Filter_Flag != 5))
                    continue;
                std::string copy = target; // CompareData may lower the caller's buffers
                if (vnlib::loader::CompareData(copy.data(), quillo::platform::utf8ToCp949(keywords.Filter_Data).data(),
                                               keywords.Filter_Condition, 0) > 0)
                    score += keywords.Filter_Count == 0 ? 3 : keywords.Filter_Count;
                if (score > 1)
                    expectedComment = keywords.Filter_Data;
            }
            class Frame : public quillo::platform::BrowserFrame {
            public:
                Frame(std::string text, std::string html) : text_(std::move(text)), html_(std::move(html)) {}
                std::optional<std::string> LocationURL() const override { return "http://page.example/"; }
                std::optional<std::string> OuterText() const override { return text_; }
                std::optional<std::string> OuterHTML() const override { return html_; }
                std::optional<std::vector<std::string>> ImageSources() const override { return std::vector<std::string>{}; }

            private:
                std::string text_, html_;
            };
            const auto verdict = core->KeywordScore(std::make_shared<Frame>(page, source));
            ASSERT_EQ(verdict, expectedComment.empty() ? kNotListed : kBlocked) << page;
            if (verdict == kBlocked) {
                EXPECT_EQ(core->BlockComment(), expectedComment);
            }
            keywordBlocks += verdict == kBlocked;
        }
    }
    // The comparison means something only when both outcomes are common.
    EXPECT_GT(decided, 12 * 60 / 5);
    EXPECT_LT(decided, 12 * 60 - 12 * 60 / 5);
    EXPECT_GT(keywordBlocks, 12 * 60 / 10);
    EXPECT_LT(keywordBlocks, 12 * 60 - 12 * 60 / 10);
}

TEST(FilterHelpers, HostsAndEncoding)
{
    EXPECT_EQ(HostOf("http://User:pw@WWW.Site.Example:8080/x?y"), "www.site.example");
    EXPECT_EQ(HostOf("https://[::1]:443/"), "[::1]");
    EXPECT_EQ(HostOf("www.nerova.co.kr"), "www.nerova.co.kr");
    EXPECT_EQ(HostOf("http://site.example./"), "site.example");
    EXPECT_EQ(HostOf("http:///path"), "");
    EXPECT_EQ(PercentEncode("a b&c=d\"/가"), "a%20b%26c%3Dd%22%2F%EA%B0%80");
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
}

} // namespace
} // namespace vorlan::filter
