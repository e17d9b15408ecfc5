/*
 * Runs the build's nerova-server for one test, in a temporary folder of its own that also holds
 * the request log, the port file and the optional reset settings. The server is asked for port 0
 * and writes the port it got to the port file. The constructor polls that file until a port
 * appears or the child has exited. stop() and the destructor end the child, and the destructor
 * then deletes the folder.
 */
#include "nerova_process.h"

#include "test_support.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillo::testing {

NerovaProcess::NerovaProcess() : NerovaProcess(Options{}) {}

NerovaProcess::NerovaProcess(Options options) : options_(std::move(options))
{
    // The process id together with a per-process counter gives each instance its own folder. Any
    // leftover folder of that name is emptied first.
    static int count = 0;
    dir_ = fs::temp_directory_path() / ("nerova-process-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path programs = builtProgramFolder();
    // An empty content path means the site copy in the build's program folder.
    const fs::path content = options_.content.empty() ? programs / "nerova" : options_.content;
    std::vector<std::string> args = {(programs / "nerova-server").string(), "--port", "0", "--content",
                                     content.string(), "--log", (dir_ / "requests.log").string(),
                                     "--port-file", (dir_ / "port").string()};
    if (options_.reset) {
        const fs::path resetFile = dir_ / "reset.conf";
        // The reset settings file is written and limited to mode 0600 before the server is started
        // with it.
        std::ofstream(resetFile) << "access=" << options_.accessWord << "\ncode=" << options_.resetCode << "\n";
        ::chmod(resetFile.c_str(), 0600);
        args.insert(args.end(), {"--reset-file", resetFile.string()});
    }
    pid_ = spawnProgram(args, dir_ / "stdout.txt", dir_ / "stderr.txt");
    // Spawn failed: the port stays 0, so started() is false.
    if (pid_ <= 0)
        return;
    waitFor([&] {
        // An empty or half-written port file reads as 0, so polling goes on.
        port_ = std::atoi(readFile(dir_ / "port").c_str());
        if (port_ > 0)
            return true;
        // A zero wait only checks whether the child has already exited, and reaps it if so.
        if (waitForExit(pid_, 0ms)) {
            pid_ = -1; // it refused to start (and is reaped)
            return true;
        }
        return false;
    });
}

NerovaProcess::~NerovaProcess()
{
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void NerovaProcess::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A server that ignores SIGTERM for 10 s is killed and then reaped. Setting pid_ to -1
        // makes further calls do nothing.
        if (!waitForExit(pid_, 10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_ = -1;
}

std::string NerovaProcess::log() const { return readFile(dir_ / "requests.log"); }

} // namespace quillo::testing
