/*
 * Implements the relay connection. connect resolves the host and tries each address with a
 * non-blocking socket, waiting through poll until a deadline. ReadLine hands out lines from
 * buffer_, where readPos_ and fillEnd_ bound the unread bytes, calling receiveMore to append
 * received bytes when no line end is there yet. WriteLine sends one line with CR LF. Each read or
 * write gets its own deadline from stepDeadline, never later than end_, which connect sets from
 * the whole-send limit.
 */
#include "smtp/smtp_line_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vnlib::smtp {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline; true when they came.
bool waitUntil(int fd, short events, Clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // Each poll waits at most 60 s so the millisecond count fits an int; after a timeout slice
        // or EINTR the loop recomputes what is left of the deadline.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

} // namespace

void SmtpLineClient::clearBuffer()
{
    readPos_ = 0;
    fillEnd_ = 0;
    buffer_[0] = '\0';
}

int SmtpLineClient::connect(std::string_view host, std::uint16_t port, const Timeouts& timeouts)
{
    close();
    // Bytes left from an earlier connection are dropped so they are not read as the new relay's
    // greeting.
    clearBuffer();
    host_.assign(host);
    port_ = port;
    io_ = timeouts.io;
    end_ = Clock::now() + timeouts.whole;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV matches the decimal port string given as the service; AI_ADDRCONFIG keeps
    // only families the host has addresses for.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host_.empty() || ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return kUnreachable;
    const std::unique_ptr<addrinfo, AddrInfoFree> answer(found);

    // One deadline covers all addresses together, so a slow first address leaves less time for the
    // later ones.
    const auto deadline = std::min(Clock::now() + timeouts.connect, end_);
    bool madeSocket = false;
    for (const addrinfo* a = answer.get(); a; a = a->ai_next) {
        quillo::platform::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                               a->ai_protocol));
        if (!fd)
            continue;
        madeSocket = true;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            // A non-blocking connect normally reports EINPROGRESS; once the socket is writable,
            // SO_ERROR tells whether the connection was made.
            if (errno != EINPROGRESS || !waitUntil(fd.get(), POLLOUT, deadline))
                continue;
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                continue;
        }
        socket_ = std::move(fd);
        return kConnected;
    }
    // kNoSocket only when socket() failed for every address; otherwise some address was tried and
    // refused or timed out.
    return madeSocket ? kUnreachable : kNoSocket;
}

bool SmtpLineClient::receiveMore(Clock::time_point deadline)
{
    if (!socket_ || Clock::now() >= deadline)
        return false;
    // Unread bytes are moved to the start when the read position nears the end or the fill end
    // reaches kBufferSize, so room is free again.
    if (readPos_ >= static_cast<int>(kBufferSize) - 1 || fillEnd_ >= static_cast<int>(kBufferSize)) {
        std::memmove(buffer_, buffer_ + readPos_, static_cast<std::size_t>(fillEnd_ - readPos_));
        fillEnd_ -= readPos_;
        readPos_ = 0;
    }
    const std::size_t room = kBufferSize - static_cast<std::size_t>(fillEnd_);
    while (true) {
        const ssize_t got = ::recv(socket_.get(), buffer_ + fillEnd_, room, 0);
        if (got > 0) {
            fillEnd_ += static_cast<int>(got);
            // The buffer has 100 spare bytes past kBufferSize, so the zero byte after at most 1000
            // received bytes stays inside it.
            buffer_[fillEnd_] = '\0';
            return true;
        }
        if (got == 0)
            return false; // the relay closed
        if (errno == EINTR)
            continue;
        // On a non-blocking socket EAGAIN only means no data yet: it waits for POLLIN until the
        // deadline, then calls recv again.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitUntil(socket_.get(), POLLIN, deadline))
            return false;
    }
}

Clock::time_point SmtpLineClient::stepDeadline() const
{
    return std::min(Clock::now() + io_, end_);
}

int SmtpLineClient::ReadLine(char* dst, std::size_t size)
{
    lastCut_ = false;
    if (!dst || size == 0)
        return -1;
    // One deadline covers the whole line, however many receives it needs.
    const auto deadline = stepDeadline();
    while (true) {
        const char* start = buffer_ + readPos_;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(fillEnd_ - readPos_)));
        std::size_t length;
        std::size_t consumed;
        if (lf) {
            length = static_cast<std::size_t>(lf - start);
            consumed = length + 1;
            // Every CR before the LF is stripped, but consumed still counts them and the LF. With
            // size 10 and a 25-character line, 9 characters are handed out, lastCut_ is set and
            // the other 16 stay for the next call.
            while (length > 0 && start[length - 1] == '\r')
                --length;
        } else if (fillEnd_ >= static_cast<int>(kBufferSize) && readPos_ == 0) {
            // A full buffer without a line end is handed out as one line.
            length = consumed = static_cast<std::size_t>(fillEnd_);
        } else {
            if (!receiveMore(deadline)) {
                // A failed read drops any partial line, so a later call cannot return the remains
                // of it.
                clearBuffer();
                return -1;
            }
            continue;
        }
        if (length > size - 1) {
            length = consumed = size - 1;
            lastCut_ = true;
        }
        std::memcpy(dst, start, length);
        dst[length] = '\0';
        readPos_ += static_cast<int>(consumed);
        return static_cast<int>(length);
    }
}

bool SmtpLineClient::WriteLine(std::string_view text)
{
    if (!socket_)
        return false;
    std::string line(text);
    line += "\r\n";
    const auto deadline = stepDeadline();
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL makes a send on a connection the relay closed fail with an error instead of
        // raising SIGPIPE.
        const ssize_t n = ::send(socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(socket_.get(), POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

void SmtpLineClient::close()
{
    // The shutdown ends both directions before the socket is released.
    if (socket_) {
        ::shutdown(socket_.get(), SHUT_RDWR);
        socket_.reset();
    }
}

} // namespace vnlib::smtp
