/*
 * ChromiumWindow holds what one tab is known to be: its frames with their sessions, its address,
 * and an ordered queue of steps (a request waiting for BeforeNavigate2, a navigation, a completed
 * load), each given a serial by Queue. The browser feeds it tab events through Navigated,
 * StoppedLoading and the Frame calls, attaches readings to queued steps by serial, and counts
 * pictures with PictureComing and PictureKept. SendReady hands steps out in order, only once the
 * tab is watched and the front step's reading is in, and holds a Complete until the pictures
 * counted before it are kept. Raise makes a step's reading the one that OuterText, OuterHTML and
 * ImageSources answer from before it emits. Frame objects look at a window through a weak pointer,
 * and ChromiumShellWindows lists the browser's windows by index.
 */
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
    // The frame holds its window weakly, so once the window is gone, closed, or has dropped this
    // frame id (a top navigation clears frames_), the frame answers nothing.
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
    // The text is that of the last reading Raise showed for this frame, not read from the live
    // page.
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

ChromiumWindow::ChromiumWindow(std::weak_ptr<ChromiumBrowser> browser, Command command, int id,
                               std::string targetId, std::string sessionId, std::string url)
    : browser_(std::move(browser)), command_(std::move(command)), id_(id), targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)), url_(std::move(url))
{
}

ChromiumWindow::~ChromiumWindow() = default;

// The top document's reading lives in shownTop_, each frame's in shownFrames_ under its id; after
// close nothing is shown.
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
    // A linear search: serials only grow, so a serial matches only the step Queue gave it, and
    // none once that step has been delivered or dropped.
    for (auto& s : steps_)
        if (s.serial == serial)
            return &s;
    return nullptr;
}

const ChromiumWindow::Step* ChromiumWindow::step(std::uint64_t serial) const
{
    return const_cast<ChromiumWindow*>(this)->step(serial);
}

// What an event is about: the window for its top document, else the frame.
std::shared_ptr<BrowserFrame> ChromiumWindow::source(const std::string& frameId)
{
    if (IsTop(frameId))
        return shared_from_this();
    // A new Frame each time; it keeps the window only weakly, so a receiver that holds on to it
    // does not keep the window alive.
    return std::make_shared<Frame>(weak_from_this(), frameId);
}

std::optional<std::string> ChromiumWindow::LocationURL() const
{
    // url_ is the address of the last top-level Navigated, or the one given at construction.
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
    // closed_ is not set here: the window only becomes quitting, and the close itself is reported
    // later.
    if (!browser || closed_ || !browser->IsRunning())
        return false;
    // From here on the window raises no navigation event and its held requests fail.
    quitting_ = true;
    // Sent with an empty session, on the browser's own connection rather than the tab's session
    // that navigation uses.
    command_("Target.closeTarget", QJsonObject{{"targetId", qs(targetId_)}}, {});
    return true;
}

bool ChromiumWindow::Navigate(const std::string& url)
{
    auto browser = browser_.lock();
    if (!browser || closed_ || quitting_ || !browser->IsRunning() || !acceptableAddress(url))
        return false;
    // Only one address waits: a second Navigate before the tab is watched replaces the first.
    if (!ready_) {
        pendingAddress_ = url; // goes out once the tab is watched
        return true;
    }
    command_("Page.navigate", QJsonObject{{"url", qs(url)}}, sessionId_);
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
    // userGesture has the script treated as started by the user, as a click would be.
    command_("Runtime.evaluate", QJsonObject{{"expression", script}, {"userGesture", true}, {"silent", true}}, sessionId_);
    return true;
}

std::optional<std::int32_t> ChromiumWindow::RegistrationCookie() const
{
    if (!registered_ || closed_)
        return std::nullopt;
    return cookie_;
}

// ---- what the browser tells the window of its tab

void ChromiumWindow::Register(std::int32_t cookie)
{
    registered_ = true;
    cookie_ = cookie;
}

std::string ChromiumWindow::Watched()
{
    ready_ = true;
    // An empty string means nothing to navigate to: none was asked for, or the window is quitting.
    std::string address = quitting_ ? std::string() : std::move(pendingAddress_);
    // A moved-from string is valid but unspecified; clearing it makes sure the address goes out
    // once.
    pendingAddress_.clear();
    return address;
}

