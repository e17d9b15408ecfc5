/*
 * Implements the simulated browser's windows, frames, collection connections and failure counts.
 * Every event comes from a step run through SimulatedBrowser::post, which runs a step at once or
 * queues it while another step runs. Opening a window posts a registration step and then a
 * navigation step, and Quit or Close posts a closing step. A navigation raises BeforeNavigate2 for
 * each redirect hop in loadInto, builds the top Document from the page map with makeDocument, then
 * loads each frame of that page one level deep, storing pictures before each DocumentComplete.
 * Windows reach the browser, and frames their window, through weak pointers; calls fail once the
 * owner is gone.
 */
#include "quillo/platform/qt/browser_simulated.h"

#include "quillo/platform/qt/browser_connections.h"
#include "quillo/platform/qt/browser_driver.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <limits>

#include "quillo/platform/page_cache.h"

namespace quillo::platform {

namespace {

// loadInto follows at most this many redirects, so one navigation raises at most 11
// BeforeNavigate2 events; on the last hop a redirect page is loaded as it is, showing its empty
// text.
constexpr int kMaxRedirects = 10;
constexpr const char* kBlank = "about:blank";

// Makes ref absolute against base; an absolute ref (or one that cannot be resolved) stays as it is.
std::string resolve(const std::string& base, const std::string& ref)
{
    if (ref.find("://") != std::string::npos || ref.rfind("about:", 0) == 0)
        return ref;
    const QUrl baseUrl(QString::fromStdString(base));
    const QUrl refUrl(QString::fromStdString(ref));
    // A relative or invalid base cannot anchor the reference, so the reference is kept as written.
    if (!baseUrl.isValid() || baseUrl.isRelative() || !refUrl.isValid())
        return ref;
    return baseUrl.resolved(refUrl).toString(QUrl::FullyEncoded).toStdString();
}

// Escapes the characters that would break element text or a double-quoted attribute, which is the
// only kind of attribute the made-up source writes.
std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// OpenWindow refuses an empty address and any address holding a NUL, CR or LF byte.
bool acceptableAddress(const std::string& url)
{
    if (url.empty())
        return false;
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return c == '\0' || c == '\r' || c == '\n'; });
}

} // namespace

// ---- failures

void BrowserFailures::Fail(BrowserCall call, int times)
{
    // Zero removes the entry so that Take reports no failure; any negative count becomes -1,
    // meaning "until cleared".
    if (times == 0)
        counts_.erase(call);
    else
        counts_[call] = times < 0 ? -1 : times;
}

// A -1 count never changes, so every call fails; a positive count drops by one per call and is
// removed at zero. For example, Fail(Quit, 2) fails two Quit calls and the third succeeds.
bool BrowserFailures::Take(BrowserCall call)
{
    auto it = counts_.find(call);
    if (it == counts_.end())
        return false;
    if (it->second > 0 && --it->second == 0)
        counts_.erase(it);
    return true;
}

// ---- documents

struct SimulatedWindow::Document {
    std::string url = kBlank;
    std::string text;
    std::string html;
    std::vector<std::string> images;
    std::vector<std::string> frames;
};

namespace {

// Without a page the document is an empty source with no text. Picture and frame addresses are
// stored resolved against the document's address, while a made-up source keeps them as the page
// wrote them.
std::shared_ptr<SimulatedWindow::Document> makeDocument(const std::string& url,
                                                        const SimulatedBrowser::Page* page)
{
    auto doc = std::make_shared<SimulatedWindow::Document>();
    doc->url = url;
    if (!page) {
        doc->html = "<html><head></head><body></body></html>";
        return doc;
    }
    doc->text = page->text;
    for (const std::string& src : page->images)
        doc->images.push_back(resolve(url, src));
    for (const std::string& frame : page->frames)
        doc->frames.push_back(resolve(url, frame));
    // A page's own source wins; otherwise one is made from its text, pictures and frames, in that
    // order.
    if (!page->html.empty()) {
        doc->html = page->html;
    } else {
        std::string html = "<html><head></head><body>";
        html += escapeHtml(page->text);
        for (const std::string& src : page->images)
            html += "<img src=\"" + escapeHtml(src) + "\">";
        for (const std::string& frame : page->frames)
            html += "<iframe src=\"" + escapeHtml(frame) + "\"></iframe>";
        html += "</body></html>";
        doc->html = std::move(html);
    }
    return doc;
}

} // namespace

