// The road of the web filter through Pellam with the browser kind "chromium": Pellam starts
// Debian's Chromium headless and watches it; the sites are a web server of the test, the block
// page comes from the product server stand-in, both reached by host names mapped to loopback.
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"
#include "SiteBlocker.h"
#include "WebFilterHost.h"
#include "browser_channel.h"
#include "filter_host_fixture.h"
#include "local_web.h"
#include "pellam_test_support.h"
#include "test_root.h"
#include "virtual_display.h"
#include "vorlan/VorlanFilter.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>

using namespace quillo::messages;
using namespace pellam::testing;
namespace fs = std::filesystem;
namespace settings = quillo::settings;
using namespace std::chrono_literals;
using quillo::testing::LocalWeb;
using quillo::testing::readFile;

namespace {

// How long a test waits for what must come (Chromium starting, a page loading, a window closing)
// before it fails: long, since a loaded machine or a sanitizer build slows Chromium down many
// times; a passing test never waits it out.
constexpr std::chrono::milliseconds kPatience{120000};

// A JPEG picture that the skin-tone test judges obscene: 320 x 240, the left 70 percent in
// vertical stripes of ten skin colours.
std::string skinJpeg()
{
    QImage image(320, 240, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int bin = 8 + 3 * ((x / 8) % 10);
            image.setPixel(x, y, x * 100 < image.width() * 70 ? qRgb(220, 100 + 2 * bin + 1, 100) : qRgb(40, 90, 200));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return bytes.toStdString();
}

// Processes whose command line holds `text` (the test's own profile folder names its Chromium).
int processesWith(const std::string& text)
{
    int found = 0;
    for (const auto& p : quillo::platform::processSnapshot()) {
        std::ifstream in("/proc/" + std::to_string(p.pid) + "/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        found += line.find(text) != std::string::npos;
    }
    return found;
}

class PellamChromium : public FilterHostFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FilterHostFixture::SetUp());
        settings::SetStringRegKey(settings::kServerHostName, "www.nerova.test");
        settings::SetStringRegKey("BrowserKind", "chromium");
        settings::SetStringRegKey("Option_User_Name", "김엄마");
        rules = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CHROMIUM_HOST_RULES",
                                                             web.rules({{"www.nerova.test", port}}));
        headless = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CHROMIUM_HEADLESS", "1");
    }

    void startPellam()
    {
        ASSERT_NO_FATAL_FAILURE(FilterHostFixture::startPellam());
        ASSERT_TRUE(waitFor([] { return fs::exists(quillo::platform::runFolder() / "Pellam.browser"); }, kPatience));
        ASSERT_TRUE(channel.connect());
    }

    // Waits until window id is in the state asked for.
    bool windowIs(int id, const std::string& state, std::chrono::milliseconds limit = kPatience)
    {
        return waitFor([&] { return channel.windows()[id].first == state; }, limit);
    }
    // The id of a window of the channel's list at `address` in `state`, 0 when there is none.
    static int windowAt(BrowserChannel& channel, const std::string& address, const std::string& state = "open")
    {
        for (const auto& [id, w] : channel.windows())
            if (w.second == address && w.first == state)
                return id;
        return 0;
    }
    // How often the web server was asked for hostPath.
    std::size_t timesAsked(const std::string& hostPath) const
    {
        const auto requests = web.requests();
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), hostPath));
    }
    // Opens a tab on each address and waits until they all show their pages.
    static void openAndLoad(BrowserChannel& channel, const std::vector<std::string>& addresses)
    {
        for (const auto& address : addresses)
            ASSERT_GT(channel.open(address), 0) << pellamJournal();
        for (const auto& address : addresses)
            ASSERT_TRUE(waitFor([&] { return windowAt(channel, address) > 0; }, kPatience))
                << address << " " << ::testing::PrintToString(channel.windows()) << pellamJournal();
    }
    // Kills Pellam as a crash or `kill -9` would (or ends it with MSG_QUIT, as the updater's login
    // does), and starts it again as the tray agent does.
    void killAndStartAgain(BrowserChannel& again, bool quit = false)
    {
        if (quit) {
            EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
            EXPECT_EQ(waitExit(pellam, kPatience), 0);
        } else {
            ASSERT_EQ(::kill(pellam, SIGKILL), 0);
            EXPECT_EQ(waitExit(pellam, kPatience), 128 + SIGKILL);
        }
        pellam = -1;
        const fs::path socket = quillo::platform::runFolder() / "Pellam.browser";
        fs::remove(socket);
        ASSERT_NO_FATAL_FAILURE(FilterHostFixture::startPellam());
        ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, kPatience));
        ASSERT_TRUE(again.connect());
    }
    std::string profile() const { return (root.path() / "profiles").string(); }
    // Whether Chromium's session files (written a few seconds behind the tabs) name every address.
    bool sessionHolds(const std::vector<std::string>& addresses) const
    {
        const fs::path sessions = fs::path(profile()) / ("chromium-" + std::to_string(::geteuid())) / "Default" / "Sessions";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sessions, ec)) {
            const std::string bytes = readFile(entry.path());
            if (std::all_of(addresses.begin(), addresses.end(),
                            [&](const std::string& a) { return bytes.find(a) != std::string::npos; }))
                return true;
        }
        return false;
    }

    // Waits for the n-th block page; its address.
    std::string blockPage(std::size_t n)
    {
        if (!waitFor([&] { return channel.opened().size() >= n; }, kPatience))
            return {};
        return channel.opened()[n - 1];
    }

    LocalWeb web;
    std::unique_ptr<quillo::testing::ScopedEnv> rules;
    std::unique_ptr<quillo::testing::ScopedEnv> headless;
    BrowserChannel channel;
};

} // namespace