std::optional<std::string> ChromiumWindow::SessionOfFrame(const std::string& frameId) const
{
    // The top document speaks on the window's own session; a frame on the session it was recorded
    // with, and an unknown frame has none.
    if (IsTop(frameId))
        return sessionId_;
    auto it = frames_.find(frameId);
    if (it == frames_.end())
        return std::nullopt;
    return it->second->sessionId;
}

void ChromiumWindow::FrameSeen(const std::string& frameId, const std::string& sessionId)
{
    auto& frame = frames_[frameId];
    // Only the first sighting sets the session; later ones leave it, unlike FrameApart, which
    // always overwrites it and marks the frame as having its own session.
    if (!frame) {
        frame = std::make_shared<FrameState>();
        frame->sessionId = sessionId;
    }
}

void ChromiumWindow::FrameApart(const std::string& frameId, const std::string& sessionId)
{
    auto& frame = frames_[frameId];
    if (!frame)
        frame = std::make_shared<FrameState>();
    frame->sessionId = sessionId;
    frame->ownSession = true;
}

void ChromiumWindow::FrameGone(const std::string& frameId)
{
    frames_.erase(frameId);
}

std::optional<ChromiumWindow::Step> ChromiumWindow::Navigated(const std::string& frameId, const std::string& url,
                                                              const std::string& sessionId)
{
    // The state is updated even while quitting; only the step is withheld.
    if (IsTop(frameId)) {
        url_ = url;
        frames_.clear(); // the frames of the former document are gone
        if (url != chromium::kBlankPage)
            navigated_ = true;
        if (quitting_)
            return std::nullopt;
        // Arms the next StoppedLoading of this document to yield exactly one Complete.
        topCompletePending_ = true;
    } else {
        auto& state = frames_[frameId];
        if (!state) {
            state = std::make_shared<FrameState>();
            state->sessionId = sessionId;
        }
        state->url = url;
        if (quitting_)
            return std::nullopt;
        state->completePending = true;
    }
    Step step;
    step.kind = Step::Kind::Navigated;
    step.frameId = frameId;
    step.url = url;
    return step;
}

std::optional<ChromiumWindow::Step> ChromiumWindow::StoppedLoading(const std::string& frameId)
{
    if (quitting_)
        return std::nullopt;
    Step step;
    step.kind = Step::Kind::Complete;
    step.frameId = frameId;
    // The pending flag is consumed: after a top Navigated, the first StoppedLoading gives a
    // Complete and a second one gives nothing.
    if (IsTop(frameId)) {
        if (!topCompletePending_)
            return std::nullopt;
        topCompletePending_ = false;
        step.url = url_;
        return step;
    }
    auto it = frames_.find(frameId);
    if (it == frames_.end() || !it->second->completePending)
        return std::nullopt;
    it->second->completePending = false;
    step.url = it->second->url;
    return step;
}

// ---- the window's events

std::uint64_t ChromiumWindow::Queue(Step step)
{
    step.serial = nextStep_++;
    // A Complete waits for every picture counted before it. If PictureComing has given 5 and 6,
    // nextPicture_ is 7 and picturesBefore is 7, so both must be kept first, while picture 7 and
    // later ones do not hold it.
    if (step.kind == Step::Kind::Complete)
        step.picturesBefore = nextPicture_;
    steps_.push_back(std::move(step));
    return steps_.back().serial;
}

void ChromiumWindow::SendReady(const std::function<void(Step&)>& deliver)
{
    // deliver emits signals whose receivers may queue more steps and come back here; the loop
    // already running picks those up.
    if (advancing_)
        return; // the loop under way goes on with it
    advancing_ = true;
    // Nothing goes out (no held request goes on) before the window is watched.
    while (ready_ && !closed_ && !steps_.empty()) {
        Step& front = steps_.front();
        // Steps go strictly in order: one still waiting for its reading holds back every step
        // behind it.
        if (!front.readDone)
            break;
        // picturesPending_ is read from its first element, the lowest pending number in an
        // ascending set; a Complete waits while that number is below its picturesBefore.
        if (front.kind == Step::Kind::Complete && !picturesPending_.empty() &&
            *picturesPending_.begin() < front.picturesBefore)
            break;
        // The step is moved out and popped before deliver, so deliver may push new steps into
        // steps_ without touching it.
        Step step = std::move(front);
        steps_.pop_front();
        deliver(step);
    }
    advancing_ = false;
}

