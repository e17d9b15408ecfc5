/*
 * Runs one GET at a time through the transfer control and turns its outcome into a text, a file or
 * an empty result. ExecuteUrlToBuffer and ExecuteUrlToFile reset the state in start, then block in
 * waitForTransfer. The reply itself is read in onStateChanged, which the control's StateChanged
 * signal reaches, and which hands off to readText or readFile by toBuffer_. All failure paths go
 * through fail, which keeps only the first reason. So a later cancel or fault cannot hide why the
 * transfer first went wrong.
 */
#include "quillo/webmail/HanmailHttp.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/qt/internet_transfer.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::webmail {

using platform::InternetTransfer;
using Clock = std::chrono::steady_clock;

namespace {

// The number of bytes asked of GetChunk per call, for text and file replies alike.
constexpr std::size_t kChunk = 1024;

} // namespace

HttpOptions HttpOptions::forBuild(ClientBuild build)
{
    HttpOptions options;
    // The manager's build keeps the defaults (15 seconds, no progress); both builds share the
    // 60-second stall limit.
    if (build == ClientBuild::SpamChecker) {
        options.textTimeLimit = std::chrono::seconds(30);
        options.reportProgress = true;
    }
    return options;
}

HanmailHttp::HanmailHttp(ClientBuild build, QObject* parent) : HanmailHttp(HttpOptions::forBuild(build), parent) {}

HanmailHttp::HanmailHttp(const HttpOptions& options, QObject* parent)
    : QObject(parent), options_(options), trans_(std::make_unique<InternetTransfer>())
{
    // The reply is read only through this connection, so a control whose signal never arrives
    // leaves completed_ false and the wait ends in "ended without a reply".
    connect(trans_.get(), &InternetTransfer::StateChanged, this, &HanmailHttp::onStateChanged);
}

HanmailHttp::~HanmailHttp()
{
    // A handle still open here belongs to a file transfer that never reached its own close.
    if (fileHandle_ >= 0)
        ::close(fileHandle_);
}

namespace {

// Adds the time of one transfer call to a total.
class TimeSpent {
public:
    explicit TimeSpent(std::chrono::nanoseconds& total) : total_(total), start_(Clock::now()) {}
    // Runs on every return path, so a file that cannot be opened also adds its time to the total.
    ~TimeSpent() { total_ += Clock::now() - start_; }

private:
    std::chrono::nanoseconds& total_;
    Clock::time_point start_;
};

} // namespace

std::string HanmailHttp::ExecuteUrlToBuffer(const std::string& url)
{
    const TimeSpent spent(transferTime_);
    toBuffer_ = true;
    buffer_.clear();
    start(url);
    if (!failed_)
        waitForTransfer(WaitKind::Text);
    // On failure whatever text had arrived is dropped. The clear after the move leaves buffer_
    // empty, since a moved-from string's contents are not fixed.
    std::string out = failed_ ? std::string() : std::move(buffer_);
    buffer_.clear();
    return out;
}

std::string HanmailHttp::ExecuteUrlToFile(const std::string& url, const std::string& fileName)
{
    const TimeSpent spent(transferTime_);
    // O_TRUNC empties an existing file, and O_NOFOLLOW refuses a symbolic link at fileName. The
    // mode 0600 applies only when the file is created.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // No start is made, so cancelled_, ContentLength and BytesReceived still hold the previous
        // transfer's values.
        failed_ = true;
        failureReason_ = "cannot open " + fileName;
        return {};
    }
    ::fchmod(fd, 0600); // a mail of the family: readable by its user only, also when the file was there
    // Kept in the member because readFile, reached through the signal, writes to it.
    fileHandle_ = fd;
    toBuffer_ = false;
    start(url);
    if (!failed_)
        waitForTransfer(WaitKind::File);
    ::close(fileHandle_);
    fileHandle_ = -1;
    return failed_ ? std::string() : fileName;
}

bool HanmailHttp::StillExecuting() const { return trans_->StillExecuting(); }

void HanmailHttp::SetCancel(bool cancel) { cancelled_ = cancel; }

void HanmailHttp::start(const std::string& url)
{
    // Clearing cancelled_ here means a SetCancel(true) made between transfers does not stop the
    // next one.
    failed_ = false;
    cancelled_ = false;
    completed_ = false;
    failureReason_.clear();
    contentLength_ = 0;
    bytesReceived_ = 0;
    if (!trans_->Execute(url))
        fail("the address was refused: " + url);
}

