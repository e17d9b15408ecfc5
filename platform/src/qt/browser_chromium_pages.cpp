#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "quillo/platform/qt/devtools_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <map>

namespace quillo::platform {

using chromium::kWorldName;
using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

// How long a reading waits for its document's world to be told before it asks for one.
constexpr std::chrono::milliseconds kWorldWait{250};

// The document's text, source and picture addresses, each cut to at most `limit` UTF-16 units
// (never inside a pair of surrogates; the picture list whole addresses only), read in one
// evaluation when together they hold at most `part` units. A larger reading is kept in the reading
// world under `key` and read in parts of at most `part` units (see ReadingInParts), so that no
// answer grows beyond what the connection takes: escaped, a unit takes at most 6 bytes.
std::string readExpression(std::size_t limit, std::size_t part, const std::string& key)
{
    const std::string n = std::to_string(limit);
    return "(function(){var e=document.documentElement,n=" + n + ";"
           "function cut(s){if(s.length<=n)return s;var b=n,c=s.charCodeAt(b-1);"
           "if(c>=0xD800&&c<=0xDBFF)b--;return s.slice(0,b);}"
           "var t=e?cut(String(e.outerText)):'',h=e?cut(String(e.outerHTML)):'',l=[],m=2,"
           "g=document.getElementsByTagName('img');"
           "for(var i=0;i<g.length;i++){var a=String(g[i].src);m+=JSON.stringify(a).length+1;if(m>n)break;l.push(a);}"
           "var j=JSON.stringify(l);"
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
                       readings_.worlds[{sessionId, frameId}] = context.value("id").toInt();
                       worldCame(frameId);
                   });
    listenInWindow("Runtime.executionContextDestroyed",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject& params, const std::string& sessionId) {
                       const int id = params.value("executionContextId").toInt();
                       std::erase_if(readings_.worlds,
                                     [&](const auto& world) { return world.first.first == sessionId && world.second == id; });
                   });
    listenInWindow("Runtime.executionContextsCleared",
                   [this](const std::shared_ptr<ChromiumWindow>&, const QJsonObject&, const std::string& sessionId) {
                       std::erase_if(readings_.worlds, [&](const auto& world) { return world.first.first == sessionId; });
                   });
}

// Whether a page event's document is read: not when nobody judges this browser's pages, the window
// is going or the frame is not known.
bool ChromiumBrowser::needsReading(const std::shared_ptr<ChromiumWindow>& window, const std::string& frameId) const
{
    return options_.holdDocuments && !window->IsQuitting() && (window->IsTop(frameId) || window->HasFrame(frameId));
}

void ChromiumBrowser::readFor(const std::shared_ptr<ChromiumWindow>& window, std::uint64_t serial,
                              const std::string& frameId)
{
    // A new document's world is told right after the document itself: the reading starts once the
    // messages at hand have been handled.
    readings_.starting.push_back({window, serial, frameId});
}

void ChromiumBrowser::startReadings()
{
    auto starting = std::move(readings_.starting);
    readings_.starting.clear();
    for (const auto& start : starting)
        startReading(start, true);
}

// Reads the document the page event is about (its own world: the page's scripts cannot change
// what is read), without waiting: the step waits for the answer instead. A reading that fails is
// asked again, with a longer limit, until it is read or its page left (a page counts as judged only
// when it was read); one that Chromium does not answer at all in the unanswered limit closes the
// window.
void ChromiumBrowser::startReading(const StartingRead& start, bool waitForWorld)
{
    const std::weak_ptr<ChromiumWindow> weak = start.window;
    const std::uint64_t serial = start.serial;
    auto window = weak.lock();
    if (!window || !window->AwaitsReading(serial))
        return;
    // The session the frame's events come by now (a frame may have moved to a process of its own).
    const auto frameSession = window->SessionOfFrame(start.frameId);
    if (!frameSession)
        return window->StopReadings(start.frameId); // the frame left
    const std::string session = *frameSession;
    // Ends the step's reading and lets the window go on.
    auto finish = [this, weak, serial](std::optional<ChromiumWindow::Reading> reading) {
        auto window = weak.lock();
        if (window && window->ReadingCame(serial, std::move(reading)))
            advance(window);
    };
    auto retry = [this, start, session, frameId = start.frameId](const Error& why) {
        readings_.worlds.erase({session, frameId}); // the world may be gone: the next asks for one
        readAgain(start, why);
    };
    if (auto known = readings_.worlds.find({session, start.frameId}); known != readings_.worlds.end())
        return readIn(start, session, known->second, finish, retry);
    if (waitForWorld)
        return awaitWorld(start);
    // The world made (or found) on request, when its making was not told yet.
    ask("Page.createIsolatedWorld", QJsonObject{{"frameId", qs(start.frameId)}, {"worldName", kWorldName}}, session,
        [this, start, session, finish, retry](Result<QJsonObject> world) {
            if (!world)
                return retry(world.error());
            if (!world->contains("executionContextId"))
                return retry(quillo::fail("Page.createIsolatedWorld: no world"));
            readIn(start, session, world->value("executionContextId"), finish, retry);
        },
        readingLimit(start.tries));
}

