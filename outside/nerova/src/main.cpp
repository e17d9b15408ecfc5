// nerova-server: the product's web server on loopback.
//
//   nerova-server --port N --content DIR --log FILE [--port-file F] [--reset-file F] [--connection-life S]
//
// Binds 127.0.0.1 only. Port 0 picks a free port; the chosen port is printed on stdout
// ("nerova-server listening on http://127.0.0.1:PORT/") and, with --port-file, written to that file
// (written to a temporary name first and renamed, so a reader never sees half a number).
// Every request is logged to the log file and to stderr: time, client, method, target, status, bytes.
#include "http.h"
#include "loopback.h"
#include "site.h"

#include "quillo/platform/numbers.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Slow clients must not starve the server: 64 connections in all, 16 from one client address,
// each held at most 5 s for a whole request head and 5 s for the next one, and 30 s in all however
// often it asks; when the server is full, the connection that has waited longest for a head gives
// way to a newcomer.
constexpr nerova::ClientLimits kClientLimits{64, 16};
constexpr int kMaxRequestsPerConnection = 100;
constexpr auto kFirstRequestTime = std::chrono::seconds(5); // whole head of a request
constexpr auto kIdleTime = std::chrono::seconds(5);          // keep-alive wait for the next request
constexpr long kConnectionLifeSeconds = 30;                // a kept-alive connection in all (--connection-life)

class RequestLog {
public:
    bool open(const fs::path& file)
    {
        std::error_code ec;
        if (file.has_parent_path())
            fs::create_directories(file.parent_path(), ec);
        out_.open(file, std::ios::app | std::ios::binary);
        return static_cast<bool>(out_);
    }

    void write(const std::string& peer, const std::string& method, const std::string& target, int status,
               std::uintmax_t bytes)
    {
        std::string line = nerova::logTimestamp() + " " + peer + " " + logSafeMethod(method) + " " +
                           nerova::logSafeTarget(target) + " " + std::to_string(status) + " " + std::to_string(bytes) +
                           "\n";
        std::lock_guard lock(mutex_);
        out_ << line;
        out_.flush();
        std::cerr << line;
    }

private:
    static std::string logSafeMethod(const std::string& method)
    {
        if (method.empty())
            return "-";
        return nerova::logSafeTarget(method.substr(0, 32));
    }

    std::mutex mutex_;
    std::ofstream out_;
};