// ---- frames

SimulatedWindow::Frame::Frame(std::weak_ptr<SimulatedWindow> window,
                              std::shared_ptr<SimulatedWindow::Document> document)
    : window_(std::move(window)), document_(std::move(document))
{
}

// Frame calls go through the window's fails(), so the window's and browser's failure counts both
// apply, and every call fails after the window closed or was destroyed.
std::optional<std::string> SimulatedWindow::Frame::LocationURL() const
{
    auto window = window_.lock();
    if (!window || window->fails(BrowserCall::LocationURL))
        return std::nullopt;
    return document_->url;
}

std::optional<std::string> SimulatedWindow::Frame::OuterText() const
{
    auto window = window_.lock();
    if (!window || window->fails(BrowserCall::OuterText))
        return std::nullopt;
    return document_->text;
}

std::optional<std::string> SimulatedWindow::Frame::OuterHTML() const
{
    auto window = window_.lock();
    if (!window || window->fails(BrowserCall::OuterHTML))
        return std::nullopt;
    return document_->html;
}

std::optional<std::vector<std::string>> SimulatedWindow::Frame::ImageSources() const
{
    auto window = window_.lock();
    if (!window || window->fails(BrowserCall::ImageSources))
        return std::nullopt;
    return document_->images;
}

// ---- windows

SimulatedWindow::SimulatedWindow(std::weak_ptr<SimulatedBrowser> browser, int id, bool folder)
    : browser_(std::move(browser)), id_(id), folder_(folder), document_(std::make_shared<Document>())
{
}

SimulatedWindow::~SimulatedWindow() = default;

bool SimulatedWindow::fails(BrowserCall call) const
{
    // A closed window, or one whose browser is gone, fails every call without using up any failure
    // count.
    if (closed_)
        return true;
    auto browser = browser_.lock();
    if (!browser)
        return true;
    // Both counts are taken, so that a failure set on the window and one set on the browser each
    // count this call.
    const bool own = failures_.Take(call);
    const bool shared = browser->takeFailure(call);
    return own || shared;
}

std::optional<std::string> SimulatedWindow::LocationURL() const
{
    if (fails(BrowserCall::LocationURL))
        return std::nullopt;
    return document_->url;
}

std::optional<std::string> SimulatedWindow::OuterText() const
{
    if (fails(BrowserCall::OuterText))
        return std::nullopt;
    return document_->text;
}

std::optional<std::string> SimulatedWindow::OuterHTML() const
{
    if (fails(BrowserCall::OuterHTML))
        return std::nullopt;
    return document_->html;
}

std::optional<std::vector<std::string>> SimulatedWindow::ImageSources() const
{
    if (fails(BrowserCall::ImageSources))
        return std::nullopt;
    return document_->images;
}

std::optional<bool> SimulatedWindow::Silent() const
{
    if (fails(BrowserCall::Silent))
        return std::nullopt;
    return silent_;
}

bool SimulatedWindow::SetSilent(bool silent)
{
    if (fails(BrowserCall::SetSilent))
        return false;
    silent_ = silent;
    return true;
}

// Every successful call is counted, repeated ones too, but only the first posts the closing step.
// Posting means a Quit made inside an event handler closes the window only after that event and
// the running step have finished.
bool SimulatedWindow::Quit()
{
    if (fails(BrowserCall::Quit))
        return false;
    ++quitCalls_;
    if (quitting_)
        return true;
    quitting_ = true;
    if (auto browser = browser_.lock())
        browser->post([self = shared_from_this()] { self->doClose(); });
    return true;
}

