#include "quillo/platform/qt/browser.h"
#include "quillo/platform/qt/browser_simulated.h"

#include <gtest/gtest.h>

#include "quillo/platform/page_cache.h"
#include "test_root.h"
#include "test_support.h"

using namespace quillo::platform;

namespace {

using quillo::testing::readFile;

// Writes every event of the windows it watches and of one collection connection as a line.
class Recorder {
public:
    void watch(const std::shared_ptr<BrowserWindow>& window, const std::string& name)
    {
        auto* w = window.get();
        auto label = [w, name](const std::shared_ptr<BrowserFrame>& pDisp) {
            return pDisp.get() == static_cast<BrowserFrame*>(w) ? name : name + ".frame";
        };
        QObject::connect(w, &BrowserWindow::BeforeNavigate2, w,
                         [this, label](const std::shared_ptr<BrowserFrame>& pDisp,
                                       const NavigationRequest& request, bool* cancel) {
                             lines.push_back("BN " + label(pDisp) + " " + request.url);
                             if (onBefore)
                                 onBefore(pDisp, request.url, cancel);
                         });
        QObject::connect(w, &BrowserWindow::NavigateComplete2, w,
                         [this, label](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                             lines.push_back("NC " + label(pDisp) + " " + url);
                         });
        QObject::connect(w, &BrowserWindow::DocumentComplete, w,
                         [this, label](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                             lines.push_back("DC " + label(pDisp) + " " + url);
                             if (onComplete)
                                 onComplete(pDisp, url);
                         });
        QObject::connect(w, &BrowserWindow::OnQuit, w, [this, name] { lines.push_back("Quit " + name); });
    }

    void watch(const std::shared_ptr<ShellWindows>& shell)
    {
        QObject::connect(shell.get(), &ShellWindows::WindowRegistered, shell.get(), [this](std::int32_t c) {
            lines.push_back("Reg " + std::to_string(c));
            if (onRegistered)
                onRegistered(c);
        });
        QObject::connect(shell.get(), &ShellWindows::WindowRevoked, shell.get(),
                         [this](std::int32_t c) { lines.push_back("Rev " + std::to_string(c)); });
    }

    std::vector<std::string> take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
    std::function<void(const std::shared_ptr<BrowserFrame>&, const std::string&, bool*)> onBefore;
    std::function<void(const std::shared_ptr<BrowserFrame>&, const std::string&)> onComplete;
    std::function<void(std::int32_t)> onRegistered;
};

class BrowserTest : public ::testing::Test {
protected:
    BrowserTest() : cache(root.path() / "cache" / "pages"), browser(std::make_shared<SimulatedBrowser>(cache)) {}