bool ChromiumWindow::LetsGo(const Step& step)
{
    bool cancel = false;
    if (!IsQuitting())
        emit BeforeNavigate2(source(step.frameId), step.request, &cancel);
    return !cancel && !IsQuitting();
}

void ChromiumWindow::Raise(Step& step)
{
    if (IsQuitting())
        return;
    const bool top = IsTop(step.frameId);
    // The readings are replaced before the signal goes out, so receivers reading OuterHTML see the
    // new document. A frame step without a reading erases the old one rather than leaving it
    // shown.
    if (top && step.kind == Step::Kind::Navigated)
        shownFrames_.clear(); // the frames of the former document are gone
    if (top)
        shownTop_ = std::move(step.reading);
    else if (step.reading)
        shownFrames_[step.frameId] = std::move(*step.reading);
    else
        shownFrames_.erase(step.frameId);
    if (step.kind == Step::Kind::Navigated)
        emit NavigateComplete2(source(step.frameId), step.url);
    else
        emit DocumentComplete(source(step.frameId), step.url);
}

bool ChromiumWindow::AwaitsReading(std::uint64_t serial) const
{
    const Step* waiting = step(serial);
    return waiting && !waiting->readDone;
}

bool ChromiumWindow::ReadingCame(std::uint64_t serial, std::optional<Reading> reading)
{
    Step* waiting = step(serial);
    // Only the first reading counts: a late one, or one for a step already delivered, is refused.
    // An empty reading still marks the step done.
    if (!waiting || waiting->readDone)
        return false;
    waiting->readDone = true;
    waiting->reading = std::move(reading);
    return true;
}

void ChromiumWindow::StopReadings(const std::string& frameId)
{
    // A top-level frame id stops every waiting step; otherwise only that frame's. The steps go on
    // without a reading instead of holding the queue.
    const bool wholePage = IsTop(frameId);
    for (auto& step : steps_)
        if (!step.readDone && (wholePage || step.frameId == frameId)) {
            step.readDone = true;
            step.reading.reset();
        }
}

std::uint64_t ChromiumWindow::PictureComing()
{
    // Numbers only grow, so picturesBefore taken at Queue splits the pictures counted before a
    // Complete from those counted after.
    const std::uint64_t number = nextPicture_++;
    picturesPending_.insert(number);
    return number;
}

void ChromiumWindow::PictureKept(std::uint64_t number)
{
    // Erasing a number not pending does nothing.
    picturesPending_.erase(number);
}

std::vector<std::string> ChromiumWindow::Closing()
{
    // Nothing queued will be delivered; the request ids of held steps are handed back so the
    // caller can answer them.
    quitting_ = true;
    auto steps = std::move(steps_);
    // Cleared after the move so steps_ is surely empty.
    steps_.clear();
    picturesPending_.clear();
    std::vector<std::string> held;
    for (const auto& step : steps)
        if (!step.requestId.empty())
            held.push_back(step.requestId);
    return held;
}

// ---- the collection

ChromiumShellWindows::ChromiumShellWindows(std::weak_ptr<ChromiumBrowser> browser) : browser_(std::move(browser)) {}

std::optional<int> ChromiumShellWindows::Count() const
{
    auto browser = browser_.lock();
    // With the browser gone the count is unknown (nullopt), not zero.
    if (!browser)
        return std::nullopt;
    return static_cast<int>(browser->Windows().size());
}

std::shared_ptr<BrowserWindow> ChromiumShellWindows::Item(int index) const
{
    auto browser = browser_.lock();
    // Negative or out-of-range indexes give null.
    if (!browser || index < 0)
        return nullptr;
    const auto windows = browser->Windows();
    if (static_cast<std::size_t>(index) >= windows.size())
        return nullptr;
    return windows[static_cast<std::size_t>(index)];
}

} // namespace quillo::platform
