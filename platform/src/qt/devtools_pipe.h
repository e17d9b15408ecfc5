#pragma once
// The DevTools protocol connection to a browser process that this process started: the browser
// reads commands from its descriptor 3 and writes replies and events to its descriptor 4, each
// message JSON text followed by a NUL byte. Both descriptors are the browser's end of one socket
// pair (a socket, so that a write to a browser that went away fails instead of raising SIGPIPE).
//
// Replies nobody waits for are dropped (devtools_client.h tells the rest).
#include "quillo/platform/file_io.h"
#include "quillo/platform/qt/devtools_client.h"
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

class DevToolsPipe final : public DevToolsClient {
    Q_OBJECT
public:
    // Starts program with args (its own process group), its standard output and error going to
    // `output` (made 0600, emptied).
    static Result<std::unique_ptr<DevToolsPipe>> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const std::filesystem::path& output);
    ~DevToolsPipe() override;

    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId = {}) override;
    int send(const std::string& method, const QJsonObject& params, const std::string& sessionId, ReplyHandler onReply,
             std::chrono::milliseconds timeout) override;
    bool answer(const QJsonObject& message) override;
    Result<QJsonObject> call(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                             std::chrono::milliseconds timeout) override;
    void wait(std::chrono::milliseconds timeout) override;

    bool hasEvent() const override { return !events_.empty(); }
    QJsonObject takeEvent() override;

    bool broken() const override { return broken_; }
    const std::string& brokenReason() const override { return brokenReason_; }
    pid_t pid() const override { return pid_; }

    // Closes the connection and ends the browser: it is given `grace` to end by itself, then its
    // process group is killed. Gives a description of how it ended.
    std::string close(std::chrono::milliseconds grace) override;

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
