#pragma once
// What the Pellam process tests share: the program, its journal, and waiting for a child to end.
#include "quillo/platform/paths.h"
#include "test_support.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace pellam::testing {

// Long: a loaded machine or a sanitizer build slows the programs down many times; a passing test
// never waits it out.
inline constexpr std::chrono::milliseconds kLimit{120000};

inline std::filesystem::path pellamProgram() { return quillo::testing::builtProgramFolder() / "Pellam"; }

// What Pellam wrote to its journal so far (empty when nothing).
inline std::string pellamJournal() { return quillo::testing::readFile(quillo::platform::runFolder() / "Pellam.journal"); }

// Polls `pred` for up to `limit`.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = kLimit)
{
    return quillo::testing::waitFor(pred, limit);
}

// Waits for a child's end: its exit code (128 + the signal when a signal ended it), or -1 when it
// did not end in time (it is then killed).
inline int waitExit(pid_t pid, std::chrono::milliseconds limit = kLimit)
{
    if (auto code = quillo::testing::waitForExit(pid, limit))
        return *code;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace pellam::testing
