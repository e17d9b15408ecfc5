// The Chromium browser's event logic over a connection that plays Chromium: it answers the
// commands the test lets it answer, when the test lets it, or never.
#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/platform/qt/devtools_client.h"

#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "test_support.h"

using namespace quillo::platform;
using namespace std::chrono_literals;

namespace {

using quillo::testing::runEventsUntil;

// Runs the event loop for a while.
void idle(std::chrono::milliseconds time)
{
    // The condition never holds, so the events run for the whole of the given time.
    runEventsUntil([] { return false; }, time);
}

// A DevToolsClient run by the test. Every command goes into sent. Those sent with a reply handler
// wait in pending_ until the test queues a reply or refusal, or their deadline passes and expire
// queues a late mark. The browser then reads the queued messages through hasEvent, takeEvent and
// answer after eventsQueued is emitted.
class PlayedChromium final : public DevToolsClient {
public:
    // One command as it was sent, kept for the tests' checks.
    struct Sent {
        int id = 0;
        std::string method;
        QJsonObject params;
        std::string session;
        std::chrono::milliseconds limit{}; // zero for a command sent without a reply handler
    };
    // Called for every command sent with a reply handler; it may answer at once (reply, refuse).
    std::function<void(PlayedChromium&, const Sent&)> onAsk;
    // Every command in the order sent, including those made through call.
    std::vector<Sent> sent;

    PlayedChromium()
    {
        // The deadlines are checked every 5 ms, so a command past its limit gets its late mark
        // within a few milliseconds.
        expiry_.setInterval(5);
        connect(&expiry_, &QTimer::timeout, this, [this] { expire(); });
        expiry_.start();
    }

    // Ids start at 1 and rise by one with each command, whichever overload or call sends it.
    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId = {}) override
    {
        sent.push_back({nextId_, method, params, sessionId, {}});
        return nextId_++;
    }
    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId, ReplyHandler onReply,
             std::chrono::milliseconds timeout) override
    {
        // Goes through the plain send so the record and the id are shared; only the limit is added
        // here.
        const int id = send(method, params, sessionId);
        sent.back().limit = timeout;
        // The pending entry must exist before onAsk runs: an answer given at once through reply or
        // refuse finds it in push and marks it queued, so expire adds no late mark as well.
        pending_[id] = {method, std::move(onReply), std::chrono::steady_clock::now() + timeout};
        // A copy is passed, so the handler gets a record that stays valid even if sent grows while
        // it runs.
        if (onAsk)
            onAsk(*this, Sent(sent.back()));
        return id;
    }
    bool answer(const QJsonObject& message) override
    {
        // Messages with a method are Chromium's own events, not answers.
        if (message.contains("method"))
            return false;
        // A message without an id reads as 0, which no command has, so it matches nothing.
        auto it = pending_.find(message.value("id").toInt());
        if (it == pending_.end())
            return false;
        // The entry is taken out before the handler runs, so a second message with the same id
        // finds nothing and returns false. A late mark becomes an ETIMEDOUT error, an error
        // becomes a failure carrying its text, and anything else hands over the result object.
        Pending done = std::move(it->second);
        pending_.erase(it);
        if (message.contains("late"))
            done.handler(quillo::Error{done.method + ": no answer in time", ETIMEDOUT});
        else if (message.contains("error"))
            done.handler(quillo::fail(done.method + ": " + message.value("error").toString().toStdString()));
        else
            done.handler(message.value("result").toObject());
        return true;
    }
    quillo::Result<QJsonObject> call(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                                     std::chrono::milliseconds) override
    {
        // Recorded like a command without a reply handler (limit zero), so asked leaves it out;
        // the timeout is ignored.
        send(method, params, sessionId);
        return QJsonObject{}; // the start's commands are answered at once
    }
    // Nothing to wait for: every message is already in queue_ when eventsQueued is emitted.
    void wait(std::chrono::milliseconds) override {}
    bool hasEvent() const override { return !queue_.empty(); }
    QJsonObject takeEvent() override
    {
        QJsonObject message = queue_.front();
        queue_.pop_front();
        return message;
    }
    // Never broken, so brokenReason stays the empty reason_.
    bool broken() const override { return false; }
    const std::string& brokenReason() const override { return reason_; }
    pid_t pid() const override { return 0; }
    std::string close(std::chrono::milliseconds) override { return {}; }

    // What Chromium tells and answers.
    void tell(const std::string& method, const QJsonObject& params, const std::string& sessionId = {})
    {
        // The event form Chromium uses: method and params, and a sessionId only when the event
        // belongs to a tab's session.
        QJsonObject message{{"method", QString::fromStdString(method)}, {"params", params}};
        if (!sessionId.empty())
            message.insert("sessionId", QString::fromStdString(sessionId));
        push(message);
    }
    // Both queue an answer keyed by the command's id; answer later turns it into a result or an
    // error for that command's handler.
    void reply(int id, const QJsonObject& result) { push(QJsonObject{{"id", id}, {"result", result}}); }
    void refuse(int id, const std::string& why) { push(QJsonObject{{"id", id}, {"error", QString::fromStdString(why)}}); }
    // The commands sent so far of one method; those asked (with a reply handler).
    std::vector<Sent> of(const std::string& method) const
    {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.method == method)
                out.push_back(s);
        return out;
    }
    std::vector<Sent> asked(const std::string& method) const
    {
        auto out = of(method);
        // A limit of zero marks a command sent without a handler, so only the commands that expect
        // an answer remain.
        std::erase_if(out, [](const Sent& s) { return s.limit <= 0ms; });
        return out;
    }
    // Commands with nothing queued for them yet, in rising id order since pending_ is a std::map.
    std::vector<int> unanswered() const
    {
        std::vector<int> ids;
        for (const auto& [id, pending] : pending_)
            if (!pending.queued)
                ids.push_back(id);
        return ids;
    }

