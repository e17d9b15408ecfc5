// The Internet Transfer control against a tiny HTTP server inside the test: bodies in chunks, text
// decoding, HEAD and Content-length, errors, cancel, time limits, the shared cookie jar, large bodies
// and QUILLO_CONNECT_TO routing.
#include "quillo/platform/qt/internet_transfer.h"

#include "quillo/platform/cp949.h"
#include "test_support.h"
#include "tiny_http_server.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using quillo::platform::InternetTransfer;
using namespace std::chrono_literals;
using quillo::testing::TinyServer;

namespace {

// Builds a whole HTTP/1.1 reply whose Content-Length is counted from the body, so the control
// reads to the end and no further. Extra headers must each end in \r\n. Connection: close ends the
// connection after each reply. For example, reply("ok") gives "HTTP/1.1 200 X\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nok".
std::string reply(const std::string& body, const std::string& extraHeaders = {}, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"
           + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// Takes the text between the first and second space of the request line, so "GET /a?b=1 HTTP/1.1"
// gives "/a?b=1". A head with fewer than two spaces gives an empty string.
std::string requestPath(const std::string& head)
{
    std::size_t a = head.find(' ');
    std::size_t b = head.find(' ', a + 1);
    return a == std::string::npos || b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}

// Runs one transfer to its end the way the family's classes do (state 12 reads chunks until empty).
struct Fetch {
    // Every state StateChanged reported, in order; the tests expect exactly one per transfer.
    std::vector<int> states;
    std::string body;
    // What StillExecuting said inside the last signal handler; the tests expect the transfer to
    // still count as running while the handler reads.
    bool stillExecutingInHandler = false;
    InternetTransfer::WaitResult wait = InternetTransfer::WaitResult::Done;
};

// The handler captures f by reference, and the body is read only inside it, on
// icResponseCompleted, with the given chunk size and type. A failed Execute is recorded but the
// wait still runs, so the returned Fetch shows what happened.
Fetch fetch(InternetTransfer& t, const std::string& url, const std::string& op = {},
            InternetTransfer::DataType type = InternetTransfer::icString, std::size_t chunk = 1024)
{
    Fetch f;
    auto c = QObject::connect(&t, &InternetTransfer::StateChanged, [&](int state) {
        f.states.push_back(state);
        f.stillExecutingInHandler = t.StillExecuting();
        if (state != InternetTransfer::icResponseCompleted)
            return;
        // An empty chunk marks the end of the body; everything before it is appended in order.
        for (;;) {
            std::string part = t.GetChunk(chunk, type);
            if (part.empty())
                break;
            f.body += part;
        }
    });
    // EXPECT rather than ASSERT, since GoogleTest's fatal checks can only be used in functions
    // that return void.
    EXPECT_TRUE(t.Execute(url, op)) << url;
    f.wait = t.WaitUntilDone(20s);
    // Disconnecting before return keeps a later signal of t from writing into f after f is gone.
    QObject::disconnect(c);
    return f;
}

// QUILLO_CONNECT_TO is cleared both before and after each test, so a routing set by one test never
// reaches another.
class InternetTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        ::unsetenv("QUILLO_CONNECT_TO");
    }
    void TearDown() override { ::unsetenv("QUILLO_CONNECT_TO"); }
};