std::string httpDate()
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Sends a response; the body is left out for HEAD. Returns false when the connection broke.
bool sendResponse(int fd, const nerova::Response& r, bool head, bool keepAlive, std::uintmax_t* sentBody)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + nerova::statusText(r.status) + "\r\n";
    out += "Date: " + httpDate() + "\r\nServer: nerova\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(r.contentLength()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    *sentBody = 0;
    if (head)
        return nerova::sendAll(fd, out);
    if (!r.file) {
        out += r.body;
        *sentBody = r.body.size();
        return nerova::sendAll(fd, out);
    }
    int file = ::open(r.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false; // the headers are not sent yet; the client sees the connection close
    if (!nerova::sendAll(fd, out)) {
        ::close(file);
        return false;
    }
    std::uintmax_t left = r.fileSize;
    char buf[64 * 1024];
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::read(file, buf, std::min<std::uintmax_t>(sizeof buf, left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false; // the file shrank under us: the promised length cannot be kept
            break;
        }
        if (!nerova::sendAll(fd, std::string_view(buf, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
        left -= static_cast<std::uintmax_t>(n);
        *sentBody += static_cast<std::uintmax_t>(n);
    }
    ::close(file);
    return ok;
}

// A head that did not arrive whole: too slow (408), ended for a newcomer (503), too large (431), or
// a request line too long (414).
void answerIncompleteHead(int fd, const std::string& peer, const std::string& buffer, const nerova::HeadRead& read,
                          RequestLog& log)
{
    int status = read.gaveWay ? 503 : read.timedOut ? 408 : 431;
    if (status == 431) {
        const std::size_t nl = buffer.find('\n');
        if (nl == std::string::npos || nl > nerova::kMaxRequestLine)
            status = 414;
    }
    std::uintmax_t sent = 0;
    sendResponse(fd, nerova::errorResponse(status), false, false, &sent);
    log.write(peer, "-", "-", status, sent);
}

// Answers one whole head; true when the connection is kept for another request.
bool answerHead(int fd, const std::string& peer, const std::string& head, bool mayKeep, const nerova::SiteConfig& site,
                RequestLog& log)
{
    std::uintmax_t sent = 0;
    const nerova::ParseResult parsed = nerova::parseRequestHead(head);
    if (parsed.status != 0) {
        sendResponse(fd, nerova::errorResponse(parsed.status, parsed.reason), false, false, &sent);
        const std::string method = head.substr(0, std::min(head.find(' '), head.find('\n')));
        log.write(peer, method, parsed.request.target.empty() ? "-" : parsed.request.target, parsed.status, sent);
        return false;
    }
    const nerova::Request& req = parsed.request;
    const nerova::Response r = nerova::handleRequest(req, site);
    const bool keep = req.keepAlive && mayKeep && r.status < 400;
    const bool ok = sendResponse(fd, r, req.method == "HEAD", keep, &sent);
    log.write(peer, req.method, req.target, r.status, sent);
    return ok && keep;
}

void serveConnection(int fd, const std::string& peer, const nerova::SiteConfig& site, RequestLog& log,
                     std::chrono::seconds life)
{
    const auto end = Clock::now() + life;
    std::string buffer;
    for (int served = 0; served < kMaxRequestsPerConnection && !nerova::stopRequested(); ++served) {
        const auto wait = Clock::now() + (served == 0 ? kFirstRequestTime : kIdleTime);
        const nerova::HeadRead read = nerova::readRequestHead(fd, buffer, std::min(wait, end));
        if (read.gaveWay && !buffer.empty()) {
            answerIncompleteHead(fd, peer, buffer, read, log);
            break;
        }
        if (read.closed || (read.timedOut && buffer.empty()))
            break; // an idle kept-alive connection ends without a word, as HTTP allows
        if (read.end == std::string::npos) {
            answerIncompleteHead(fd, peer, buffer, read, log);
            break;
        }
        const std::string head = buffer.substr(0, read.end);
        buffer.erase(0, read.end);
        const bool mayKeep = served + 1 < kMaxRequestsPerConnection && Clock::now() < end;
        if (!answerHead(fd, peer, head, mayKeep, site, log))
            break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void usage()
{
    std::cerr << "usage: nerova-server --port N --content DIR --log FILE [--port-file F] [--reset-file F]\n"
                 "                     [--connection-life S]\n"
                 "  --port N        port on 127.0.0.1 (0 picks a free port)\n"
                 "  --content DIR   the site's content folder\n"
                 "  --log FILE      request log (appended)\n"
                 "  --port-file F   write the chosen port into F\n"
                 "  --reset-file F  password reset settings (mode 600): access=<word>, code=<reset code>\n"
                 "  --connection-life S  seconds a kept-alive connection is served in all (default 30)\n";
}

struct ServerOptions {
    long port = -1;
    std::string content, logFile, portFile, resetFile;
    long connectionLife = kConnectionLifeSeconds;
};

// A whole number from `low` to `high` into `into`; false (and why on stderr) for anything else.
bool readNumber(const std::string& value, const char* what, long low, long high, long& into)
{
    const auto number = quillo::parseInteger<long>(value);
    if (!number || *number < low || *number > high) {
        std::cerr << "nerova-server: bad " << what << " '" << value << "'\n";
        return false;
    }
    into = *number;
    return true;
}

// The options, or the exit code of a wrong (or a --help) command line.
std::variant<ServerOptions, int> parseArguments(int argc, char** argv)
{
    ServerOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string value;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--port" && next(value)) {
            if (!readNumber(value, "port", 0, 65535, o.port))
                return 2;
        } else if (a == "--connection-life" && next(value)) {
            if (!readNumber(value, "connection life", 1, 3600, o.connectionLife))
                return 2;
        } else if (!((a == "--content" && next(o.content)) || (a == "--log" && next(o.logFile)) ||
                     (a == "--port-file" && next(o.portFile)) || (a == "--reset-file" && next(o.resetFile)))) {
            usage();
            return 2;
        }
    }
    if (o.port < 0 || o.content.empty() || o.logFile.empty()) {
        usage();
        return 2;
    }
    return o;
}

// The content folder and the reset settings; false (and why on stderr) when they cannot be used.
bool loadSite(const ServerOptions& o, nerova::SiteConfig& site)
{
    std::error_code ec;
    site.root = fs::canonical(o.content, ec);
    if (ec || !fs::is_directory(site.root)) {
        std::cerr << "nerova-server: content folder '" << o.content << "' not found\n";
        return false;
    }
    if (!o.resetFile.empty()) {
        std::string why;
        site.reset = nerova::loadResetConfig(o.resetFile, &why);
        if (!site.reset) {
            std::cerr << "nerova-server: " << why << "\n";
            return false;
        }
    }
    return true;
}

// Listens, tells its port, serves until a stop signal; the exit code.
int serve(const ServerOptions& o, const nerova::SiteConfig& site, RequestLog& log)
{
    nerova::installStopSignals();
    std::string why;
    int chosen = 0;
    const int listener = nerova::listenLoopback(o.port, &chosen, &why);
    if (listener < 0) {
        std::cerr << "nerova-server: " << why << "\n";
        return 1;
    }
    // The port file comes last: whoever waits for it finds the server announced and ready.
    std::cout << "nerova-server listening on http://127.0.0.1:" << chosen << "/" << std::endl;
    std::cerr << "nerova-server: content " << site.root.string()
              << (site.reset ? ", password reset on" : ", password reset off") << "\n";
    if (!o.portFile.empty() && !nerova::writePortFile(o.portFile, chosen)) {
        std::cerr << "nerova-server: cannot write port file '" << o.portFile << "'\n";
        return 1;
    }
    nerova::acceptLoop(
        listener, kClientLimits, [&](int fd, const std::string& peer) {
            serveConnection(fd, peer, site, log, std::chrono::seconds(o.connectionLife));
        },
        [&](int fd, const std::string& peer) {
            std::uintmax_t sent = 0;
            sendResponse(fd, nerova::errorResponse(503, "too many clients"), false, false, &sent);
            log.write(peer, "-", "-", 503, sent);
        });
    std::cerr << "nerova-server: stopped\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseArguments(argc, argv);
    if (const int* code = std::get_if<int>(&parsed))
        return *code;
    const ServerOptions& options = std::get<ServerOptions>(parsed);
    // Connection threads are detached and may outlive main's locals: the shared objects live until
    // the process ends.
    nerova::SiteConfig& site = *new nerova::SiteConfig;
    if (!loadSite(options, site))
        return 2;
    RequestLog& log = *new RequestLog;
    if (!log.open(options.logFile)) {
        std::cerr << "nerova-server: cannot open log '" << options.logFile << "'\n";
        return 2;
    }
    return serve(options, site, log);
}
