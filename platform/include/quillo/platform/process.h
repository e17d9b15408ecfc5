#pragma once
// Processes: who is running, starting programs, opening pages and documents, single instances.
//
// Programs are started with posix_spawn from an absolute path and an argument list: no shell ever
// sees a command line, so an argument holding blanks, quotes or semicolons arrives as it was given.
// A started program is not waited for by its starter; a small reaper thread collects its exit so
// that no ended child stays behind as a zombie (and so never looks like a running program).
#include "quillo/platform/file_io.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quillo::platform {

struct ProcessInfo {
    pid_t pid = 0;
    // The executable's file name ("Pellam"), from /proc/<pid>/exe; when that link cannot be read
    // (another user's process, a kernel thread) the process's short name from /proc/<pid>/comm.
    std::string exeName;
    // The executable's full path, empty when /proc/<pid>/exe could not be read.
    std::filesystem::path exePath;
};

// Every live process of the machine (zombies left out), in /proc order.
std::vector<ProcessInfo> processSnapshot();

// Whether a live process's executable name contains `nameContains` (ASCII letter case ignored when
// asked). An empty name matches as soon as any process exists.
bool isProcessRunning(std::string_view nameContains, bool ignoreCase = true);

// The live processes that run exactly this executable file. Both sides are compared with their
// links resolved, so a program started through a link counts, while another program whose name
// merely contains the same word, or a copy of the program elsewhere, does not. Processes whose
// executable cannot be read (another user's) never count.
std::vector<pid_t> processesRunning(const std::filesystem::path& executable);
// Whether any live process runs exactly this executable file (as above).
bool isExecutableRunning(const std::filesystem::path& executable);

// The file a program of the program folder is started from: <program folder>/<name>, ".exe"
// dropped (letter case ignored). Empty when the name is not a plain file name.
std::filesystem::path familyProgramPath(std::string_view name);

// Starts `program` (an absolute path to an executable file) with `args` as argv[1..]; argv[0] is the
// program's path. The child gets the starter's environment and a fresh process group is not made.
// Returns the child's pid, or nothing when the path is not absolute or the start failed.
// When `reap` is true, a background thread waits for the child so it never lingers as a zombie;
// pass false to wait for it yourself (waitpid).
std::optional<pid_t> startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool reap = true);

// What a child gets beyond the starter's environment and standard descriptors.
struct ChildSetup {
    // Descriptors handed to the child: {number in the child, descriptor of the starter}. The
    // starter's descriptors may be close-on-exec; the child's copies are not.
    std::vector<std::pair<int, int>> descriptors;
    // The child leads a process group of its own (its pid), so that the starter can end it together
    // with the processes it starts (kill(-pid, ...)).
    bool ownProcessGroup = false;
};

// startProgram with descriptors handed over and, when asked, a process group of its own.
std::optional<pid_t> startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const ChildSetup& setup, bool reap = true);

// Starts a program of the program folder by its bare name ("TNTray"; a trailing ".exe" is dropped,
// letter case ignored). The name must be a plain file name: no folder part, not "." or "..".
std::optional<pid_t> startFamilyProgram(std::string_view name, const std::vector<std::string>& args,
                                        bool reap = true);

// The program that opens URLs and documents: $QUILLO_OPENER when set (an absolute path, or a name
// looked up in PATH), else xdg-open. Empty when none can be found.
std::filesystem::path openerProgram();

// Opens a URL or a document with the opener, as the one argument of the opener's command line.
// A target that is empty or begins with '-' (it would read as an option) is refused.
bool openWithOpener(std::string_view target);

// Looks a program name up in PATH (a name with a '/' is taken as it is). Empty when not found.
std::filesystem::path findInPath(std::string_view name);

// A single-instance lock: flock on "<run folder>/<name>.lock". The lock is held while the object
// lives (and dies with the process, whatever way it ends). The descriptor is close-on-exec, so
// programs started by the holder do not inherit the lock.
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;

    // Takes the lock of `name` (a plain file name) without waiting: the lock; nothing when another
    // process, or another lock object of this process, holds it; an Error (naming the lock file and
    // the cause) when it cannot be taken for any other reason: the run folder cannot be made or is
    // no folder, the lock file cannot be made or locked, the name is not a plain file name.
    static Result<std::optional<SingleInstanceLock>> acquire(std::string_view name);
    // The same over a lock file the caller names (made 0600 when missing, never through a symbolic
    // link), for a lock that belongs to a folder rather than to the user's run folder.
    static Result<std::optional<SingleInstanceLock>> acquireFile(const std::filesystem::path& file);
    // acquire, with every failure taken as "another copy holds it".
    static std::optional<SingleInstanceLock> tryAcquire(std::string_view name);

    // Whether some holder has the lock of `name` right now.
    static bool isHeld(std::string_view name);

    bool holds() const { return fd_.valid(); }
    void release();

private:
    explicit SingleInstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Whether `name` is a plain file name that may name a program or a lock: not empty, no '/', no NUL,
// not "." or "..".
bool isPlainFileName(std::string_view name);

} // namespace quillo::platform