// The failure count is used up even before registration; an unregistered window reports no cookie.
std::optional<std::int32_t> SimulatedWindow::RegistrationCookie() const
{
    if (fails(BrowserCall::RegistrationCookie) || !registered_)
        return std::nullopt;
    return cookie_;
}

// Unlike Quit, this cannot fail and is not counted; it does nothing once the window is quitting or
// closed.
void SimulatedWindow::Close()
{
    if (closed_ || quitting_)
        return;
    quitting_ = true;
    if (auto browser = browser_.lock())
        browser->post([self = shared_from_this()] { self->doClose(); });
}

// A navigation asked for while the window is quitting is still posted; doNavigate then drops it.
void SimulatedWindow::Navigate(const std::string& url)
{
    if (closed_)
        return;
    if (auto browser = browser_.lock())
        browser->post([self = shared_from_this(), url] { self->doNavigate(url); });
}

std::shared_ptr<SimulatedWindow> SimulatedWindow::ClickLink(const std::string& url, bool newWindow)
{
    if (closed_ || quitting_)
        return nullptr;
    auto browser = browser_.lock();
    if (!browser)
        return nullptr;
    // The link is resolved against the current top document's address; a new window is opened like
    // Open(), so its registration and navigation may wait.
    const std::string target = resolve(document_->url, url);
    if (newWindow)
        return browser->newWindow(target, false);
    Navigate(target);
    return shared_from_this();
}

std::string SimulatedWindow::Address() const
{
    return document_->url;
}

std::vector<std::shared_ptr<SimulatedWindow::Frame>> SimulatedWindow::Frames() const
{
    return frames_;
}

// Raises BeforeNavigate2 for url and for each redirect it leads to; the address that loads, or
// false when the navigation was cancelled or the window began to quit.
bool SimulatedWindow::loadInto(const std::shared_ptr<BrowserFrame>& source, const std::string& url,
                               bool top, std::string* finalUrl)
{
    auto browser = browser_.lock();
    std::string current = url;
    for (int hop = 0;; ++hop) {
        if (!browser || quitting_ || closed_)
            return false;
        NavigationRequest request;
        request.url = current;
        // Frames carry the target name "frame" and the top document an empty one.
        request.targetFrameName = top ? std::string() : "frame";
        bool cancel = false;
        emit BeforeNavigate2(source, request, &cancel);
        // A handler may cancel the navigation, or may call Quit or Close, which set quitting_ at
        // once; either case ends the load.
        if (cancel || quitting_ || closed_)
            return false;
        auto page = browser->pages_.find(current);
        // For example, A redirecting to B and B redirecting to C raises three BeforeNavigate2
        // events and loads C. Each target is resolved against the hop's own address.
        if (hop < kMaxRedirects && page != browser->pages_.end() && !page->second.redirectTo.empty()) {
            current = resolve(current, page->second.redirectTo);
            continue;
        }
        *finalUrl = current;
        return true;
    }
}