TEST_F(PellamChromium, TheFilterWatchesTheRealBrowser)
{
    blockOnDisk("blocked.test");
    web.page("kids.test/", "<html><body><h1>kids garden</h1></body></html>");
    web.page("blocked.test/page", "<html><body>listed</body></html>");
    web.page("blocked.test/pop", "<html><body>listed pop-up</body></html>");
    web.page("blocked.test/free", "<html><body>free</body></html>");
    web.page("words.test/", "<html><body>포르노 동영상 모음</body></html>");
    web.page("pictures.test/", "<html><body>holiday <img src=\"/skin.jpg\"></body></html>");
    web.set("pictures.test/skin.jpg", LocalWeb::Reply{skinJpeg(), "image/jpeg"});
    startPellam();
    const std::string blockStart = "http://www.nerova.test/nerova/html/quillo/block.jsp?Name=";

    // An allowed site loads (the first window starts Chromium).
    const int kids = channel.open("http://kids.test/");
    ASSERT_GT(kids, 0) << pellamJournal();
    ASSERT_TRUE(waitFor([&] { return channel.windows()[kids].second == "http://kids.test/"; }, kPatience));
    EXPECT_TRUE(web.requested("kids.test/"));

    // A listed site: its window closes before the page is fetched, and a second later the block page
    // opens in a new tab with reason 1.
    ASSERT_TRUE(channel.navigate(kids, "http://blocked.test/page"));
    ASSERT_TRUE(windowIs(kids, "closed"));
    std::string page = blockPage(1);
    EXPECT_EQ(page.rfind(blockStart, 0), 0u) << page;
    EXPECT_NE(page.find("&URL=http%3A%2F%2Fblocked.test%2F&Reason=1"), std::string::npos) << page;
    EXPECT_FALSE(web.requested("blocked.test/page"));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [id, w] : channel.windows())
            if (w.second == page && w.first == "open")
                return true;
        return false;
    }, kPatience));

    // A page whose text scores above the keyword limit loads and is blocked when it is complete.
    const int words = channel.open("http://words.test/");
    ASSERT_TRUE(windowIs(words, "closed"));
    EXPECT_TRUE(web.requested("words.test/"));
    page = blockPage(2);
    EXPECT_NE(page.find("&Reason=2"), std::string::npos) << page;

    // A skin-tone picture blocks its page with the picture check on...
    const int pictures = channel.open("http://pictures.test/");
    ASSERT_TRUE(windowIs(pictures, "closed"));
    EXPECT_TRUE(web.requested("pictures.test/skin.jpg"));
    page = blockPage(3);
    EXPECT_NE(page.find("&Reason=5"), std::string::npos) << page;
    // ...and passes with it off.
    settings::SetHiddenStringRegKey("OCI", "0");
    ChangeMarks marks{.siteOptions = true};
    SendChangeMessages(marks);
    const int again = channel.open("http://pictures.test/");
    ASSERT_TRUE(waitFor([&] { return channel.windows()[again].second == "http://pictures.test/"; }, kPatience));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(channel.windows()[again].first, "open");
    EXPECT_EQ(channel.opened().size(), 3u);

    // A pop-up that a page opens is watched: its listed site closes it before it loads.
    const auto before = channel.windows().size();
    ASSERT_EQ(channel.ask("popup\t" + std::to_string(again) + "\thttp://blocked.test/pop"), std::vector<std::string>{"ok"});
    page = blockPage(4);
    EXPECT_NE(page.find("&Reason=1"), std::string::npos) << page;
    EXPECT_FALSE(web.requested("blocked.test/pop"));
    ASSERT_TRUE(waitFor([&] { return channel.windows().size() == before + 2; }, kPatience)); // the pop-up and the block page
    auto windows = channel.windows();
    EXPECT_EQ(windows[static_cast<int>(before) + 1].first, "closed");
    EXPECT_EQ(windows[again].first, "open"); // opened before the pop-up: it stays

    // Blocking off lets everything through.
    EXPECT_EQ(SendSiteBlocking(false), SendResult::Delivered);
    const int free = channel.open("http://blocked.test/free");
    ASSERT_TRUE(waitFor([&] { return web.requested("blocked.test/free"); }, kPatience));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(channel.windows()[free].first, "open");
    EXPECT_EQ(channel.opened().size(), 4u);

    // MSG_QUIT: the filter stops, Chromium is closed with its whole process group, Pellam ends.
    const std::string profile = (root.path() / "profiles").string();
    EXPECT_GT(processesWith(profile), 0);
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(pellam, kPatience), 0);
    pellam = -1;
    EXPECT_TRUE(waitFor([&] { return processesWith(profile) == 0; }, kPatience));
    const std::string journal = pellamJournal();
    EXPECT_EQ(journal.find("chromium:"), std::string::npos) << journal; // nothing went wrong
}

