/*
 * Gives tests helpers to set environment variables for one scope, find the program and source
 * folders, and read and write files. Other helpers parse a file of recorded program starts and
 * spawn programs with their output redirected. spawnProgram, waitForExit and runToExit build on
 * one another: spawn, poll until the program exits, and kill it when the time limit runs out.
 * Spawned programs get this process's environment, so a QUILLO_ROOT set by a test reaches them.
 */
#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

// The child gets this environment as it stands, including variables set by ScopedEnv.
extern char** environ;

namespace fs = std::filesystem;

namespace quillo::testing {

// The old value is kept in an optional, so that an unset variable is unset again and not left set
// to an empty value.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    if (const char* old = std::getenv(name))
        old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Reads /proc/self/exe, which exists on Linux, to find the folder of the running test binary.
fs::path testsFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path builtProgramFolder()
{
    if (const char* dir = std::getenv("QUILLO_PROGRAM_DIR"); dir && *dir)
        return dir;
    // Without the variable, the program folder is a bin folder next to the tests folder.
    return testsFolder().parent_path() / "bin";
}

fs::path sourceFolder()
{
    if (const char* dir = std::getenv("QUILLO_SOURCE_DIR"); dir && *dir)
        return dir;
    return ".";
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const fs::path& file, std::string_view bytes)
{
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // fail() after close reports a failed open, a failed write or a failed close.
    return !out.fail();
}

// Each line is one start, with its arguments split at tabs; for example "a\tb\nc\n" gives [[a, b],
// [c]]. A trailing newline adds no start, but an empty line in the middle adds a start with no
// arguments.
std::vector<std::vector<std::string>> readRecordedStarts(const fs::path& file)
{
    std::vector<std::vector<std::string>> starts;
    const std::string text = readFile(file);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::vector<std::string> args;
        for (std::size_t from = 0; !line.empty();) {
            const std::size_t tab = line.find('\t', from);
            args.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        starts.push_back(std::move(args));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return starts;
}

pid_t spawnProgram(const std::vector<std::string>& args, const fs::path& output, const fs::path& errors, bool append)
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), flags, 0644);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), flags, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    std::optional<int> code;
    waitFor(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid)
                return false;
            // A program killed by a signal reports 128 plus the signal number, and a status that
            // is neither an exit nor a signal reports 128.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return true;
        },
        limit);
    return code;
}

int runToExit(const std::vector<std::string>& args, const fs::path& output, std::chrono::milliseconds limit)
{
    // Output and errors go to the same file, both opened for appending, so the two streams share
    // it.
    const pid_t pid = spawnProgram(args, output, output, true);
    if (pid < 0)
        return -2;
    if (auto code = waitForExit(pid, limit))
        return *code;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // -2 means the program could not be started, and -1 means it was stopped with SIGTERM and
    // reaped after the time limit ran out.
    return -1;
}

} // namespace quillo::testing
