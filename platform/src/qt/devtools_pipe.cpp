/*
 * DevToolsPipe starts the browser with one end of a Unix socket pair as its descriptors 3 and 4
 * and exchanges NUL-terminated JSON messages over it. A write goes out at once, waiting out a full
 * buffer; incoming bytes are read from the notifier or from blocking calls, split by parse, and
 * routed: events and replies with handlers go to events_, replies a blocking call is waiting for
 * go to replies_. announce turns new entries into a single queued eventsQueued signal, after which
 * the reader takes events and passes replies to answer. The expiry timer queues a made-up error in
 * place of a reply that did not come in time. Once broken, nothing more is read or written, and
 * close ends the browser's whole process group.
 */
#include "devtools_pipe.h"

#include "quillo/platform/process.h"

#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Marks the failure queued in place of a reply that did not come in time.
const QString kNoAnswer = QStringLiteral("quilloNoAnswer");

int remainingMs(Clock::time_point deadline)
{
    // Clamped to 0 through 60000: with 90 s left, poll waits 60 s and the callers' loops ask
    // again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60));
}

std::string describeStatus(const siginfo_t& info)
{
    // When the child did not exit normally, si_status holds the signal that ended it.
    if (info.si_code == CLD_EXITED)
        return "ended with code " + std::to_string(info.si_status);
    return std::string("ended by signal ") + ::strsignal(info.si_status);
}

} // namespace

Result<std::unique_ptr<DevToolsPipe>> DevToolsPipe::start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const std::filesystem::path& output)
{
    // O_NOFOLLOW refuses a symbolic link at the log's path; the log is truncated and readable by
    // the owner only.
    UniqueFd log(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!log)
        return Error::fromErrno("cannot write " + output.string());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return Error::fromErrno("no socket pair");
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    ChildSetup setup;
    // Both 3 and 4 are the same socket end: one two-way socket serves as the browser's read pipe
    // and write pipe.
    setup.descriptors = {{1, log.get()}, {2, log.get()}, {3, theirs.get()}, {4, theirs.get()}};
    // Its own group lets close kill the browser's helpers along with it.
    setup.ownProcessGroup = true;
    // Left unreaped so that close can collect it and know how it ended.
    auto pid = startProgram(program, args, setup, /*reap=*/false);
    if (!pid)
        return fail("cannot start " + program.string());
    // Closed in the parent so that only the child holds that end; when the browser ends, recv
    // returns 0.
    theirs.reset();
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<DevToolsPipe>(new DevToolsPipe(std::move(ours), *pid));
}

DevToolsPipe::DevToolsPipe(UniqueFd socket, pid_t pid) : socket_(std::move(socket)), pid_(pid)
{
    // readSome(0) reads without polling first; once the pipe breaks the notifier is turned off so
    // it does not fire again.
    notifier_ = new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (!readSome(0))
            notifier_->setEnabled(false);
    });
    expiry_ = new QTimer(this);
    // Deadlines are checked every 100 ms, so a timeout can run up to about that much late.
    expiry_->setInterval(100);
    connect(expiry_, &QTimer::timeout, this, [this] { expire(); });
}

DevToolsPipe::~DevToolsPipe()
{
    close(std::chrono::milliseconds(3000));
}

int DevToolsPipe::send(const std::string& method, const QJsonObject& params, const std::string& sessionId)
{
    // 0 is the id returned for a failure: nothing is sent once broken.
    if (broken_)
        return 0;
    const int id = nextId_++;
    QJsonObject message{{"id", id}, {"method", QString::fromStdString(method)}, {"params", params}};
    if (!sessionId.empty())
        message.insert("sessionId", QString::fromStdString(sessionId));
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The NUL byte ends each message; parse splits incoming ones the same way.
    bytes.append('\0');
    // The socket is non-blocking: a full buffer is waited out (the browser reads all the time).
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(bytes.size())) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE.
        const ssize_t n = ::send(socket_.get(), bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && remainingMs(deadline) > 0) {
            pollfd p{socket_.get(), POLLOUT, 0};
            ::poll(&p, 1, remainingMs(deadline));
            continue;
        }
        // Reached on a send of 0 bytes, a real error, or a full buffer lasting past the 10 s
        // deadline.
        breakWith(n < 0 ? std::string("cannot write to the browser: ") + std::strerror(errno)
                        : "the browser does not read");
        return 0;
    }
    return id;
}