// A page that leaves by itself for a listed site (a meta refresh, a script) while the filter
// judges it: the listed site is refused before it is fetched and its block page opens, and an
// earlier tab (which the block leaves open) loads a page meanwhile.
TEST_F(PellamChromium, APageThatLeavesForAListedSiteIsBlockedAndHoldsNoOtherTab)
{
    blockOnDisk("listed.test");
    web.page("listed.test/", "<html><body>listed</body></html>");
    web.page("meta.test/", "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://listed.test/\"></head>"
                           "<body>garden</body></html>");
    web.page("script.test/", "<html><body>garden<script>location.replace('http://listed.test/');</script></body></html>");
    web.page("kids.test/", "<html><body>kids</body></html>");
    startPellam();
    std::size_t blocks = 0;
    for (const char* site : {"meta.test", "script.test"}) {
        SCOPED_TRACE(site);
        const std::string other = std::string("other.") + site;
        web.page(other + "/", "<html><body>another tab</body></html>");
        const int second = channel.open("http://kids.test/");
        ASSERT_GT(second, 0) << pellamJournal();
        const int leaving = channel.open(std::string("http://") + site + "/");
        ASSERT_GT(leaving, 0);
        ASSERT_TRUE(channel.navigate(second, "http://" + other + "/"));
        ASSERT_TRUE(windowIs(leaving, "closed"));
        const std::string page = blockPage(++blocks);
        EXPECT_NE(page.find("&URL=http%3A%2F%2Flisted.test%2F&Reason=1"), std::string::npos) << page;
        EXPECT_FALSE(web.requested("listed.test/"));
        ASSERT_TRUE(waitFor([&] { return channel.windows()[second].second == "http://" + other + "/"; }, kPatience));
        EXPECT_TRUE(web.requested(other + "/"));
        EXPECT_EQ(channel.windows()[second].first, "open");
    }
}

