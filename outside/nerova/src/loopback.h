#pragma once
// The socket side of the loopback stand-ins (nerova-server, webmail-server): listening on
// 127.0.0.1, the accept loop with its client limit, reading one request head, sending whole
// replies, the port file, log time stamps and the stop signals.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nerova {

// Set by SIGTERM and SIGINT once installStopSignals ran (SIGPIPE is ignored then too).
std::atomic<bool>& stopRequested();
void installStopSignals();

// Listens on 127.0.0.1:port (0 picks a free port). The socket, or -1 with *error set; *chosen is
// the port it listens on.
int listenLoopback(long port, int* chosen, std::string* error);

// Writes the port into a file through a temporary file and a rename, so a reader never sees half
// a number.
bool writePortFile(const std::filesystem::path& file, int port);

// How many connections are served at once: in all, and from one client address, so that one slow
// client cannot take every connection.
struct ClientLimits {
    int total;
    int perAddress;
};

// Accepts connections until stopRequested(): each runs `serve(fd, peer)` on a detached thread of
// its own, which must close the socket. When the server is full, the connection that has waited
// longest for a request head (kept alive between requests, or slow to send its head) gives way to
// the newcomer: its readRequestHead ends with `gaveWay`. Beyond the limit of its address, or when
// no connection can give way, a connection goes to `refuse(fd, peer)` on the accepting thread
// instead, and is closed after it. Waits up to two seconds for running
// connections before it returns (the listener is closed then).
void acceptLoop(int listener, ClientLimits limits, const std::function<void(int, const std::string&)>& serve,
                const std::function<void(int, const std::string&)>& refuse);
// The same with `maxClients` in all and no limit per address.
void acceptLoop(int listener, int maxClients, const std::function<void(int, const std::string&)>& serve,
                const std::function<void(int, const std::string&)>& refuse);

// Sends all bytes (MSG_NOSIGNAL; a peer that takes nothing for 30 s gives up). False when the
// connection broke.
bool sendAll(int fd, std::string_view bytes);

// Reads into `buffer` until it holds a whole request head (ended by an empty line), the peer
// closes, `deadline` passes or stopRequested(), or the buffer outgrows kMaxHeadBytes.
struct HeadRead {
    std::size_t end = std::string::npos; // the head's length in the buffer; npos when incomplete
    bool closed = false;                 // the peer closed or the connection broke
    bool timedOut = false;               // the deadline passed (or the server stops)
    bool gaveWay = false;                // ended for a newcomer while the server was full (closed too)
};
HeadRead readRequestHead(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

// "2026-12-14T08:20:30.224Z": the time of a log line, UTC with milliseconds.
std::string logTimestamp();

} // namespace nerova
