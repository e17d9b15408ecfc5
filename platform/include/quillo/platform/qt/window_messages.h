#pragma once
// Window handles and messages between the family's programs.
//
// A window that takes messages owns a message endpoint: a Unix socket
// "<run folder>/hwnd/<handle>" (the run folder is private to its user, mode 0700), where the
// handle is a random positive 31-bit number. Programs publish the handle's decimal text in the
// settings store; a sender reads it, connects, writes the message and waits until the receiver's
// handler has run and the receiver has acknowledged it, at most five seconds. A handle that names
// no live endpoint, or a text that is not a handle, sends nothing.
//
// The receiver accepts only peers of its own user or root (SO_PEERCRED) and runs its handler on
// the thread the endpoint lives on: the GUI thread. It never blocks on a peer: a peer that connects
// and writes nothing is dropped after a few seconds while other messages go on, one peer process
// holds only a few connections at once, and when the endpoint is full the connections that have
// not sent their message yet give way to newcomers, so idle holders cannot take the endpoint from
// the others. The socket is private to its user (0600); socket files left by killed programs are
// removed when a process makes its first endpoint.
//
// A window title can be published as "<run folder>/title/<title>" so that other programs find the
// window by its title; only a live endpoint is found.
//
// A message sent to an endpoint of the sender's own thread runs the handler at once, as a window
// procedure of one's own thread is called directly.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;

namespace quillo::platform {

using WindowHandle = std::int32_t;

inline constexpr std::chrono::milliseconds kMessageSendTimeout{5000};

enum class SendResult {
    Delivered, // the receiver ran its handler and acknowledged
    NoWindow,  // the handle is not a number, or names no live endpoint
    Refused,   // the receiver closed the connection without handling the message
    TimedOut,  // no acknowledgement within the time limit
    Failed,    // the endpoint could not be reached (socket errors)
};

const char* sendResultText(SendResult result);

// A handle's decimal text (blanks around it allowed) as a handle; nothing when it is empty, not a
// number, or outside 1 .. 2^31-1.
std::optional<WindowHandle> parseWindowHandle(std::string_view text);

std::filesystem::path endpointFolder(); // <run folder>/hwnd
std::filesystem::path titleFolder();    // <run folder>/title

// Sends `message` and waits for the receiver (at most `timeout`).
SendResult sendWindowMessage(WindowHandle target, std::uint32_t message,
                             std::chrono::milliseconds timeout = kMessageSendTimeout);
// The same for a published handle text: a text that is not a handle sends nothing (NoWindow).
SendResult sendWindowMessage(std::string_view handleText, std::uint32_t message,
                             std::chrono::milliseconds timeout = kMessageSendTimeout);

// Whether an endpoint listens behind the handle.
bool isWindowAlive(WindowHandle handle);

// The handle published under a window title, when that endpoint is alive.
std::optional<WindowHandle> findWindowByTitle(std::string_view title);

class EndpointConnection;

class MessageEndpoint : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(std::uint32_t message)>;

    explicit MessageEndpoint(QObject* parent = nullptr);
    ~MessageEndpoint() override;

    // False when no socket could be made (the run folder is not writable).
    bool isValid() const { return handle_ > 0; }
    WindowHandle handle() const { return handle_; }
    std::string handleText() const { return std::to_string(handle_); }

    // The handler runs on this object's thread for every message; an exception it throws is
    // swallowed (the message still counts as handled).
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Publishes (or replaces) this window's title. False for an empty title or when it cannot be
    // written. The title is withdrawn when the endpoint closes, unless another window took it.
    bool publishTitle(std::string_view title);

    // Stops taking messages and removes the socket and the title. Done by the destructor too.
    void close();

    // Runs the handler for one message (what a received message does).
    void dispatch(std::uint32_t message);

signals:
    // Emitted after the handler for every message.
    void messageReceived(quint32 message);

private:
    void acceptPending();
    int peerConnections(pid_t peer) const;
    // Ends a connection that has not sent its message, of the peer holding the most; false when
    // there is none.
    bool makeRoom();

    WindowHandle handle_ = 0;
    int listenFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::filesystem::path socketPath_;
    std::filesystem::path titlePath_;
    Handler handler_;
    int openConnections_ = 0;
    std::map<pid_t, int> peerConnections_; // open connections per peer process
    std::vector<EndpointConnection*> waiting_; // open without a whole message yet, oldest first
    friend class EndpointConnection;
};

} // namespace quillo::platform