// The limit of watched windows holds with real tabs as the filter enforces it: the registration
// that brings the count since the start to 15 shows the limit message and closes that tab; after
// a tab closed, the next one is watched again. (The filter runs in this process, so that the
// message box can be answered.)
TEST_F(PellamChromium, TheLimitOfWatchedWindowsHoldsWithRealTabs)
{
    quillo::testing::ensureApplication();
    quillo::platform::MessageRecorder boxes;
    web.page("kids.test/", "<html><body>kids</body></html>");
    pellam::SiteBlocker blocker;
    pellam::WebFilterHost host(blocker);
    ASSERT_TRUE(host.start());
    auto browser = std::dynamic_pointer_cast<quillo::platform::ChromiumBrowser>(quillo::platform::currentBrowser());
    ASSERT_TRUE(browser);
    auto shell = browser->Connect();
    std::vector<std::shared_ptr<quillo::platform::ChromiumWindow>> tabs;
    for (int i = 0; i < 14; ++i) {
        tabs.push_back(browser->Open("http://kids.test/"));
        ASSERT_TRUE(tabs.back()) << i;
    }
    EXPECT_EQ(shell->Count(), 14);
    EXPECT_TRUE(boxes.records().empty());

    auto fifteenth = browser->Open("http://kids.test/");
    ASSERT_TRUE(fifteenth);
    auto spin = [](const std::function<bool()>& pred) { return quillo::testing::runEventsUntil(pred, kPatience); };
    ASSERT_TRUE(spin([&] { return fifteenth->IsClosed(); }));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text.toStdString(),
              "열수 있는 브라우져 최대한도 허용을 넘어섰습니다.\n브라우져를 강제 종료합니다.");
    EXPECT_EQ(shell->Count(), 14);

    // One tab closes: the count falls to 14, and the next tab is watched (blocked when listed).
    ASSERT_TRUE(tabs.front()->Close());
    ASSERT_TRUE(spin([&] { return tabs.front()->IsClosed(); }));
    web.page("blocked.test/x", "<html><body>listed</body></html>");
    blockOnDisk("blocked.test");
    emit blocker.siteListsChanged();
    auto next = browser->Open("http://blocked.test/x");
    ASSERT_TRUE(next);
    ASSERT_TRUE(spin([&] { return next->IsClosed(); }))
        << pellamJournal() << " count " << shell->Count().value_or(-1)
        << " address " << next->Address() << " requested " << web.requested("blocked.test/x");
    EXPECT_FALSE(web.requested("blocked.test/x"));
    EXPECT_EQ(boxes.records().size(), 1u);
    host.stop();
    EXPECT_FALSE(browser->IsRunning());
}

// Pellam is killed while the family has two pages open (as by a crash or kill -9): the site blocker
// started again brings both back in Chromium, loaded again through the filter, and a listed site is
// blocked in either of them. The same after MSG_QUIT, as an update ends it.
TEST_F(PellamChromium, TheFamilysPagesComeBackWhenTheSiteBlockerIsKilled)
{
    web.page("kids.test/", "<html><body>kids garden</body></html>");
    web.page("school.test/", "<html><body>school</body></html>");
    web.page("blocked.test/x", "<html><body>listed</body></html>");
    blockOnDisk("blocked.test");
    startPellam();
    ASSERT_NO_FATAL_FAILURE(openAndLoad(channel, {"http://kids.test/", "http://school.test/"}));
    ASSERT_TRUE(waitFor([&] { return sessionHolds({"http://kids.test/", "http://school.test/"}); }, kPatience));
    const std::size_t kidsBefore = timesAsked("kids.test/");
    const std::size_t schoolBefore = timesAsked("school.test/");

    BrowserChannel again;
    ASSERT_NO_FATAL_FAILURE(killAndStartAgain(again));
    int kids = 0;
    int school = 0;
    ASSERT_TRUE(waitFor([&] {
        kids = windowAt(again, "http://kids.test/");
        school = windowAt(again, "http://school.test/");
        return kids > 0 && school > 0;
    }, kPatience)) << pellamJournal() << ::testing::PrintToString(again.windows())
                   << readFile(fs::path(profile()) / ("chromium-" + std::to_string(::geteuid())) / "quillo-chromium.log");
    // Each page was loaded again once its tab was watched.
    EXPECT_TRUE(waitFor([&] { return timesAsked("kids.test/") > kidsBefore && timesAsked("school.test/") > schoolBefore; },
                        kPatience));
    const std::string journal = pellamJournal();
    EXPECT_NE(journal.find("the family's last pages are brought back"), std::string::npos) << journal;

    // A listed site in the later tab and then in the earlier one: each is refused before it is
    // fetched, its tab closes and its block page opens.
    const int earlier = std::min(kids, school);
    const int later = std::max(kids, school);
    ASSERT_TRUE(again.navigate(later, "http://blocked.test/x"));
    ASSERT_TRUE(waitFor([&] { return again.windows()[later].first == "closed"; }, kPatience))
        << ::testing::PrintToString(again.windows()) << pellamJournal();
    ASSERT_TRUE(waitFor([&] { return again.opened().size() == 1; }, kPatience));
    ASSERT_TRUE(again.navigate(earlier, "http://blocked.test/x"));
    ASSERT_TRUE(waitFor([&] { return again.windows()[earlier].first == "closed"; }, kPatience))
        << ::testing::PrintToString(again.windows()) << pellamJournal();
    ASSERT_TRUE(waitFor([&] { return again.opened().size() == 2; }, kPatience));
    for (const auto& page : again.opened())
        EXPECT_NE(page.find("&URL=http%3A%2F%2Fblocked.test%2F&Reason=1"), std::string::npos) << page;
    EXPECT_FALSE(web.requested("blocked.test/x"));

    // The same when the site blocker is ended with MSG_QUIT (which closes Chromium with it).
    ASSERT_NO_FATAL_FAILURE(openAndLoad(again, {"http://kids.test/?quit", "http://school.test/?quit"}));
    ASSERT_TRUE(waitFor([&] { return sessionHolds({"http://kids.test/?quit", "http://school.test/?quit"}); }, kPatience));
    BrowserChannel third;
    ASSERT_NO_FATAL_FAILURE(killAndStartAgain(third, /*quit=*/true));
    EXPECT_TRUE(waitFor([&] {
        return windowAt(third, "http://kids.test/?quit") > 0 && windowAt(third, "http://school.test/?quit") > 0;
    }, kPatience)) << ::testing::PrintToString(third.windows());
}

