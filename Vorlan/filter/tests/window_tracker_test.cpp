#include "window_tracker.h"

#include <gtest/gtest.h>

#include "quillo/platform/qt/browser_simulated.h"
#include "test_root.h"

namespace vorlan::filter {
namespace {

using quillo::platform::BrowserCall;
using quillo::platform::BrowserFrame;
using quillo::platform::BrowserWindow;
using quillo::platform::NavigationRequest;
using quillo::platform::SimulatedBrowser;
using quillo::platform::SimulatedWindow;
using Lines = std::vector<std::string>;

class WindowTrackerTest : public ::testing::Test {
protected:
    WindowTrackerTest()
        : browser(std::make_shared<SimulatedBrowser>(root.path() / "cache")), tracker(handlers())
    {
    }

    WindowTracker::Handlers handlers()
    {
        WindowTracker::Handlers h;
        h.navigation = [this](const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t cookie,
                              const std::shared_ptr<BrowserFrame>& pDisp, const NavigationRequest& request, bool*) {
            events.push_back("nav " + name(slotBrowser, pDisp) + " " + std::to_string(cookie) + " " + request.url);
            if (onNavigation)
                onNavigation(slotBrowser, cookie, request.url);
        };
        h.page = [this](int stage, const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t cookie,
                        const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
            events.push_back("page" + std::to_string(stage) + " " + name(slotBrowser, pDisp) + " " +
                             std::to_string(cookie) + " " + url);
        };
        h.limitMessage = [this] {
            events.push_back("limit message");
            ++limitMessages;
        };
        return h;
    }

    // "w<id>" for a window's own events, "w<id>.frame" for its frames'.
    static std::string name(const std::shared_ptr<BrowserWindow>& slotBrowser, const std::shared_ptr<BrowserFrame>& pDisp)
    {
        auto* window = dynamic_cast<SimulatedWindow*>(slotBrowser.get());
        std::string n = "w" + std::to_string(window ? window->Id() : 0);
        return pDisp.get() == static_cast<BrowserFrame*>(slotBrowser.get()) ? n : n + ".frame";
    }

    std::vector<std::shared_ptr<SimulatedWindow>> openMany(int n)
    {
        std::vector<std::shared_ptr<SimulatedWindow>> out;
        for (int i = 0; i < n; ++i)
            out.push_back(browser->Open("http://w" + std::to_string(i) + ".example/"));
        return out;
    }

    std::vector<std::int32_t> slotCookies() const
    {
        std::vector<std::int32_t> out;
        for (int k = 1; k <= WindowTracker::kSlots; ++k)
            out.push_back(tracker.SlotCookie(k));
        return out;
    }

