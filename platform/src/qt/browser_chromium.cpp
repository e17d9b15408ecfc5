#include "quillo/platform/qt/browser_chromium.h"

#include "quillo/platform/qt/browser_connections.h"
#include "quillo/platform/qt/browser_driver.h"
#include "devtools_pipe.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/page_cache.h"
#include "quillo/platform/paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace quillo::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBlank = "about:blank";
// The isolated world the page is read in: the page's own scripts cannot change what it sees.
constexpr const char* kWorldName = "quillo-filter";
constexpr std::size_t kMaxPicture = 16u << 20;

// The browser makes no connection that the family did not ask for: no component or model
// downloads, background networking, metrics, crash reports, Safe Browsing lists, sync, translation,
// domain reliability reports, optimization hints, network time or field trials.
constexpr const char* kQuietSwitches[] = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-quic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--disable-breakpad",
    "--disable-field-trial-config",
    "--metrics-recording-only",
    "--no-pings",
    "--no-service-autorun",
    "--safebrowsing-disable-auto-update",
    "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,OptimizationHintsFetching,"
    "OptimizationGuideModelDownloading,OptimizationTargetPrediction,OptimizationGuideOnDeviceModel,Translate,"
    "MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,CertificateTransparencyComponentUpdater,"
    "InterestFeedContentSuggestions",
};
// Names that only the browser's own services use (no page a family visits lives there); some of
// these services start whatever the switches say (the on-device model list of the component
// updater), so their names do not resolve.
constexpr const char* kServiceHosts[] = {
    "update.googleapis.com",        "optimizationguide-pa.googleapis.com", "clientservices.googleapis.com",
    "safebrowsing.googleapis.com",  "content-autofill.googleapis.com",
};

// The document's text, source and picture addresses, read in one evaluation.
constexpr const char* kReadExpression =
    "(function(){var e=document.documentElement;"
    "return {text:e?String(e.outerText):'',html:e?String(e.outerHTML):'',"
    "images:Array.prototype.map.call(document.getElementsByTagName('img'),function(i){return String(i.src);})};"
    "})()";

std::string str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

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

// The kind of a picture the filter tests, by its type; empty for others.
std::string pictureExtension(const std::string& mimeType)
{
    if (mimeType == "image/gif")
        return "gif";
    if (mimeType == "image/jpeg" || mimeType == "image/jpg" || mimeType == "image/pjpeg")
        return "jpg";
    return {};
}

std::string headerLines(const QJsonObject& headers)
{
    std::string out;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out += it.key().toStdString() + ": " + it.value().toString().toStdString() + "\r\n";
    return out;
}

bool displayPresent()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

} // namespace

// ---- frames

struct ChromiumWindow::FrameState {
    std::string sessionId; // the session its events come by (its own when it runs apart)
    std::string url;
    bool ownSession = false;
    bool completePending = false;
};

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

namespace {

// What the read expression gave: nothing when the evaluation failed or gave something else.
std::optional<ChromiumWindow::Reading> readingOf(const QJsonObject& evaluated)
{
    if (evaluated.contains("exceptionDetails"))
        return std::nullopt;
    const QJsonValue value = evaluated.value("result").toObject().value("value");
    const QJsonObject page = value.toObject();
    if (!value.isObject() || !page.value("text").isString() || !page.value("html").isString() ||
        !page.value("images").isArray())
        return std::nullopt;
    ChromiumWindow::Reading reading;
    reading.text = str(page.value("text"));
    reading.html = str(page.value("html"));
    for (const QJsonValue& v : page.value("images").toArray())
        reading.images.push_back(str(v));
    return reading;
}

} // namespace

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

struct ChromiumBrowser::Held {
    std::string requestId;
    std::string frameId;
    NavigationRequest request;
    Clock::time_point since;
};

ChromiumBrowser::Options ChromiumBrowser::Options::FromEnvironment()
{
    Options o;
    const char* program = std::getenv("QUILLO_CHROMIUM");
    o.program = (program && *program) ? std::filesystem::path(program) : std::filesystem::path("/usr/bin/chromium");
    const char* profile = std::getenv("QUILLO_CHROMIUM_PROFILE");
    o.profileFolder = (profile && *profile) ? std::filesystem::path(profile)
                                            : rootFolder() / "profiles" / ("chromium-" + std::to_string(::geteuid()));
    o.cacheFolder = pageCacheFolder();
    const char* headless = std::getenv("QUILLO_CHROMIUM_HEADLESS");
    o.headless = (headless && std::string(headless) == "1") || !displayPresent();
    if (const char* rules = std::getenv("QUILLO_CHROMIUM_HOST_RULES"))
        o.hostResolverRules = rules;
    return o;
}

