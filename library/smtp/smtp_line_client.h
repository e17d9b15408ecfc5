#pragma once
// The SMTP line client: one TCP connection to a relay, read line by line through a fixed buffer.
//
// The relay is found through getaddrinfo (IPv4 and IPv6, numeric addresses without a look-up) and
// every address of the answer is tried in turn. Connecting, each read and each write wait at most
// the given time: a relay that never answers, or answers a line without its end, makes ReadLine
// fail instead of hanging its caller.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillo/platform/file_io.h"

namespace vnlib::smtp {

struct Timeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds io{30000}; // one whole line read, or one line written
    // The whole send, from the connect to the last reply: a relay that dribbles out continuation
    // lines, each within `io`, still cannot hold its caller longer than this.
    std::chrono::milliseconds whole{60000};
};

class SmtpLineClient {
public:
    static constexpr std::size_t kBufferSize = 1000;

    // Results of connect.
    static constexpr int kConnected = 1;
    static constexpr int kNoSocket = -10;    // no socket could be made
    static constexpr int kUnreachable = -20; // the name did not resolve, or no address took the connection

    SmtpLineClient() = default;
    ~SmtpLineClient() { close(); }
    SmtpLineClient(const SmtpLineClient&) = delete;
    SmtpLineClient& operator=(const SmtpLineClient&) = delete;

    // Empties the buffer and connects to host:port. No wait of the connection (the connect, each
    // read and write) passes `timeouts.whole` from now.
    int connect(std::string_view host, std::uint16_t port, const Timeouts& timeouts = {});

    // Hands out the next line without its CR LF end (a CR inside the line stays) into dst, which
    // holds at most size - 1 characters and a zero byte. A longer line is handed out in pieces:
    // its first size - 1 characters now, the rest as the next line (lastLineWasCut() tells).
    // The number of characters, or -1 when the connection closed, failed or timed out before a
    // line end (the buffer is then emptied).
    int ReadLine(char* dst, std::size_t size);
    bool lastLineWasCut() const { return lastCut_; }

    // Sends the text (when not empty) and CR LF; false when the connection failed or timed out.
    bool WriteLine(std::string_view text);

    // Shuts the connection down both ways and closes it.
    void close();
    bool connected() const { return socket_.valid(); }

private:
    // Receives more bytes at the fill end (moving the unread bytes to the buffer's start first when
    // needed); false when the peer closed, failed or did not send in time.
    bool receiveMore(std::chrono::steady_clock::time_point deadline);
    void clearBuffer();
    // The end of one read or write: `io` from now, or the connection's end when it comes first.
    std::chrono::steady_clock::time_point stepDeadline() const;

    char buffer_[kBufferSize + 100] = {};
    int readPos_ = 0;
    int fillEnd_ = 0;
    bool lastCut_ = false;
    quillo::platform::UniqueFd socket_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds io_{30000};
    std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::time_point::max();
};

} // namespace vnlib::smtp
