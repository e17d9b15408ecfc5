/*
 * Lists running processes from /proc, starts programs with posix_spawn, finds programs on PATH and
 * keeps single-instance locks made of flocked files in the run folder. processSnapshot feeds the
 * name and executable lookups. startProgram is the one spawning path, used by startFamilyProgram
 * for programs beside this executable and by openWithOpener for the desktop opener. A lock object
 * owns the descriptor whose flock it holds, so the lock lasts as long as the object.
 */
#include "quillo/platform/process.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace quillo::platform {

namespace {

// The state letter of /proc/<pid>/stat: the field after the command, which may hold ')' itself.
char processState(const std::string& pidDir)
{
    const auto read = readWholeFile(pidDir + "/stat");
    if (!read)
        return '?';
    const std::string& stat = *read;
    // The state sits one space after the closing parenthesis, two bytes on; a text too short for
    // that gives '?'.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '?';
    return stat[close + 2];
}

void reapInBackground(pid_t pid)
{
    // A detached thread waits for the child so that it does not linger as a zombie; waitpid is
    // retried only when a signal interrupts it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

bool isPlainFileName(std::string_view name)
{
    // A plain name is one path segment, neither "." nor "..", so joining it to a folder cannot
    // leave that folder.
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<ProcessInfo> processSnapshot()
{
    std::vector<ProcessInfo> result;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return result;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only the numeric entries of /proc are processes; the others fail to parse and are
        // skipped.
        const auto pid = parseInteger<pid_t>(name);
        if (!pid || *pid <= 0)
            continue;
        std::string pidDir = std::string("/proc/") + name;
        char state = processState(pidDir);
        if (state == '?' || state == 'Z' || state == 'X')
            continue; // gone meanwhile, or ended and not yet collected
        ProcessInfo info;
        info.pid = *pid;
        std::error_code ec;
        // The link of a removed executable ends in " (deleted)"; the suffix is cut so that the
        // path still compares equal.
        fs::path exe = fs::read_symlink(pidDir + "/exe", ec);
        if (!ec && !exe.empty()) {
            std::string text = exe.string();
            static const std::string deleted = " (deleted)";
            if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
                text.resize(text.size() - deleted.size());
            info.exePath = text;
            info.exeName = info.exePath.filename().string();
        } else {
            // When the exe link cannot be read, the short comm name is used and no path is set; a
            // process whose comm is unreadable is left out.
            auto read = readWholeFile(pidDir + "/comm");
            if (!read)
                continue;
            std::string comm = std::move(*read);
            while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
                comm.pop_back();
            info.exeName = comm;
        }
        result.push_back(std::move(info));
    }
    ::closedir(dir);
    return result;
}

bool isProcessRunning(std::string_view nameContains, bool ignoreCase)
{
    // A substring of the executable name; with ignoreCase both sides are ASCII-lower-cased, and an
    // empty needle matches any process.
    const std::string needle = ignoreCase ? ascii::lower(nameContains) : std::string(nameContains);
    for (const auto& p : processSnapshot()) {
        const std::string hay = ignoreCase ? ascii::lower(p.exeName) : p.exeName;
        if (hay.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<pid_t> processesRunning(const fs::path& executable)
{
    std::vector<pid_t> pids;
    if (executable.empty())
        return pids;
    std::error_code ec;
    // Symlinks are resolved so that the path matches the exe links; on failure only the lexical
    // form is compared. Processes without a path never match.
    fs::path wanted = fs::weakly_canonical(executable, ec);
    if (ec)
        wanted = executable.lexically_normal();
    for (const auto& p : processSnapshot())
        if (!p.exePath.empty() && p.exePath == wanted)
            pids.push_back(p.pid);
    return pids;
}

bool isExecutableRunning(const fs::path& executable) { return !processesRunning(executable).empty(); }

std::optional<pid_t> startProgram(const fs::path& program, const std::vector<std::string>& args, bool reap)
{
    return startProgram(program, args, ChildSetup{}, reap);
}

std::optional<pid_t> startProgram(const fs::path& program, const std::vector<std::string>& args,
                                  const ChildSetup& setup, bool reap)
{
    // There is no PATH search here; argv[0] is the program's full path.
    if (program.empty() || !program.is_absolute())
        return std::nullopt;
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Each handed descriptor is first copied above every target number, so that placing one never
    // overwrites the source of another.
    int highest = 2;
    // Any negative number rejects the setup. Example: source 5 to target 1 and source 1 to target
    // 5 copies both to 6 and up first, so placing 1 cannot destroy the source of 5.
    for (const auto& [target, source] : setup.descriptors) {
        if (target < 0 || source < 0)
            return std::nullopt;
        highest = std::max({highest, target, source});
    }
    std::vector<UniqueFd> staged;
    for (const auto& [target, source] : setup.descriptors) {
        // The copies are close-on-exec and owned by staged, so they close when the function
        // returns; dup2 in the child gives the targets without that flag.
        UniqueFd copy(::fcntl(source, F_DUPFD_CLOEXEC, highest + 1));
        if (!copy)
            return std::nullopt;
        staged.push_back(std::move(copy));
    }
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < staged.size(); ++i)
        ::posix_spawn_file_actions_adddup2(&actions, staged[i].get(), setup.descriptors[i].first);

    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    // The child starts with default signal handling and nothing blocked, whatever the starter set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // The child then leads a new group whose id is its pid.
    if (setup.ownProcessGroup) {
        ::posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, owned.front().c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0)
        return std::nullopt;
    // Without reap the caller must wait for the pid, or the ended child stays a zombie.
    if (reap)
        reapInBackground(pid);
    return pid;
}

fs::path familyProgramPath(std::string_view name)
{
    std::string bare(name);
    // A trailing .exe in any case is dropped: "Viewer.EXE" becomes "Viewer".
    if (bare.size() > 4 && ascii::lower(std::string_view(bare).substr(bare.size() - 4)) == ".exe")
        bare.resize(bare.size() - 4);
    if (!isPlainFileName(bare))
        return {};
    fs::path folder = programFolder();
    // A relative folder from QUILLO_PROGRAM_DIR is made absolute, since startProgram refuses
    // relative paths.
    if (!folder.is_absolute()) {
        std::error_code ec;
        folder = fs::absolute(folder, ec);
        if (ec)
            return {};
    }
    return folder / bare;
}

std::optional<pid_t> startFamilyProgram(std::string_view name, const std::vector<std::string>& args, bool reap)
{
    const fs::path program = familyProgramPath(name);
    if (program.empty())
        return std::nullopt;
    return startProgram(program, args, reap);
}

fs::path findInPath(std::string_view name)
{
    if (name.empty())
        return {};
    // A name with a slash is used as a path as it stands and needs only to be executable.
    if (name.find('/') != std::string_view::npos) {
        fs::path p(name);
        return ::access(p.c_str(), X_OK) == 0 ? p : fs::path();
    }
    const char* pathEnv = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list; empty entries are skipped rather than
    // read as the current folder.
    std::string_view dirs = (pathEnv && *pathEnv) ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

fs::path openerProgram()
{
    const char* chosen = std::getenv("QUILLO_OPENER");
    fs::path found = findInPath((chosen && *chosen) ? chosen : "xdg-open");
    // A relative path from QUILLO_OPENER is made absolute; if that fails the result is empty and
    // startProgram refuses it.
    if (!found.empty() && !found.is_absolute()) {
        std::error_code ec;
        found = fs::absolute(found, ec);
    }
    return found;
}

bool openWithOpener(std::string_view target)
{
    // A leading '-' would be read by the opener as an option, and a NUL would cut the argument
    // short.
    if (target.empty() || target.front() == '-' || target.find('\0') != std::string_view::npos)
        return false;
    fs::path opener = openerProgram();
    if (opener.empty())
        return false;
    return startProgram(opener, {std::string(target)}).has_value();
}

// --- single-instance locks -----------------------------------------------------------------------

// Closing the only descriptor of the open file drops the flock.
void SingleInstanceLock::release() { fd_.reset(); }

Result<std::optional<SingleInstanceLock>> SingleInstanceLock::acquire(std::string_view name)
{
    if (!isPlainFileName(name))
        return fail("not a lock name: \"" + std::string(name) + "\"");
    return acquireFile(runFolder() / (std::string(name) + ".lock"));
}

Result<std::optional<SingleInstanceLock>> SingleInstanceLock::acquireFile(const fs::path& file)
{
    // The open fails on a symlink; the file is made 0600 when missing, and release does not remove
    // it.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return Error::fromErrno("cannot make the lock file " + file.string());
    // Each open makes its own open file description, so a second lock object of this very process
    // is refused as well as another process.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A busy lock is no error: an empty optional means another holder, and an error means the
        // lock could not be tried.
        if (errno == EWOULDBLOCK)
            return std::optional<SingleInstanceLock>();
        return Error::fromErrno("cannot lock " + file.string());
    }
    return std::optional<SingleInstanceLock>(SingleInstanceLock(std::move(fd)));
}

std::optional<SingleInstanceLock> SingleInstanceLock::tryAcquire(std::string_view name)
{
    auto lock = acquire(name);
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

bool SingleInstanceLock::isHeld(std::string_view name)
{
    if (!isPlainFileName(name))
        return false;
    fs::path file = runFolder() / (std::string(name) + ".lock");
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return false; // never made, so never held
    // A shared non-blocking probe fails with EWOULDBLOCK only while an exclusive holder exists; if
    // it succeeds, the probe's lock drops when fd closes.
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace quillo::platform