private:
    // queued is set once a reply, refusal or late mark for the command is in queue_. It stays set
    // until answer removes the entry.
    struct Pending {
        std::string method;
        ReplyHandler handler;
        std::chrono::steady_clock::time_point deadline;
        bool queued = false;
    };
    void push(const QJsonObject& message)
    {
        // Marking the entry keeps expire from queuing a late mark for a command that already has
        // an answer on the way.
        if (message.contains("id"))
            if (auto it = pending_.find(message.value("id").toInt()); it != pending_.end())
                it->second.queued = true;
        queue_.push_back(message);
        // The signal goes through the event loop, so an answer given inside onAsk reaches the
        // browser only after its send has returned.
        QMetaObject::invokeMethod(this, [this] { emit eventsQueued(); }, Qt::QueuedConnection);
    }
    // Queues at most one late mark per command, because push sets queued on the entry it finds.
    // Only that flag changes while the map is walked.
    void expire()
    {
        for (auto& [id, pending] : pending_)
            if (!pending.queued && std::chrono::steady_clock::now() >= pending.deadline)
                push(QJsonObject{{"id", id}, {"late", true}});
    }

    // Answers and events in the order the test produced them.
    std::deque<QJsonObject> queue_;
    std::map<int, Pending> pending_;
    QTimer expiry_;
    int nextId_ = 1;
    std::string reason_;
};

// The tab set-up commands the tests answer at once when they want a tab to come up.
bool isSetUp(const std::string& method)
{
    return method == "Page.enable" || method == "Target.setAutoAttach" ||
           method == "Page.addScriptToEvaluateOnNewDocument" || method == "Runtime.enable";
}

