#include "quillo/platform/qt/window_messages.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/url.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillo::platform {

namespace {

// One message on the wire: magic, message number, two parameters (always 0: no receiver reads them).
constexpr char kMessageMagic[4] = {'Q', 'M', 'S', 'G'};
constexpr char kAckMagic[4] = {'Q', 'A', 'C', 'K'};
constexpr std::size_t kFrameSize = 16;
constexpr std::size_t kAckSize = 8;
// A peer that has not sent its whole message by then is dropped.
constexpr int kPeerIdleLimitMs = 5000;
// At most this many connections are open at once; a newcomer beyond takes the place of the oldest
// connection that has not sent its whole message yet, of the peer that holds the most ...
constexpr int kMaxConnections = 64;
// ... and more than this from one peer process are turned away at once, so that one process that
// keeps connecting cannot take the endpoint from the others (a sender waits for each message's
// answer: it never needs more than one).
constexpr int kMaxConnectionsPerPeer = 8;
// Connections the system queues for the endpoint before it takes them in; one turn of the event
// loop takes in at most this many, so that peers that connect again as fast as they are dropped
// cannot keep the loop from reading the messages that arrived meanwhile.
constexpr int kListenBacklog = 16;
// A socket file in the endpoint folder this old that no one listens behind is the leftover of a
// program that was killed; a younger one may belong to a program between its bind and its listen.
constexpr auto kStaleEndpointAge = std::chrono::seconds(30);

// Endpoints of this process, so that a message to one's own thread runs at once.
std::mutex g_endpointsMutex;
std::map<WindowHandle, MessageEndpoint*> g_endpoints;

void putU32(char* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
std::uint32_t getU32(const char* at)
{
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// A socket address for `path`. Paths longer than sun_path are reached through the folder's
// descriptor (/proc/self/fd/N/name), which the caller keeps open while it binds or connects.
struct SocketAddress {
    sockaddr_un addr {};
    socklen_t length = 0;
    int folderFd = -1;
    ~SocketAddress()
    {
        if (folderFd >= 0)
            ::close(folderFd);
    }
    bool set(const fs::path& path)
    {
        addr.sun_family = AF_UNIX;
        std::string text = path.string();
        if (text.size() >= sizeof(addr.sun_path)) {
            folderFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd < 0)
                return false;
            text = "/proc/self/fd/" + std::to_string(folderFd) + "/" + path.filename().string();
            if (text.size() >= sizeof(addr.sun_path))
                return false;
        }
        std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
        return true;
    }
};

enum class ConnectOutcome { Connected, NoListener, Error };

// Connects without blocking on a listener's full queue longer than the deadline.
ConnectOutcome connectEndpoint(WindowHandle handle, std::chrono::steady_clock::time_point deadline, int& fdOut)
{
    SocketAddress address;
    if (!address.set(endpointFolder() / std::to_string(handle)))
        return ConnectOutcome::Error;
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return ConnectOutcome::Error;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) == 0) {
            fdOut = fd;
            return ConnectOutcome::Connected;
        }
        int err = errno;
        ::close(fd);
        if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR)
            return ConnectOutcome::NoListener;
        if (err != EAGAIN && err != EINTR)
            return ConnectOutcome::Error;
        // The listener's queue is full: it is alive but busy; try again until the deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return ConnectOutcome::Error;
        ::usleep(10000);
    }
}

std::string encodeTitle(std::string_view title)
{
    std::string out =
        percentEncode(title, [](unsigned char c) { return c == '/' || c == '%' || c < 0x20 || c == 0x7F; });
    if (out == ".")
        out = "%2E";
    else if (out == "..")
        out = "%2E%2E";
    return out;
}

// Removes a published title unless another window has taken that title since.
void removeTitleIfOurs(const fs::path& link, WindowHandle handle)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (!ec && target.string() == std::to_string(handle))
        fs::remove(link, ec);
}

