// webmail-server: a stand-in for the webmail service on loopback.
//
//   webmail-server --port N --mailbox DIR --log FILE [--port-file F] [--state F] [--faults F]
//                  [--page-size N] [--accepted-page-size N]
//                  [--login-host H] [--mail-domain D] [--source-domain D]
//
// Binds 127.0.0.1 only; port 0 picks a free port, printed on stdout and written to the port file.
// Every request is logged to the log file and to stderr (UTC time, client, method, target with the
// password shown as "***", status, body bytes, and the fault made, if any). The state file, when
// given, lists every mail with its folder and read mark and is rewritten after every change.
// SIGTERM or SIGINT stops the server.
#include "faults.h"
#include "mailbox.h"
#include "service.h"

#include "http.h"
#include "loopback.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Limit handed to nerova::acceptLoop together with the handler for the connections it turns away.
constexpr int kMaxClients = 64;
constexpr int kMaxRequestsPerConnection = 100;
// The first request of a connection gets 10 seconds to arrive, and each later one gets 5 seconds
// of idle time.
constexpr auto kFirstRequestTime = std::chrono::seconds(10);
constexpr auto kIdleTime = std::chrono::seconds(5);

// State shared by every connection thread: the service and fault plan, the state file with its own
// lock, and the log with its own lock.
struct Server {
    webmail::Service* service = nullptr;
    webmail::FaultPlan* faults = nullptr;
    fs::path stateFile;
    std::mutex stateMutex;
    // Change count last written to the state file. Starting at the largest value makes the first
    // saveState call write, unless the count happens to equal it.
    unsigned long stateWritten = ~0UL;
    std::mutex logMutex;
    std::ofstream log;

    void writeLog(const std::string& peer, const std::string& method, const std::string& target, int status,
                  std::size_t bytes, const std::string& fault)
    {
        // The line is built before the lock is taken, so only the write is serialized. The method
        // is cut to 16 characters and passed through logSafeTarget.
        std::string line = nerova::logTimestamp() + " " + peer + " " + (method.empty() ? "-" : nerova::logSafeTarget(method.substr(0, 16))) +
                           " " + webmail::logSafeTarget(target) + " " + std::to_string(status) + " " +
                           std::to_string(bytes) + (fault.empty() ? "" : " fault=" + fault) + "\n";
        std::lock_guard lock(logMutex);
        log << line;
        // The log is flushed after each line, so readers of the file see each request as soon as
        // it is answered.
        log.flush();
        std::cerr << line;
    }

    void saveState()
    {
        if (stateFile.empty())
            return;
        std::lock_guard lock(stateMutex);
        // Writing is skipped when the service's change count has not moved since the last
        // successful write. A failed replace leaves stateWritten unchanged, so the next call tries
        // again.
        const unsigned long changes = service->changes();
        if (changes == stateWritten)
            return;
        if (quillo::platform::replaceFileAtomically(stateFile, service->stateText()))
            stateWritten = changes;
    }
};