class ChromiumEventsTest : public ::testing::Test {
protected:
    // A call limit of 100 ms keeps the waits short. chromium stays a plain pointer to the client
    // after it is moved into Adopt.
    void start(std::chrono::milliseconds unansweredLimit = ChromiumBrowser::kUnansweredLimit)
    {
        quillo::testing::ensureApplication();
        ChromiumBrowser::Options options;
        options.callTimeout = 100ms;
        options.unansweredLimit = unansweredLimit;
        browser = std::make_shared<ChromiumBrowser>(options);
        browser->SetLog([this](const std::string& line) { log.push_back(line); });
        auto client = std::make_unique<PlayedChromium>();
        chromium = client.get();
        ASSERT_TRUE(browser->Adopt(std::move(client)));
        shell = browser->Connect();
        // context receives every connection the fixture makes, so none outlives the fixture's
        // lists.
        QObject::connect(shell.get(), &ShellWindows::WindowRevoked, &context,
                         [this](std::int32_t cookie) { events.push_back("revoked " + std::to_string(cookie)); });
    }
    // A tab appears: target T<n>, session S<n>.
    std::shared_ptr<BrowserWindow> tab(int n)
    {
        const QString id = QString::number(n);
        // Tab n is announced as a page with target T<n> in session S<n>.
        chromium->tell("Target.attachedToTarget",
                        QJsonObject{{"sessionId", "S" + id},
                                    {"targetInfo", QJsonObject{{"type", "page"}, {"targetId", "T" + id}, {"url", "about:blank"}}}});
        // Waits until the shell counts n windows, so tabs must be made in order 1, 2 and so on;
        // Item(n - 1) is then the new tab.
        if (!runEventsUntil([&] { return shell->Count() >= n; }))
            return nullptr;
        auto window = shell->Item(n - 1);
        const std::string tag = "#" + std::to_string(n) + " ";
        QObject::connect(window.get(), &BrowserWindow::BeforeNavigate2, &context,
                         [this, tag](const std::shared_ptr<BrowserFrame>&, const NavigationRequest& request, bool*) {
                             events.push_back(tag + "before " + request.url);
                         });
        // Builds a handler that records the tab tag, what happened, the url and the frame's text,
        // or "nothing" when OuterText gives no value.
        auto page = [this, tag, window](const char* what) {
            return [this, tag, window, what](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                events.push_back(tag + what + " " + url + " read " + pDisp->OuterText().value_or("nothing"));
            };
        };
        QObject::connect(window.get(), &BrowserWindow::NavigateComplete2, &context, page("navigated"));
        QObject::connect(window.get(), &BrowserWindow::DocumentComplete, &context, page("complete"));
        QObject::connect(window.get(), &BrowserWindow::OnQuit, &context, [this, tag] { events.push_back(tag + "quit"); });
        return window;
    }
    // A document request of tab n is held.
    void request(int n, const std::string& id, const std::string& url)
    {
        // The held request names T<n> as its frame, the same id that arrived uses for the tab's
        // frame.
        chromium->tell("Fetch.requestPaused",
                        QJsonObject{{"requestId", QString::fromStdString(id)},
                                    {"frameId", "T" + QString::number(n)},
                                    {"resourceType", "Document"},
                                    {"request", QJsonObject{{"url", QString::fromStdString(url)}, {"headers", QJsonObject{}}}}});
    }
    // Tab n's page arrived, its reading world told.
    void arrived(int n, const std::string& url)
    {
        const QString id = QString::number(n);
        // The page's arrival, followed by a non-default execution context named quillo-filter with
        // id 7 for the same frame, both in session S<n>.
        chromium->tell("Page.frameNavigated",
                        QJsonObject{{"frame", QJsonObject{{"id", "T" + id}, {"url", QString::fromStdString(url)}}}},
                        "S" + id.toStdString());
        chromium->tell("Runtime.executionContextCreated",
                        QJsonObject{{"context", QJsonObject{{"id", 7},
                                                            {"name", "quillo-filter"},
                                                            {"auxData", QJsonObject{{"frameId", "T" + id}, {"isDefault", false}}}}}},
                        "S" + id.toStdString());
    }
    // True when any command of the method carries value as the string parameter key; a missing or
    // non-string parameter reads as empty.
    bool sentFor(const std::string& method, const std::string& key, const std::string& value) const
    {
        for (const auto& s : chromium->of(method))
            if (s.params.value(QString::fromStdString(key)).toString().toStdString() == value)
                return true;
        return false;
    }
    // The session of each command of the method, in the order sent.
    std::vector<std::string> sessionsOf(const std::string& method) const
    {
        std::vector<std::string> out;
        for (const auto& s : chromium->of(method))
            out.push_back(s.session);
        return out;
    }
    bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    std::shared_ptr<ChromiumBrowser> browser;
    PlayedChromium* chromium = nullptr;
    std::shared_ptr<ShellWindows> shell;
    std::vector<std::string> log;
    std::vector<std::string> events;
    QObject context;
};

