#pragma once
// A connection that speaks the DevTools protocol with a browser: commands out, replies and events
// in. The Chromium browser (browser_chromium.h) drives its browser through one; the connection it
// makes itself is the pipe to the Chromium process it started, and a test may hand it another that
// plays the browser (answering late, or never).
//
// Events are queued in arrival order and taken by the owner. A command sent with a reply handler
// does not wait: its reply (or why there is none: an error reply, no answer in time) is queued
// among the events, in arrival order, and the owner hands it to its handler with answer(); so
// nothing waits on the browser and replies and events keep one order. A command that got no answer
// in time fails with sysErrno ETIMEDOUT (NoAnswer() tells it); an error reply fails with 0. call()
// waits for its reply (only where nothing else can go on meanwhile), queueing the events that come
// meanwhile.
#include "quillo/platform/result.h"

#include <QJsonObject>
#include <QObject>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace quillo::platform {

class DevToolsClient : public QObject {
    Q_OBJECT
public:
    // The largest message taken; a longer one breaks the connection.
    static constexpr std::size_t kMaxMessage = 96u << 20;

    using ReplyHandler = std::function<void(Result<QJsonObject>)>;

    // Whether a failed command got no answer at all in its time (rather than an error reply).
    static bool NoAnswer(const Error& error) { return error.sysErrno == ETIMEDOUT; }

    // Sends a command without waiting; its id, or 0 when the connection is broken.
    virtual int send(const std::string& method, const QJsonObject& params, const std::string& sessionId = {}) = 0;
    // Sends a command whose reply goes to onReply when the owner takes it from the queue (after
    // `timeout` without a reply, a "no answer in time" failure takes its place). 0 when the
    // connection is broken: the handler is then never called.
    virtual int send(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                     ReplyHandler onReply, std::chrono::milliseconds timeout) = 0;
    // When message (taken with takeEvent) is the reply of a command sent with a handler: runs the
    // handler and gives true. False for an event.
    virtual bool answer(const QJsonObject& message) = 0;
    // Sends a command and waits for its reply: the reply's "result", or why there is none.
    virtual Result<QJsonObject> call(const std::string& method, const QJsonObject& params,
                                     const std::string& sessionId, std::chrono::milliseconds timeout) = 0;
    // Waits up to `timeout` for more messages (for a caller that waits on events).
    virtual void wait(std::chrono::milliseconds timeout) = 0;

    virtual bool hasEvent() const = 0;
    virtual QJsonObject takeEvent() = 0;

    virtual bool broken() const = 0;
    virtual const std::string& brokenReason() const = 0;
    // The browser's process, 0 when there is none of this connection's own.
    virtual pid_t pid() const = 0;
    // Closes the connection (and ends a browser process of its own, given `grace` to end by
    // itself); a description of how it ended.
    virtual std::string close(std::chrono::milliseconds grace) = 0;

signals:
    // Events were queued (emitted queued, never inside the reading call).
    void eventsQueued();
};

} // namespace quillo::platform