// Removes the socket files of endpoints whose programs ended without closing them (killed), so
// that they do not pile up in the endpoint folder. Live endpoints and young files are left alone.
void removeStaleEndpoints(const fs::path& folder)
{
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code statError;
        if (!it->is_socket(statError) || !parseWindowHandle(path.filename().string()))
            continue;
        const auto changed = fs::last_write_time(path, statError);
        if (statError || now - changed < kStaleEndpointAge)
            continue;
        SocketAddress address;
        if (!address.set(path))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const bool listening =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) == 0 || errno != ECONNREFUSED;
        ::close(fd); // a live receiver sees a peer that says nothing and drops it
        if (!listening)
            ::unlink(path.c_str());
    }
}

WindowHandle randomHandle()
{
    static thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> dist(1, 0x7FFFFFFF);
    return dist(gen);
}

} // namespace

// One accepted connection of a receiver: reads one message without ever blocking, runs the
// handler, acknowledges and closes. Not a child of the endpoint, so that a handler that destroys
// its own window does not destroy the connection that is running it.
class EndpointConnection : public QObject {
public:
    EndpointConnection(MessageEndpoint* endpoint, int fd, pid_t peer) : endpoint_(endpoint), fd_(fd), peer_(peer)
    {
        ++endpoint->openConnections_;
        ++endpoint->peerConnections_[peer_];
        endpoint->waiting_.push_back(this);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        idle_ = new QTimer(this);
        idle_->setSingleShot(true);
        connect(idle_, &QTimer::timeout, this, [this] { finish(); });
        idle_->start(kPeerIdleLimitMs);
    }

    ~EndpointConnection() override
    {
        delete notifier_;
        if (fd_ >= 0)
            ::close(fd_);
    }

    pid_t peer() const { return peer_; }

    // Whether the peer's whole message has arrived, read or still waiting in the socket to be
    // read at the next turn of the event loop: such a peer has done its part.
    bool hasWholeMessage() const
    {
        int queued = 0;
        return ::ioctl(fd_, FIONREAD, &queued) == 0 && received_ + static_cast<std::size_t>(queued) >= kFrameSize;
    }

    // Ends the connection without an acknowledgement (the peer reads the end of the stream).
    void finish()
    {
        if (done_)
            return;
        done_ = true;
        notifier_->setEnabled(false);
        idle_->stop();
        ::shutdown(fd_, SHUT_RDWR);
        if (endpoint_) {
            leaveWaiting();
            --endpoint_->openConnections_;
            if (--endpoint_->peerConnections_[peer_] <= 0)
                endpoint_->peerConnections_.erase(peer_);
        }
        deleteLater();
    }

private:
    // The connection has its message (or is ending): it can no longer give way to a newcomer.
    void leaveWaiting()
    {
        auto& waiting = endpoint_->waiting_;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
    }