// The family closes the browser (its last window, on a screen): the site blocker started again
// after a kill brings nothing back, and the next tab opens alone.
TEST_F(PellamChromium, ABrowserTheFamilyClosedDoesNotComeBack)
{
    quillo::testing::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb could not be started";
    headless.reset();
    quillo::testing::ScopedEnv onScreen("DISPLAY", display.name());
    web.page("kids.test/", "<html><body>kids garden</body></html>");
    web.page("school.test/", "<html><body>school</body></html>");
    startPellam();
    ASSERT_NO_FATAL_FAILURE(openAndLoad(channel, {"http://kids.test/", "http://school.test/"}));
    for (const auto& [id, w] : channel.windows())
        ASSERT_EQ(channel.ask("close\t" + std::to_string(id)), std::vector<std::string>{"ok"});
    ASSERT_TRUE(waitFor([&] { return processesWith(profile()) == 0; }, kPatience)); // it ended with its last window

    BrowserChannel again;
    ASSERT_NO_FATAL_FAILURE(killAndStartAgain(again));
    EXPECT_TRUE(again.windows().empty()); // answered once the site blocker has started
    EXPECT_EQ(processesWith(profile()), 0);
    ASSERT_GT(again.open("http://kids.test/"), 0);
    ASSERT_TRUE(waitFor([&] { return windowAt(again, "http://kids.test/") > 0; }, kPatience));
    std::this_thread::sleep_for(2s); // a restored tab would have come by now
    EXPECT_EQ(again.windows().size(), 1u);
}

// The desktop's launcher: with no site blocker running it starts one, which starts Chromium and
// opens the asked address in its first tab; a refused address fails with the reason.
TEST_F(PellamChromium, TheLauncherStartsTheFilterAndOpensAWatchedWindow)
{
    web.page("kids.test/start", "<html><body>start</body></html>");
    // The site blocker that the launcher starts is ended with the test, whatever happens in it.
    struct QuitAtEnd {
        ~QuitAtEnd()
        {
            if (SendQuit(HWND_SITE_BLOCKER) == SendResult::Delivered)
                waitFor([] { return !fs::exists(quillo::platform::runFolder() / "Pellam.browser"); }, kPatience);
        }
    } quitAtEnd;
    const fs::path launcher = quillo::testing::builtProgramFolder() / "QuilloBrowser";
    const fs::path out = root.path() / "launcher.out";
    ASSERT_EQ(quillo::testing::runToExit({launcher.string(), "http://kids.test/start"}, out, 120s), 0) << readFile(out);
    ASSERT_TRUE(channel.connect());
    ASSERT_TRUE(waitFor([&] { return channel.windows()[1].second == "http://kids.test/start"; }, kPatience));
    auto windows = channel.windows();
    ASSERT_EQ(windows.size(), 1u) << readFile(out);
    EXPECT_EQ(windows[1], (std::pair<std::string, std::string>{"open", "http://kids.test/start"}));

    EXPECT_EQ(quillo::testing::runToExit({launcher.string(), "http://kids.test/\x01"}, out, 120s), 1);
    EXPECT_NE(readFile(out).find("bad address"), std::string::npos) << readFile(out);
    EXPECT_EQ(channel.windows().size(), 1u);

    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_TRUE(waitFor([] { return !fs::exists(quillo::platform::runFolder() / "Pellam.browser"); }, kPatience));
}
