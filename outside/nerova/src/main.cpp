// nerova-server: the product's web server on loopback.
//
//   nerova-server --port N --content DIR --log FILE [--port-file F] [--reset-file F]
//
// Binds 127.0.0.1 only. Port 0 picks a free port; the chosen port is printed on stdout
// ("nerova-server listening on http://127.0.0.1:PORT/") and, with --port-file, written to that file
// (written to a temporary name first and renamed, so a reader never sees half a number).
// Every request is logged to the log file and to stderr: time, client, method, target, status, bytes.
#include "http.h"
#include "loopback.h"
#include "site.h"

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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxClients = 64;
constexpr int kMaxRequestsPerConnection = 100;
constexpr auto kFirstRequestTime = std::chrono::seconds(10); // whole head of a request
constexpr auto kIdleTime = std::chrono::seconds(5);          // keep-alive wait for the next request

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

void serveConnection(int fd, std::string peer, const nerova::SiteConfig* site, RequestLog* log)
{
    std::string buf;
    for (int served = 0; served < kMaxRequestsPerConnection && !nerova::stopRequested(); ++served) {
        const nerova::HeadRead read =
            nerova::readRequestHead(fd, buf, Clock::now() + (served == 0 ? kFirstRequestTime : kIdleTime));
        const std::size_t end = read.end;
        if (read.closed || (read.timedOut && buf.empty()))
            break;
        std::uintmax_t sent = 0;
        if (end == std::string::npos) {
            int status = read.timedOut ? 408 : 431;
            if (!read.timedOut) {
                std::size_t nl = buf.find('\n');
                if (nl == std::string::npos || nl > nerova::kMaxRequestLine)
                    status = 414;
            }
            nerova::Response r = nerova::errorResponse(status);
            sendResponse(fd, r, false, false, &sent);
            log->write(peer, "-", "-", status, sent);
            break;
        }
        std::string head = buf.substr(0, end);
        buf.erase(0, end);
        nerova::ParseResult parsed = nerova::parseRequestHead(head);
        if (parsed.status != 0) {
            nerova::Response r = nerova::errorResponse(parsed.status, parsed.reason);
            sendResponse(fd, r, false, false, &sent);
            std::string method = head.substr(0, std::min(head.find(' '), head.find('\n')));
            log->write(peer, method, parsed.request.target.empty() ? "-" : parsed.request.target, parsed.status,
                       sent);
            break;
        }
        const nerova::Request& req = parsed.request;
        nerova::Response r = nerova::handleRequest(req, *site);
        bool keep = req.keepAlive && served + 1 < kMaxRequestsPerConnection && r.status < 400;
        bool ok = sendResponse(fd, r, req.method == "HEAD", keep, &sent);
        log->write(peer, req.method, req.target, r.status, sent);
        if (!ok || !keep)
            break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

void usage()
{
    std::cerr << "usage: nerova-server --port N --content DIR --log FILE [--port-file F] [--reset-file F]\n"
                 "  --port N        port on 127.0.0.1 (0 picks a free port)\n"
                 "  --content DIR   the site's content folder\n"
                 "  --log FILE      request log (appended)\n"
                 "  --port-file F   write the chosen port into F\n"
                 "  --reset-file F  password reset settings (mode 600): access=<word>, code=<reset code>\n";
}

} // namespace

int main(int argc, char** argv)
{
    long port = -1;
    std::string content, logFile, portFile, resetFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
            char* endp = nullptr;
            port = std::strtol(value.c_str(), &endp, 10);
            if (value.empty() || *endp || port < 0 || port > 65535) {
                std::cerr << "nerova-server: bad port '" << value << "'\n";
                return 2;
            }
        } else if (a == "--content" && next(content)) {
        } else if (a == "--log" && next(logFile)) {
        } else if (a == "--port-file" && next(portFile)) {
        } else if (a == "--reset-file" && next(resetFile)) {
        } else {
            usage();
            return 2;
        }
    }
    if (port < 0 || content.empty() || logFile.empty()) {
        usage();
        return 2;
    }

    // Connection threads are detached and may outlive main's locals: the shared objects live until the
    // process ends.
    nerova::SiteConfig& site = *new nerova::SiteConfig;
    std::error_code ec;
    site.root = fs::canonical(content, ec);
    if (ec || !fs::is_directory(site.root)) {
        std::cerr << "nerova-server: content folder '" << content << "' not found\n";
        return 2;
    }
    if (!resetFile.empty()) {
        std::string why;
        site.reset = nerova::loadResetConfig(resetFile, &why);
        if (!site.reset) {
            std::cerr << "nerova-server: " << why << "\n";
            return 2;
        }
    }
    RequestLog& log = *new RequestLog;
    if (!log.open(logFile)) {
        std::cerr << "nerova-server: cannot open log '" << logFile << "'\n";
        return 2;
    }

    nerova::installStopSignals();
    std::string why;
    int chosen = 0;
    const int listener = nerova::listenLoopback(port, &chosen, &why);
    if (listener < 0) {
        std::cerr << "nerova-server: " << why << "\n";
        return 1;
    }
    if (!portFile.empty() && !nerova::writePortFile(portFile, chosen)) {
        std::cerr << "nerova-server: cannot write port file '" << portFile << "'\n";
        return 1;
    }
    std::cout << "nerova-server listening on http://127.0.0.1:" << chosen << "/" << std::endl;
    std::cerr << "nerova-server: content " << site.root.string()
              << (site.reset ? ", password reset on" : ", password reset off") << "\n";

    nerova::acceptLoop(
        listener, kMaxClients, [&](int fd, const std::string& peer) { serveConnection(fd, peer, &site, &log); },
        [&](int fd, const std::string& peer) {
            nerova::Response busy = nerova::errorResponse(503, "too many clients");
            std::uintmax_t sent = 0;
            sendResponse(fd, busy, false, false, &sent);
            log.write(peer, "-", "-", 503, sent);
        });
    std::cerr << "nerova-server: stopped\n";
    return 0;
}
