#pragma once
// HanmailHttp: the webmail client's HTTP GET class over the platform's transfer control. It fetches
// one address at a time into a text or into a file, and handles the program's pending events while
// it waits, so windows stay responsive and their buttons (a cancel) are served meanwhile.
//
// The two builds differ in two points, chosen when the object is made:
//   the manager's:       a text reply is given up after 15 seconds, no download progress;
//   the spam checker's:  30 seconds, and DownloadProgress after each chunk of a file transfer.
// "After N seconds" counts whole seconds of the steady clock: a reply that arrives in 30.9 seconds
// is still taken by the spam checker's build, one that takes 31 is not.
//
// A transfer counts as failed (empty result) when it could not be made, ended in the control's
// error state, was cancelled or timed out, or was answered with an HTTP status outside 200..299.
// A file transfer also fails when the reply has no numeric "Content-length", when the body that
// arrived is not exactly that long, when the file cannot be written, and when the reply stalls: no
// body byte for StallLimit. A file transfer has no overall time limit; a slow reply that keeps
// coming is waited for.
//
// Cookies set by a reply (the webmail login's) go out with the later requests of every transfer of
// the process: the control keeps one cookie jar.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillo::platform {
class InternetTransfer;
}

namespace quillo::webmail {

enum class ClientBuild { Manager, SpamChecker };

struct HttpOptions {
    std::chrono::seconds textTimeLimit{15};
    bool reportProgress = false;
    std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};

    static HttpOptions forBuild(ClientBuild build);
};

class HanmailHttp : public QObject {
    Q_OBJECT
public:
    explicit HanmailHttp(ClientBuild build, QObject* parent = nullptr);
    explicit HanmailHttp(const HttpOptions& options, QObject* parent = nullptr);
    ~HanmailHttp() override;
    HanmailHttp(const HanmailHttp&) = delete;
    HanmailHttp& operator=(const HanmailHttp&) = delete;

    const HttpOptions& options() const { return options_; }

    // The reply body as UTF-8 text (pages come in the system's code page, or in UTF-8 when their
    // Content-Type says so); empty when the transfer failed.
    std::string ExecuteUrlToBuffer(const std::string& url);
    // Writes the reply body into fileName (created with mode 0600, or emptied); fileName when the
    // whole body was written, empty when the transfer failed or the file cannot be opened (then no
    // request is made). After a failure the file holds what had arrived; callers do not use it.
    std::string ExecuteUrlToFile(const std::string& url, const std::string& fileName);

    bool StillExecuting() const;
    // Asks the running transfer to stop; a new transfer clears the request.
    void SetCancel(bool cancel);

    // Download progress of the spam checker's build: the reply's Content-length and the body bytes
    // written so far, after each chunk. Not called by the manager's build.
    std::function<void(std::int32_t contentLength, std::int32_t bytesReceived)> DownloadProgress;

    // The state of the running or last transfer.
    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }
    std::int32_t ContentLength() const { return contentLength_; }
    std::int32_t BytesReceived() const { return bytesReceived_; }
    // Why the last transfer failed, in words for a log or a test; empty after a success.
    const std::string& FailureReason() const { return failureReason_; }
    // The steady-clock time spent in ExecuteUrlToBuffer and ExecuteUrlToFile since the object was made.
    std::chrono::nanoseconds TransferTime() const { return transferTime_; }

private:
    enum class WaitKind { Text, File };
    void start(const std::string& url);
    void waitForTransfer(WaitKind kind);
    void onStateChanged(int state);
    void readText();
    void readFile();
    void fail(std::string reason);

    HttpOptions options_;
    std::unique_ptr<platform::InternetTransfer> trans_;
    std::string buffer_;
    bool failed_ = false;
    bool toBuffer_ = true;
    bool cancelled_ = false;
    bool completed_ = false;
    int fileHandle_ = -1;
    std::int32_t contentLength_ = 0;
    std::int32_t bytesReceived_ = 0;
    std::string failureReason_;
    std::chrono::nanoseconds transferTime_{0};
};

} // namespace quillo::webmail
