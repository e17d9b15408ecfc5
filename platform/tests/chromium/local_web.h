#pragma once
// A small web server on loopback for the tests that drive a real browser: pages by host and path,
// a log of every request it answered, in its own thread (the test's thread may be waiting in a
// browser call while the browser fetches). The browser reaches it for any host name through
// Chromium's --host-resolver-rules (rules()).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillo::testing {

class LocalWeb {
public:
    struct Reply {
        Reply(std::string body = {}, std::string type = "text/html; charset=utf-8", int status = 200,
              std::string location = {})
            : body(std::move(body)), type(std::move(type)), status(status), location(std::move(location))
        {
        }
        std::string body;
        std::string type;
        int status;
        std::string location; // a redirect's target
        bool chunked = false; // sent in chunks, without a length
        std::string encoding; // a Content-Encoding the body is sent in (the body is given coded)
    };

    LocalWeb()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(listener_, 64) == 0) {
            socklen_t len = sizeof(addr);
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalWeb()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR); // a worker waiting for its next request wakes and ends
            workers = std::move(workers_);
        }
        for (auto& worker : workers)
            worker.join();
    }
    LocalWeb(const LocalWeb&) = delete;
    LocalWeb& operator=(const LocalWeb&) = delete;

    int port() const { return port_; }
    // Every host name to this server, but those mapped elsewhere before it ("host=port" pairs).
    std::string rules(const std::vector<std::pair<std::string, int>>& elsewhere = {}) const
    {
        std::string out;
        for (const auto& [host, port] : elsewhere)
            out += "MAP " + host + " 127.0.0.1:" + std::to_string(port) + ",";
        return out + "MAP * 127.0.0.1:" + std::to_string(port_) + ",EXCLUDE localhost";
    }

    // "host/path" (no scheme) -> reply. A request for an address without a page gets 404.
    void set(const std::string& hostPath, Reply reply)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pages_[hostPath] = std::move(reply);
    }
    void page(const std::string& hostPath, const std::string& html) { set(hostPath, Reply{html}); }

    // The requests answered so far, as "host/path"; a connection that began TLS (which this server
    // does not speak) as "tls <server name>".
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_;
    }
    bool requested(const std::string& hostPath) const
    {
        for (const auto& r : requests())
            if (r == hostPath)
                return true;
        return false;
    }

private:
    void serve()
    {
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { answer(fd); });
        }
    }

    void answer(int fd)
    {
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        std::string in;
        char chunk[4096];
        while (true) {
            // One request at a time on a kept-alive connection.
            auto end = in.find("\r\n\r\n");
            while (end == std::string::npos) {
                const ssize_t n = ::read(fd, chunk, sizeof(chunk));
                if (n <= 0) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    open_.erase(std::find(open_.begin(), open_.end(), fd));
                    ::close(fd);
                    return;
                }
                in.append(chunk, static_cast<std::size_t>(n));
                if (static_cast<unsigned char>(in[0]) == 0x16) { // a TLS handshake: noted by its name
                    if (!completeRecord(in))
                        continue;
                    std::lock_guard<std::mutex> guard(mutex_);
                    log_.push_back("tls " + serverName(in));
                    open_.erase(std::find(open_.begin(), open_.end(), fd));
                    ::close(fd);
                    return;
                }
                end = in.find("\r\n\r\n");
            }
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
            std::string host;
            for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
                const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
                if (line.size() > 5 && (line.compare(0, 5, "Host:") == 0 || line.compare(0, 5, "host:") == 0)) {
                    host = line.substr(5);
                    host.erase(0, host.find_first_not_of(' '));
                    host = host.substr(0, host.find(':'));
                }
            }
            Reply reply;
            bool found = false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                log_.push_back(host + path);
                if (auto it = pages_.find(host + path); it != pages_.end()) {
                    reply = it->second;
                    found = true;
                }
            }
            if (!found)
                reply = Reply{"<html><body>not here</body></html>", "text/html", 404, {}};
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.type +
                              "\r\nCache-Control: no-store\r\n";
            out += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                 : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            if (!reply.location.empty())
                out += "Location: " + reply.location + "\r\n";
            if (!reply.encoding.empty())
                out += "Content-Encoding: " + reply.encoding + "\r\n";
            out += "\r\n";
            if (reply.chunked) {
                const std::size_t half = reply.body.size() / 2;
                for (const std::string& part : {reply.body.substr(0, half), reply.body.substr(half)}) {
                    if (part.empty())
                        continue;
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                    out += size + part + "\r\n";
                }
                out += "0\r\n\r\n";
            } else {
                out += reply.body;
            }
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
        }
    }

    static bool completeRecord(const std::string& in)
    {
        if (in.size() < 5)
            return false;
        const std::size_t length = (std::size_t{static_cast<unsigned char>(in[3])} << 8) | static_cast<unsigned char>(in[4]);
        return in.size() >= 5 + length;
    }
    // The server name of a TLS ClientHello record, "?" when it has none.
    static std::string serverName(const std::string& in)
    {
        auto byte = [&](std::size_t at) -> std::size_t { return at < in.size() ? static_cast<unsigned char>(in[at]) : 0u; };
        auto two = [&](std::size_t at) -> std::size_t { return (byte(at) << 8) | byte(at + 1); };
        std::size_t at = 5 + 4 + 2 + 32;                  // record and handshake heads, version, random
        at += 1 + byte(at);                               // session id
        at += 2 + two(at);                                // cipher suites
        at += 1 + byte(at);                               // compression methods
        const std::size_t end = std::min(in.size(), at + 2 + two(at));
        for (at += 2; at + 4 <= end; at += 4 + two(at + 2))
            if (two(at) == 0 && at + 9 <= end) // server_name: list length, type, name length, name
                return in.substr(at + 9, std::min<std::size_t>(two(at + 7), end - (at + 9)));
        return "?";
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> pages_;
    std::vector<std::string> log_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
};

} // namespace quillo::testing