TEST_F(InternetTransferTest, TextChunksJoinTheWholeBodyDecodedFromTheCodePage)
{
    // CP949 bytes with a two-byte character across every 1024-byte chunk border.
    std::string cp949;
    // The expected text: the same filler, with each CP949 two-byte character replaced by its three
    // UTF-8 bytes.
    std::string utf8;
    const std::string han = "\xC7\xD1"; // 한
    while (cp949.size() < 5000) {
        // Fills up to offset 1023 of the current 1024-byte block, so the character's first byte
        // ends one chunk and its second starts the next. At size 0, room is 1023 and the character
        // sits at 1023–1024. At size 1025, room is 1022 and it sits at 2047–2048. The loop stops
        // at size 5121, after five such characters.
        std::size_t room = 1023 - cp949.size() % 1024;
        std::string filler(room, 'a');
        cp949 += filler + han;
        utf8 += filler + "\xED\x95\x9C";
    }
    TinyServer server([&](const std::string&) { return reply(cp949, "Content-Type: text/html\r\n"); });
    InternetTransfer t;
    Fetch f = fetch(t, server.base() + "/page");
    // A single state: the control reports no intermediate states for a plain GET.
    ASSERT_EQ(f.states, std::vector<int>{InternetTransfer::icResponseCompleted});
    EXPECT_TRUE(f.stillExecutingInHandler);
    EXPECT_FALSE(t.StillExecuting());
    EXPECT_EQ(f.body, utf8);
    EXPECT_EQ(t.ResponseCode(), 200);

    // A reply that names UTF-8 as its charset is taken as UTF-8, also with a character across chunks.
    std::string u8 = std::string(1023, 'b') + "\xED\x95\x9C" + "end";
    // The character sits at bytes 1023–1025, across the first chunk border, and the body must come
    // back byte for byte: it is not read as CP949. The same control t is reused for a second
    // transfer.
    TinyServer utf8Server([&](const std::string&) { return reply(u8, "Content-Type: text/plain; charset=UTF-8\r\n"); });
    Fetch g = fetch(t, utf8Server.base() + "/u");
    EXPECT_EQ(g.body, u8);
}

TEST_F(InternetTransferTest, ByteChunksKeepEveryByteAndHeadGivesContentLength)
{
    std::string bytes;
    // Since 7 and 256 share no factor, each run of 256 bytes holds every byte value, NUL and high
    // bytes included.
    for (int i = 0; i < 5000; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 256));
    TinyServer server([&](const std::string& head) {
        // A HEAD is answered with headers only: a length is announced, but no body follows.
        if (head.rfind("HEAD ", 0) == 0)
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n";
        return reply(bytes, "Content-Type: application/octet-stream\r\n");
    });
    InternetTransfer t;
    Fetch f = fetch(t, server.base() + "/file.bin", {}, InternetTransfer::icByteArray, 2048);
    EXPECT_EQ(f.body, bytes);
    EXPECT_EQ(t.GetHeader("Content-length"), "5000");

    // A HEAD gives one completed state, an empty body, and still the announced Content-length.
    Fetch h = fetch(t, server.base() + "/file.bin", "HEAD", InternetTransfer::icByteArray, 2048);
    ASSERT_EQ(h.states, std::vector<int>{InternetTransfer::icResponseCompleted});
    EXPECT_EQ(h.body, "");
    EXPECT_EQ(t.GetHeader("Content-length"), "5000");
    EXPECT_EQ(t.GetHeader("content-LENGTH"), "5000");
    EXPECT_EQ(t.GetHeader("X-Missing"), "");
    // An empty name gives the whole header text, status line included.
    EXPECT_NE(t.GetHeader("").find("HTTP/1.1 200"), std::string::npos);
    ASSERT_EQ(server.heads().size(), 2u);
    // The second request went out with the HEAD method and the same path.
    EXPECT_EQ(server.heads()[1].rfind("HEAD /file.bin HTTP/1.1", 0), 0u);
}

