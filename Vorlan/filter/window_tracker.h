#pragma once
// The browser window tracker: watches the user's browser windows (and the file manager's folder
// windows, which share the collection) in 15 fixed slots, forwards each slot's navigation events to
// the web filter's judges, counts the windows opened since the start against the browser limit, and
// closes a blocked window together with the watched windows opened after it.
//
// Each watched window keeps its own 32-bit cookie: the cookie of its registration (windows opened
// before the start included); only when the browser cannot tell a window's cookie does it take 1
// at the start and the cookie of the registration that led to it afterwards.
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quillo/platform/qt/browser.h"

namespace vorlan::filter {

class WindowTracker {
public:
    static constexpr int kSlots = 15;
    // Registrations since the start at which the limit message shows.
    static constexpr int kBrowserLimit = 15;

    using BrowserWindow = quillo::platform::BrowserWindow;
    using BrowserFrame = quillo::platform::BrowserFrame;
    using NavigationRequest = quillo::platform::NavigationRequest;

    struct Handlers {
        // BeforeNavigate2 of a slot: the slot's window, its cookie, the object that raised it.
        std::function<void(const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                           const std::shared_ptr<BrowserFrame>& pDisp, const NavigationRequest& request,
                           bool* cancel)>
            navigation;
        // NavigateComplete2 (stage 0) and DocumentComplete (stage 1) of a slot.
        std::function<void(int stage, const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                           const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url)>
            page;
        // Shows the browser-limit message and returns once the user closed it.
        std::function<void()> limitMessage;
    };

    // The limit message's title and text.
    static constexpr const char* kLimitTitle = "Quillo";
    static constexpr const char* kLimitText = "열수 있는 브라우져 최대한도 허용을 넘어섰습니다.\n브라우져를 강제 종료합니다.";

    explicit WindowTracker(Handlers handlers);
    ~WindowTracker();
    WindowTracker(const WindowTracker&) = delete;
    WindowTracker& operator=(const WindowTracker&) = delete;

    // Connects to the browser's window collection and attaches the open windows; every failure is
    // passed over (a null browser or a failed connection leaves the tracker unconnected).
    void Connect(const std::shared_ptr<quillo::platform::Browser>& browser);
    // Empties the slots and drops the collection; no event arrives afterwards. The cookies and the
    // count keep their values.
    void Disconnect();
    bool IsConnected() const { return shell_ != nullptr; }

    // Tells the watched windows whose cookie is at least `cookie` to quit.
    void QuitLastBrowser(std::int32_t cookie);

    // State, slots counted 1 to 15.
    std::shared_ptr<BrowserWindow> Slot(int k) const;
    std::int32_t SlotCookie(int k) const;
    int WindowCount() const { return windowCount_; }
    std::int16_t LastCookie() const { return lastCookie_; }
    int WatchedCount() const;

private:
    struct SlotState {
        std::shared_ptr<BrowserWindow> window;
        std::int32_t cookie = 0;
        std::array<QMetaObject::Connection, 4> connections;
    };

    void windowRegistered(std::int32_t cookie);
    void windowRevoked(std::int32_t cookie);
    void rescan(std::int32_t fallbackCookie);
    void attach(const std::shared_ptr<BrowserWindow>& window, std::int32_t fallbackCookie);
    bool isAttached(const BrowserWindow* window) const;
    void empty(SlotState& slot);
    void quitOverflow(std::int32_t cookie);

    Handlers handlers_;
    QObject context_; // receiver of every connection: dropping the tracker ends them all
    std::shared_ptr<quillo::platform::ShellWindows> shell_;
    std::array<QMetaObject::Connection, 2> shellConnections_;
    std::array<SlotState, kSlots> slots_;
    int windowCount_ = 0;
    std::int16_t lastCookie_ = 0;
};

} // namespace vorlan::filter
