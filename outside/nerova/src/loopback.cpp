#include "loopback.h"

#include "http.h"
#include "quillo/platform/file_io.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nerova {

namespace {

constexpr int kSendStallMs = 30000;

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

// Where a request head ends ("\r\n\r\n" or "\n\n"); npos when not complete yet.
std::size_t headEnd(const std::string& buf)
{
    const std::size_t a = buf.find("\r\n\r\n");
    const std::size_t b = buf.find("\n\n");
    return std::min(a == std::string::npos ? a : a + 4, b == std::string::npos ? b : b + 2);
}

} // namespace

std::atomic<bool>& stopRequested() { return g_stop; }

void installStopSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int listenLoopback(long port, int* chosen, std::string* error)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listener);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    *chosen = ntohs(addr.sin_port);
    return listener;
}

bool writePortFile(const std::filesystem::path& file, int port)
{
    return static_cast<bool>(quillo::platform::replaceFileAtomically(file, std::to_string(port) + "\n"));
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a newcomer waits for a connection that was asked to give way to end.
constexpr auto kGiveWayWait = std::chrono::milliseconds(500);

// The connections that wait for a request head (a kept-alive one between requests, or a client
// that has not sent its whole head), so that a newcomer can take the place of one when the server
// is full. Connection threads are detached and may outlive the accept loop: the list lives on.
class HeadWaiters {
public:
    struct Waiter {
        int fd;
        Clock::time_point since;
        bool gaveWay = false; // set under the mutex
    };

    void enter(Waiter* w)
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back(w);
    }
    void leave(Waiter* w)
    {
        std::lock_guard lock(mutex_);
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
    }
    bool gaveWay(const Waiter* w)
    {
        std::lock_guard lock(mutex_);
        return w->gaveWay;
    }
    // Asks the connection that has waited longest to end: its reading side is shut, which wakes its
    // wait at once. The descriptor stays open while it is listed (leave() comes before any close).
    bool askOneToGiveWay()
    {
        std::lock_guard lock(mutex_);
        Waiter* oldest = nullptr;
        for (Waiter* w : waiters_)
            if (!w->gaveWay && (!oldest || w->since < oldest->since))
                oldest = w;
        if (!oldest)
            return false;
        oldest->gaveWay = true;
        ::shutdown(oldest->fd, SHUT_RD);
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<Waiter*> waiters_;
};

HeadWaiters& headWaiters()
{
    static HeadWaiters* waiters = new HeadWaiters; // outlives the detached threads
    return *waiters;
}

// The connections being served, in all and per client address. Connection threads are detached
// and may outlive the accept loop: the counts live on.
class ClientCount {
public:
    // Takes a place for a connection from `address`. When the server is full, a connection waiting
    // for a request head gives way (briefly awaited); a client address at its own limit is refused.
    bool take(const std::string& address, ClientLimits limits)
    {
        std::unique_lock lock(mutex_);
        if (perAddress(address) >= limits.perAddress)
            return false;
        if (total_ >= limits.total) {
            lock.unlock();
            if (!headWaiters().askOneToGiveWay())
                return false;
            lock.lock();
            if (!freed_.wait_for(lock, kGiveWayWait, [&] { return total_ < limits.total; }))
                return false;
            if (perAddress(address) >= limits.perAddress)
                return false;
        }
        ++total_;
        ++perAddress_[address];
        return true;
    }
    void give(const std::string& address)
    {
        {
            std::lock_guard lock(mutex_);
            --total_;
            if (--perAddress_[address] <= 0)
                perAddress_.erase(address);
        }
        freed_.notify_all();
    }
    int total()
    {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    int perAddress(const std::string& address) const
    {
        const auto it = perAddress_.find(address);
        return it == perAddress_.end() ? 0 : it->second;
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    int total_ = 0;
    std::map<std::string, int> perAddress_;
};

ClientCount& clientCount()
{
    static ClientCount* count = new ClientCount; // outlives the detached threads
    return *count;
}

} // namespace

void acceptLoop(int listener, ClientLimits limits, const std::function<void(int, const std::string&)>& serve,
                const std::function<void(int, const std::string&)>& refuse)
{
    const int one = 1;
    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 250) <= 0)
            continue;
        sockaddr_in peerAddr{};
        socklen_t peerLen = sizeof peerAddr;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peerAddr), &peerLen, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peerAddr.sin_addr, ip, sizeof ip);
        const std::string address = ip;
        const std::string peer = address + ":" + std::to_string(ntohs(peerAddr.sin_port));
        if (!clientCount().take(address, limits)) {
            refuse(fd, peer);
            ::close(fd);
            continue;
        }
        std::thread([fd, peer, address, serve] {
            serve(fd, peer);
            clientCount().give(address);
        }).detach();
    }
    ::close(listener);
    // Give running connections a moment to finish their current reply.
    for (int i = 0; i < 40 && clientCount().total() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void acceptLoop(int listener, int maxClients, const std::function<void(int, const std::string&)>& serve,
                const std::function<void(int, const std::string&)>& refuse)
{
    acceptLoop(listener, ClientLimits{maxClients, maxClients}, serve, refuse);
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, kSendStallMs) <= 0)
                    return false;
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

HeadRead readRequestHead(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline)
{
    HeadRead r;
    if ((r.end = headEnd(buffer)) != std::string::npos)
        return r; // a pipelined request is there already
    HeadWaiters::Waiter waiter{fd, Clock::now()};
    headWaiters().enter(&waiter);
    struct Leave {
        HeadWaiters::Waiter* w;
        ~Leave() { headWaiters().leave(w); }
    } leave{&waiter};
    while ((r.end = headEnd(buffer)) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes)
            break;
        if (headWaiters().gaveWay(&waiter)) {
            r.closed = r.gaveWay = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || g_stop) {
            r.timedOut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 250)));
        if (pr < 0 && errno != EINTR) {
            r.closed = true;
            break;
        }
        if (pr <= 0)
            continue;
        char tmp[4096];
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            r.closed = true;
            r.gaveWay = headWaiters().gaveWay(&waiter);
            break;
        }
        buffer.append(tmp, static_cast<std::size_t>(n));
        // Once the start of a head is known to be too large, stop reading.
        if (buffer.size() > kMaxHeadBytes + 4 && headEnd(buffer) == std::string::npos)
            break;
    }
    return r;
}

std::string logTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return stamp;
}

} // namespace nerova