void HanmailHttp::waitForTransfer(WaitKind kind)
{
    try {
        if (kind == WaitKind::Text) {
            // Whole seconds: the reply is given up once the elapsed seconds exceed the limit.
            const auto limit = std::chrono::milliseconds(options_.textTimeLimit) + std::chrono::seconds(1);
            switch (trans_->WaitUntilDone(limit, [this] { return cancelled_; })) {
            case InternetTransfer::WaitResult::Done:
                break;
            case InternetTransfer::WaitResult::Cancelled:
                fail("cancelled");
                return;
            case InternetTransfer::WaitResult::TimedOut:
                fail("no reply within " + std::to_string(options_.textTimeLimit.count()) + " seconds");
                return;
            }
        } else {
            // Starts at -1 so the first poll always counts as growth and sets lastGrowth to that
            // moment.
            std::int64_t lastBytes = -1;
            auto lastGrowth = Clock::now();
            bool stalled = false;
            const auto stop = [&] {
                if (cancelled_)
                    return true;
                const std::int64_t now = trans_->BodyBytesSoFar();
                if (now != lastBytes) {
                    lastBytes = now;
                    lastGrowth = Clock::now();
                }
                // Measured from the last time BodyBytesSoFar changed, so a slow reply that keeps
                // growing never stalls.
                stalled = Clock::now() - lastGrowth >= options_.stallLimit;
                return stalled;
            };
            if (trans_->WaitUntilDone(std::chrono::milliseconds(0), stop) != InternetTransfer::WaitResult::Done) {
                fail(stalled ? "the reply stalled" : "cancelled");
                return;
            }
        }
        // The wait came back done but no state signal marked a reply or a failure.
        if (!completed_ && !failed_)
            fail("the transfer ended without a reply");
    } catch (...) {
        trans_->Cancel();
        fail("fault while waiting");
    }
}

void HanmailHttp::onStateChanged(int state)
{
    try {
        if (state != InternetTransfer::icResponseCompleted) {
            fail("the transfer failed: " + trans_->LastError());
            return;
        }
        // Set before the status test, so a reply with a bad status fails on its status and not as
        // a reply that never came.
        completed_ = true;
        const int status = trans_->ResponseCode();
        // Only 200..299 pass: a 304 or a 301 fails like a 404.
        if (status < 200 || status > 299) {
            fail("HTTP status " + std::to_string(status));
            return;
        }
        if (toBuffer_)
            readText();
        else
            readFile();
    } catch (...) {
        trans_->Cancel();
        fail("fault while reading the reply");
    }
}

void HanmailHttp::readText()
{
    for (;;) {
        std::string chunk = trans_->GetChunk(kChunk, InternetTransfer::icString);
        if (chunk.empty())
            break;
        buffer_ += chunk;
    }
}

void HanmailHttp::readFile()
{
    // Blanks and tabs around the value are cut first. A missing, non-numeric or negative length
    // cancels before any body byte is written.
    const auto length = parseInteger<std::int32_t>(ascii::trim(trans_->GetHeader("Content-length"), " \t"));
    if (!length || *length < 0) {
        trans_->Cancel();
        fail("the reply has no valid Content-length");
        return;
    }
    contentLength_ = *length;
    bytesReceived_ = 0;
    for (;;) {
        const std::string chunk = trans_->GetChunk(kChunk, InternetTransfer::icByteArray);
        if (chunk.empty())
            break;
        if (!platform::writeAll(fileHandle_, chunk)) {
            trans_->Cancel();
            fail("the file cannot be written");
            return;
        }
        bytesReceived_ += static_cast<std::int32_t>(chunk.size());
        // DownloadProgress is called only when the options ask for it and a callback is set. With
        // Content-length 3000 and full chunks it gets (3000, 1024), (3000, 2048), (3000, 3000).
        if (options_.reportProgress && DownloadProgress)
            DownloadProgress(contentLength_, bytesReceived_);
        // Lets a cancel button run between chunks; its SetCancel is seen right after.
        QCoreApplication::processEvents();
        if (cancelled_) {
            trans_->Cancel();
            fail("cancelled");
            return;
        }
    }
    // A short body and one longer than its header both fail, though the file keeps what was
    // written.
    if (bytesReceived_ != contentLength_)
        fail("the body holds " + std::to_string(bytesReceived_) + " bytes, its Content-length says " +
             std::to_string(contentLength_));
}

void HanmailHttp::fail(std::string reason)
{
    // Only the first reason is kept; later calls just keep failed_ set.
    if (!failed_)
        failureReason_ = std::move(reason);
    failed_ = true;
}

} // namespace quillo::webmail