ChromiumBrowser::ChromiumBrowser(Options options) : options_(std::move(options))
{
    log_ = [](const std::string& text) { std::fprintf(stderr, "chromium: %s\n", text.c_str()); };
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
    if (::access(options_.program.c_str(), X_OK) != 0) {
        note("Chromium cannot be started: " + options_.program.string() + " is missing or not executable");
        return false;
    }
    std::filesystem::path profile = options_.profileFolder;
    if (profile.empty() || !ensureFolder(profile, 0700)) {
        note("Chromium cannot be started: no profile folder " + profile.string());
        return false;
    }
    std::vector<std::string> args = {"--remote-debugging-pipe", "--user-data-dir=" + profile.string()};
    args.insert(args.end(), std::begin(kQuietSwitches), std::end(kQuietSwitches));
    if (options_.headless) {
        args.push_back("--headless");
        args.push_back("--disable-gpu");
    }
    if (::geteuid() == 0)
        args.push_back("--no-sandbox"); // Chromium refuses its sandbox to root
    // The vendor's service names resolve to nothing (the first rule that matches a name holds).
    std::string rules;
    for (const char* name : kServiceHosts)
        rules += std::string(rules.empty() ? "" : ",") + "MAP " + name + " ~NOTFOUND";
    if (!options_.hostResolverRules.empty())
        rules += "," + options_.hostResolverRules;
    args.push_back("--host-resolver-rules=" + rules);
    args.push_back(kBlank);

    auto started = DevToolsPipe::start(options_.program, args, profile / "quillo-chromium.log");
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
    if (options_.holdDocuments) {
        const QJsonObject documents{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
        if (auto r = pipe_->call("Fetch.enable", QJsonObject{{"patterns", QJsonArray{documents}}}, {}, options_.callTimeout); !r)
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
    held_.clear(); // the browser is gone, and with it every held request
    startTab_.clear();
    frameSessions_.clear();
    pictures_.clear();
    worlds_.clear();
    startingReads_.clear();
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
        opened_.push_back(url);
        return true;
    }
    // The new tab is asked for without waiting (this may run inside an event of another window).
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    ask("Target.createTarget", QJsonObject{{"url", qs(url)}}, {}, [self, url](Result<QJsonObject> created) {
        auto browser = self.lock();
        if (!browser)
            return;
        if (created)
            browser->opened_.push_back(url);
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
    while (pipe_ && pipe_->hasEvent()) {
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
    const std::string method = str(message.value("method"));
    const std::string sessionId = str(message.value("sessionId"));
    const QJsonObject params = message.value("params").toObject();
    if (method == "Target.attachedToTarget")
        onAttached(params, sessionId);
    else if (method == "Target.detachedFromTarget")
        onDetached(str(params.value("sessionId")));
    else if (method == "Target.targetDestroyed")
        onTargetDestroyed(str(params.value("targetId")));
    else if (method == "Fetch.requestPaused")
        onRequestPaused(params);
    else if (!sessionId.empty())
        onSessionEvent(method, params, sessionId);
}

void ChromiumBrowser::setUpSession(const std::string& sessionId, std::function<void()> then)
{
    // The commands go out at once, without waiting; the target is let go (`then`) once all three
    // have been answered: only then are its page and network events sure to come.
    std::weak_ptr<ChromiumBrowser> self = weak_from_this();
    auto left = std::make_shared<int>(options_.holdDocuments ? 5 : 3);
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
    ask("Network.enable", QJsonObject{}, sessionId, told);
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
        std::weak_ptr<ChromiumWindow> weak = window;
        setUpSession(sessionId, [this, weak, sessionId] {
            auto window = weak.lock();
            if (!window || window->closed_)
                return;
            window->ready_ = true;
            send("Runtime.runIfWaitingForDebugger", QJsonObject{}, sessionId);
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

void ChromiumBrowser::onRequestPaused(const QJsonObject& params)
{
    Held held;
    held.requestId = str(params.value("requestId"));
    held.frameId = str(params.value("frameId"));
    const QJsonObject request = params.value("request").toObject();
    held.request.url = str(request.value("url"));
    held.request.postData = str(request.value("postData"));
    held.request.headers = headerLines(request.value("headers").toObject());
    held.since = Clock::now();
    if (str(params.value("resourceType")) != "Document") {
        send("Fetch.continueRequest", QJsonObject{{"requestId", qs(held.requestId)}});
        return;
    }
    if (judgeHeld(held))
        return;
    // Its tab or frame is not known yet (the events that tell of it come on another session):
    // it waits for them a little, then fails.
    held_.push_back(std::move(held));
    if (!sweep_->isActive())
        sweep_->start();
}

// Hands a held request to the window's receivers; false while its window is not known.
bool ChromiumBrowser::judgeHeld(const Held& held)
{
    std::shared_ptr<ChromiumWindow> window = windowOfTarget(held.frameId);
    NavigationRequest request = held.request;
    if (!window) {
        window = windowOfFrame(held.frameId);
        if (!window)
            return false;
        request.targetFrameName = "frame";
    }
    ChromiumWindow::Step step;
    step.kind = ChromiumWindow::Step::Kind::Before;
    step.frameId = held.frameId;
    step.url = held.request.url;
    step.request = std::move(request);
    step.requestId = held.requestId;
    // The page in that frame (the whole page, for the top document) is leaving: what is being read
    // of it is gone.
    stopReading(window, held.frameId);
    queueStep(window, std::move(step));
    return true;
}

void ChromiumBrowser::sweepHeld()
{
    for (auto it = held_.begin(); it != held_.end();) {
        if (judgeHeld(*it)) {
            it = held_.erase(it);
        } else if (Clock::now() - it->since > options_.unknownFrameLimit) {
            note("a page request of an unknown tab was refused: " + it->request.url.substr(0, 200));
            fail(it->requestId);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

void ChromiumBrowser::onSessionEvent(const std::string& method, const QJsonObject& params, const std::string& sessionId)
{
    auto window = windowOfSession(sessionId);
    if (!window || window->closed_)
        return;
    if (method == "Page.frameAttached" || method == "Page.frameStartedNavigating") {
        const std::string frameId = str(params.value("frameId"));
        if (frameId != window->targetId_) {
            auto& frame = window->frames_[frameId];
            if (!frame) {
                frame = std::make_shared<ChromiumWindow::FrameState>();
                frame->sessionId = sessionId;
            }
            sweepHeld();
        }
    } else if (method == "Page.frameNavigated") {
        onFrameNavigated(window, params.value("frame").toObject(), sessionId);
    } else if (method == "Page.frameStoppedLoading") {
        onFrameStopped(window, str(params.value("frameId")));
    } else if (method == "Page.frameDetached") {
        if (str(params.value("reason")) != "swap")
            window->frames_.erase(str(params.value("frameId")));
    } else if (method == "Page.javascriptDialogOpening") {
        if (window->silent_ || window->quitting_)
            send("Page.handleJavaScriptDialog",
                 QJsonObject{{"accept", str(params.value("type")) == "beforeunload"}}, sessionId);
    } else if (method == "Runtime.executionContextCreated") {
        const QJsonObject context = params.value("context").toObject();
        const QJsonObject aux = context.value("auxData").toObject();
        if (str(context.value("name")) == kWorldName && !aux.value("isDefault").toBool())
            worlds_[{sessionId, str(aux.value("frameId"))}] = context.value("id").toInt();
    } else if (method == "Runtime.executionContextDestroyed") {
        const int id = params.value("executionContextId").toInt();
        for (auto it = worlds_.begin(); it != worlds_.end();)
            it = it->first.first == sessionId && it->second == id ? worlds_.erase(it) : std::next(it);
    } else if (method == "Runtime.executionContextsCleared") {
        for (auto it = worlds_.begin(); it != worlds_.end();)
            it = it->first.first == sessionId ? worlds_.erase(it) : std::next(it);
    } else if (method == "Network.responseReceived") {
        const QJsonObject response = params.value("response").toObject();
        const std::string ext = pictureExtension(str(response.value("mimeType")));
        if (str(params.value("type")) == "Image" && !ext.empty() && response.value("status").toInt() == 200)
            pictures_[{sessionId, str(params.value("requestId"))}] = {str(response.value("url")), ext};
    } else if (method == "Network.loadingFinished") {
        keepPicture(window, sessionId, params);
    } else if (method == "Network.loadingFailed") {
        pictures_.erase({sessionId, str(params.value("requestId"))});
    }
}

// A picture that finished loading goes into the page-picture store before its window's next
// DocumentComplete goes out (that event waits for it).
void ChromiumBrowser::keepPicture(const std::shared_ptr<ChromiumWindow>& window, const std::string& sessionId,
                                  const QJsonObject& params)
{
    auto it = pictures_.find({sessionId, str(params.value("requestId"))});
    if (it == pictures_.end())
        return;
    const auto [url, ext] = it->second;
    pictures_.erase(it);
    if (options_.cacheFolder.empty() || params.value("encodedDataLength").toDouble() > kMaxPicture ||
        !FolderPageCache::storableAddress(url))
        return;
    const std::uint64_t number = window->nextPicture_++;
    window->picturesPending_.insert(number);
    std::weak_ptr<ChromiumWindow> weak = window;
    const std::filesystem::path folder = options_.cacheFolder;
    ask("Network.getResponseBody", QJsonObject{{"requestId", params.value("requestId")}}, sessionId,
        [this, weak, number, folder, url = url, ext = ext](Result<QJsonObject> body) {
            auto window = weak.lock();
            if (!window)
                return;
            window->picturesPending_.erase(number);
            if (body) {
                std::string bytes = str(body->value("body"));
                std::optional<std::string> decoded = std::move(bytes);
                if (body->value("base64Encoded").toBool())
                    decoded = base64::decode(*decoded);
                if (decoded && decoded->size() <= kMaxPicture)
                    FolderPageCache(folder).store(url, *decoded, ext);
            }
            advance(window);
        });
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

// ---- a window's events in order

void ChromiumBrowser::queueStep(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step step)
{
    if (window->closed_) {
        if (!step.requestId.empty())
            fail(step.requestId);
        return;
    }
    step.serial = window->nextStep_++;
    if (step.kind == ChromiumWindow::Step::Kind::Complete)
        step.picturesBefore = window->nextPicture_;
    window->steps_.push_back(std::move(step));
    if (window->steps_.back().kind != ChromiumWindow::Step::Kind::Before)
        readFor(window, window->steps_.back());
    advance(window);
}

// Reads the document the page event is about (its own world: the page's scripts cannot change
// what is read), without waiting: the step waits for the answer instead.
void ChromiumBrowser::readFor(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step& step)
{
    if (!options_.holdDocuments || window->quitting_)
        return; // nobody judges this browser's pages, or the window is going
    std::string session = window->sessionId_;
    if (step.frameId != window->targetId_) {
        auto it = window->frames_.find(step.frameId);
        if (it == window->frames_.end())
            return;
        session = it->second->sessionId;
    }
    step.readDone = false;
    // A new document's world is told right after the document itself: the reading starts once the
    // messages at hand have been handled.
    startingReads_.push_back({window, step.serial, session, step.frameId});
}

void ChromiumBrowser::startReadings()
{
    auto starting = std::move(startingReads_);
    startingReads_.clear();
    for (const auto& start : starting)
        startReading(start);
}

void ChromiumBrowser::startReading(const StartingRead& start)
{
    const std::weak_ptr<ChromiumWindow> weak = start.window;
    const std::uint64_t serial = start.serial;
    const std::string session = start.session;
    {
        auto window = weak.lock();
        ChromiumWindow::Step* waiting = window ? window->step(serial) : nullptr;
        if (!waiting || waiting->readDone)
            return;
    }
    // Ends the step's reading (nothing when the page left meanwhile) and lets the window go on.
    auto finish = [this, weak, serial](std::optional<ChromiumWindow::Reading> reading) {
        auto window = weak.lock();
        ChromiumWindow::Step* waiting = window ? window->step(serial) : nullptr;
        if (!waiting || waiting->readDone)
            return;
        waiting->readDone = true;
        waiting->reading = std::move(reading);
        advance(window);
    };
    // One evaluation in the document's world; `otherwise` runs when that world is gone.
    auto readIn = [this, session, finish](const QJsonValue& contextId, std::function<void()> otherwise) {
        ask("Runtime.evaluate",
            QJsonObject{{"expression", kReadExpression}, {"contextId", contextId}, {"returnByValue", true}, {"silent", true}},
            session, [finish, otherwise](Result<QJsonObject> evaluated) {
                if (!evaluated && otherwise)
                    return otherwise();
                finish(evaluated ? readingOf(*evaluated) : std::nullopt);
            });
    };
    // The world made (or found) on request, when its making was not told yet.
    auto makeWorld = [this, weak, serial, session, frameId = start.frameId, finish, readIn] {
        ask("Page.createIsolatedWorld", QJsonObject{{"frameId", qs(frameId)}, {"worldName", kWorldName}}, session,
            [weak, serial, finish, readIn](Result<QJsonObject> world) {
                auto window = weak.lock();
                ChromiumWindow::Step* waiting = window ? window->step(serial) : nullptr;
                if (!waiting || waiting->readDone)
                    return;
                if (!world || !world->contains("executionContextId"))
                    return finish(std::nullopt);
                readIn(world->value("executionContextId"), nullptr);
            });
    };
    if (auto known = worlds_.find({session, start.frameId}); known != worlds_.end())
        readIn(known->second, makeWorld);
    else
        makeWorld();
}

void ChromiumBrowser::stopReading(const std::shared_ptr<ChromiumWindow>& window, const std::string& frameId)
{
    const bool wholePage = frameId == window->targetId_;
    for (auto& step : window->steps_)
        if (!step.readDone && (wholePage || step.frameId == frameId)) {
            step.readDone = true;
            step.reading.reset();
        }
}

// Sends out the window's events that are ready, in order; stops at the first that still waits.
void ChromiumBrowser::advance(const std::shared_ptr<ChromiumWindow>& window)
{
    if (window->advancing_)
        return; // the loop under way goes on with it
    window->advancing_ = true;
    while (!window->closed_ && !window->steps_.empty()) {
        ChromiumWindow::Step& front = window->steps_.front();
        if (!front.readDone)
            break;
        if (front.kind == ChromiumWindow::Step::Kind::Complete && !window->picturesPending_.empty() &&
            *window->picturesPending_.begin() < front.picturesBefore)
            break;
        ChromiumWindow::Step step = std::move(front);
        window->steps_.pop_front();
        deliver(window, step);
    }
    window->advancing_ = false;
}

void ChromiumBrowser::deliver(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step& step)
{
    const bool top = step.frameId == window->targetId_;
    if (step.kind == ChromiumWindow::Step::Kind::Before) {
        bool cancel = false;
        if (!window->quitting_ && !window->closed_) {
            std::shared_ptr<BrowserFrame> source = window;
            if (!top)
                source = window->frameObject(step.frameId);
            emit window->BeforeNavigate2(source, step.request, &cancel);
        }
        if (cancel || window->quitting_ || window->closed_)
            fail(step.requestId);
        else
            send("Fetch.continueRequest", QJsonObject{{"requestId", qs(step.requestId)}});
        return;
    }
    if (window->quitting_ || window->closed_)
        return;
    if (top && step.kind == ChromiumWindow::Step::Kind::Navigated)
        window->shownFrames_.clear(); // the frames of the former document are gone
    if (top)
        window->shownTop_ = std::move(step.reading);
    else if (step.reading)
        window->shownFrames_[step.frameId] = std::move(*step.reading);
    else
        window->shownFrames_.erase(step.frameId);
    const std::shared_ptr<BrowserFrame> source =
        top ? std::shared_ptr<BrowserFrame>(window) : std::shared_ptr<BrowserFrame>(window->frameObject(step.frameId));
    if (step.kind == ChromiumWindow::Step::Kind::Navigated)
        emit window->NavigateComplete2(source, step.url);
    else
        emit window->DocumentComplete(source, step.url);
}

// A window that closed sends nothing more; the requests it held fail.
void ChromiumBrowser::dropSteps(const std::shared_ptr<ChromiumWindow>& window)
{
    auto steps = std::move(window->steps_);
    window->steps_.clear();
    for (const auto& step : steps)
        if (!step.requestId.empty())
            fail(step.requestId);
    window->picturesPending_.clear();
}

std::shared_ptr<BrowserDriver> ChromiumBrowser::Driver()
{
    return driverOf(*this);
}

} // namespace quillo::platform
