#include "quillo/platform/qt/browser_chromium.h"

#include "quillo/platform/qt/browser_connections.h"
#include "quillo/platform/qt/browser_driver.h"
#include "browser_chromium_internal.h"
#include "devtools_pipe.h"
#include "quillo/platform/qt/devtools_client.h"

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

using chromium::acceptableAddress;
using chromium::kBlankPage;
using chromium::kWorldName;
using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// ---- the browser

ChromiumBrowser::ChromiumBrowser(Options options) : options_(std::move(options))
{
    log_ = [](const std::string& text) { std::fprintf(stderr, "chromium: %s\n", text.c_str()); };
    listenForWindows();
    listenForRequests();
    listenForPages();
    requests_.sweep = new QTimer(this);
    requests_.sweep->setInterval(200);
    connect(requests_.sweep, &QTimer::timeout, this, [this] {
        if (dispatching_)
            return;
        dispatching_ = true;
        sweepHeld();
        dispatching_ = false;
        if (requests_.unknown.empty())
            requests_.sweep->stop();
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
                          std::function<void(Result<QJsonObject>)> onReply, std::chrono::milliseconds limit) const
{
    if (IsRunning())
        pipe_->send(method, params, sessionId, std::move(onReply),
                    limit > std::chrono::milliseconds::zero() ? limit : options_.callTimeout);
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
    std::string how;
    if (const auto ready = takeOver(std::move(*started), how); !ready) {
        note("Chromium did not answer at its start (" + ready.error().message + "); it " + how);
        return false;
    }
    return true;
}

Status ChromiumBrowser::takeOver(std::unique_ptr<DevToolsClient> client, std::string& how)
{
    pipe_ = std::move(client);
    connect(pipe_.get(), &DevToolsClient::eventsQueued, this, [this] { drain(); });
    if (auto ready = watchFromTheStart(); !ready) {
        how = pipe_->close(std::chrono::milliseconds(2000));
        pipe_.reset();
        return ready;
    }
    startTab_ = "?"; // the first blank tab that appears is the one Chromium opened itself
    return {};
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
    // What the browser said before it ended is heard first: the closing of its last windows tells
    // whether the family closed it.
    if (pipe_ && !dispatching_) {
        dispatching_ = true;
        while (pipe_ && pipe_->hasEvent())
            dispatchNext();
        dispatching_ = false;
    }
    auto pipe = std::move(pipe_);
    const std::string how = pipe ? pipe->close(std::chrono::milliseconds(3000)) : std::string();
    note("the connection to Chromium ended (" + why + (how.empty() ? "" : "; Chromium " + how) + ")");
    if (tabs_.open.empty())
        chromium::sessionClosedByFamily(options_); // it ended with its last window
    forgetConnection();
}

void ChromiumBrowser::forgetConnection()
{
    requests_.unknown.clear(); // the browser is gone, and with it every held request
    startTab_.clear();
    tabs_.frameSessions.clear();
    tabs_.restoring.clear();
    pictures_.kept.clear();
    readings_.worlds.clear();
    readings_.starting.clear();
    readings_.awaiting.clear();
    const bool was = dispatching_;
    dispatching_ = true;
    for (auto window : std::vector<std::shared_ptr<ChromiumWindow>>(tabs_.open))
        closeWindow(window);
    dispatching_ = was;
}

void ChromiumBrowser::Shutdown(std::chrono::milliseconds grace)
{
    if (!pipe_)
        return;
    send("Browser.close", QJsonObject{});
    auto pipe = std::move(pipe_);
    pipe->close(grace);
    stopWriters();
    forgetConnection();
}

Status ChromiumBrowser::Adopt(std::unique_ptr<DevToolsClient> client)
{
    if (pipe_ || !client)
        return quillo::fail("a browser is running already");
    std::string how;
    return takeOver(std::move(client), how);
}

bool ChromiumBrowser::OpenWindow(const std::string& url)
{
    if (!acceptableAddress(url))
        return false;
    if (!ensureStarted())
        return false;
    if (auto tab = takeStartTab()) {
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
    if (auto tab = takeStartTab())
        return tab->Navigate(url) ? tab : nullptr;
    auto created = call("Target.createTarget", QJsonObject{{"url", qs(url)}});
    if (!created)
        return nullptr;
    const std::string targetId = str(created->value("targetId"));
    // The window as soon as it is registered (it may have been closed again at once).
    auto seen = [&]() -> std::shared_ptr<ChromiumWindow> {
        for (const auto& w : tabs_.all)
            if (w->TargetId() == targetId)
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

std::shared_ptr<ChromiumWindow> ChromiumBrowser::takeStartTab()
{
    drain(); // the tabs Chromium opened at its start are known before a new one is asked for
    auto tab = windowOfTarget(startTab_);
    if (!tab || !tab->IsUnused())
        return nullptr;
    startTab_.clear();
    return tab;
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfTarget(const std::string& targetId) const
{
    for (const auto& w : tabs_.open)
        if (w->TargetId() == targetId)
            return w;
    return nullptr;
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfSession(const std::string& sessionId) const
{
    for (const auto& w : tabs_.open)
        if (w->SessionId() == sessionId)
            return w;
    if (auto it = tabs_.frameSessions.find(sessionId); it != tabs_.frameSessions.end())
        return it->second.lock();
    return nullptr;
}

std::shared_ptr<ChromiumWindow> ChromiumBrowser::windowOfFrame(const std::string& frameId) const
{
    for (const auto& w : tabs_.open)
        if (w->HasFrame(frameId))
            return w;
    return nullptr;
}

// ---- events

void ChromiumBrowser::drain()
{
    if (dispatching_ || !pipe_)
        return;
    dispatching_ = true;
    while (pipe_ && (pipe_->hasEvent() || !pictures_.kept.empty())) {
        if (!pictures_.kept.empty()) {
            takeKeptPictures();
            continue;
        }
        dispatchNext();
        if (pipe_ && !pipe_->hasEvent())
            startReadings();
    }
    dispatching_ = false;
    if (pipe_ && pipe_->broken())
        connectionLost(pipe_->brokenReason());
}

// The next message from the browser: an answer goes to its call, an event to its listeners.
void ChromiumBrowser::dispatchNext()
{
    const QJsonObject message = pipe_->takeEvent();
    if (!pipe_->answer(message))
        dispatch(message);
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
        if (auto window = windowOfSession(sessionId); window && !window->IsClosed())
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
        if (window->IsTop(frameId))
            return;
        window->FrameSeen(frameId, sessionId);
        sweepHeld(); // a held request of that frame may be waiting
    };
    listenInWindow("Page.frameAttached", frameSeen);
    listenInWindow("Page.frameStartedNavigating", frameSeen);
    listenInWindow("Page.frameNavigated", [this](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params,
                                                 const std::string& sessionId) {
        const QJsonObject frame = params.value("frame").toObject();
        const std::string url = str(frame.value("url")) + str(frame.value("urlFragment"));
        if (auto step = window->Navigated(str(frame.value("id")), url, sessionId))
            queueStep(window, std::move(*step));
    });
    listenInWindow("Page.frameStoppedLoading",
                   [this](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params, const std::string&) {
                       if (auto step = window->StoppedLoading(str(params.value("frameId"))))
                           queueStep(window, std::move(*step));
                   });
    listenInWindow("Page.frameDetached",
                   [](const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params, const std::string&) {
                       if (str(params.value("reason")) == "swap")
                           return;
                       // The frame left with its page: what was being read of it is gone.
                       const std::string frameId = str(params.value("frameId"));
                       window->FrameGone(frameId);
                       if (!window->IsTop(frameId))
                           window->StopReadings(frameId);
                   });
    listenInWindow("Page.javascriptDialogOpening", [this](const std::shared_ptr<ChromiumWindow>& window,
                                                          const QJsonObject& params, const std::string& sessionId) {
        if (window->DismissesDialogs())
            send("Page.handleJavaScriptDialog", QJsonObject{{"accept", str(params.value("type")) == "beforeunload"}},
                 sessionId);
    });
}

void ChromiumBrowser::setUpSession(const std::shared_ptr<ChromiumWindow>& window, const std::string& sessionId,
                                   std::function<void()> then)
{
    // The commands go out at once, without waiting; the target is let go (`then`) once all have
    // been answered, however late: only then are its page events sure to come. A tab whose set-up
    // fails, or that gets no answer at all in the unanswered limit, is closed. (Its network is not
    // watched: the requests that matter are held by the browser-wide Fetch domain, whose
    // interception slows every other request of the page down while the page's network events are
    // reported too.)
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    std::weak_ptr<ChromiumWindow> weak = window;
    auto left = std::make_shared<int>(options_.holdDocuments ? 4 : 2);
    const bool frame = sessionId != window->SessionId();
    const auto told = [self, weak, left, frame, then = std::move(then)](Result<QJsonObject> answer) {
        auto browser = self.lock();
        if (!browser || *left <= 0)
            return;
        if (!answer) {
            *left = 0; // the others' answers change nothing
            // A frame's session that failed is gone, or stays held before its first step: only a
            // browser that answers nothing closes the frame's tab.
            if (frame && !DevToolsClient::NoAnswer(answer.error()))
                return browser->note("a frame is not watched: " + answer.error().message);
            return browser->unwatchable(weak.lock(), frame ? "a frame's set-up" : "its set-up", answer.error());
        }
        if (--*left == 0)
            then();
    };
    const auto limit = options_.unansweredLimit;
    ask("Page.enable", QJsonObject{}, sessionId, told, limit);
    // Frames that run in a process of their own are watched through sessions of their own.
    ask("Target.setAutoAttach",
        QJsonObject{{"autoAttach", true},
                    {"waitForDebuggerOnStart", true},
                    {"flatten", true},
                    {"filter", QJsonArray{QJsonObject{{"type", "iframe"}}, QJsonObject{{"exclude", true}}}}},
        sessionId, told, limit);
    if (options_.holdDocuments) {
        // Each new document gets the world it is read in at once, and the world's number is told
        // (Runtime events), so that a reading is a single evaluation.
        ask("Page.addScriptToEvaluateOnNewDocument", QJsonObject{{"source", ""}, {"worldName", kWorldName}}, sessionId,
            told, limit);
        ask("Runtime.enable", QJsonObject{}, sessionId, told, limit);
    }
}

// A tab whose watching Chromium refused, or did not answer in the unanswered limit, is closed
// rather than left open unwatched: its held requests fail and it raises OnQuit at once.
void ChromiumBrowser::unwatchable(const std::shared_ptr<ChromiumWindow>& window, const std::string& what,
                                  const Error& why)
{
    if (!window || window->IsClosed())
        return;
    if (DevToolsClient::NoAnswer(why))
        note("a tab was closed: Chromium did not answer " + what + " for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.unansweredLimit).count()) +
             " s (" + why.message + ")");
    else
        note("a tab was closed: " + what + " failed (" + why.message + ")");
    window->Close();
    closeWindow(window);
}

void ChromiumBrowser::onAttached(const QJsonObject& params, const std::string& parentSession)
{
    const std::string sessionId = str(params.value("sessionId"));
    const QJsonObject info = params.value("targetInfo").toObject();
    const std::string type = str(info.value("type"));
    const std::string targetId = str(info.value("targetId"));
    if (type == "page" && parentSession.empty() && !windowOfTarget(targetId))
        return attachTab(info, sessionId, !params.value("waitingForDebugger").toBool());
    if (type == "iframe" && !parentSession.empty()) {
        if (auto window = windowOfSession(parentSession)) {
            tabs_.frameSessions[sessionId] = window;
            window->FrameApart(targetId, sessionId);
            setUpSession(window, sessionId, [this, sessionId] {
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

// A new tab: registered at once, let go once its session is set up. A tab that was there before
// the watch began (one Chromium restored, already past its start) loads its page again, watched.
void ChromiumBrowser::attachTab(const QJsonObject& info, const std::string& sessionId, bool pastItsStart)
{
    const std::string targetId = str(info.value("targetId"));
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    auto command = [self](const std::string& method, const QJsonObject& params, const std::string& session) {
        if (auto browser = self.lock())
            browser->send(method, params, session);
    };
    auto window = std::make_shared<ChromiumWindow>(self, std::move(command), static_cast<int>(tabs_.all.size()) + 1,
                                                   targetId, sessionId, str(info.value("url")));
    const bool loadAgain = pastItsStart && window->Address() != kBlankPage;
    if (loadAgain)
        tabs_.restoring.insert(targetId);
    if (familyClosedAll_) {
        if (const auto marked = chromium::sessionOpened(options_); !marked)
            note("the browser's session cannot be marked open: " + marked.error().message);
        familyClosedAll_ = false;
    }
    std::weak_ptr<ChromiumWindow> weak = window;
    setUpSession(window, sessionId, [this, weak, sessionId, loadAgain] {
        auto window = weak.lock();
        if (!window || window->IsClosed())
            return;
        tabs_.restoring.erase(window->TargetId());
        const std::string address = window->Watched();
        send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
        if (!address.empty())
            send("Page.navigate", QJsonObject{{"url", qs(address)}}, sessionId);
        else if (loadAgain && !window->IsQuitting())
            send("Page.reload", QJsonObject{}, sessionId);
        advance(window); // its held requests waited for it
    });
    const std::int32_t cookie = tabs_.nextCookie;
    window->Register(cookie);
    if (tabs_.nextCookie < std::numeric_limits<std::int32_t>::max())
        ++tabs_.nextCookie;
    if (startTab_ == "?")
        startTab_ = (window->Address() == kBlankPage && str(info.value("openerId")).empty()) ? targetId : std::string();
    tabs_.all.push_back(window);
    tabs_.open.push_back(window);
    for (auto& connection : connections())
        emit connection->WindowRegistered(cookie);
    sweepHeld(); // its first request may be waiting already
}

void ChromiumBrowser::onDetached(const std::string& sessionId)
{
    std::erase_if(readings_.worlds, [&](const auto& world) { return world.first.first == sessionId; });
    if (auto it = tabs_.frameSessions.find(sessionId); it != tabs_.frameSessions.end()) {
        tabs_.frameSessions.erase(it);
        return;
    }
    for (const auto& w : tabs_.open)
        if (w->SessionId() == sessionId) {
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
    if (window->IsClosed())
        return;
    const auto cookie = window->RegistrationCookie();
    for (const auto& requestId : window->Closing())
        fail(requestId); // a window that closed sends nothing more; the requests it held fail
    emit window->OnQuit();
    window->SetClosed();
    for (auto it = tabs_.frameSessions.begin(); it != tabs_.frameSessions.end();)
        it = it->second.lock() == window ? tabs_.frameSessions.erase(it) : std::next(it);
    tabs_.open.erase(std::remove(tabs_.open.begin(), tabs_.open.end(), window), tabs_.open.end());
    // Chromium closed the last window while it runs on (the windows of a browser that ended are
    // closed after its connection is gone): the family closed it, and its session stays closed.
    if (pipe_ && tabs_.open.empty()) {
        chromium::sessionClosedByFamily(options_);
        familyClosedAll_ = true;
    }
    if (startTab_ == window->TargetId())
        startTab_.clear();
    if (cookie)
        for (auto& connection : connections())
            emit connection->WindowRevoked(*cookie);
}

std::shared_ptr<BrowserDriver> ChromiumBrowser::Driver()
{
    return driverOf(*this);
}

} // namespace quillo::platform