// One evaluation in the document's world.
void ChromiumBrowser::readIn(const StartingRead& start, const std::string& session, const QJsonValue& contextId,
                             Finish finish, Retry retry)
{
    const std::string key = "__quilloReading" + std::to_string(++readings_.begun);
    const auto limit = readingLimit(start.tries);
    ask("Runtime.evaluate",
        QJsonObject{{"expression", qs(readExpression(kReadLimit, readPart(), key))},
                    {"contextId", contextId},
                    {"returnByValue", true},
                    {"silent", true}},
        session,
        [this, session, contextId, key, limit, finish, retry](Result<QJsonObject> evaluated) {
            if (!evaluated)
                return retry(evaluated.error());
            const auto page = evaluatedObject(*evaluated);
            if (page && page->value("parts").isArray())
                return readInParts(session, contextId, key, *page, limit, finish, retry);
            auto reading = page ? readingOf(*page) : std::nullopt;
            if (!reading)
                return retry(quillo::fail("Runtime.evaluate: the page was not read"));
            finish(std::move(reading));
        },
        limit);
}

// The limit of a reading's commands: the call limit, doubled at each try up to the unanswered limit.
std::chrono::milliseconds ChromiumBrowser::readingLimit(int tries) const
{
    auto limit = std::max(options_.callTimeout, std::chrono::milliseconds(1));
    for (int i = 0; i < tries && limit < options_.unansweredLimit; ++i)
        limit *= 2;
    return std::min(limit, std::max(options_.unansweredLimit, options_.callTimeout));
}

void ChromiumBrowser::readAgain(const StartingRead& start, const Error& why)
{
    auto window = start.window.lock();
    if (!window || !window->AwaitsReading(start.serial))
        return; // the page left meanwhile
    if (DevToolsClient::NoAnswer(why) && readingLimit(start.tries) >= options_.unansweredLimit)
        return unwatchable(window, "a reading of its page", why);
    StartingRead next = start;
    ++next.tries;
    // An answer that came at once (an error) is asked again after a pause that grows with the tries.
    const auto pause = DevToolsClient::NoAnswer(why) ? std::chrono::milliseconds::zero()
                                                      : std::chrono::milliseconds(50 << std::min(start.tries, 7));
    QTimer::singleShot(pause, this, [this, next] { startReading(next, false); });
}

// The part size: at least 16 units, and at most what a message of the connection can bring even
// when every unit is escaped in six bytes (with room for the rest of the answer).
std::size_t ChromiumBrowser::readPart() const
{
    return std::clamp<std::size_t>(options_.readPart, 16, DevToolsClient::kMaxMessage / 8);
}

// A large document's reading: its text, source and picture list (as JSON text), kept
// in the reading world by the first evaluation, are asked for one part after another; then the
// kept copy is dropped. Nothing is read when the world went meanwhile.
struct ChromiumBrowser::ReadingInParts {
    std::string session;
    QJsonValue contextId;
    std::string key;
    std::chrono::milliseconds limit{};
    std::array<qint64, 3> lengths{};
    std::array<QString, 3> fields;
    int field = 0;
    Finish finish;
    Retry retry;
    // The kept copy in the reading world is dropped.
    void dropKept(const ChromiumBrowser& browser) const
    {
        browser.send("Runtime.evaluate",
                     QJsonObject{{"expression", qs("delete globalThis['" + key + "']")}, {"contextId", contextId},
                                 {"silent", true}},
                     session);
    }
    // The kept copy is dropped, and the reading asked for again.
    void failed(const ChromiumBrowser& browser, const Error& why)
    {
        dropKept(browser);
        retry(why);
    }
};