TEST_F(InternetTransferTest, ErrorPagesAreResponsesAndFailuresGiveStateEleven)
{
    // A 404 is still a completed response whose body is read like any other.
    TinyServer server([](const std::string&) { return reply("<html>not here</html>", {}, 404); });
    InternetTransfer t;
    Fetch f = fetch(t, server.base() + "/missing");
    EXPECT_EQ(f.states, std::vector<int>{InternetTransfer::icResponseCompleted});
    EXPECT_EQ(f.body, "<html>not here</html>");
    EXPECT_EQ(t.ResponseCode(), 404);

    // An empty body is a completed response with nothing to read.
    TinyServer empty([](const std::string&) { return reply(""); });
    Fetch e = fetch(t, empty.base() + "/");
    EXPECT_EQ(e.states, std::vector<int>{InternetTransfer::icResponseCompleted});
    EXPECT_EQ(e.body, "");

    // Nobody listens on a port that was just freed: the transfer fails.
    int port;
    {
        TinyServer gone([](const std::string&) { return reply("x"); });
        port = gone.port();
    }
    Fetch u = fetch(t, "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(u.states, std::vector<int>{InternetTransfer::icError});
    EXPECT_EQ(u.body, "");
    // After an error, nothing is left to read.
    EXPECT_EQ(t.GetChunk(1024), "");
    EXPECT_FALSE(t.LastError().empty());

    // A body that breaks off before its Content-length is a failed transfer, not a short page.
    TinyServer cut([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"); });
    Fetch c = fetch(t, cut.base() + "/");
    EXPECT_EQ(c.states, std::vector<int>{InternetTransfer::icError});
    // No completed state came, so the handler never read the five bytes that did arrive.
    EXPECT_EQ(c.body, "");
}

TEST_F(InternetTransferTest, ExecuteRefusesBadAddressesOperationsAndASecondTransfer)
{
    // A reply of kHang alone sends nothing and keeps the connection open, so the transfer stays
    // running until it is cancelled.
    TinyServer server([](const std::string&) { return TinyServer::kHang; });
    InternetTransfer t;
    // An empty address, non-http schemes, an address without a host, and an unsupported method are
    // each refused, and none of them leaves a transfer running.
    EXPECT_FALSE(t.Execute(""));
    EXPECT_FALSE(t.Execute("ftp://127.0.0.1/x"));
    EXPECT_FALSE(t.Execute("file:///etc/passwd"));
    EXPECT_FALSE(t.Execute("http://"));
    EXPECT_FALSE(t.Execute(server.base() + "/", "POST"));
    EXPECT_FALSE(t.StillExecuting());
    ASSERT_TRUE(t.Execute(server.base() + "/"));
    EXPECT_TRUE(t.StillExecuting());
    // A second Execute is refused while one is running.
    EXPECT_FALSE(t.Execute(server.base() + "/second"));
    // Ends the hanging transfer before t and the server are destroyed.
    t.Cancel();
}

TEST_F(InternetTransferTest, CancelEndsTheTransferAtOnceAndNoEventFollows)
{
    TinyServer server([](const std::string&) { return TinyServer::kHang; });
    InternetTransfer t;
    std::vector<int> states;
    QObject::connect(&t, &InternetTransfer::StateChanged, [&](int s) { states.push_back(s); });
    ASSERT_TRUE(t.Execute(server.base() + "/slow"));
    // Runs the event loop for 200 ms so the transfer is truly under way before it is cancelled.
    auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(t.StillExecuting());
    t.Cancel();
    EXPECT_FALSE(t.StillExecuting());
    // Runs the event loop again for 500 ms after Cancel, so any queued signal would arrive here;
    // states must stay empty.
    until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(t.GetChunk(1024), "");

    // The control serves the next transfer right away.
    TinyServer ok([](const std::string&) { return reply("after cancel"); });
    Fetch f = fetch(t, ok.base() + "/");
    EXPECT_EQ(f.body, "after cancel");
}

TEST_F(InternetTransferTest, WaitEndsAtTheTimeLimitOrTheStopTestWhileTheGuiRuns)
{
    TinyServer server([](const std::string&) { return TinyServer::kHang; });
    InternetTransfer t;
    int ticks = 0;
    // A 20 ms timer would tick about 20 times during the 400 ms wait; asking for at least 5 shows
    // that WaitUntilDone keeps the event loop running.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);

    ASSERT_TRUE(t.Execute(server.base() + "/"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.WaitUntilDone(400ms), InternetTransfer::WaitResult::TimedOut);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    // A timed-out wait also ends the transfer.
    EXPECT_FALSE(t.StillExecuting());
    EXPECT_GE(ticks, 5); // the GUI's timers ran during the wait

    ASSERT_TRUE(t.Execute(server.base() + "/"));
    int polls = 0;
    // The result is Cancelled, not TimedOut, so a zero limit sets no time limit here. The stop
    // test returns true on its 21st call.
    EXPECT_EQ(t.WaitUntilDone(0ms, [&] { return ++polls > 20; }), InternetTransfer::WaitResult::Cancelled);
    EXPECT_FALSE(t.StillExecuting());
}

TEST_F(InternetTransferTest, BodyBytesSoFarGrowWhileAReplyIsStillComing)
{
    // Half of the announced body arrives, then the server stalls: the count shows the half.
    TinyServer server([](const std::string&) {
        // 2000 bytes are announced but only 1000 are sent, so the count settles at exactly 1000
        // while the transfer is still running.
        return TinyServer::kHang + "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'b');
    });
    InternetTransfer t;
    EXPECT_EQ(t.BodyBytesSoFar(), 0);
    ASSERT_TRUE(t.Execute(server.base() + "/stalls"));
    // Events are processed inside each poll so the control can take in what has arrived.
    EXPECT_TRUE(quillo::testing::waitFor([&] {
        QCoreApplication::processEvents();
        return t.BodyBytesSoFar() == 1000;
    }));
    EXPECT_TRUE(t.StillExecuting());
    t.Cancel();
}

TEST_F(InternetTransferTest, PollingStillExecutingSeesTheHandlerRunFirst)
{
    TinyServer server([](const std::string&) { return reply("polled body"); });
    InternetTransfer t;
    std::string body;
    QObject::connect(&t, &InternetTransfer::StateChanged, [&](int s) {
        // Chunks of 4 bytes: the 11-byte body comes out as 4 + 4 + 3.
        if (s == InternetTransfer::icResponseCompleted)
            for (std::string c; !(c = t.GetChunk(4)).empty();)
                body += c;
    });
    ASSERT_TRUE(t.Execute(server.base() + "/"));
    auto limit = std::chrono::steady_clock::now() + 10s;
    // Once StillExecuting turns false the body must already be complete, so the completed handler
    // runs before the flag drops.
    while (t.StillExecuting() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents();
    EXPECT_EQ(body, "polled body");
}

TEST_F(InternetTransferTest, TransfersOneAfterAnotherKeepTheConnectionTheServerLeavesOpen)
{
    // Every reply except /last keeps the connection open, so the count of accepted connections
    // shows when the control reuses one.
    TinyServer server([](const std::string& head) {
        const std::string path = requestPath(head);
        const std::string keep = "Connection: keep-alive\r\n";
        if (head.rfind("HEAD ", 0) == 0)
            return "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n" + keep + "\r\n";
        if (path == "/stalls")
            return TinyServer::kHang + "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + keep + "\r\nhalf";
        if (path == "/last")
            return reply("closed after this");
        const std::string body = "reply " + path;
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + keep + "\r\n" + body;
    });
    InternetTransfer t;
    struct Step {
        const char* path;
        const char* operation;
        const char* body;
        // Trace: /a to /d and /stalls share connection 1. The cancelled /stalls leaves it behind,
        // so /e opens a second. /last closes it, so /f opens a third.
        int connections; // accepted by the server after the step
    };
    // A step without an operation is a transfer cancelled halfway: its connection is not used again.
    const Step steps[] = {
        {"/a", "", "reply /a", 1},
        {"/b", "", "reply /b", 1},
        {"/c", "HEAD", "", 1},
        {"/d", "", "reply /d", 1}, // a GET after a HEAD has its body again
        {"/stalls", nullptr, nullptr, 1},
        {"/e", "", "reply /e", 2},
        {"/last", "", "closed after this", 2}, // the server closes the connection after this reply
        {"/f", "", "reply /f", 3},
    };
    for (const Step& s : steps) {
        if (!s.operation) {
            // Waits until the four bytes "half" of the stalled reply are in, then cancels halfway.
            ASSERT_TRUE(t.Execute(server.base() + s.path));
            EXPECT_TRUE(quillo::testing::waitFor([&] {
                QCoreApplication::processEvents();
                return t.BodyBytesSoFar() == 4;
            }));
            t.Cancel();
        } else {
            const Fetch f = fetch(t, server.base() + s.path, s.operation);
            EXPECT_EQ(f.states, std::vector<int>{InternetTransfer::icResponseCompleted}) << s.path;
            EXPECT_EQ(f.body, s.body) << s.path;
        }
        EXPECT_EQ(server.connectionCount(), s.connections) << s.path;
    }
}

TEST_F(InternetTransferTest, CookiesOfOneResponseGoWithLaterRequestsOfAnyControl)
{
    TinyServer server([](const std::string& head) {
        if (requestPath(head) == "/login")
            return reply("welcome", "Set-Cookie: SESSION=quillo42; Path=/\r\n");
        std::string cookie;
        std::size_t at = head.find("\r\nCookie: ");
        if (at != std::string::npos)
            cookie = head.substr(at + 10, head.find("\r\n", at + 2) - at - 10);
        return reply("cookie=" + cookie);
    });
    InternetTransfer login;
    EXPECT_EQ(fetch(login, server.base() + "/login").body, "welcome");
    InternetTransfer later;
    // A second control, which never logged in, still sends the cookie: the jar is shared by all
    // controls.
    EXPECT_EQ(fetch(later, server.base() + "/mail").body, "cookie=SESSION=quillo42");
    EXPECT_EQ(fetch(login, server.base() + "/list").body, "cookie=SESSION=quillo42");
}

TEST_F(InternetTransferTest, LargeBodiesSpillToDiskAndOversizedOnesFail)
{
    // 251 is prime, so the pattern never lines up with power-of-two blocks. Adding i/4096 shifts
    // it in every 4096-byte block, so a repeated or misplaced block shows up as a difference.
    std::string big(9 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 31 + i / 4096) % 251);
    TinyServer server([&](const std::string& head) {
        if (requestPath(head) == "/huge")
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nxx");
        return reply(big);
    });
    InternetTransfer t;
    Fetch f = fetch(t, server.base() + "/big", {}, InternetTransfer::icByteArray, 2048);
    EXPECT_EQ(f.states, std::vector<int>{InternetTransfer::icResponseCompleted});
    // Comparing with EXPECT_TRUE keeps a failure from printing two 9 MiB strings; only the sizes
    // are shown.
    EXPECT_TRUE(f.body == big) << "sizes " << f.body.size() << " / " << big.size();

    Fetch h = fetch(t, server.base() + "/huge", {}, InternetTransfer::icByteArray, 2048);
    EXPECT_EQ(h.states, std::vector<int>{InternetTransfer::icError});
    EXPECT_EQ(t.LastError(), "response too large");
}

TEST_F(InternetTransferTest, ABodyLimitFailsLargerRepliesWhetherAnnouncedOrStreamed)
{
    // /chunked sends no length: the limit must hold while the body streams in.
    TinyServer server([](const std::string& head) {
        const std::string path = requestPath(head);
        if (path == "/chunked") {
            std::string body = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            // 64 chunks of hex 400 = 1024 bytes each: 64 KiB in all, with no Content-Length
            // announced.
            for (int i = 0; i < 64; ++i)
                body += "400\r\n" + std::string(1024, 'c') + "\r\n";
            return body + "0\r\n\r\n";
        }
        // /fits is exactly the limit and every other path is one byte over, so a body equal to the
        // limit passes.
        return reply(std::string(path == "/fits" ? 4096 : 4097, 'x'));
    });
    struct Case {
        const char* path;
        std::int64_t limit;
        int state;
        std::size_t size;
    };
    const Case cases[] = {
        {"/fits", 4096, InternetTransfer::icResponseCompleted, 4096},
        {"/over", 4096, InternetTransfer::icError, 0},
        {"/chunked", 4096, InternetTransfer::icError, 0},
        {"/chunked", 0, InternetTransfer::icResponseCompleted, 64 * 1024}, // out of range: no limit
    };
    for (const Case& c : cases) {
        // A fresh control for each case, so one case's limit never carries over to the next.
        InternetTransfer t;
        // The limit is set before Execute so that it applies to this transfer.
        t.SetBodyLimit(c.limit);
        Fetch f = fetch(t, server.base() + c.path, {}, InternetTransfer::icByteArray, 2048);
        EXPECT_EQ(f.states, std::vector<int>{c.state}) << c.path << " " << c.limit;
        EXPECT_EQ(f.body.size(), c.size) << c.path << " " << c.limit;
        if (c.state == InternetTransfer::icError) {
            EXPECT_EQ(t.LastError(), "response too large") << c.path;
        }
    }
}

TEST_F(InternetTransferTest, KoreanTextInTheAddressGoesOutInTheCodePage)
{
    TinyServer server([](const std::string& head) { return reply(requestPath(head)); });
    InternetTransfer t;
    // Three Korean characters, a space and quotes. The expected path has six CP949 bytes
    // percent-encoded, %20 and %22, while ?, = and & are kept.
    Fetch f = fetch(t, server.base() + "/find?name=\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99 x&y=\"1\"");
    EXPECT_EQ(f.body, "/find?name=%C8%AB%B1%E6%B5%BF%20x&y=%221%22");
}

TEST_F(InternetTransferTest, ConnectToRoutesMadeUpHostNamesToLoopback)
{
    TinyServer server([](const std::string& head) {
        std::size_t at = head.find("\r\nHost: ");
        // The server echoes the Host header; 8 skips "\r\nHost: ".
        return reply(head.substr(at + 8, head.find("\r\n", at + 2) - at - 8));
    });
    InternetTransfer t;
    // Entries are host:port:target, separated by ";" or "," with blanks allowed. Only the entry
    // whose host and port match is used, since the other entries point at port 1. The Host header
    // keeps the made-up name, without :80, but with :8080.
    std::string target = "127.0.0.1:" + std::to_string(server.port());
    ::setenv("QUILLO_CONNECT_TO", ("other.test:80:127.0.0.1:1 ; nerova.quillo.test:80:" + target).c_str(), 1);
    EXPECT_EQ(fetch(t, "http://nerova.quillo.test/nerova/").body, "nerova.quillo.test");
    ::setenv("QUILLO_CONNECT_TO", ("mail.quillo.test:8080:" + target + ",x.test:80:127.0.0.1:1").c_str(), 1);
    EXPECT_EQ(fetch(t, "http://mail.quillo.test:8080/").body, "mail.quillo.test:8080");
    ::unsetenv("QUILLO_CONNECT_TO");
    // With the variable cleared, the made-up name is routed nowhere and the transfer fails.
    Fetch f = fetch(t, "http://nerova.quillo.test.invalid/");
    EXPECT_EQ(f.states, std::vector<int>{InternetTransfer::icError});
}

TEST_F(InternetTransferTest, DestroyingARunningControlEndsItsTransfer)
{
    TinyServer server([](const std::string&) { return TinyServer::kHang; });
    auto start = std::chrono::steady_clock::now();
    {
        InternetTransfer t;
        ASSERT_TRUE(t.Execute(server.base() + "/"));
        // Runs the event loop for 50 ms so the transfer is under way before the control is
        // destroyed at the end of the block.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
