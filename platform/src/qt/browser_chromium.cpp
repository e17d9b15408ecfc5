#include "quillo/platform/qt/browser_chromium.h"

#include "quillo/platform/qt/browser_connections.h"
#include "quillo/platform/qt/browser_driver.h"
#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include "quillo/platform/page_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace quillo::platform {

using chromium::kWorldName;
using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBlank = "about:blank";

// An address a browser may be sent to: not empty, no control characters.
bool acceptableAddress(const std::string& url)
{
    if (url.empty() || url.size() > 32 * 1024)
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

} // namespace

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
    return static_cast<int>(browser->open_.size());
}

std::shared_ptr<BrowserWindow> ChromiumShellWindows::Item(int index) const
{
    auto browser = browser_.lock();
    if (!browser || index < 0 || static_cast<std::size_t>(index) >= browser->open_.size())
        return nullptr;
    return browser->open_[static_cast<std::size_t>(index)];
}

// ---- the browser

ChromiumBrowser::ChromiumBrowser(Options options) : options_(std::move(options))
{
    log_ = [](const std::string& text) { std::fprintf(stderr, "chromium: %s\n", text.c_str()); };
    listenForWindows();
    listenForRequests();
    listenForPages();
    sweep_ = new QTimer(this);
    sweep_->setInterval(200);
    connect(sweep_, &QTimer::timeout, this, [this] {
        if (dispatching_)
            return;
        dispatching_ = true;
        sweepHeld();
        dispatching_ = false;
        if (held_.empty())
            sweep_->stop();
    });
}

ChromiumBrowser::~ChromiumBrowser()
{
    Shutdown();
    stopWriters();
}

void ChromiumBrowser::note(const std::string& text) const
{
    if (log_)
        log_(text);
}

bool ChromiumBrowser::IsRunning() const
{
    return pipe_ && !pipe_->broken();
}

pid_t ChromiumBrowser::ProcessId() const
{
    return IsRunning() ? pipe_->pid() : 0;
}

std::shared_ptr<ShellWindows> ChromiumBrowser::Connect()
{
    return newConnection(*this, connections_);
}

std::vector<std::shared_ptr<ChromiumShellWindows>> ChromiumBrowser::connections()
{
    return liveConnections(connections_);
}

Result<QJsonObject> ChromiumBrowser::call(const std::string& method, const QJsonObject& params,
                                          const std::string& sessionId) const
{
    if (!IsRunning())
        return quillo::fail("no browser");
    return pipe_->call(method, params, sessionId, options_.callTimeout);
}

void ChromiumBrowser::send(const std::string& method, const QJsonObject& params, const std::string& sessionId) const
{
    if (IsRunning())
        pipe_->send(method, params, sessionId);
}

void ChromiumBrowser::ask(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                          std::function<void(Result<QJsonObject>)> onReply) const
{
    if (IsRunning())
        pipe_->send(method, params, sessionId, std::move(onReply), options_.callTimeout);
}

void ChromiumBrowser::fail(const std::string& requestId) const
{
    send("Fetch.failRequest", QJsonObject{{"requestId", qs(requestId)}, {"errorReason", "BlockedByClient"}});
}

bool ChromiumBrowser::ensureStarted()
{
    if (IsRunning())
        return true;
    if (pipe_ && !dispatching_)
        connectionLost(pipe_->brokenReason()); // a browser that ended: its windows close first
    if (pipe_)
        return false; // still being handled by the event under way
    return start();
}

bool ChromiumBrowser::start()
{
    auto started = chromium::launch(options_);
    if (!started) {
        note("Chromium cannot be started: " + started.error().message);
        return false;
    }
    pipe_ = std::move(*started);
    connect(pipe_.get(), &DevToolsPipe::eventsQueued, this, [this] { drain(); });
    if (const auto ready = watchFromTheStart(); !ready) {
        const std::string how = pipe_->close(std::chrono::milliseconds(2000));
        pipe_.reset();
        note("Chromium did not answer at its start (" + ready.error().message + "); it " + how);
        return false;
    }
    startTab_ = "?"; // the first blank tab that appears is the one Chromium opened itself
    return true;
}

