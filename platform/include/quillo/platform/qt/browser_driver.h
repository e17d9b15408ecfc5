#pragma once
// Driving a browser as a person does (what the site blocker stand-in's control channel does for a
// test or a person trying the filter): opening tabs, typing addresses, clicking a link that opens
// a new window, closing windows. Browser::Driver() gives it for the kinds that can be driven.
//
// DriverOf<Kind> makes it for a browser class that offers Open(url), AllWindows() and
// OpenedAddresses(), whose windows offer Id(), IsClosed(), Address(), Navigate(url),
// ClickLink(url, newWindow) and Close().
#include "quillo/platform/qt/browser.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quillo::platform {

namespace detail {

// A call's result as success: what it gives (a flag or an object), or true for a call that gives nothing.
template <class Call>
bool succeeded(Call&& call)
{
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return true;
    } else {
        return static_cast<bool>(call());
    }
}

template <class Window>
class DrivenWindowOf final : public DrivenWindow {
public:
    explicit DrivenWindowOf(std::shared_ptr<Window> window) : window_(std::move(window)) {}
    int Id() const override { return window_->Id(); }
    bool IsClosed() const override { return window_->IsClosed(); }
    std::string Address() const override { return window_->Address(); }
    bool Navigate(const std::string& url) override
    {
        return !window_->IsClosed() && succeeded([&] { return window_->Navigate(url); });
    }
    bool OpenLinkInNewWindow(const std::string& url) override
    {
        return !window_->IsClosed() && succeeded([&] { return window_->ClickLink(url, true); });
    }
    bool Close() override
    {
        return !window_->IsClosed() && succeeded([&] { return window_->Close(); });
    }

private:
    std::shared_ptr<Window> window_;
};

} // namespace detail

template <class Kind>
class DriverOf final : public BrowserDriver {
public:
    explicit DriverOf(std::shared_ptr<Kind> browser) : browser_(std::move(browser)) {}
    std::shared_ptr<DrivenWindow> OpenTab(const std::string& url) override
    {
        auto window = browser_->Open(url);
        return window ? wrap(window) : nullptr;
    }
    std::vector<std::shared_ptr<DrivenWindow>> Windows() const override
    {
        std::vector<std::shared_ptr<DrivenWindow>> out;
        for (const auto& window : browser_->AllWindows())
            out.push_back(wrap(window));
        return out;
    }
    std::vector<std::string> OpenedAddresses() const override { return browser_->OpenedAddresses(); }

private:
    template <class Window>
    static std::shared_ptr<DrivenWindow> wrap(const std::shared_ptr<Window>& window)
    {
        return std::make_shared<detail::DrivenWindowOf<Window>>(window);
    }

    std::shared_ptr<Kind> browser_;
};

// The driver of a browser held by a shared_ptr (null for one that is not: nothing could keep it).
template <class Kind>
std::shared_ptr<BrowserDriver> driverOf(Kind& browser)
{
    auto self = browser.weak_from_this().lock();
    return self ? std::make_shared<DriverOf<Kind>>(std::move(self)) : nullptr;
}

} // namespace quillo::platform