int DevToolsPipe::send(const std::string& method, const QJsonObject& params, const std::string& sessionId,
                       ReplyHandler onReply, std::chrono::milliseconds timeout)
{
    const int id = send(method, params, sessionId);
    if (id == 0)
        return 0;
    // Registered after the write: replies are read only in readSome, never inside send, so none
    // can be parsed before this entry exists.
    pending_[id] = Pending{method, std::move(onReply), Clock::now() + timeout};
    if (!expiry_->isActive())
        expiry_->start();
    return id;
}

bool DevToolsPipe::answer(const QJsonObject& message)
{
    // Messages with a method are events, not answers.
    if (message.contains("method"))
        return false;
    auto it = pending_.find(message.value("id").toInt(0));
    if (it == pending_.end())
        return false;
    Pending done = std::move(it->second);
    pending_.erase(it);
    // A command sent without a handler has its reply swallowed here.
    if (!done.handler)
        return true;
    if (message.contains("error")) {
        const QJsonObject error = message.value("error").toObject();
        // The kNoAnswer flag, set only by expire, gives ETIMEDOUT; a browser error carries no
        // errno.
        done.handler(Error{done.method + ": " + error.value("message").toString().toStdString(),
                           error.value(kNoAnswer).toBool() ? ETIMEDOUT : 0});
    } else
        done.handler(message.value("result").toObject());
    return true;
}

void DevToolsPipe::queueReply(QJsonObject message)
{
    events_.push_back(std::move(message));
}

// Commands whose time ran out get their failure queued in place of the reply.
void DevToolsPipe::expire()
{
    const auto now = Clock::now();
    bool waiting = false;
    bool queued = false;
    for (auto& [id, pending] : pending_) {
        if (pending.queued)
            continue;
        if (now < pending.deadline) {
            waiting = true;
            continue;
        }
        // Marked queued so neither a second expiry nor a late real reply is queued again; parse
        // skips entries already queued.
        pending.queued = true;
        queueReply(QJsonObject{{"id", id}, {"error", QJsonObject{{"message", "no answer in time"}, {kNoAnswer, true}}}});
        queued = true;
    }
    // The timer runs only while some reply is still within its time.
    if (!waiting)
        expiry_->stop();
    if (queued)
        announce();
}

Result<QJsonObject> DevToolsPipe::call(const std::string& method, const QJsonObject& params,
                                              const std::string& sessionId, std::chrono::milliseconds timeout)
{
    const int id = send(method, params, sessionId);
    if (id == 0)
        return fail(brokenReason_);
    // waiting_ makes parse keep this reply in replies_; other messages read meanwhile are queued
    // as events as usual.
    waiting_.insert(id);
    const auto deadline = Clock::now() + timeout;
    while (!replies_.count(id) && !broken_) {
        const int left = remainingMs(deadline);
        if (left <= 0)
            break;
        readSome(left);
    }
    waiting_.erase(id);
    auto it = replies_.find(id);
    if (it == replies_.end())
        return broken_ ? fail(brokenReason_) : Error{method + ": no answer in time", ETIMEDOUT};
    QJsonObject reply = it->second;
    replies_.erase(it);
    if (reply.contains("error"))
        return fail(method + ": " + reply.value("error").toObject().value("message").toString().toStdString());
    return reply.value("result").toObject();
}

void DevToolsPipe::wait(std::chrono::milliseconds timeout)
{
    if (!broken_)
        readSome(static_cast<int>(timeout.count()));
}