    void onReadable()
    {
        if (done_)
            return;
        while (received_ < kFrameSize) {
            ssize_t n = ::recv(fd_, frame_ + received_, kFrameSize - received_, MSG_DONTWAIT);
            if (n > 0) {
                received_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the rest comes later (or the idle timer ends it)
            if (n < 0 && errno == EINTR)
                continue;
            finish(); // end of stream or error before a whole message
            return;
        }
        notifier_->setEnabled(false);
        idle_->stop();
        if (endpoint_)
            leaveWaiting();
        if (std::memcmp(frame_, kMessageMagic, 4) != 0) {
            finish();
            return;
        }
        const std::uint32_t message = getU32(frame_ + 4);
        QPointer<MessageEndpoint> endpoint = endpoint_;
        if (!endpoint || endpoint->listenFd_ < 0) {
            finish(); // the window is gone or closed: no acknowledgement
            return;
        }
        endpoint->dispatch(message);
        char ack[kAckSize];
        std::memcpy(ack, kAckMagic, 4);
        putU32(ack + 4, 0);
        // A fresh connection's buffer always takes eight bytes; a peer that left gets nothing.
        (void)::send(fd_, ack, kAckSize, MSG_DONTWAIT | MSG_NOSIGNAL);
        finish();
    }

    QPointer<MessageEndpoint> endpoint_;
    int fd_;
    pid_t peer_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* idle_ = nullptr;
    char frame_[kFrameSize] {};
    std::size_t received_ = 0;
    bool done_ = false;
};

const char* sendResultText(SendResult result)
{
    switch (result) {
    case SendResult::Delivered: return "delivered";
    case SendResult::NoWindow: return "no window";
    case SendResult::Refused: return "refused";
    case SendResult::TimedOut: return "timed out";
    case SendResult::Failed: return "failed";
    }
    return "?";
}

std::optional<WindowHandle> parseWindowHandle(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<WindowHandle>(value);
}

fs::path endpointFolder() { return runFolder() / "hwnd"; }
fs::path titleFolder() { return runFolder() / "title"; }

SendResult sendWindowMessage(WindowHandle target, std::uint32_t message, std::chrono::milliseconds timeout)
{
    if (target <= 0)
        return SendResult::NoWindow;

    // A window of the sender's own thread: its handler runs at once.
    MessageEndpoint* local = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_endpointsMutex);
        auto it = g_endpoints.find(target);
        if (it != g_endpoints.end() && it->second->thread() == QThread::currentThread())
            local = it->second;
    }
    if (local) {
        local->dispatch(message);
        return SendResult::Delivered;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    switch (connectEndpoint(target, deadline, fd)) {
    case ConnectOutcome::Connected: break;
    case ConnectOutcome::NoListener: return SendResult::NoWindow;
    case ConnectOutcome::Error: return SendResult::Failed;
    }

    char frame[kFrameSize];
    std::memcpy(frame, kMessageMagic, 4);
    putU32(frame + 4, message);
    putU32(frame + 8, 0);
    putU32(frame + 12, 0);
    ssize_t sent = ::send(fd, frame, kFrameSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(kFrameSize)) {
        const bool refused = sent < 0 && (errno == EPIPE || errno == ECONNRESET);
        ::close(fd);
        return refused ? SendResult::Refused : SendResult::Failed;
    }

    char ack[kAckSize];
    std::size_t got = 0;
    SendResult result = SendResult::TimedOut;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p {fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        ssize_t n = ::recv(fd, ack + got, kAckSize - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == kAckSize) {
                result = std::memcmp(ack, kAckMagic, 4) == 0 ? SendResult::Delivered : SendResult::Failed;
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        result = SendResult::Refused; // closed without an acknowledgement
        break;
    }
    ::close(fd);
    return result;
}

SendResult sendWindowMessage(std::string_view handleText, std::uint32_t message, std::chrono::milliseconds timeout)
{
    auto handle = parseWindowHandle(handleText);
    if (!handle)
        return SendResult::NoWindow;
    return sendWindowMessage(*handle, message, timeout);
}

bool isWindowAlive(WindowHandle handle)
{
    if (handle <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(g_endpointsMutex);
        if (g_endpoints.count(handle))
            return true;
    }
    SocketAddress address;
    if (!address.set(endpointFolder() / std::to_string(handle)))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool alive = ::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) == 0 || errno == EAGAIN;
    ::close(fd); // the receiver sees a peer that says nothing and drops it
    return alive;
}

