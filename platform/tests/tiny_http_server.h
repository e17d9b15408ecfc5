#pragma once
// A scripted HTTP server on loopback for tests that need replies no real peer gives: garbage,
// oversized bodies, connections that are accepted and never answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillo::testing {

// A loopback HTTP server for one test. The handler gets the request head and returns the raw reply;
// a reply of kHang keeps the connection open without answering until the client goes away or the
// server stops, and kHang followed by bytes sends those bytes first (a reply that stalls halfway).
// A reply whose head says "Connection: keep-alive" leaves the connection open for the next request
// on it; any other reply closes it. connectionCount() tells how many connections were accepted.
class TinyServer {
public:
    static inline const std::string kHang = "\x01hang";
    using Handler = std::function<std::string(const std::string& head)>;

    explicit TinyServer(Handler handler) : handler_(std::move(handler))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~TinyServer()
    {
        stop_ = true;
        acceptor_.join();
        for (auto& t : connections_)
            t.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> heads()
    {
        std::lock_guard lock(mutex_);
        return heads_;
    }

    // Connections held by kHang whose client closed them (a cancelled transfer).
    int hungClientsGone() const { return hungGone_; }

    int connectionCount() const { return accepted_; }

private:
    void acceptLoop()
    {
        while (!stop_) {
            pollfd p {listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        for (bool first = true; serveOne(fd, first); first = false) {
        }
        ::close(fd);
    }

    // Answers one request on the connection; whether the connection stays open for another.
    bool serveOne(int fd, bool first)
    {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        if (head.empty() && !first)
            return false; // the client closed a kept connection, or the server stops
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        std::string reply = handler_(head);
        const bool hang = reply.rfind(kHang, 0) == 0;
        if (hang)
            reply.erase(0, kHang.size());
        const std::size_t headEnd = reply.find("\r\n\r\n");
        const bool keep = !hang && reply.substr(0, headEnd).find("Connection: keep-alive") != std::string::npos;
        std::size_t off = 0;
        while (off < reply.size()) {
            ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        while (hang && !stop_) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) {
                ++hungGone_; // the client went away
                break;
            }
        }
        return keep && !stop_;
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hungGone_{0};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

} // namespace quillo::testing