QJsonObject DevToolsPipe::takeEvent()
{
    // The events_ queue must not be empty.
    QJsonObject event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool DevToolsPipe::readSome(int timeoutMs)
{
    if (broken_)
        return false;
    const std::size_t queued = events_.size();
    pollfd p{socket_.get(), POLLIN, 0};
    // A poll that times out or fails reports the pipe still whole; with no timeout it goes
    // straight to reading.
    if (timeoutMs > 0 && ::poll(&p, 1, timeoutMs) <= 0)
        return true;
    char chunk[1 << 16];
    while (true) {
        const ssize_t n = ::recv(socket_.get(), chunk, sizeof(chunk), 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            parse();
            if (broken_)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket is non-blocking, so EAGAIN means it is drained for now.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        breakWith(n == 0 ? "the browser closed its connection"
                         : std::string("cannot read from the browser: ") + std::strerror(errno));
        break;
    }
    // Announces only when something was queued or the pipe broke.
    if (events_.size() != queued || broken_)
        announce();
    return !broken_;
}

void DevToolsPipe::parse()
{
    std::size_t start = 0;
    while (true) {
        // Each message up to a NUL is parsed in place; an unterminated tail stays in buffer_ for
        // the next read.
        const auto end = buffer_.find('\0', start);
        if (end == std::string::npos)
            break;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromRawData(buffer_.data() + start, static_cast<qsizetype>(end - start)), &error);
        start = end + 1;
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            breakWith("the browser sent a message that is not a JSON object");
            return;
        }
        QJsonObject message = doc.object();
        if (message.contains("method")) {
            events_.push_back(std::move(message));
        } else {
            const int id = message.value("id").toInt(0);
            if (waiting_.count(id)) {
                replies_[id] = std::move(message);
            } else if (auto it = pending_.find(id); it != pending_.end() && !it->second.queued) {
                it->second.queued = true;
                queueReply(std::move(message));
            }
        }
    }
    buffer_.erase(0, start);
    // Only the unterminated tail is counted here. The limit is reported in MiB: a kMaxMessage of
    // 32 << 20 reads as 32.
    if (buffer_.size() > kMaxMessage)
        breakWith("the browser sent a message beyond " + std::to_string(kMaxMessage >> 20) + " MiB");
}

void DevToolsPipe::breakWith(const std::string& why)
{
    // The first reason is kept; later failures do not overwrite it.
    if (broken_)
        return;
    broken_ = true;
    brokenReason_ = why;
    buffer_.clear();
    if (notifier_)
        notifier_->setEnabled(false);
}

void DevToolsPipe::announce()
{
    if (announced_)
        return;
    // Many new messages in one turn of the event loop make a single signal; the flag is cleared
    // before emitting so messages queued by receivers can announce again.
    announced_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announced_ = false;
            emit eventsQueued();
        },
        Qt::QueuedConnection);
}

std::string DevToolsPipe::close(std::chrono::milliseconds grace)
{
    breakWith("the connection was closed");
    if (notifier_) {
        delete notifier_;
        notifier_ = nullptr;
    }
    // The notifier is deleted before the socket closes, so it never watches a closed descriptor.
    socket_.reset(); // the browser sees its pipe closed and quits
    if (pid_ <= 0 || reaped_)
        return {};
    // The browser is given time to end; then its whole process group goes (its helpers too). The
    // group is killed while the browser is not yet collected, so its number cannot have been given
    // to another.
    siginfo_t info{};
    auto ended = [&] {
        info = {};
        // WNOWAIT leaves the child unreaped, which keeps its process id from being reused while
        // the group is killed below.
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    };
    const auto deadline = Clock::now() + grace;
    while (!ended() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // ended() is asked once more: the browser may have ended just as the grace ran out.
    const std::string how = ended() ? describeStatus(info) : "was killed";
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Once reaped, a later close, such as from the destructor, returns at once.
    reaped_ = true;
    return how;
}

} // namespace quillo::platform
