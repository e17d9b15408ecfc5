#include "window_tracker.h"

#include <limits>

namespace vorlan::filter {

using quillo::platform::Browser;
using quillo::platform::ShellWindows;

WindowTracker::WindowTracker(Handlers handlers) : handlers_(std::move(handlers)) {}

WindowTracker::~WindowTracker()
{
    Disconnect();
}

void WindowTracker::Connect(const std::shared_ptr<Browser>& browser)
{
    if (shell_ || !browser)
        return;
    auto shell = browser->Connect();
    if (!shell)
        return;
    shell_ = shell;
    shellConnections_[0] = QObject::connect(shell.get(), &ShellWindows::WindowRegistered, &context_,
                                            [this](std::int32_t cookie) { windowRegistered(cookie); });
    shellConnections_[1] = QObject::connect(shell.get(), &ShellWindows::WindowRevoked, &context_,
                                            [this](std::int32_t cookie) { windowRevoked(cookie); });

    // Surplus rule: of 15 or more open windows the newest are told to quit, so that 14 remain.
    if (const auto count = shell->Count(); count && *count >= kBrowserLimit) {
        for (int i = *count - 1; i >= kBrowserLimit - 1; --i)
            if (auto window = shell->Item(i))
                window->Quit();
    }
    // Attach from the last position down.
    if (const auto count = shell->Count()) {
        for (int i = *count - 1; i >= 0; --i)
            if (auto window = shell->Item(i))
                attach(window, 1);
    }
}

void WindowTracker::Disconnect()
{
    for (SlotState& slot : slots_)
        if (slot.window)
            empty(slot);
    for (auto& c : shellConnections_)
        QObject::disconnect(c);
    shell_.reset();
}

void WindowTracker::windowRegistered(std::int32_t cookie)
{
    if (windowCount_ < std::numeric_limits<std::int16_t>::max())
        ++windowCount_;
    if (cookie >= std::numeric_limits<std::int16_t>::min() && cookie <= std::numeric_limits<std::int16_t>::max())
        lastCookie_ = static_cast<std::int16_t>(cookie);
    if (windowCount_ < kBrowserLimit) {
        rescan(cookie);
        return;
    }
    if (handlers_.limitMessage)
        handlers_.limitMessage();
    quitOverflow(cookie);
}

// The window that registered with `cookie` is told to quit; when the browser cannot say which one
// that is, the newest window of the collection.
void WindowTracker::quitOverflow(std::int32_t cookie)
{
    if (!shell_)
        return;
    const auto count = shell_->Count();
    if (!count || *count <= 0)
        return;
    for (int i = *count - 1; i >= 0; --i) {
        auto window = shell_->Item(i);
        if (window && window->RegistrationCookie() == cookie) {
            window->Quit();
            return;
        }
    }
    if (auto newest = shell_->Item(*count - 1))
        newest->Quit();
}

void WindowTracker::windowRevoked(std::int32_t)
{
    windowCount_ = windowCount_ > 1 ? windowCount_ - 1 : 0;
}

void WindowTracker::rescan(std::int32_t fallbackCookie)
{
    if (!shell_)
        return;
    const auto count = shell_->Count();
    if (!count)
        return;
    for (int i = 0; i < *count; ++i) {
        auto window = shell_->Item(i);
        if (window && !isAttached(window.get()))
            attach(window, fallbackCookie);
    }
}

bool WindowTracker::isAttached(const BrowserWindow* window) const
{
    for (const SlotState& slot : slots_)
        if (slot.window.get() == window)
            return true;
    return false;
}

void WindowTracker::attach(const std::shared_ptr<BrowserWindow>& window, std::int32_t fallbackCookie)
{
    int k = 0;
    while (k < kSlots && slots_[static_cast<std::size_t>(k)].window)
        ++k;
    if (k == kSlots)
        return; // every slot taken: the window stays unwatched
    SlotState& slot = slots_[static_cast<std::size_t>(k)];
    slot.window = window;
    slot.cookie = window->RegistrationCookie().value_or(fallbackCookie);

    BrowserWindow* w = window.get();
    slot.connections[0] = QObject::connect(
        w, &BrowserWindow::BeforeNavigate2, &context_,
        [this, k](const std::shared_ptr<BrowserFrame>& pDisp, const NavigationRequest& request, bool* cancel) {
            auto& s = slots_[static_cast<std::size_t>(k)];
            if (s.window && handlers_.navigation)
                handlers_.navigation(std::shared_ptr<BrowserWindow>(s.window), s.cookie, pDisp, request, cancel);
        });
    // NavigateComplete2 is stage 0 of a page, DocumentComplete stage 1.
    auto pageEvent = [this, k](int stage) {
        return [this, k, stage](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
            auto& s = slots_[static_cast<std::size_t>(k)];
            if (s.window && handlers_.page)
                handlers_.page(stage, std::shared_ptr<BrowserWindow>(s.window), s.cookie, pDisp, url);
        };
    };
    slot.connections[1] = QObject::connect(w, &BrowserWindow::NavigateComplete2, &context_, pageEvent(0));
    slot.connections[2] = QObject::connect(w, &BrowserWindow::DocumentComplete, &context_, pageEvent(1));
    slot.connections[3] = QObject::connect(w, &BrowserWindow::OnQuit, &context_, [this, k, w] {
        auto& s = slots_[static_cast<std::size_t>(k)];
        if (s.window.get() != w)
            return;
        s.cookie = 0;
        empty(s);
    });
}

void WindowTracker::empty(SlotState& slot)
{
    for (auto& c : slot.connections)
        QObject::disconnect(c);
    slot.window.reset();
}

void WindowTracker::QuitLastBrowser(std::int32_t cookie)
{
    for (int k = 0; k < kSlots; ++k) {
        // Copied: a window that closes at once frees its slot while it quits.
        auto window = slots_[static_cast<std::size_t>(k)].window;
        if (window && slots_[static_cast<std::size_t>(k)].cookie >= cookie)
            window->Quit();
    }
}

std::shared_ptr<WindowTracker::BrowserWindow> WindowTracker::Slot(int k) const
{
    if (k < 1 || k > kSlots)
        return nullptr;
    return slots_[static_cast<std::size_t>(k - 1)].window;
}

std::int32_t WindowTracker::SlotCookie(int k) const
{
    if (k < 1 || k > kSlots)
        return 0;
    return slots_[static_cast<std::size_t>(k - 1)].cookie;
}

int WindowTracker::WatchedCount() const
{
    int n = 0;
    for (const SlotState& slot : slots_)
        n += slot.window ? 1 : 0;
    return n;
}

} // namespace vorlan::filter