    quillo::testing::TestRoot root;
    std::filesystem::path cache;
    std::shared_ptr<SimulatedBrowser> browser;
    Recorder rec;
};

using Lines = std::vector<std::string>;
using Page = SimulatedBrowser::Page;

// A page with a redirect and frames (one of them redirected too) raises its events in the
// browser's order: the top document's arrival, each frame in full, the top document's completion.
TEST_F(BrowserTest, NavigationEventsComeInTheBrowsersOrder)
{
    browser->SetPage("http://old.example/", Page::Redirect("http://new.example/"));
    browser->SetPage("http://new.example/", Page::Of("top", {}, {"menu.html", "http://f.example/a"}));
    browser->SetPage("http://f.example/a", Page::Redirect("/b"));
    browser->SetPage("http://f.example/b", Page::Of("frame b"));
    auto window = browser->Open("about:blank");
    rec.watch(window, "w");

    window->Navigate("http://old.example/");

    EXPECT_EQ(rec.take(), (Lines{
                              "BN w http://old.example/",
                              "BN w http://new.example/",
                              "NC w http://new.example/",
                              "BN w.frame http://new.example/menu.html",
                              "NC w.frame http://new.example/menu.html",
                              "DC w.frame http://new.example/menu.html",
                              "BN w.frame http://f.example/a",
                              "BN w.frame http://f.example/b",
                              "NC w.frame http://f.example/b",
                              "DC w.frame http://f.example/b",
                              "DC w http://new.example/",
                          }));
    EXPECT_EQ(window->Address(), "http://new.example/");
    ASSERT_EQ(window->Frames().size(), 2u);
    EXPECT_EQ(window->Frames()[1]->OuterText(), "frame b");
    EXPECT_EQ(window->OuterText(), "top");
}

TEST_F(BrowserTest, CancellingStopsTheNavigationOrOnlyItsFrame)
{
    browser->SetPage("http://a.example/", Page::Of("a", {}, {"http://ads.example/"}));
    auto window = browser->Open("about:blank");
    rec.watch(window, "w");

    // A cancelled frame is skipped; the page completes.
    rec.onBefore = [](const std::shared_ptr<BrowserFrame>&, const std::string& url, bool* cancel) {
        *cancel = url.find("ads") != std::string::npos;
    };
    window->Navigate("http://a.example/");
    EXPECT_EQ(rec.take(), (Lines{"BN w http://a.example/", "NC w http://a.example/",
                                 "BN w.frame http://ads.example/", "DC w http://a.example/"}));

    // A cancelled top navigation raises nothing more and keeps the page shown.
    rec.onBefore = [](const std::shared_ptr<BrowserFrame>&, const std::string&, bool* cancel) { *cancel = true; };
    window->Navigate("http://b.example/");
    EXPECT_EQ(rec.take(), (Lines{"BN w http://b.example/"}));
    EXPECT_EQ(window->LocationURL(), "http://a.example/");
}

// Windows opened before a connection are in the collection; later ones register with growing
// cookies; closing one revokes it with its own cookie. Folder windows belong to the collection too.
TEST_F(BrowserTest, CollectionListsWindowsAndReportsRegistrations)
{
    auto before = browser->Open("http://a.example/");
    auto folder = browser->OpenFolder(root.path());
    auto shell = browser->Connect();
    ASSERT_TRUE(shell);
    rec.watch(shell);
    ASSERT_EQ(shell->Count(), 2);
    EXPECT_EQ(shell->Item(0), before);
    EXPECT_EQ(shell->Item(1), folder);
    EXPECT_EQ(shell->Item(1)->LocationURL().value().rfind("file:///", 0), 0u);
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_FALSE(before->IsFolder());
    EXPECT_EQ(shell->Item(2), nullptr);
    EXPECT_EQ(shell->Item(-1), nullptr);

    browser->SetNextCookie(70000); // cookies may lie beyond 16 bits
    auto later = browser->Open("http://b.example/");
    auto last = browser->Open("http://c.example/");
    EXPECT_EQ(later->Cookie(), 70000);
    EXPECT_EQ(shell->Item(2)->RegistrationCookie(), 70000);
    EXPECT_EQ(shell->Item(0)->RegistrationCookie(), 1);
    EXPECT_EQ(last->Cookie(), 70001);
    EXPECT_EQ(shell->Count(), 4);

    folder->Close();
    EXPECT_EQ(rec.take(), (Lines{"Reg 70000", "Reg 70001", "Rev 2"}));
    EXPECT_EQ(shell->Count(), 3);
    EXPECT_EQ(shell->Item(1), later);
    EXPECT_FALSE(folder->IsOpen());

    // A dropped connection hears nothing more; another connection still does.
    auto other = browser->Connect();
    Recorder otherRec;
    otherRec.watch(other);
    shell.reset();
    browser->Open("http://d.example/");
    EXPECT_EQ(otherRec.take(), (Lines{"Reg 70002"}));
}

// What a handler sets off waits until the event has been handled: a window told to quit in its
// BeforeNavigate2 raises nothing more, and OnQuit and the revocations follow in the order asked.
TEST_F(BrowserTest, QuitFromAHandlerIsDeferredAndStopsTheNavigation)
{
    auto shell = browser->Connect();
    auto first = browser->Open("http://a.example/");
    auto second = browser->Open("http://b.example/");
    auto third = browser->Open("http://c.example/");
    rec.watch(shell);
    rec.watch(first, "1");
    rec.watch(second, "2");
    rec.watch(third, "3");
    rec.onBefore = [&](const std::shared_ptr<BrowserFrame>&, const std::string& url, bool*) {
        if (url != "http://bad.example/")
            return;
        EXPECT_TRUE(second->Quit());
        EXPECT_TRUE(third->Quit());
        EXPECT_TRUE(second->IsOpen()); // not closed inside the handler
        EXPECT_TRUE(second->IsQuitting());
        rec.lines.push_back("handler done");
    };

    second->Navigate("http://bad.example/");

    EXPECT_EQ(rec.take(), (Lines{"BN 2 http://bad.example/", "handler done", "Quit 2", "Rev 2", "Quit 3", "Rev 3"}));
    EXPECT_EQ(shell->Count(), 1);
    EXPECT_TRUE(second->IsClosed());
    // A closed window's calls fail without harm.
    EXPECT_FALSE(second->Quit());
    EXPECT_EQ(second->QuitCalls(), 1);
    EXPECT_FALSE(second->SetSilent(true));
    EXPECT_EQ(second->OuterText(), std::nullopt);
    EXPECT_EQ(second->ImageSources(), std::nullopt);
    second->Navigate("http://a.example/");
    EXPECT_TRUE(rec.take().empty());
    // Quit outside any handler closes at once.
    EXPECT_TRUE(first->Quit());
    EXPECT_EQ(rec.take(), (Lines{"Quit 1", "Rev 1"}));
}

// A link that opens a window: the new window registers, then navigates. Opened from a handler,
// the new window waits until the current navigation has finished.
TEST_F(BrowserTest, LinksOpenWindowsAfterTheCurrentEvent)
{
    auto shell = browser->Connect();
    auto window = browser->Open("http://a.example/");
    rec.watch(shell);
    rec.watch(window, "w");
    std::shared_ptr<SimulatedWindow> popup;
    rec.onRegistered = [&](std::int32_t) {
        auto item = shell->Item(shell->Count().value() - 1);
        rec.watch(item, "popup");
    };
    rec.onBefore = [&](const std::shared_ptr<BrowserFrame>&, const std::string& url, bool*) {
        if (url == "http://a.example/next")
            popup = window->ClickLink("/popup", true);
    };

    window->ClickLink("next", false);

    ASSERT_TRUE(popup);
    EXPECT_EQ(rec.take(), (Lines{"BN w http://a.example/next", "NC w http://a.example/next",
                                 "DC w http://a.example/next", "Reg 2", "BN popup http://a.example/popup",
                                 "NC popup http://a.example/popup", "DC popup http://a.example/popup"}));
    EXPECT_EQ(popup->Cookie(), 2);
    EXPECT_TRUE(browser->OpenWindow("http://nerova.example/block.jsp?Name=a b&Reason=1"));
    EXPECT_EQ(browser->Windows().back()->Address(), "http://nerova.example/block.jsp?Name=a b&Reason=1");
    EXPECT_EQ(browser->OpenedAddresses(), (Lines{"http://nerova.example/block.jsp?Name=a b&Reason=1"}));
    EXPECT_FALSE(browser->OpenWindow(""));
    EXPECT_FALSE(browser->OpenWindow("http://x.example/\r\nInjected: 1"));
    EXPECT_EQ(browser->Windows().size(), 3u);
}

// The document: text, source, absolute picture addresses; shown pictures are in the page-picture
// store by the time the document completes, so a filter can test them then.
TEST_F(BrowserTest, DocumentsAndTheirPicturesReachThePageCache)
{
    browser->SetPage("http://p.example/dir/page.html",
                     Page::Of("그림 <모음>", {"a.GIF", "/b.jpg", "http://other.example/c.jpeg", "none.jpg"}));
    browser->SetPicture("http://p.example/dir/a.GIF", "GIF89a-bytes");
    browser->SetPicture("http://p.example/b.jpg", std::string("\xFF\xD8jpeg\0bytes", 12));
    auto window = browser->Open("about:blank");
    std::optional<std::filesystem::path> atCompletion;
    QObject::connect(window.get(), &BrowserWindow::DocumentComplete, window.get(),
                     [&](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                         if (url != "http://p.example/dir/page.html")
                             return;
                         auto sources = pDisp->ImageSources();
                         ASSERT_TRUE(sources && !sources->empty());
                         atCompletion = browser->LocalPicture(sources->front());
                     });

    window->Navigate("http://p.example/dir/page.html");

    EXPECT_EQ(window->OuterText(), "그림 <모음>");
    EXPECT_EQ(window->OuterHTML(), "<html><head></head><body>그림 &lt;모음&gt;<img src=\"a.GIF\"><img "
                                   "src=\"/b.jpg\"><img src=\"http://other.example/c.jpeg\"><img "
                                   "src=\"none.jpg\"></body></html>");
    EXPECT_EQ(window->ImageSources(), (Lines{"http://p.example/dir/a.GIF", "http://p.example/b.jpg",
                                             "http://other.example/c.jpeg", "http://p.example/dir/none.jpg"}));
    ASSERT_TRUE(atCompletion);
    EXPECT_EQ(readFile(*atCompletion), "GIF89a-bytes");
    EXPECT_EQ(atCompletion->extension(), ".gif");
    auto jpeg = browser->LocalPicture("http://p.example/b.jpg");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(readFile(*jpeg), std::string("\xFF\xD8jpeg\0bytes", 12));
    EXPECT_EQ(browser->LocalPicture("http://p.example/dir/none.jpg"), std::nullopt);
    EXPECT_EQ(browser->PageCacheFolder(), cache);
    // The library's lookup reads the same folder.
    EXPECT_EQ(FolderPageCache(cache).localFile("http://p.example/b.jpg"), jpeg);

    // A given source is kept as it is; an address without a page shows an empty document.
    browser->SetPage("http://q.example/", Page::Of("q").WithHtml("<html>own</html>"));
    window->Navigate("http://q.example/");
    EXPECT_EQ(window->OuterHTML(), "<html>own</html>");
    window->Navigate("http://nothing.example/");
    EXPECT_EQ(window->OuterText(), "");
    EXPECT_EQ(window->ImageSources(), Lines{});
}

// Every call can be made to fail: a number of times or until cleared, on the browser (every
// object) or on one window (it and its frames).
TEST_F(BrowserTest, EveryCallCanFail)
{
    browser->SetPage("http://a.example/", Page::Of("a", {"x.gif"}, {"f.html"}));
    auto window = browser->Open("http://a.example/");
    auto shell = browser->Connect();
    ASSERT_TRUE(shell);
    auto frame = window->Frames().at(0);

    struct Case {
        BrowserCall call;
        std::function<bool()> succeeds;
    };
    const std::vector<Case> cases = {
        {BrowserCall::Connect, [&] { return browser->Connect() != nullptr; }},
        {BrowserCall::Count, [&] { return shell->Count().has_value(); }},
        {BrowserCall::Item, [&] { return shell->Item(0) != nullptr; }},
        {BrowserCall::OpenWindow, [&] { return browser->OpenWindow("http://b.example/"); }},
        {BrowserCall::PageCacheFolder, [&] { return browser->PageCacheFolder().has_value(); }},
        {BrowserCall::LocationURL, [&] { return window->LocationURL().has_value(); }},
        {BrowserCall::OuterText, [&] { return window->OuterText().has_value(); }},
        {BrowserCall::OuterHTML, [&] { return frame->OuterHTML().has_value(); }},
        {BrowserCall::ImageSources, [&] { return window->ImageSources().has_value(); }},
        {BrowserCall::Silent, [&] { return window->Silent().has_value(); }},
        {BrowserCall::SetSilent, [&] { return window->SetSilent(true); }},
        {BrowserCall::RegistrationCookie, [&] { return window->RegistrationCookie() == window->Cookie(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        browser->FailCalls(c.call, 2);
        EXPECT_FALSE(c.succeeds());
        EXPECT_FALSE(c.succeeds());
        EXPECT_TRUE(c.succeeds());
        browser->FailCalls(c.call);
        EXPECT_FALSE(c.succeeds());
        EXPECT_FALSE(c.succeeds());
        browser->ClearFailures();
        EXPECT_TRUE(c.succeeds());
    }
    EXPECT_EQ(window->Silent(), true);

    // A window's own failures touch it and its frames, not other windows.
    auto other = browser->Open("http://a.example/");
    window->FailCalls(BrowserCall::OuterText);
    EXPECT_EQ(window->OuterText(), std::nullopt);
    EXPECT_EQ(frame->OuterText(), std::nullopt);
    EXPECT_EQ(other->OuterText(), "a");
    window->ClearFailures();
    EXPECT_EQ(window->OuterText(), "a");

    // A failed Quit leaves the window open and raises nothing.
    window->FailCalls(BrowserCall::Quit, 1);
    EXPECT_FALSE(window->Quit());
    EXPECT_TRUE(window->IsOpen());
    EXPECT_FALSE(window->IsQuitting());
    EXPECT_EQ(window->QuitCalls(), 0);
    EXPECT_TRUE(window->Quit());
    EXPECT_EQ(window->QuitCalls(), 1);
    EXPECT_TRUE(window->IsClosed());
    EXPECT_EQ(frame->OuterText(), std::nullopt); // a closed window's frames fail too
}

// The browser gone: its connections and windows answer with failures.
TEST_F(BrowserTest, CallsFailOnceTheBrowserIsGone)
{
    auto window = browser->Open("http://a.example/");
    auto shell = browser->Connect();
    browser.reset();
    EXPECT_EQ(shell->Count(), std::nullopt);
    EXPECT_EQ(shell->Item(0), nullptr);
    EXPECT_EQ(window->OuterText(), std::nullopt);
    EXPECT_FALSE(window->Quit());
}

// A host that runs for months opens many block pages: the browser keeps the newest addresses, a
// bounded list.
TEST_F(BrowserTest, OpenedAddressesKeepTheNewestOnly)
{
    for (std::size_t i = 0; i <= kKeptOpenedAddresses; ++i)
        ASSERT_TRUE(browser->OpenWindow("http://nerova.example/block.jsp?n=" + std::to_string(i)));
    const auto& opened = browser->OpenedAddresses();
    ASSERT_EQ(opened.size(), kKeptOpenedAddresses);
    EXPECT_EQ(opened.front(), "http://nerova.example/block.jsp?n=1");
    EXPECT_EQ(opened.back(), "http://nerova.example/block.jsp?n=" + std::to_string(kKeptOpenedAddresses));
    EXPECT_EQ(browser->Driver()->OpenedAddresses(), opened);
}

TEST(BrowserFactory, MakesBrowsersByNameAndKeepsTheCurrentOne)
{
    quillo::testing::TestRoot root;
    EXPECT_EQ(createBrowser("simulated"), nullptr); // a stand-in only once it registered
    registerSimulatedBrowser();
    registerSimulatedBrowser(); // once is enough
    EXPECT_EQ(browserKinds(), (std::vector<std::string>{"simulated", "chromium"}));
    auto made = createBrowser("simulated");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Name(), "simulated");
    EXPECT_EQ(made->PageCacheFolder(), pageCacheFolder());
    EXPECT_NE(made->Connect(), nullptr);
    EXPECT_EQ(createBrowser("chromium")->Name(), "chromium"); // made without starting anything
    EXPECT_EQ(createBrowser("Chromium"), nullptr);
    EXPECT_EQ(createBrowser(""), nullptr);

    EXPECT_EQ(currentBrowser(), nullptr);
    setCurrentBrowser(made);
    EXPECT_EQ(currentBrowser(), made);
    setCurrentBrowser(nullptr);
    EXPECT_EQ(currentBrowser(), nullptr);
}

} // namespace