// A Runtime.evaluate result in the form the browser reads a page from: text, html and an empty
// image list.
QJsonObject readingOf(const std::string& text)
{
    return QJsonObject{{"result", QJsonObject{{"value", QJsonObject{{"text", QString::fromStdString(text)},
                                                                    {"html", "<html></html>"},
                                                                    {"images", QJsonArray{}}}}}}};
}

} // namespace

// The tab's set-up is answered long after the call limit: until then its held request waits and
// the tab is not let run; then the request is judged and goes on, and nothing says the tab is
// watched only in part.
TEST_F(ChromiumEventsTest, ATabIsLetGoOnlyWhenItsSetUpIsAnsweredHoweverLate)
{
    start();
    auto window = tab(1);
    ASSERT_TRUE(window);
    request(1, "R1", "http://kids.test/");
    // No set-up command is answered yet, so the request must still be held.
    idle(1s); // ten call limits
    EXPECT_FALSE(saw("#1 before http://kids.test/"));
    EXPECT_TRUE(chromium->of("Fetch.continueRequest").empty());
    EXPECT_TRUE(chromium->of("Runtime.runIfWaitingForDebugger").empty());
    EXPECT_TRUE(window->RegistrationCookie());
    // Set-up commands are asked with the unanswered limit, not the 100 ms call limit.
    for (const auto& asked : chromium->asked("Page.enable"))
        EXPECT_EQ(asked.limit, ChromiumBrowser::kUnansweredLimit);

    // Queues a reply to every set-up command at once; the held request may go on only after all of
    // them are read.
    for (int id : chromium->unanswered())
        chromium->reply(id, QJsonObject{});
    ASSERT_TRUE(runEventsUntil([&] { return sentFor("Fetch.continueRequest", "requestId", "R1"); }))
        << ::testing::PrintToString(events) << ::testing::PrintToString(log);
    EXPECT_TRUE(saw("#1 before http://kids.test/"));
    // The tab is let run exactly once, in its own session.
    EXPECT_EQ(sessionsOf("Runtime.runIfWaitingForDebugger"), std::vector<std::string>{"S1"});
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
}

// Chromium answers nothing to one tab's set-up for the unanswered limit: that tab is closed, its
// held request fails and the journal says so; a tab set up beside it is let go and stays.
TEST_F(ChromiumEventsTest, ATabChromiumDoesNotAnswerIsClosedAfterTheLimit)
{
    // A 500 ms limit. Every command in session S2 is answered at once, and nothing in S1 is ever
    // answered.
    start(500ms);
    chromium->onAsk = [](PlayedChromium& c, const PlayedChromium::Sent& s) {
        if (s.session == "S2")
            c.reply(s.id, QJsonObject{});
    };
    auto silent = tab(1);
    auto answered = tab(2);
    ASSERT_TRUE(silent && answered);
    request(1, "R1", "http://kids.test/");
    // Revoking tab 1 is the sign that its limit ran out.
    ASSERT_TRUE(runEventsUntil([&] { return saw("revoked 1"); })) << ::testing::PrintToString(events);
    EXPECT_TRUE(sentFor("Target.closeTarget", "targetId", "T1"));
    EXPECT_TRUE(sentFor("Fetch.failRequest", "requestId", "R1"));
    EXPECT_FALSE(sentFor("Fetch.continueRequest", "requestId", "R1"));
    EXPECT_FALSE(saw("#1 before http://kids.test/"));
    EXPECT_TRUE(saw("#1 quit"));
    // Exactly one journal line, the one for the closed tab.
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(log[0].find("a tab was closed: Chromium did not answer its set-up"), std::string::npos) << log[0];

    // Only the answered tab is left, still registered and let run.
    EXPECT_EQ(shell->Count(), 1);
    EXPECT_TRUE(answered->RegistrationCookie());
    EXPECT_EQ(sessionsOf("Runtime.runIfWaitingForDebugger"), std::vector<std::string>{"S2"});
    EXPECT_FALSE(sentFor("Target.closeTarget", "targetId", "T2"));
}