Status ChromiumBrowser::watchFromTheStart()
{
    // Every document request is held from the first moment; then the tabs are watched.
    if (auto r = pipe_->call("Target.setDiscoverTargets", QJsonObject{{"discover", true}}, {}, options_.startTimeout); !r)
        return r.error();
    QJsonArray held;
    if (options_.holdDocuments)
        held.append(QJsonObject{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
    if (keepsPictures())
        held.append(pictureInterception());
    if (!held.isEmpty()) {
        if (auto r = pipe_->call("Fetch.enable", QJsonObject{{"patterns", held}}, {}, options_.callTimeout); !r)
            return r.error();
    }
    const QJsonObject attach{{"autoAttach", true},
                             {"waitForDebuggerOnStart", true},
                             {"flatten", true},
                             {"filter", QJsonArray{QJsonObject{{"type", "page"}}, QJsonObject{{"exclude", true}}}}};
    if (auto r = pipe_->call("Target.setAutoAttach", attach, {}, options_.callTimeout); !r)
        return r.error();
    return {};
}

void ChromiumBrowser::connectionLost(const std::string& why)
{
    auto pipe = std::move(pipe_);
    const std::string how = pipe ? pipe->close(std::chrono::milliseconds(3000)) : std::string();
    note("the connection to Chromium ended (" + why + (how.empty() ? "" : "; Chromium " + how) + ")");
    if (open_.empty())
        chromium::sessionClosedByFamily(options_); // it ended with its last window
    held_.clear(); // the browser is gone, and with it every held request
    startTab_.clear();
    frameSessions_.clear();
    kept_.clear();
    worlds_.clear();
    startingReads_.clear();
    awaitingWorlds_.clear();
    const bool was = dispatching_;
    dispatching_ = true;
    for (auto window : std::vector<std::shared_ptr<ChromiumWindow>>(open_))
        closeWindow(window);
    dispatching_ = was;
}

void ChromiumBrowser::Shutdown(std::chrono::milliseconds grace)
{
    if (!pipe_)
        return;
    send("Browser.close", QJsonObject{});
    auto pipe = std::move(pipe_);
    const std::string how = pipe->close(grace);
    held_.clear();
    startTab_.clear();
    frameSessions_.clear();
    stopWriters();
    worlds_.clear();
    startingReads_.clear();
    awaitingWorlds_.clear();
    const bool was = dispatching_;
    dispatching_ = true;
    for (auto window : std::vector<std::shared_ptr<ChromiumWindow>>(open_))
        closeWindow(window);
    dispatching_ = was;
    (void)how;
}

bool ChromiumBrowser::OpenWindow(const std::string& url)
{
    if (!acceptableAddress(url))
        return false;
    if (!ensureStarted())
        return false;
    drain(); // the tabs Chromium opened at its start are known before a new one is asked for
    if (auto tab = windowOfTarget(startTab_); tab && tab->IsOpen() && !tab->quitting_ && !tab->navigated_) {
        startTab_.clear();
        if (!tab->Navigate(url))
            return false;
        keepOpenedAddress(opened_, url);
        return true;
    }
    // The new tab is asked for without waiting (this may run inside an event of another window).
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    ask("Target.createTarget", QJsonObject{{"url", qs(url)}}, {}, [self, url](Result<QJsonObject> created) {
        auto browser = self.lock();
        if (!browser)
            return;
        if (created)
            keepOpenedAddress(browser->opened_, url);
        else
            browser->note("a new tab could not be opened: " + created.error().message);
    });
    return IsRunning();
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::Open(const std::string& url)
{
    if (!acceptableAddress(url) || !ensureStarted())
        return nullptr;
    drain();
    if (auto tab = windowOfTarget(startTab_); tab && tab->IsOpen() && !tab->quitting_ && !tab->navigated_) {
        startTab_.clear();
        return tab->Navigate(url) ? tab : nullptr;
    }
    auto created = call("Target.createTarget", QJsonObject{{"url", qs(url)}});
    if (!created)
        return nullptr;
    const std::string targetId = str(created->value("targetId"));
    // The window as soon as it is registered (it may have been closed again at once).
    auto seen = [&]() -> std::shared_ptr<ChromiumWindow> {
        for (const auto& w : all_)
            if (w->targetId_ == targetId)
                return w;
        return nullptr;
    };
    const auto deadline = Clock::now() + options_.callTimeout;
    while (IsRunning() && Clock::now() < deadline) {
        drain();
        if (auto window = seen())
            return window;
        if (dispatching_)
            break; // the window's registration waits for the event under way
        pipe_->wait(std::chrono::milliseconds(50));
    }
    return seen();
}

std::optional<std::filesystem::path> ChromiumBrowser::PageCacheFolder() const
{
    if (options_.cacheFolder.empty())
        return std::nullopt;
    return options_.cacheFolder;
}

std::optional<std::filesystem::path> ChromiumBrowser::LocalPicture(std::string_view url) const
{
    if (options_.cacheFolder.empty())
        return std::nullopt;
    return FolderPageCache(options_.cacheFolder).localFile(url);
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfTarget(const std::string& targetId) const
{
    for (const auto& w : open_)
        if (w->targetId_ == targetId)
            return w;
    return nullptr;
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfSession(const std::string& sessionId) const
{
    for (const auto& w : open_)
        if (w->sessionId_ == sessionId)
            return w;
    if (auto it = frameSessions_.find(sessionId); it != frameSessions_.end())
        return it->second.lock();
    return nullptr;
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfFrame(const std::string& frameId) const
{
    for (const auto& w : open_)
        if (w->frames_.count(frameId))
            return w;
    return nullptr;
}

// ---- events

void ChromiumBrowser::drain()
{
    if (dispatching_ || !pipe_)
        return;
    dispatching_ = true;
    while (pipe_ && (pipe_->hasEvent() || !kept_.empty())) {
        if (!kept_.empty()) {
            takeKeptPictures();
            continue;
        }
        const QJsonObject message = pipe_->takeEvent();
        if (!pipe_->answer(message))
            dispatch(message);
        if (pipe_ && !pipe_->hasEvent())
            startReadings();
    }
    dispatching_ = false;
    if (pipe_ && pipe_->broken())
        connectionLost(pipe_->brokenReason());
}

void ChromiumBrowser::dispatch(const QJsonObject& message)
{
    auto it = listeners_.find(str(message.value("method")));
    if (it == listeners_.end())
        return;
    const std::string sessionId = str(message.value("sessionId"));
    const QJsonObject params = message.value("params").toObject();
    for (const Listener& listener : it->second)
        listener(params, sessionId);
}

void ChromiumBrowser::listen(const std::string& method, Listener listener)
{
    listeners_[method].push_back(std::move(listener));
}

void ChromiumBrowser::listenInWindow(const std::string& method, WindowListener listener)
{
    listen(method, [this, listener = std::move(listener)](const QJsonObject& params, const std::string& sessionId) {
        if (sessionId.empty())
            return;
        if (auto window = windowOfSession(sessionId); window && !window->closed_)
            listener(window, params, sessionId);
    });
}

// The tabs and their frames: windows come and go with their targets; their frames' navigations
// become the windows' events.
void ChromiumBrowser::listenForWindows()
{
    listen("Target.attachedToTarget",
           [this](const QJsonObject& params, const std::string& sessionId) { onAttached(params, sessionId); });
    listen("Target.detachedFromTarget",
           [this](const QJsonObject& params, const std::string&) { onDetached(str(params.value("sessionId"))); });
    listen("Target.targetDestroyed",
           [this](const QJsonObject& params, const std::string&) { onTargetDestroyed(str(params.value("targetId"))); });
    auto frameSeen = [this](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params,
                            const std::string& sessionId) {
        const std::string frameId = str(params.value("frameId"));
        if (frameId == window->targetId_)
            return;
        auto& frame = window->frames_[frameId];
        if (!frame) {
            frame = std::make_shared<ChromiumWindow::FrameState>();
            frame->sessionId = sessionId;
        }
        sweepHeld(); // a held request of that frame may be waiting
    };
    listenInWindow("Page.frameAttached", frameSeen);
    listenInWindow("Page.frameStartedNavigating", frameSeen);
    listenInWindow("Page.frameNavigated", [this](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params,
                                                 const std::string& sessionId) {
        onFrameNavigated(window, params.value("frame").toObject(), sessionId);
    });
    listenInWindow("Page.frameStoppedLoading",
                   [this](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params, const std::string&) {
                       onFrameStopped(window, str(params.value("frameId")));
                   });
    listenInWindow("Page.frameDetached",
                   [](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params, const std::string&) {
                       if (str(params.value("reason")) != "swap")
                           window->frames_.erase(str(params.value("frameId")));
                   });
    listenInWindow("Page.javascriptDialogOpening", [this](const std::shared_ptr<ChromiumWindow>& window,
                                                          const QJsonObject& params, const std::string& sessionId) {
        if (window->silent_ || window->quitting_)
            send("Page.handleJavaScriptDialog", QJsonObject{{"accept", str(params.value("type")) == "beforeunload"}},
                 sessionId);
    });
}

void ChromiumBrowser::setUpSession(const std::string& sessionId, std::function<void()> then)
{
    // The commands go out at once, without waiting; the target is let go (`then`) once all have
    // been answered: only then are its page events sure to come. (Its network is not watched: the
    // requests that matter are held by the browser-wide Fetch domain, whose interception slows
    // every other request of the page down while the page's network events are reported too.)
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    auto left = std::make_shared<int>(options_.holdDocuments ? 4 : 2);
    const auto told = [self, left, then = std::move(then)](Result<QJsonObject> answer) {
        auto browser = self.lock();
        if (!browser)
            return;
        if (!answer)
            browser->note("a tab is not watched in full: " + answer.error().message);
        if (--*left == 0)
            then();
    };
    ask("Page.enable", QJsonObject{}, sessionId, told);
    // Frames that run in a process of their own are watched through sessions of their own.
    ask("Target.setAutoAttach",
        QJsonObject{{"autoAttach", true},
                    {"waitForDebuggerOnStart", true},
                    {"flatten", true},
                    {"filter", QJsonArray{QJsonObject{{"type", "iframe"}}, QJsonObject{{"exclude", true}}}}},
        sessionId, told);
    if (options_.holdDocuments) {
        // Each new document gets the world it is read in at once, and the world's number is told
        // (Runtime events), so that a reading is a single evaluation.
        ask("Page.addScriptToEvaluateOnNewDocument", QJsonObject{{"source", ""}, {"worldName", kWorldName}}, sessionId,
            told);
        ask("Runtime.enable", QJsonObject{}, sessionId, told);
    }
}

void ChromiumBrowser::onAttached(const QJsonObject& params, const std::string& parentSession)
{
    const std::string sessionId = str(params.value("sessionId"));
    const QJsonObject info = params.value("targetInfo").toObject();
    const std::string type = str(info.value("type"));
    const std::string targetId = str(info.value("targetId"));
    if (type == "page" && parentSession.empty() && !windowOfTarget(targetId)) {
        auto window = std::make_shared<ChromiumWindow>(weak_from_this(), static_cast<int>(all_.size()) + 1, targetId);
        window->sessionId_ = sessionId;
        window->url_ = str(info.value("url"));
        // A tab that was there before the watch began (a restored one) loads its page again, watched.
        const bool loadAgain = !params.value("waitingForDebugger").toBool() && window->url_ != kBlank;
        std::weak_ptr<ChromiumWindow> weak = window;
        setUpSession(sessionId, [this, weak, sessionId, loadAgain] {
            auto window = weak.lock();
            if (!window || window->closed_)
                return;
            window->ready_ = true;
            send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
            if (loadAgain && window->pendingAddress_.empty())
                send("Page.reload", QJsonObject{}, sessionId);
            if (!window->pendingAddress_.empty() && !window->quitting_)
                send("Page.navigate", QJsonObject{{"url", qs(window->pendingAddress_)}}, sessionId);
            window->pendingAddress_.clear();
        });
        window->registered_ = true;
        window->cookie_ = nextCookie_;
        if (nextCookie_ < std::numeric_limits<std::int32_t>::max())
            ++nextCookie_;
        if (startTab_ == "?")
            startTab_ = (window->url_ == kBlank && str(info.value("openerId")).empty()) ? targetId : std::string();
        all_.push_back(window);
        open_.push_back(window);
        const std::int32_t cookie = window->cookie_;
        for (auto& connection : connections())
            emit connection->WindowRegistered(cookie);
        sweepHeld(); // its first request may be waiting already
        return;
    }
    if (type == "iframe" && !parentSession.empty()) {
        if (auto window = windowOfSession(parentSession)) {
            frameSessions_[sessionId] = window;
            auto& frame = window->frames_[targetId];
            if (!frame)
                frame = std::make_shared<ChromiumWindow::FrameState>();
            frame->sessionId = sessionId;
            frame->ownSession = true;
            setUpSession(sessionId, [this, sessionId] {
                send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
            });
            sweepHeld();
        } else {
            send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
        }
        return;
    }
    // Anything else is let go at once.
    send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
    if (windowOfTarget(targetId) == nullptr)
        send("Target.detachFromTarget", QJsonObject{{"sessionId", qs(sessionId)}}, parentSession);
}

void ChromiumBrowser::onDetached(const std::string& sessionId)
{
    for (auto it = worlds_.begin(); it != worlds_.end();)
        it = it->first.first == sessionId ? worlds_.erase(it) : std::next(it);
    if (auto it = frameSessions_.find(sessionId); it != frameSessions_.end()) {
        frameSessions_.erase(it);
        return;
    }
    for (const auto& w : open_)
        if (w->sessionId_ == sessionId) {
            closeWindow(w);
            return;
        }
}

void ChromiumBrowser::onTargetDestroyed(const std::string& targetId)
{
    if (auto window = windowOfTarget(targetId))
        closeWindow(window);
}

void ChromiumBrowser::closeWindow(const std::shared_ptr<ChromiumWindow>& window)
{
    if (window->closed_)
        return;
    window->quitting_ = true;
    dropSteps(window);
    emit window->OnQuit();
    window->closed_ = true;
    for (auto it = frameSessions_.begin(); it != frameSessions_.end();)
        it = it->second.lock() == window ? frameSessions_.erase(it) : std::next(it);
    open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
    if (startTab_ == window->targetId_)
        startTab_.clear();
    if (window->registered_) {
        const std::int32_t cookie = window->cookie_;
        for (auto& connection : connections())
            emit connection->WindowRevoked(cookie);
    }
}

void ChromiumBrowser::onFrameNavigated(const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& frame,
                                       const std::string& sessionId)
{
    const std::string frameId = str(frame.value("id"));
    const std::string url = str(frame.value("url")) + str(frame.value("urlFragment"));
    if (frameId == window->targetId_) {
        window->url_ = url;
        window->frames_.clear(); // the frames of the former document are gone
        if (url != kBlank)
            window->navigated_ = true;
        if (window->quitting_)
            return;
        window->topCompletePending_ = true;
        ChromiumWindow::Step step;
        step.kind = ChromiumWindow::Step::Kind::Navigated;
        step.frameId = frameId;
        step.url = url;
        queueStep(window, std::move(step));
        return;
    }
    auto& state = window->frames_[frameId];
    if (!state) {
        state = std::make_shared<ChromiumWindow::FrameState>();
        state->sessionId = sessionId;
    }
    state->url = url;
    if (window->quitting_)
        return;
    state->completePending = true;
    ChromiumWindow::Step step;
    step.kind = ChromiumWindow::Step::Kind::Navigated;
    step.frameId = frameId;
    step.url = url;
    queueStep(window, std::move(step));
}

void ChromiumBrowser::onFrameStopped(const std::shared_ptr<ChromiumWindow>& window, const std::string& frameId)
{
    if (window->quitting_)
        return;
    if (frameId == window->targetId_) {
        if (!window->topCompletePending_)
            return;
        window->topCompletePending_ = false;
        ChromiumWindow::Step step;
        step.kind = ChromiumWindow::Step::Kind::Complete;
        step.frameId = frameId;
        step.url = window->url_;
        queueStep(window, std::move(step));
        return;
    }
    auto it = window->frames_.find(frameId);
    if (it == window->frames_.end() || !it->second->completePending)
        return;
    it->second->completePending = false;
    ChromiumWindow::Step step;
    step.kind = ChromiumWindow::Step::Kind::Complete;
    step.frameId = frameId;
    step.url = it->second->url;
    queueStep(window, std::move(step));
}

std::shared_ptr<BrowserDriver> ChromiumBrowser::Driver()
{
    return driverOf(*this);
}

} // namespace quillo::platform
