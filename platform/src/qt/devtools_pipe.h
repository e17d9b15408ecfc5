#pragma once
// The DevTools protocol connection to a browser process that this process started: the browser
// reads commands from its descriptor 3 and writes replies and events to its descriptor 4, each
// message JSON text followed by a NUL byte. Both descriptors are the browser's end of one socket
// pair (a socket, so that a write to a browser that went away fails instead of raising SIGPIPE).
//
// Events are queued in arrival order and taken by the owner. A command sent with a reply handler
// does not wait: its reply (or why there is none: an error reply, no answer in time) is queued
// among the events, in arrival order, and the owner hands it to its handler with answer(); so
// nothing waits on the browser and replies and events keep one order. call() waits for its reply
// (only where nothing else can go on meanwhile: the start of the browser, a person opening a tab),
// reading and queueing events until the reply came, the time ran out or the connection broke.
// Replies nobody waits for are dropped.
#include "quillo/platform/file_io.h"
#include "quillo/platform/result.h"

#include <QJsonObject>
#include <QObject>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace quillo::platform {

class DevToolsPipe : public QObject {
    Q_OBJECT
public:
    // The largest message taken; a longer one breaks the connection.
    static constexpr std::size_t kMaxMessage = 96u << 20;

    // Starts program with args (its own process group), its standard output and error going to
    // `output` (made 0600, emptied).
    static Result<std::unique_ptr<DevToolsPipe>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const std::filesystem::path& output);
    ~DevToolsPipe() override;

    using ReplyHandler = std::function<void(Result<QJsonObject>)>;

    // Sends a command without waiting; its id, or 0 when the connection is broken.
    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId = {});
    // Sends a command whose reply goes to onReply when the owner takes it from the queue (after
    // `timeout` without a reply, a "no answer in time" failure takes its place). 0 when the
    // connection is broken: the handler is then never called.
    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId,
             ReplyHandler onReply, std::chrono::milliseconds timeout);
    // When message (taken with takeEvent) is the reply of a command sent with a handler: runs the
    // handler and gives true. False for an event.
    bool answer(const QJsonObject& message);
    // Sends a command and waits for its reply: the reply's "result", or why there is none (an error
    // reply, a timeout or a broken connection).
    Result<QJsonObject> call(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                             std::chrono::milliseconds timeout);
    // Waits up to `timeout` for more messages (for a caller that waits on events).
    void wait(std::chrono::milliseconds timeout);

    bool hasEvent() const { return !events_.empty(); }
    QJsonObject takeEvent();

    bool broken() const { return broken_; }
    const std::string& brokenReason() const { return brokenReason_; }
    pid_t pid() const { return pid_; }

    // Closes the connection and ends the browser: it is given `grace` to end by itself, then its
    // process group is killed. Gives a description of how it ended.
    std::string close(std::chrono::milliseconds grace);

signals:
    // Events were queued (emitted queued, never inside the reading call).
    void eventsQueued();

private:
    DevToolsPipe(UniqueFd socket, pid_t pid);
    // Reads what is there (waiting up to timeoutMs for the first bytes); false when broken.
    bool readSome(int timeoutMs);
    void parse();
    void breakWith(const std::string& why);
    void announce();
    void expire();
    void queueReply(QJsonObject message);

    struct Pending {
        std::string method;
        ReplyHandler handler;
        std::chrono::steady_clock::time_point deadline;
        bool queued = false; // its reply (or its failure) waits in the queue
    };

    UniqueFd socket_;
    pid_t pid_ = 0;
    bool reaped_ = false;
    QSocketNotifier* notifier_ = nullptr;
    std::string buffer_;
    std::deque<QJsonObject> events_;
    std::map<int, QJsonObject> replies_;
    std::set<int> waiting_;
    std::map<int, Pending> pending_;
    QTimer* expiry_ = nullptr;
    int nextId_ = 1;
    bool broken_ = false;
    bool announced_ = false;
    std::string brokenReason_;
};

} // namespace quillo::platform