void SimulatedWindow::doNavigate(const std::string& url)
{
    auto browser = browser_.lock();
    if (!browser || closed_ || quitting_)
        return;
    auto self = shared_from_this();
    std::string address;
    if (!loadInto(self, url, true, &address))
        return;
    auto findPage = [&](const std::string& at) -> const SimulatedBrowser::Page* {
        auto it = browser->pages_.find(at);
        return it == browser->pages_.end() ? nullptr : &it->second;
    };
    // The document is replaced and the old frames dropped before NavigateComplete2, so handlers
    // read the new page.
    document_ = makeDocument(address, findPage(address));
    frames_.clear();
    // Checked after every event, because a handler can Quit or Close the window synchronously; the
    // remaining events are then not raised.
    auto stopped = [&] { return quitting_ || closed_; };

    emit NavigateComplete2(self, address);
    if (stopped())
        return;
    // Held locally so that the loop works on the frame list and pictures of this navigation.
    const auto top = document_;
    for (const std::string& frameUrl : top->frames) {
        // Each frame starts with an empty document at its address, so the Frame passed to
        // BeforeNavigate2 already reports where it is going.
        auto blank = std::make_shared<Document>();
        blank->url = frameUrl;
        auto frame = std::make_shared<Frame>(weak_from_this(), blank);
        frames_.push_back(frame);
        std::string frameAddress;
        if (!loadInto(frame, frameUrl, false, &frameAddress)) {
            if (stopped())
                return;
            // A cancelled frame stays in frames_ with its empty document.
            continue; // this frame's navigation was cancelled
        }
        frame->document_ = makeDocument(frameAddress, findPage(frameAddress));
        emit NavigateComplete2(frame, frameAddress);
        if (stopped())
            return;
        // Pictures go into the store before DocumentComplete, so a handler can find them through
        // LocalPicture.
        browser->storePictures(frame->document_->images);
        emit DocumentComplete(frame, frameAddress);
        if (stopped())
            return;
    }
    // The top document completes after every frame of it.
    browser->storePictures(top->images);
    emit DocumentComplete(self, address);
}

// OnQuit goes out while closed_ is still false, so its handlers can still read the window.
// Afterwards the window leaves the collection and each live connection gets WindowRevoked. A
// window closed before its registration step ran sends no revocation and is never registered.
void SimulatedWindow::doClose()
{
    if (closed_)
        return;
    quitting_ = true;
    // Keeps the window alive while it is removed from open_.
    auto self = shared_from_this();
    auto browser = browser_.lock();
    emit OnQuit();
    closed_ = true;
    if (browser && registered_) {
        browser->removeWindow(this);
        for (auto& connection : browser->connections())
            emit connection->WindowRevoked(cookie_);
    }
}

// ---- the collection

SimulatedShellWindows::SimulatedShellWindows(std::weak_ptr<SimulatedBrowser> browser)
    : browser_(std::move(browser))
{
}

// Only the browser's failure counts apply to the collection.
std::optional<int> SimulatedShellWindows::Count() const
{
    auto browser = browser_.lock();
    if (!browser || browser->takeFailure(BrowserCall::Count))
        return std::nullopt;
    return static_cast<int>(browser->open_.size());
}

std::shared_ptr<BrowserWindow> SimulatedShellWindows::Item(int index) const
{
    auto browser = browser_.lock();
    if (!browser || browser->takeFailure(BrowserCall::Item))
        return nullptr;
    // An out-of-range index gives null, just like a failed call.
    if (index < 0 || static_cast<std::size_t>(index) >= browser->open_.size())
        return nullptr;
    return browser->open_[static_cast<std::size_t>(index)];
}

// ---- the browser

SimulatedBrowser::SimulatedBrowser(std::filesystem::path cacheFolder) : cacheFolder_(std::move(cacheFolder)) {}

SimulatedBrowser::~SimulatedBrowser() = default;

std::shared_ptr<ShellWindows> SimulatedBrowser::Connect()
{
    if (takeFailure(BrowserCall::Connect))
        return nullptr;
    return newConnection(*this, connections_);
}

// The address is recorded only when the call succeeds.
bool SimulatedBrowser::OpenWindow(const std::string& url)
{
    if (takeFailure(BrowserCall::OpenWindow) || !acceptableAddress(url))
        return false;
    keepOpenedAddress(opened_, url);
    newWindow(url, false);
    return true;
}

std::optional<std::filesystem::path> SimulatedBrowser::PageCacheFolder() const
{
    if (takeFailure(BrowserCall::PageCacheFolder) || cacheFolder_.empty())
        return std::nullopt;
    return cacheFolder_;
}