// Waits `ms` milliseconds, less when the server stops.
void pause(long ms)
{
    // Sleeps in 20 ms steps so that a stop request cuts a delay or stall short; 'delay 250' waits
    // about 250 ms.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!nerova::stopRequested() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string head(const webmail::Reply& r, bool keepAlive, const std::string& lengthLine)
{
    // Writes the status line, then the reply's own headers, then the length line given by the
    // caller (empty for no-length), then Connection and the blank line.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + nerova::statusText(r.status) + "\r\nServer: webmail\r\n";
    for (const auto& [name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    out += lengthLine;
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

std::string contentLength(std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

const char* faultName(webmail::FaultAction a)
{
    switch (a) {
    case webmail::FaultAction::Delay: return "delay";
    case webmail::FaultAction::Status: return "status";
    case webmail::FaultAction::Garbage: return "garbage";
    case webmail::FaultAction::Close: return "close";
    case webmail::FaultAction::Cut: return "cut";
    case webmail::FaultAction::Stall: return "stall";
    case webmail::FaultAction::WrongLength: return "wrong-length";
    case webmail::FaultAction::NoLength: return "no-length";
    case webmail::FaultAction::Page: return "page";
    }
    return "?";
}

std::string garbage()
{
    std::string out;
    // The seed is fixed, so every garbage answer is the same 3000 bytes and a test sees repeatable
    // input.
    unsigned state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back(static_cast<char>((state >> 16) & 0xFF));
    }
    return out;
}

// Answers one request, with the fault the plan names. Returns whether the connection may go on.
bool answer(int fd, webmail::Reply reply, bool isHead, bool keepAlive, const std::optional<webmail::FaultRule>& fault,
            std::size_t* sent)
{
    using webmail::FaultAction;
    *sent = 0;
    // The original body is kept before any fault changes the reply. Cut, stall, wrong-length and
    // no-length send it, and a HEAD request sends none.
    const std::string body = isHead ? std::string() : reply.body;
    if (fault) {
        switch (fault->action) {
        // Delay, Status, Page and Garbage only change the timing or the reply, then break out to
        // the normal send below with keep-alive as decided by the caller.
        case FaultAction::Delay:
            pause(fault->number);
            break;
        case FaultAction::Status:
            // The fault's number becomes the HTTP status; for example, 'status 503' answers 503
            // with a short error page.
            reply = webmail::htmlReply(static_cast<int>(fault->number), "오류", "<p>서버에 문제가 생겼습니다.</p>");
            break;
        case FaultAction::Page:
            reply.status = 200;
            reply.headers = {{"Content-Type", "text/html; charset=euc-kr"}};
            // A missing or unreadable page file gives a 200 with an empty body.
            reply.body = quillo::platform::readWholeFile(fault->file, 1 << 20).valueOr(std::string());
            break;
        case FaultAction::Garbage:
            reply.status = 200;
            reply.headers = {{"Content-Type", "text/html; charset=euc-kr"}};
            reply.body = garbage();
            break;
        // Returning false makes serveConnection close the socket without having sent anything.
        case FaultAction::Close:
            return false;
        case FaultAction::Cut:
        case FaultAction::Stall: {
            // Content-Length announces the whole body, but only half of it goes out. A 1001-byte
            // body sends 500 bytes, and an empty body sends only the head.
            const std::string half = body.substr(0, body.size() / 2);
            if (!nerova::sendAll(fd, head(reply, false, contentLength(body.size()))) || !nerova::sendAll(fd, half))
                return false;
            *sent = half.size();
            if (fault->action == FaultAction::Stall)
                pause(fault->number);
            return false;
        }
        case FaultAction::WrongLength: {
            // The head carries both a Content-Length one larger than the body and chunked
            // encoding. A 255-byte body goes out as one chunk with the size line 'ff', and an
            // empty body sends only the final zero chunk.
            std::string out = head(reply, false, contentLength(body.size() + 1) + "Transfer-Encoding: chunked\r\n");
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            out += body.empty() ? std::string() : std::string(size) + body + "\r\n";
            out += "0\r\n\r\n";
            *sent = body.size();
            nerova::sendAll(fd, out);
            return false;
        }
        case FaultAction::NoLength:
            *sent = body.size();
            // There is no length line at all, so the end of the body is marked only by the close
            // that follows.
            nerova::sendAll(fd, head(reply, false, {}) + body);
            return false;
        }
    }
    // sent counts body bytes only, never head bytes, here and in the fault cases.
    const std::string payload = isHead ? std::string() : reply.body;
    if (!nerova::sendAll(fd, head(reply, keepAlive, contentLength(reply.body.size())) + payload))
        return false;
    *sent = payload.size();
    // A keep-alive reply lets the loop read the next request; otherwise the connection ends.
    return keepAlive;
}

void serveConnection(int fd, const std::string& peer, Server& server)
{
    std::string buf;
    // At most 100 requests are served on one connection, and none after a stop is requested.
    for (int served = 0; served < kMaxRequestsPerConnection && !nerova::stopRequested(); ++served) {
        const nerova::HeadRead read =
            nerova::readRequestHead(fd, buf, Clock::now() + (served == 0 ? kFirstRequestTime : kIdleTime));
        const std::size_t end = read.end;
        // A client that closed the connection or stayed silent past the deadline gets no answer
        // and no log line.
        if (read.closed || read.timedOut)
            break;
        std::size_t sent = 0;
        // A head that is neither closed nor timed out but has no end is taken as too long and
        // answered with 431.
        if (end == std::string::npos) {
            answer(fd, webmail::htmlReply(431, "요청이 너무 깁니다", "<p>요청이 너무 깁니다.</p>"), false, false, {}, &sent);
            server.writeLog(peer, "-", "-", 431, sent, {});
            break;
        }
        const nerova::ParseResult parsed = nerova::parseRequestHead(buf.substr(0, end));
        // Only the head is removed from buf, so bytes of a following request that were already
        // read stay for the next round.
        buf.erase(0, end);
        if (parsed.status != 0) {
            answer(fd, webmail::htmlReply(parsed.status, "잘못된 요청", "<p>" + parsed.reason + "</p>"), false, false, {},
                   &sent);
            server.writeLog(peer, "-", parsed.request.target.empty() ? "-" : parsed.request.target, parsed.status, sent, {});
            break;
        }
        const nerova::Request& request = parsed.request;
        // The fault is looked up and counted before the service runs. The service handles the
        // request even when the fault then closes or cuts the answer, so its changes still happen
        // and reach the state file.
        const auto fault = server.faults->forTarget(request.target);
        webmail::Reply reply = server.service->handle(request);
        server.saveState();
        // The connection is kept alive only when the client asked for it, the per-connection limit
        // is not reached, and the reply is below 400.
        const bool keep = request.keepAlive && served + 1 < kMaxRequestsPerConnection && reply.status < 400;
        // The log shows the status the client was sent: a status fault's number instead of the
        // service's.
        const int status = fault && fault->action == webmail::FaultAction::Status ? static_cast<int>(fault->number) : reply.status;
        const bool more = answer(fd, std::move(reply), request.method == "HEAD", keep, fault, &sent);
        server.writeLog(peer, request.method, request.target, status, sent, fault ? faultName(fault->action) : "");
        if (!more)
            break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void usage()
{
    std::cerr << "usage: webmail-server --port N --mailbox DIR --log FILE [--port-file F] [--state F] [--faults F]\n"
                 "                      [--page-size N] [--accepted-page-size N]\n"
                 "                      [--login-host H] [--mail-domain D] [--source-domain D]\n";
}

} // namespace

int main(int argc, char** argv)
{
    long port = -1;
    std::string mailbox, logFile, portFile, stateFile, faultFile;
    webmail::ServiceConfig config;
    // Every option takes a value: the arguments go in pairs.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : std::string();
        // number accepts only an integer within [low, high]; for example, '--port 70000' fails.
        auto number = [&](long low, long high) -> std::optional<long> {
            const auto n = quillo::parseInteger<long>(value);
            return n && *n >= low && *n <= high ? n : std::nullopt;
        };
        bool ok = hasValue;
        // --help exits at once even without a value, because the hasValue check only comes into
        // effect after this chain.
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--port") {
            const auto n = number(0, 65535);
            ok = ok && n;
            port = n.value_or(-1);
        } else if (a == "--page-size" || a == "--accepted-page-size") {
            const auto n = number(1, 1000);
            // On a bad size the field is set to 20, but the argument is still rejected below.
            ok = ok && n;
            (a == "--page-size" ? config.pageSize : config.acceptedPageSize) = static_cast<int>(n.value_or(20));
        } else if (a == "--mailbox") {
            mailbox = value;
        } else if (a == "--log") {
            logFile = value;
        } else if (a == "--port-file") {
            portFile = value;
        } else if (a == "--state") {
            stateFile = value;
        } else if (a == "--faults") {
            faultFile = value;
        } else if (a == "--login-host") {
            config.loginHost = value;
        } else if (a == "--mail-domain") {
            config.mailDomain = value;
        } else if (a == "--source-domain") {
            config.sourceDomain = value;
        } else {
            // An unknown option, like an option given without a value, ends the program with
            // status 2.
            ok = false;
        }
        if (!ok) {
            std::cerr << "webmail-server: bad argument '" << a << (hasValue ? " " + value : std::string()) << "'\n";
            usage();
            return 2;
        }
    }
    // --port, --mailbox and --log are required. Port 0 is allowed and asks for a free port.
    if (port < 0 || mailbox.empty() || logFile.empty()) {
        usage();
        return 2;
    }

    // A mailbox that cannot be loaded stops the server before it listens.
    auto accounts = webmail::loadMailbox(mailbox);
    if (!accounts) {
        std::cerr << "webmail-server: " << accounts.error().message << "\n";
        return 2;
    }
    // Connection threads are detached: the shared objects live until the process ends.
    Server& server = *new Server;
    server.service = new webmail::Service(config, std::move(*accounts));
    server.faults = new webmail::FaultPlan(faultFile);
    server.stateFile = stateFile;
    std::error_code ec;
    // The log's directory is created when needed. An error here is ignored and then shows up as
    // the open below failing.
    if (fs::path(logFile).has_parent_path())
        fs::create_directories(fs::path(logFile).parent_path(), ec);
    // The log is opened for appending, so a restart adds to an existing log.
    server.log.open(logFile, std::ios::app | std::ios::binary);
    if (!server.log) {
        std::cerr << "webmail-server: cannot open log '" << logFile << "'\n";
        return 2;
    }
    // Writes the state file once at start, so it lists the mailbox as loaded before any request.
    server.saveState();

    // Stop signals are set up before listening; pause and serveConnection poll
    // nerova::stopRequested.
    nerova::installStopSignals();
    int chosen = 0;
    std::string why;
    const int listener = nerova::listenLoopback(port, &chosen, &why);
    if (listener < 0) {
        std::cerr << "webmail-server: " << why << "\n";
        return 1;
    }
    // The port file receives the chosen port, which differs from --port when that was 0.
    if (!portFile.empty() && !nerova::writePortFile(portFile, chosen)) {
        std::cerr << "webmail-server: cannot write port file '" << portFile << "'\n";
        return 1;
    }
    // std::endl flushes, so a process reading stdout sees the port at once.
    std::cout << "webmail-server listening on http://127.0.0.1:" << chosen << "/" << std::endl;

    // Each accepted connection runs serveConnection. The second handler answers the connections
    // turned away with a 503 that closes the connection, logged with '-' for method and target.
    nerova::acceptLoop(
        listener, kMaxClients, [&server](int fd, const std::string& peer) { serveConnection(fd, peer, server); },
        [&server](int fd, const std::string& peer) {
            std::size_t sent = 0;
            answer(fd, webmail::htmlReply(503, "잠시 후에", "<p>사용자가 많습니다.</p>"), false, false, {}, &sent);
            server.writeLog(peer, "-", "-", 503, sent, {});
        });
    // Reached once acceptLoop returns; the exit status is then 0.
    std::cerr << "webmail-server: stopped\n";
    return 0;
}
