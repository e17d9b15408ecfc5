#pragma once
// The process check and the watchdog behind IsExistProcess, StartProcessInspect and
// EndProcessInspect.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vnlib {

// Whether a running process's executable name contains `processName` (ASCII letter case ignored,
// the name taken up to 255 bytes).
bool isExistProcess(std::string_view processName);

// A worker thread that keeps one program of the program folder running: until it is stopped it
// looks for the program by its exact executable (<program folder>/<name>) and starts it, without
// arguments, whenever it does not run; then it rests for `pause`. Starts that fail are tried again
// on the next pass. The destructor stops it.
class ProcessWatchdog {
public:
    static constexpr std::chrono::milliseconds kPause{100};
    static constexpr std::chrono::milliseconds kStopLimit{10000};

    explicit ProcessWatchdog(std::string processName, std::chrono::milliseconds pause = kPause,
                             std::chrono::milliseconds stopLimit = kStopLimit);
    ~ProcessWatchdog();
    ProcessWatchdog(const ProcessWatchdog&) = delete;
    ProcessWatchdog& operator=(const ProcessWatchdog&) = delete;

    // The program file it keeps running; empty when the name cannot name a program of the folder
    // (then it never starts anything).
    const std::filesystem::path& program() const { return program_; }

    // How many times it started the program so far.
    std::uint64_t starts() const;

    // Tells the thread to end and waits for it, at most the stop limit. True when the thread ended
    // and was joined; false when it was still running at the limit (it is then left to end on its
    // own) or when it was stopped before.
    bool stop();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopRequested = false;
        bool ended = false;
        std::uint64_t starts = 0;
    };

    static void watch(std::shared_ptr<State> state, std::filesystem::path program, std::chrono::milliseconds pause);

    std::filesystem::path program_;
    std::chrono::milliseconds stopLimit_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace vnlib