// Nothing when no cache folder was given; otherwise the store maps the address to its file.
std::optional<std::filesystem::path> SimulatedBrowser::LocalPicture(std::string_view url) const
{
    if (takeFailure(BrowserCall::LocalPicture) || cacheFolder_.empty())
        return std::nullopt;
    return FolderPageCache(cacheFolder_).localFile(url);
}

void SimulatedBrowser::SetPage(const std::string& url, Page page)
{
    pages_[url] = std::move(page);
}

void SimulatedBrowser::SetPicture(const std::string& url, std::string bytes)
{
    pictures_[url] = std::move(bytes);
}

std::shared_ptr<SimulatedWindow> SimulatedBrowser::Open(const std::string& url)
{
    return newWindow(url, false);
}

std::shared_ptr<SimulatedWindow> SimulatedBrowser::OpenFolder(const std::filesystem::path& folder)
{
    // The folder window's address is the file URL of the folder's absolute path.
    const QString local = QString::fromStdString(std::filesystem::absolute(folder).string());
    return newWindow(QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded).toStdString(), true);
}

std::vector<std::shared_ptr<SimulatedWindow>> SimulatedBrowser::Windows() const
{
    return open_;
}

std::shared_ptr<SimulatedWindow> SimulatedBrowser::newWindow(const std::string& url, bool folder)
{
    // Ids count every window ever made, closed ones included, starting at 1.
    auto window = std::make_shared<SimulatedWindow>(weak_from_this(), static_cast<int>(all_.size()) + 1, folder);
    all_.push_back(window);
    // Registration is queued ahead of navigation, so WindowRegistered precedes the window's
    // navigation events. Outside a step, both run before this returns.
    post([this, window] { registerWindow(window); });
    post([window, url] { window->doNavigate(url); });
    return window;
}

void SimulatedBrowser::registerWindow(const std::shared_ptr<SimulatedWindow>& window)
{
    if (window->closed_ || window->registered_)
        return;
    window->registered_ = true;
    window->cookie_ = nextCookie_;
    // At the largest int32 value the counter stops, and later windows share that cookie.
    if (nextCookie_ < std::numeric_limits<std::int32_t>::max())
        ++nextCookie_;
    open_.push_back(window);
    const std::int32_t cookie = window->cookie_;
    for (auto& connection : connections())
        emit connection->WindowRegistered(cookie);
}

// Windows are matched by address, so only that exact object leaves the collection.
void SimulatedBrowser::removeWindow(const SimulatedWindow* window)
{
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [window](const auto& w) { return w.get() == window; }),
                open_.end());
}

std::vector<std::shared_ptr<SimulatedShellWindows>> SimulatedBrowser::connections()
{
    return liveConnections(connections_);
}

// Only addresses given bytes by SetPicture are stored, matched by their exact resolved address.
void SimulatedBrowser::storePictures(const std::vector<std::string>& images)
{
    if (cacheFolder_.empty())
        return;
    FolderPageCache cache(cacheFolder_);
    for (const std::string& src : images)
        if (auto it = pictures_.find(src); it != pictures_.end())
            cache.store(src, it->second);
}

void SimulatedBrowser::post(std::function<void()> step)
{
    // While a step runs, running_ makes nested posts only queue. The loop drains the queue in FIFO
    // order, including steps queued by the steps it runs.
    pending_.push_back(std::move(step));
    if (running_)
        return;
    running_ = true;
    auto self = weak_from_this().lock(); // a step may drop the caller's last reference
    while (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        next();
    }
    running_ = false;
}

void registerSimulatedBrowser()
{
    // Each browser made for this kind stores its pictures in pageCacheFolder().
    registerBrowserKind(SimulatedBrowser::kName, [] { return std::make_shared<SimulatedBrowser>(pageCacheFolder()); });
}

std::shared_ptr<BrowserDriver> SimulatedBrowser::Driver()
{
    return driverOf(*this);
}

} // namespace quillo::platform
