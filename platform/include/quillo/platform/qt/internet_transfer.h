#pragma once
// The Internet Transfer control: one HTTP transfer at a time over libcurl, driven like the control
// the family's programs were written for.
//
//   InternetTransfer trans;
//   QObject::connect(&trans, &InternetTransfer::StateChanged, [&](int state) {
//       if (state == InternetTransfer::icResponseCompleted)
//           while (true) { std::string c = trans.GetChunk(1024); if (c.empty()) break; text += c; }
//   });
//   if (trans.Execute(url))
//       trans.WaitUntilDone(std::chrono::seconds(15));   // or poll StillExecuting() yourself
//
// - Execute(url) sends a GET, Execute(url, "HEAD") a HEAD. Only http and https addresses are taken.
//   It returns false (and starts nothing) when the address or the operation is refused, or while a
//   transfer is still executing.
// - The transfer runs on a worker thread; the GUI thread never blocks. Its end reaches the control's
//   thread as an event: StateChanged(12) when the whole response has arrived (any HTTP status: an
//   error page is a response like any other), StateChanged(11) when the transfer failed (no
//   connection, a broken or oversized response). StillExecuting() stays true until the handlers of
//   that signal have returned, so a caller that polls it while handling pending events always sees
//   its handler run first.
// - GetChunk(size) hands out the body in order, at most `size` bytes of it per call, and an empty
//   chunk at the end. As text (the default), the bytes are decoded from CP949, the system's code page,
//   or from UTF-8 when the response's Content-Type names that charset; a double-byte character is
//   never split between chunks. As bytes, the chunk is the raw bytes.
// - GetHeader(name) gives the value of the response's header of that name (letter case ignored), or
//   empty; GetHeader("") gives the whole header block.
// - Cancel() ends the running transfer at once: StillExecuting() is false afterwards, no event
//   comes for it, and the buffered response is dropped.
// - A control's transfers one after another go over the same connection while the server keeps
//   it open (a cancelled transfer's connection is not used again); each transfer still runs on a
//   worker thread of its own.
// - One cookie jar is shared by every control of the process: cookies set by one response go out
//   with the later requests of any control, as the system's HTTP stack did.
// - QUILLO_CONNECT_TO routes host names elsewhere, in curl's connect-to syntax
//   "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", several entries separated by ';' or ','
//   (for example "nerova.example:80:127.0.0.1:41234"). Routed transfers use no proxy.
// - A response body is kept in memory up to 4 MiB and spills over into an unnamed temporary file
//   beyond that; a body larger than kMaxBody (2 GiB - 1, the largest size the callers' 32-bit
//   Content-length fields can hold) fails the transfer with state 11, as does a response head
//   larger than 256 KiB. SetBodyLimit lowers that bound for the control's later transfers (a
//   caller that only wants a short text reply), so that a server cannot make it store more.
// - BodyBytesSoFar() tells, while a transfer runs, how many body bytes have arrived (a caller that
//   waits without a time limit can tell a slow reply from a stalled one).
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform {

class InternetTransfer : public QObject {
    Q_OBJECT
public:
    // State numbers of the control (only 11 and 12 are reported).
    enum State : int {
        icNone = 0,
        icError = 11,
        icResponseCompleted = 12,
    };
    // Data types of GetChunk.
    enum DataType : int {
        icString = 0,
        icByteArray = 1,
    };
    enum class WaitResult {
        Done,      // the transfer ended (completed or failed) and its event was handled
        Cancelled, // the caller's stop test said so; the transfer was cancelled
        TimedOut,  // the time limit passed; the transfer was cancelled
    };

    static constexpr std::int64_t kMaxBody = 0x7FFFFFFF;

    explicit InternetTransfer(QObject* parent = nullptr);
    ~InternetTransfer() override;
    InternetTransfer(const InternetTransfer&) = delete;
    InternetTransfer& operator=(const InternetTransfer&) = delete;

    bool Execute(const std::string& url, const std::string& operation = {});
    bool StillExecuting() const;
    void Cancel();
    std::string GetChunk(std::size_t size, DataType type = icString);
    std::string GetHeader(const std::string& name) const;

    // Body bytes of the running or last transfer received so far (0 before its body starts).
    std::int64_t BodyBytesSoFar() const;

    // The largest body that the control's later transfers take (1 .. kMaxBody; a value out of that
    // range means kMaxBody). A response whose announced or received body is larger fails with
    // state 11 as soon as that shows, without storing the rest.
    void SetBodyLimit(std::int64_t bytes);

    // HTTP status of the last completed response (0 when none).
    int ResponseCode() const;
    // Why the last transfer failed (curl's message), empty after a completed one.
    std::string LastError() const;

    // Handles pending GUI events (QCoreApplication::processEvents) until the transfer is done, the
    // stop test (when given) returns true, or `limit` has passed on the steady clock; a zero or
    // negative limit waits without a time limit. Cancels the transfer on a stop or a time-out.
    WaitResult WaitUntilDone(std::chrono::milliseconds limit, const std::function<bool()>& stop = {});

signals:
    void StateChanged(int state);

private:
    struct Job;
    void finish(std::uint64_t generation);

    std::shared_ptr<Job> job_;      // the running or last transfer
    std::vector<std::shared_ptr<Job>> retired_; // cancelled transfers whose threads are still ending
    std::uint64_t generation_ = 0;  // counts Execute calls; stale completions are ignored
    bool executing_ = false;
    std::int64_t bodyLimit_ = kMaxBody;
    std::string pendingLead_;       // a CP949 lead byte held back between text chunks
};

} // namespace quillo::platform
