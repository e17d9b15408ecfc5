#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillo::platform {

using chromium::acceptableAddress;
using chromium::qs;

// ---- frames

ChromiumWindow::Frame::Frame(std::weak_ptr<ChromiumWindow> window, std::string frameId)
    : window_(std::move(window)), frameId_(std::move(frameId))
{
}

std::optional<std::string> ChromiumWindow::Frame::LocationURL() const
{
    auto window = window_.lock();
    if (!window || window->closed_)
        return std::nullopt;
    auto it = window->frames_.find(frameId_);
    if (it == window->frames_.end())
        return std::nullopt;
    return it->second->url;
}

std::optional<std::string> ChromiumWindow::Frame::OuterText() const
{
    auto window = window_.lock();
    const Reading* reading = window ? window->shown(frameId_) : nullptr;
    return reading ? std::optional<std::string>(reading->text) : std::nullopt;
}

std::optional<std::string> ChromiumWindow::Frame::OuterHTML() const
{
    auto window = window_.lock();
    const Reading* reading = window ? window->shown(frameId_) : nullptr;
    return reading ? std::optional<std::string>(reading->html) : std::nullopt;
}

std::optional<std::vector<std::string>> ChromiumWindow::Frame::ImageSources() const
{
    auto window = window_.lock();
    const Reading* reading = window ? window->shown(frameId_) : nullptr;
    return reading ? std::optional<std::vector<std::string>>(reading->images) : std::nullopt;
}

// ---- windows

ChromiumWindow::ChromiumWindow(std::weak_ptr<ChromiumBrowser> browser, int id, std::string targetId)
    : browser_(std::move(browser)), id_(id), targetId_(std::move(targetId))
{
}

ChromiumWindow::~ChromiumWindow() = default;

const ChromiumWindow::Reading* ChromiumWindow::shown(const std::string& frameId) const
{
    if (closed_)
        return nullptr;
    if (frameId == targetId_)
        return shownTop_ ? &*shownTop_ : nullptr;
    auto it = shownFrames_.find(frameId);
    return it == shownFrames_.end() ? nullptr : &it->second;
}

ChromiumWindow::Step* ChromiumWindow::step(std::uint64_t serial)
{
    for (auto& s : steps_)
        if (s.serial == serial)
            return &s;
    return nullptr;
}

std::shared_ptr<ChromiumWindow::Frame> ChromiumWindow::frameObject(const std::string& frameId)
{
    return std::make_shared<Frame>(weak_from_this(), frameId);
}

std::optional<std::string> ChromiumWindow::LocationURL() const
{
    if (closed_)
        return std::nullopt;
    return url_;
}

std::optional<std::string> ChromiumWindow::OuterText() const
{
    const Reading* reading = shown(targetId_);
    return reading ? std::optional<std::string>(reading->text) : std::nullopt;
}

std::optional<std::string> ChromiumWindow::OuterHTML() const
{
    const Reading* reading = shown(targetId_);
    return reading ? std::optional<std::string>(reading->html) : std::nullopt;
}

std::optional<std::vector<std::string>> ChromiumWindow::ImageSources() const
{
    const Reading* reading = shown(targetId_);
    return reading ? std::optional<std::vector<std::string>>(reading->images) : std::nullopt;
}

std::optional<bool> ChromiumWindow::Silent() const
{
    if (closed_)
        return std::nullopt;
    return silent_;
}

bool ChromiumWindow::SetSilent(bool silent)
{
    if (closed_)
        return false;
    silent_ = silent;
    return true;
}

bool ChromiumWindow::Quit()
{
    return Close();
}

bool ChromiumWindow::Close()
{
    auto browser = browser_.lock();
    if (!browser || closed_ || !browser->IsRunning())
        return false;
    // From here on the window raises no navigation event and its held requests fail.
    quitting_ = true;
    browser->send("Target.closeTarget", QJsonObject{{"targetId", qs(targetId_)}});
    return true;
}

bool ChromiumWindow::Navigate(const std::string& url)
{
    auto browser = browser_.lock();
    if (!browser || closed_ || quitting_ || !browser->IsRunning() || !acceptableAddress(url))
        return false;
    if (!ready_) {
        pendingAddress_ = url; // goes out once the tab is watched
        return true;
    }
    browser->send("Page.navigate", QJsonObject{{"url", qs(url)}}, sessionId_);
    return true;
}

bool ChromiumWindow::ClickLink(const std::string& url, bool newWindow)
{
    auto browser = browser_.lock();
    if (!browser || closed_ || quitting_ || !browser->IsRunning() || !acceptableAddress(url))
        return false;
    // The address goes in as a JSON string: it is data, never script.
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{qs(url)}).toJson(QJsonDocument::Compact));
    const QString script = newWindow ? "window.open(" + quoted + "[0]);" : "location.assign(" + quoted + "[0]);";
    browser->send("Runtime.evaluate", QJsonObject{{"expression", script}, {"userGesture", true}, {"silent", true}},
                  sessionId_);
    return true;
}

std::optional<std::int32_t> ChromiumWindow::RegistrationCookie() const
{
    if (!registered_ || closed_)
        return std::nullopt;
    return cookie_;
}

// ---- the collection

ChromiumShellWindows::ChromiumShellWindows(std::weak_ptr<ChromiumBrowser> browser) : browser_(std::move(browser)) {}

std::optional<int> ChromiumShellWindows::Count() const
{
    auto browser = browser_.lock();
    if (!browser)
        return std::nullopt;
    return static_cast<int>(browser->tabs_.open.size());
}

std::shared_ptr<BrowserWindow> ChromiumShellWindows::Item(int index) const
{
    auto browser = browser_.lock();
    if (!browser || index < 0 || static_cast<std::size_t>(index) >= browser->tabs_.open.size())
        return nullptr;
    return browser->tabs_.open[static_cast<std::size_t>(index)];
}

} // namespace quillo::platform
