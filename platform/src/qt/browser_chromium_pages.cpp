#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace quillo::platform {

using chromium::kWorldName;
using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

// How long a reading waits for its document's world to be told before it asks for one.
constexpr std::chrono::milliseconds kWorldWait{250};

// The document's text, source and picture addresses, read in one evaluation.
constexpr const char* kReadExpression =
    "(function(){var e=document.documentElement;"
    "return {text:e?String(e.outerText):'',html:e?String(e.outerHTML):'',"
    "images:Array.prototype.map.call(document.getElementsByTagName('img'),function(i){return String(i.src);})};"
    "})()";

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

// The page readings: the worlds the documents are read in, as the runtime tells of them.
void ChromiumBrowser::listenForPages()
{
    listenInWindow("Runtime.executionContextCreated",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject& params, const std::string& sessionId) {
                       const QJsonObject context = params.value("context").toObject();
                       const QJsonObject aux = context.value("auxData").toObject();
                       if (str(context.value("name")) != kWorldName || aux.value("isDefault").toBool())
                           return;
                       const std::string frameId = str(aux.value("frameId"));
                       worlds_[{sessionId, frameId}] = context.value("id").toInt();
                       worldCame(sessionId, frameId);
                   });
    listenInWindow("Runtime.executionContextDestroyed",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject& params, const std::string& sessionId) {
                       const int id = params.value("executionContextId").toInt();
                       for (auto it = worlds_.begin(); it != worlds_.end();)
                           it = it->first.first == sessionId && it->second == id ? worlds_.erase(it) : std::next(it);
                   });
    listenInWindow("Runtime.executionContextsCleared",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject&, const std::string& sessionId) {
                       for (auto it = worlds_.begin(); it != worlds_.end();)
                           it = it->first.first == sessionId ? worlds_.erase(it) : std::next(it);
                   });
}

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
        startReading(start, true);
}

void ChromiumBrowser::startReading(const StartingRead& start, bool waitForWorld)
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
    else if (waitForWorld)
        awaitWorld(start);
    else
        makeWorld();
}

// A new document's world is made with the document and told right after it: a reading waits for
// that (asking for a world of its own instead would wait behind the document's loading in the
// page's process). When the world is not told in time, the reading asks for one.
void ChromiumBrowser::awaitWorld(const StartingRead& start)
{
    awaitingWorlds_.push_back({start, Clock::now() + kWorldWait});
    if (!worldWait_) {
        worldWait_ = new QTimer(this);
        worldWait_->setSingleShot(true);
        connect(worldWait_, &QTimer::timeout, this, [this] { worldsLate(); });
    }
    if (!worldWait_->isActive())
        worldWait_->start(kWorldWait);
}

void ChromiumBrowser::worldCame(const std::string& sessionId, const std::string& frameId)
{
    std::vector<StartingRead> ready;
    for (auto it = awaitingWorlds_.begin(); it != awaitingWorlds_.end();) {
        if (it->first.session == sessionId && it->first.frameId == frameId) {
            ready.push_back(it->first);
            it = awaitingWorlds_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& start : ready)
        startReading(start, false);
}

void ChromiumBrowser::worldsLate()
{
    const auto now = Clock::now();
    std::vector<StartingRead> late;
    Clock::time_point next = Clock::time_point::max();
    for (auto it = awaitingWorlds_.begin(); it != awaitingWorlds_.end();) {
        if (it->second <= now) {
            late.push_back(it->first);
            it = awaitingWorlds_.erase(it);
        } else {
            next = std::min(next, it->second);
            ++it;
        }
    }
    if (!awaitingWorlds_.empty())
        worldWait_->start(std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1));
    for (const auto& start : late)
        startReading(start, false);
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

} // namespace quillo::platform