// A reading that fails (no answer in time, then an error) is asked again, each time with a longer
// limit, and the page event goes out once, with what was read.
TEST_F(ChromiumEventsTest, AReadingThatFailsIsAskedAgainUntilItIsRead)
{
    start();
    int evaluations = 0;
    // The first evaluation gets no answer and goes late after 100 ms, the second is refused, and
    // the third returns the page's text.
    chromium->onAsk = [&](PlayedChromium& c, const PlayedChromium::Sent& s) {
        if (isSetUp(s.method))
            c.reply(s.id, QJsonObject{});
        else if (s.method == "Page.createIsolatedWorld")
            c.reply(s.id, QJsonObject{{"executionContextId", 8}});
        else if (s.method == "Runtime.evaluate" && ++evaluations == 2)
            c.refuse(s.id, "Execution context was destroyed.");
        else if (s.method == "Runtime.evaluate" && evaluations == 3)
            c.reply(s.id, readingOf("kids words"));
        // the first evaluation is not answered
    };
    ASSERT_TRUE(tab(1));
    arrived(1, "http://kids.test/");
    ASSERT_TRUE(runEventsUntil([&] { return saw("#1 navigated http://kids.test/ read kids words"); }))
        << ::testing::PrintToString(events) << ::testing::PrintToString(log);
    // The failed readings give no page event of their own.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.find("navigated") != std::string::npos; }), 1);
    const auto asked = chromium->asked("Runtime.evaluate");
    ASSERT_EQ(asked.size(), 3u);
    // Each new asking doubles the limit: 100, 200, then 400 ms.
    EXPECT_EQ(asked[0].limit, 100ms);
    EXPECT_EQ(asked[1].limit, 200ms);
    EXPECT_EQ(asked[2].limit, 400ms);
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
}

// The page leaves (a new document request of its tab) while its reading is asked again and again:
// the asking stops, the page event goes out with nothing read, and the new request is judged.
// A reading Chromium does not answer at all for the unanswered limit closes the tab instead.
TEST_F(ChromiumEventsTest, AReadingIsAskedAgainUntilThePageLeavesOrChromiumFallsSilent)
{
    // A 400 ms limit. Until silent is set, every evaluation is refused except those whose
    // expression starts with "delete", which are left unanswered.
    start(400ms);
    bool silent = false;
    chromium->onAsk = [&](PlayedChromium& c, const PlayedChromium::Sent& s) {
        if (isSetUp(s.method))
            c.reply(s.id, QJsonObject{});
        else if (s.method == "Page.createIsolatedWorld")
            c.reply(s.id, QJsonObject{{"executionContextId", 8}});
        else if (s.method == "Runtime.evaluate" && !silent && !s.params.value("expression").toString().startsWith("delete"))
            c.refuse(s.id, "Execution context was destroyed.");
    };
    ASSERT_TRUE(tab(1));
    arrived(1, "http://kids.test/");
    // Three refused readings, and still no page event.
    ASSERT_TRUE(runEventsUntil([&] { return chromium->asked("Runtime.evaluate").size() >= 3; }))
        << ::testing::PrintToString(log);
    EXPECT_FALSE(saw("#1 navigated http://kids.test/ read nothing"));
    // A new document request of the same tab means the page is leaving.
    request(1, "R2", "http://kids.test/next");
    ASSERT_TRUE(runEventsUntil([&] { return sentFor("Fetch.continueRequest", "requestId", "R2"); }))
        << ::testing::PrintToString(events);
    // The page event goes out with nothing read before the new request is judged.
    EXPECT_EQ(events, (std::vector<std::string>{"#1 navigated http://kids.test/ read nothing",
                                                "#1 before http://kids.test/next"}));
    const auto asked = chromium->asked("Runtime.evaluate").size();
    // A second of idling brings no further evaluation: the asking has stopped.
    idle(1s);
    EXPECT_EQ(chromium->asked("Runtime.evaluate").size(), asked);

    // The next page's reading gets no answer at all: 100, 200, then 400 ms (the limit).
    silent = true;
    // With no answers at all, the limits 100 and 200 ms pass and the third asking reaches the 400
    // ms limit, which closes the tab with no page event.
    arrived(1, "http://kids.test/next");
    ASSERT_TRUE(runEventsUntil([&] { return saw("revoked 1"); })) << ::testing::PrintToString(events);
    EXPECT_FALSE(saw("#1 navigated http://kids.test/next read nothing"));
    EXPECT_TRUE(sentFor("Target.closeTarget", "targetId", "T1"));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("a tab was closed: Chromium did not answer a reading of its page"), std::string::npos)
        << log.back();
}