    quillo::testing::TestRoot root;
    std::shared_ptr<SimulatedBrowser> browser;
    std::vector<std::string> events;
    int limitMessages = 0;
    std::function<void(const std::shared_ptr<BrowserWindow>&, std::int32_t, const std::string&)> onNavigation;
    WindowTracker tracker;
};

// Windows open before the start are attached (from the last position down) but not counted; each
// keeps its own cookie. Closing them lowers the count, never below 0, and frees their slots.
TEST_F(WindowTrackerTest, AttachesOpenWindowsAtTheStartWithoutCountingThem)
{
    auto before = openMany(3);
    tracker.Connect(browser);
    ASSERT_TRUE(tracker.IsConnected());
    EXPECT_EQ(tracker.WindowCount(), 0);
    EXPECT_EQ(tracker.Slot(1), before[2]);
    EXPECT_EQ(tracker.Slot(3), before[0]);
    EXPECT_EQ(slotCookies(), (std::vector<std::int32_t>{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    auto later = browser->Open("http://new.example/");
    EXPECT_EQ(tracker.WindowCount(), 1);
    EXPECT_EQ(tracker.Slot(4), later);
    EXPECT_EQ(tracker.SlotCookie(4), 4);
    EXPECT_EQ(tracker.LastCookie(), 4);

    before[0]->Close();
    before[1]->Close();
    EXPECT_EQ(tracker.WindowCount(), 0);
    EXPECT_EQ(tracker.Slot(3), nullptr);
    EXPECT_EQ(tracker.SlotCookie(3), 0);
    EXPECT_EQ(tracker.WatchedCount(), 2);
}

// Each slot forwards its events with its own window and cookie; a frame's events carry the
// frame as their source and the window as the slot browser.
TEST_F(WindowTrackerTest, ForwardsEachSlotsEventsToTheJudges)
{
    browser->SetPage("http://a.example/", SimulatedBrowser::Page::Of("a", {}, {"http://f.example/"}));
    tracker.Connect(browser);
    browser->SetNextCookie(40);
    auto window = browser->Open("http://a.example/");
    EXPECT_EQ(events, (Lines{"nav w1 40 http://a.example/", "page0 w1 40 http://a.example/",
                             "nav w1.frame 40 http://f.example/", "page0 w1.frame 40 http://f.example/",
                             "page1 w1.frame 40 http://f.example/", "page1 w1 40 http://a.example/"}));
}

TEST_F(WindowTrackerTest, QuitsTheSurplusBeforeAttachingAtTheStart)
{
    auto before = openMany(17);
    std::vector<int> quitOrder;
    QObject receiver;
    for (const auto& w : before)
        QObject::connect(w.get(), &BrowserWindow::OnQuit, &receiver,
                         [&quitOrder, id = w->Id()] { quitOrder.push_back(id); });
    tracker.Connect(browser);
    EXPECT_EQ(quitOrder, (std::vector<int>{17, 16, 15})); // positions 16, 15, 14: from the last down
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(before[static_cast<std::size_t>(i)]->IsClosed(), i >= 14) << i;
    EXPECT_EQ(tracker.WatchedCount(), 14);
    EXPECT_EQ(tracker.Slot(1), before[13]);
    EXPECT_EQ(tracker.WindowCount(), 0);
}

// The 15th registration since the start shows the limit message and then quits the window that
// overflowed, wherever it stands in the collection; the windows opened before it stay.
TEST_F(WindowTrackerTest, TheBrowserLimitQuitsTheWindowThatOverflowed)
{
    auto folder = browser->OpenFolder(root.path());
    tracker.Connect(browser);
    auto opened = openMany(14);
    EXPECT_EQ(limitMessages, 0);
    EXPECT_EQ(tracker.WatchedCount(), 15);
    events.clear();

    auto overflow = browser->Open("http://too-many.example/");
    EXPECT_EQ(events, (Lines{"limit message"})); // quit at once: the window never navigates
    EXPECT_TRUE(overflow->IsClosed());
    EXPECT_TRUE(folder->IsOpen());
    for (const auto& w : opened)
        EXPECT_TRUE(w->IsOpen());
    EXPECT_EQ(tracker.WindowCount(), 14); // its revocation counted
}

// A window that finds every slot taken is not watched: its pages reach no judge.
TEST_F(WindowTrackerTest, AWindowWithoutAFreeSlotIsNotWatched)
{
    openMany(14);
    tracker.Connect(browser);
    browser->Open("http://fifteenth.example/");
    EXPECT_EQ(tracker.WatchedCount(), 15);
    events.clear();
    auto unwatched = browser->Open("http://sixteenth.example/");
    EXPECT_TRUE(events.empty());
    unwatched->Navigate("http://a.example/");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tracker.WindowCount(), 2);
}

// A block quits the blocked window and every watched window opened after it; older ones stay.
// Cookies beyond 16 bits keep their order.
TEST_F(WindowTrackerTest, QuitLastBrowserClosesTheWindowAndThoseOpenedAfterIt)
{
    auto old = openMany(2);
    tracker.Connect(browser);
    browser->SetNextCookie(70000);
    auto first = browser->Open("http://first.example/");
    auto blocked = browser->Open("http://blocked.example/");
    auto last = browser->Open("http://last.example/");
    EXPECT_EQ(tracker.LastCookie(), 0); // beyond 16 bits: not taken
    onNavigation = [&](const std::shared_ptr<BrowserWindow>&, std::int32_t cookie, const std::string& url) {
        if (url == "http://bad.example/")
            tracker.QuitLastBrowser(cookie);
    };

    tracker.QuitLastBrowser(80000); // larger than every cookie: nothing
    EXPECT_EQ(tracker.WatchedCount(), 5);

    blocked->Navigate("http://bad.example/");
    EXPECT_TRUE(blocked->IsClosed());
    EXPECT_TRUE(last->IsClosed());
    EXPECT_TRUE(first->IsOpen());
    EXPECT_TRUE(old[0]->IsOpen() && old[1]->IsOpen());
    EXPECT_EQ(tracker.WatchedCount(), 3);
}

// Failures of the browser never reach the caller: each step is passed over.
TEST_F(WindowTrackerTest, PassesOverEveryFailure)
{
    {
        WindowTracker none(handlers());
        none.Connect(nullptr);
        EXPECT_FALSE(none.IsConnected());
        browser->FailCalls(BrowserCall::Connect, 1);
        none.Connect(browser);
        EXPECT_FALSE(none.IsConnected());
    }
    auto before = openMany(3);
    browser->FailCalls(BrowserCall::Item, 1);
    browser->FailCalls(BrowserCall::RegistrationCookie, 1);
    tracker.Connect(browser);
    EXPECT_EQ(tracker.WatchedCount(), 2);     // the failed item is left out
    EXPECT_EQ(tracker.Slot(1), before[1]);
    EXPECT_EQ(tracker.SlotCookie(1), 1);      // cookie unreadable: 1 at the start

    before[1]->FailCalls(BrowserCall::Quit);
    tracker.QuitLastBrowser(1);
    EXPECT_TRUE(before[1]->IsOpen());
    EXPECT_TRUE(before[0]->IsClosed());

    browser->FailCalls(BrowserCall::Count);
    auto later = browser->Open("http://later.example/"); // the rescan cannot count: not attached
    EXPECT_EQ(tracker.WindowCount(), 1);
    browser->ClearFailures();
    EXPECT_FALSE(later->IsClosed());
}

TEST_F(WindowTrackerTest, DisconnectingEndsEveryEvent)
{
    auto before = openMany(2);
    tracker.Connect(browser);
    tracker.Disconnect();
    EXPECT_FALSE(tracker.IsConnected());
    EXPECT_EQ(tracker.WatchedCount(), 0);
    EXPECT_EQ(tracker.SlotCookie(1), 2); // cookies keep their values
    before[0]->Navigate("http://a.example/");
    browser->Open("http://b.example/");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tracker.WindowCount(), 0);
}

} // namespace
} // namespace vorlan::filter