std::optional<WindowHandle> findWindowByTitle(std::string_view title)
{
    if (title.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path target = fs::read_symlink(titleFolder() / encodeTitle(title), ec);
    if (ec)
        return std::nullopt;
    auto handle = parseWindowHandle(target.string());
    if (!handle || !isWindowAlive(*handle))
        return std::nullopt;
    return handle;
}

// --- the receiver ---------------------------------------------------------------------------------

MessageEndpoint::MessageEndpoint(QObject* parent) : QObject(parent)
{
    fs::path folder = endpointFolder();
    if (!ensureFolder(folder, 0700))
        return;
    static std::once_flag cleaned;
    std::call_once(cleaned, [&] { removeStaleEndpoints(folder); });
    for (int attempt = 0; attempt < 32 && listenFd_ < 0; ++attempt) {
        WindowHandle candidate = randomHandle();
        fs::path path = folder / std::to_string(candidate);
        SocketAddress address;
        if (!address.set(path))
            return;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EADDRINUSE)
                continue; // taken (or left by an ended program): another number
            return;
        }
        // Only this user may connect (the folder is private too); no one can connect before listen.
        if (::chmod(address.addr.sun_path, 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return;
        }
        listenFd_ = fd;
        handle_ = candidate;
        socketPath_ = path;
    }
    if (listenFd_ < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_endpointsMutex);
        g_endpoints[handle_] = this;
    }
    notifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

MessageEndpoint::~MessageEndpoint() { close(); }

void MessageEndpoint::close()
{
    if (listenFd_ < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_endpointsMutex);
        g_endpoints.erase(handle_);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(listenFd_);
    listenFd_ = -1;
    std::error_code ec;
    fs::remove(socketPath_, ec);
    if (!titlePath_.empty()) {
        removeTitleIfOurs(titlePath_, handle_);
        titlePath_.clear();
    }
}

bool MessageEndpoint::publishTitle(std::string_view title)
{
    if (title.empty() || listenFd_ < 0)
        return false;
    std::string name = encodeTitle(title);
    if (name.size() > 200)
        return false;
    fs::path folder = titleFolder();
    if (!ensureFolder(folder, 0700))
        return false;
    fs::path path = folder / name;
    fs::path temp = folder / (".new-" + std::to_string(handle_));
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_symlink(std::to_string(handle_), temp, ec);
    if (ec)
        return false;
    fs::rename(temp, path, ec); // replaces a title left by an ended window at once
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    if (!titlePath_.empty() && titlePath_ != path)
        removeTitleIfOurs(titlePath_, handle_);
    titlePath_ = path;
    return true;
}

void MessageEndpoint::dispatch(std::uint32_t message)
{
    QPointer<MessageEndpoint> self(this);
    if (handler_) {
        Handler handler = handler_; // the handler may replace itself
        try {
            handler(message);
        } catch (...) {
            // an error inside a window's action is swallowed; the message counts as handled
        }
    }
    if (self)
        emit messageReceived(message);
}

void MessageEndpoint::acceptPending()
{
    for (int taken = 0; listenFd_ >= 0 && taken < kListenBacklog; ++taken) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: nothing more; other errors: try at the next notification
        ucred peer {};
        socklen_t len = sizeof(peer);
        const uid_t me = ::geteuid();
        const bool allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof(peer)
                             && (peer.uid == me || peer.uid == 0);
        if (!allowed || peerConnections(peer.pid) >= kMaxConnectionsPerPeer
            || (openConnections_ >= kMaxConnections && !makeRoom())) {
            ::close(fd); // the peer reads the end of the stream: refused
            continue;
        }
        new EndpointConnection(this, fd, peer.pid);
    }
}

bool MessageEndpoint::makeRoom()
{
    // Idle holders give way, the biggest first, so that processes holding connections they never
    // use cannot shut out the family's programs, whose messages follow their connect at once. A
    // connection whose whole message has arrived never gives way, though it was not read yet.
    EndpointConnection* victim = nullptr;
    int most = 0;
    for (EndpointConnection* c : waiting_) { // oldest first
        if (c->hasWholeMessage())
            continue;
        const int held = peerConnections(c->peer());
        if (held > most) {
            most = held;
            victim = c;
        }
    }
    if (!victim)
        return false;
    victim->finish();
    return true;
}

int MessageEndpoint::peerConnections(pid_t peer) const
{
    const auto it = peerConnections_.find(peer);
    return it == peerConnections_.end() ? 0 : it->second;
}

} // namespace quillo::platform
