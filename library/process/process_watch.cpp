/*
 * Implements the process check, the program watchdog and the three exported entry points that
 * drive them. The constructor resolves the program path and starts a thread running watch, which
 * shares one State (mutex, condition variable, flags, start count) with the object through a
 * shared_ptr. stop sets stopRequested under the mutex, wakes the thread and waits up to stopLimit_
 * for ended, then joins or detaches. The exports run their bodies through vnlib::guarded and keep
 * at most one watchdog in the LibraryApp Watchdog slot.
 */
#include "process/process_watch.h"

#include "quillo/platform/process.h"
#include "src/library_app.h"
#include "vnlibrary/api_process.h"

namespace vnlib {

namespace platform = quillo::platform;

namespace {

constexpr std::size_t kNameLimit = 255;

} // namespace

bool isExistProcess(std::string_view processName)
{
    // substr with position 0 never throws: a shorter name passes whole, a longer one is cut to its
    // first 255 bytes.
    return platform::isProcessRunning(processName.substr(0, kNameLimit), /*ignoreCase=*/true);
}

ProcessWatchdog::ProcessWatchdog(std::string processName, std::chrono::milliseconds pause,
                                 std::chrono::milliseconds stopLimit)
    : program_(platform::familyProgramPath(processName)), stopLimit_(stopLimit), state_(std::make_shared<State>())
{
    // The thread gets its own copies of state_ and program_ and no pointer to this, so it can
    // outlive the object after stop detaches it.
    thread_ = std::thread(&ProcessWatchdog::watch, state_, program_, pause);
}

ProcessWatchdog::~ProcessWatchdog() { stop(); }

std::uint64_t ProcessWatchdog::starts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->starts;
}

bool ProcessWatchdog::stop()
{
    // A thread already joined or detached is not joinable, so a second stop, such as the
    // destructor's after an explicit stop, returns false at once.
    if (!thread_.joinable())
        return false;
    std::unique_lock lock(state_->mutex);
    state_->stopRequested = true;
    state_->changed.notify_all();
    // The predicate reads ended under the lock, so a spurious wake-up is not taken as the end; a
    // thread busy in startProgram holds no lock and can only set ended after returning to its
    // loop.
    const bool ended = state_->changed.wait_for(lock, stopLimit_, [this] { return state_->ended; });
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        // Still inside a pass after the limit: it keeps its own share of the state and ends by itself.
        thread_.detach();
    }
    return ended;
}

void ProcessWatchdog::watch(std::shared_ptr<State> state, std::filesystem::path program,
                            std::chrono::milliseconds pause)
{
    std::unique_lock lock(state->mutex);
    while (!state->stopRequested) {
        // The lock is released around the look-up and the start, so starts() and stop() are not
        // held up by them.
        lock.unlock();
        bool started = false;
        if (!program.empty() && !platform::isExecutableRunning(program))
            started = platform::startProgram(program, {}).has_value();
        lock.lock();
        if (started)
            ++state->starts;
        // The predicate lets stop cut the pause short; the loop condition then sees stopRequested
        // under the same lock.
        state->changed.wait_for(lock, pause, [&] { return state->stopRequested; });
    }
    // ended is set while the lock is still held, so stop's predicate cannot miss it between its
    // check and its wait.
    state->ended = true;
    state->changed.notify_all();
}

} // namespace vnlib

namespace {

// StartProcessInspect and EndProcessInspect pair up under this lock, so that a stray second thread
// cannot start two watchdogs.
std::mutex& watchdogMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

VNLIB_EXPORT std::int32_t IsExistProcess(const char* processName)
{
    return vnlib::guarded<std::int32_t>(0, [&]() -> std::int32_t {
        if (!processName)
            return 0;
        return vnlib::isExistProcess(processName) ? 1 : 0;
    });
}

VNLIB_EXPORT std::int32_t StartProcessInspect(const char* processName)
{
    return vnlib::guarded<std::int32_t>(0, [&]() -> std::int32_t {
        if (!processName)
            return 0;
        // Holding the lock across the check and the set means two concurrent calls create one
        // watchdog; a later call with another name keeps the first one and still returns 1.
        std::lock_guard lock(watchdogMutex());
        auto& app = vnlib::LibraryApp::instance();
        if (!app.get<vnlib::ProcessWatchdog>(vnlib::LibraryApp::Slot::Watchdog))
            app.set(vnlib::LibraryApp::Slot::Watchdog, std::make_unique<vnlib::ProcessWatchdog>(processName));
        return 1;
    });
}

VNLIB_EXPORT std::int32_t EndProcessInspect()
{
    return vnlib::guarded<std::int32_t>(1, [&]() -> std::int32_t {
        std::lock_guard lock(watchdogMutex());
        vnlib::LibraryApp::instance().reset(vnlib::LibraryApp::Slot::Watchdog);
        return 1;
    });
}