void ChromiumBrowser::readInParts(const std::string& session, const QJsonValue& contextId, const std::string& key,
                                  const QJsonObject& first, std::chrono::milliseconds limit, Finish finish, Retry retry)
{
    auto reading = std::make_shared<ReadingInParts>();
    reading->session = session;
    reading->contextId = contextId;
    reading->key = key;
    reading->limit = limit;
    reading->finish = std::move(finish);
    reading->retry = std::move(retry);
    const QJsonArray lengths = first.value("parts").toArray();
    for (int i = 0; i < 3; ++i)
        reading->lengths[std::size_t(i)] = qint64(lengths.at(i).toDouble(-1));
    if (lengths.size() != 3 || std::any_of(reading->lengths.begin(), reading->lengths.end(),
                                           [](qint64 n) { return n < 0 || n > qint64(kReadLimit); }))
        return reading->failed(*this, quillo::fail("Runtime.evaluate: the page was not read"));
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
        reading->session,
        [this, reading, from](Result<QJsonObject> evaluated) {
            if (!evaluated)
                return reading->failed(*this, evaluated.error());
            const auto part = evaluatedObject(*evaluated);
            QString& field = reading->fields[std::size_t(reading->field)];
            // Each part must go on where the last ended, and make way.
            const qint64 end = part ? qint64(part->value("end").toDouble(-1)) : -1;
            if (!part || !part->value("part").isString() || end <= from ||
                end > reading->lengths[std::size_t(reading->field)])
                return reading->failed(*this, quillo::fail("Runtime.evaluate: a part of the page was not read"));
            field += part->value("part").toString();
            if (field.size() != end)
                return reading->failed(*this, quillo::fail("Runtime.evaluate: a part of the page was not read"));
            askNextPart(reading);
        },
        reading->limit);
}

void ChromiumBrowser::partsDone(const std::shared_ptr<ReadingInParts>& reading)
{
    reading->dropKept(*this);
    const QJsonDocument images = QJsonDocument::fromJson(reading->fields[2].toUtf8());
    const QJsonArray list = images.array();
    if (!images.isArray() || std::any_of(list.begin(), list.end(), [](const QJsonValue& v) { return !v.isString(); }))
        return reading->retry(quillo::fail("Runtime.evaluate: the page's picture list was not read"));
    ChromiumWindow::Reading out;
    out.text = reading->fields[0].toStdString();
    out.html = reading->fields[1].toStdString();
    for (const QJsonValue& address : list)
        out.images.push_back(str(address));
    reading->fields = {}; // what was read is given back before the judges run
    reading->finish(std::move(out));
}

// A new document's world is made with the document and told right after it: a reading waits for
// that (asking for a world of its own instead would wait behind the document's loading in the
// page's process). When the world is not told in time, the reading asks for one.
void ChromiumBrowser::awaitWorld(const StartingRead& start)
{
    readings_.awaiting.push_back({start, Clock::now() + kWorldWait});
    if (!readings_.worldWait) {
        readings_.worldWait = new QTimer(this);
        readings_.worldWait->setSingleShot(true);
        connect(readings_.worldWait, &QTimer::timeout, this, [this] { worldsLate(); });
    }
    if (!readings_.worldWait->isActive())
        readings_.worldWait->start(kWorldWait);
}

void ChromiumBrowser::worldCame(const std::string& frameId)
{
    std::vector<StartingRead> ready;
    for (auto it = readings_.awaiting.begin(); it != readings_.awaiting.end();) {
        if (it->first.frameId == frameId) { // (its session is looked up as it starts)
            ready.push_back(it->first);
            it = readings_.awaiting.erase(it);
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
    for (auto it = readings_.awaiting.begin(); it != readings_.awaiting.end();) {
        if (it->second <= now) {
            late.push_back(it->first);
            it = readings_.awaiting.erase(it);
        } else {
            next = std::min(next, it->second);
            ++it;
        }
    }
    if (!readings_.awaiting.empty())
        readings_.worldWait->start(std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1));
    for (const auto& start : late)
        startReading(start, false);
}

} // namespace quillo::platform
