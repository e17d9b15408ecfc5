#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <array>

namespace quillo::platform {

using chromium::kWorldName;
using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

// How long a reading waits for its document's world to be told before it asks for one.
constexpr std::chrono::milliseconds kWorldWait{250};

// The document's text, source and picture addresses, read in one evaluation when together they
// hold at most `part` UTF-16 units. A larger document is kept in the reading world under `key` and
// read in parts of at most `part` units (see ReadingInParts), so that no answer grows beyond what
// the connection takes however large a page makes itself: escaped, a unit takes at most 6 bytes.
std::string readExpression(std::size_t part, const std::string& key)
{
    return "(function(){var e=document.documentElement;"
           "var t=e?String(e.outerText):'',h=e?String(e.outerHTML):'',"
           "l=Array.prototype.map.call(document.getElementsByTagName('img'),function(i){return String(i.src);}),"
           "j=JSON.stringify(l);"
           "if(t.length+h.length+j.length<=" + std::to_string(part) + ")return {text:t,html:h,images:l};"
           "globalThis['" + key + "']=[t,h,j];"
           "return {parts:[t.length,h.length,j.length]};})()";
}

// The part of the kept field from `from` on: at most `part` units, never ending inside a pair of
// surrogates (a lone half need not come through the message's encoding).
std::string partExpression(const std::string& key, int field, qint64 from, std::size_t part)
{
    return "(function(){var r=globalThis['" + key + "'];if(!r)return null;var s=r[" + std::to_string(field) +
           "],a=" + std::to_string(from) + ",b=Math.min(a+" + std::to_string(part) +
           ",s.length);if(b<s.length&&b>a+1){var c=s.charCodeAt(b-1);if(c>=0xD800&&c<=0xDBFF)b--;}"
           "return {part:s.slice(a,b),end:b};})()";
}

// What the read expression gave when the document came whole: nothing when the evaluation failed
// or gave something else.
std::optional<ChromiumWindow::Reading> readingOf(const QJsonObject& page)
{
    if (!page.value("text").isString() || !page.value("html").isString() || !page.value("images").isArray())
        return std::nullopt;
    ChromiumWindow::Reading reading;
    reading.text = str(page.value("text"));
    reading.html = str(page.value("html"));
    for (const QJsonValue& v : page.value("images").toArray())
        reading.images.push_back(str(v));
    return reading;
}

// The value an evaluation gave, when it gave an object.
std::optional<QJsonObject> evaluatedObject(const QJsonObject& evaluated)
{
    if (evaluated.contains("exceptionDetails"))
        return std::nullopt;
    const QJsonValue value = evaluated.value("result").toObject().value("value");
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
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
        const std::string key = "__quilloReading" + std::to_string(++readings_);
        ask("Runtime.evaluate",
            QJsonObject{{"expression", qs(readExpression(readPart(), key))},
                        {"contextId", contextId},
                        {"returnByValue", true},
                        {"silent", true}},
            session, [this, session, contextId, key, finish, otherwise](Result<QJsonObject> evaluated) {
                if (!evaluated && otherwise)
                    return otherwise();
                const auto page = evaluated ? evaluatedObject(*evaluated) : std::nullopt;
                if (page && page->value("parts").isArray())
                    return readInParts(session, contextId, key, *page, finish);
                finish(page ? readingOf(*page) : std::nullopt);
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

// The part size: at least 16 units, and at most what a message of the connection can bring even
// when every unit is escaped in six bytes (with room for the rest of the answer).
std::size_t ChromiumBrowser::readPart() const
{
    return std::clamp<std::size_t>(options_.readPart, 16, DevToolsPipe::kMaxMessage / 8);
}

// A large document's reading: its text, source and picture list (as JSON text), kept
// in the reading world by the first evaluation, are asked for one part after another; then the
// kept copy is dropped. Nothing is read when the world went meanwhile.
struct ChromiumBrowser::ReadingInParts {
    std::string session;
    QJsonValue contextId;
    std::string key;
    std::array<qint64, 3> lengths{};
    std::array<QString, 3> fields;
    int field = 0;
    std::function<void(std::optional<ChromiumWindow::Reading>)> finish;
};

void ChromiumBrowser::readInParts(const std::string& session, const QJsonValue& contextId, const std::string& key,
                                  const QJsonObject& first, std::function<void(std::optional<ChromiumWindow::Reading>)> finish)
{
    auto reading = std::make_shared<ReadingInParts>();
    reading->session = session;
    reading->contextId = contextId;
    reading->key = key;
    reading->finish = std::move(finish);
    const QJsonArray lengths = first.value("parts").toArray();
    for (int i = 0; i < 3; ++i)
        reading->lengths[std::size_t(i)] = qint64(lengths.at(i).toDouble(-1));
    if (lengths.size() != 3 ||
        std::any_of(reading->lengths.begin(), reading->lengths.end(), [](qint64 n) { return n < 0; }))
        return reading->finish(std::nullopt);
    for (int i = 0; i < 3; ++i)
        reading->fields[std::size_t(i)].reserve(qsizetype(reading->lengths[std::size_t(i)]));
    askNextPart(reading);
}

void ChromiumBrowser::askNextPart(const std::shared_ptr<ReadingInParts>& reading)
{
    while (reading->field < 3 &&
           reading->fields[std::size_t(reading->field)].size() >= reading->lengths[std::size_t(reading->field)])
        ++reading->field;
    if (reading->field == 3)
        return partsDone(reading);
    const qint64 from = reading->fields[std::size_t(reading->field)].size();
    ask("Runtime.evaluate",
        QJsonObject{{"expression", qs(partExpression(reading->key, reading->field, from, readPart()))},
                    {"contextId", reading->contextId},
                    {"returnByValue", true},
                    {"silent", true}},
        reading->session, [this, reading, from](Result<QJsonObject> evaluated) {
            const auto part = evaluated ? evaluatedObject(*evaluated) : std::nullopt;
            QString& field = reading->fields[std::size_t(reading->field)];
            // Each part must go on where the last ended, and make way.
            if (!part || !part->value("part").isString() || qint64(part->value("end").toDouble(-1)) <= from ||
                qint64(part->value("end").toDouble(-1)) > reading->lengths[std::size_t(reading->field)])
                return reading->finish(std::nullopt);
            field += part->value("part").toString();
            if (field.size() != qint64(part->value("end").toDouble(-1)))
                return reading->finish(std::nullopt);
            askNextPart(reading);
        });
}

void ChromiumBrowser::partsDone(const std::shared_ptr<ReadingInParts>& reading)
{
    send("Runtime.evaluate",
         QJsonObject{{"expression", qs("delete globalThis['" + reading->key + "']")}, {"contextId", reading->contextId}, {"silent", true}},
         reading->session);
    const QJsonDocument images = QJsonDocument::fromJson(reading->fields[2].toUtf8());
    if (!images.isArray())
        return reading->finish(std::nullopt);
    ChromiumWindow::Reading out;
    out.text = reading->fields[0].toStdString();
    out.html = reading->fields[1].toStdString();
    for (const QJsonValue& address : images.array()) {
        if (!address.isString())
            return reading->finish(std::nullopt);
        out.images.push_back(str(address));
    }
    reading->finish(std::move(out));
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
