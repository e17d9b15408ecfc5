#pragma once
// A display of a test's own for Chromium's windows (not headless): Xvfb on the first free display
// number, open to every local user (-ac), ended with the object; and a picture of its whole screen.
#include "quillo/platform/process.h"
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quillo::testing {

class VirtualDisplay {
public:
    VirtualDisplay(int width = 1024, int height = 768)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        quillo::platform::ChildSetup setup;
        setup.descriptors = {{3, fds[1]}};
        setup.ownProcessGroup = true;
        const auto pid = quillo::platform::startProgram(
            "/usr/bin/Xvfb",
            {"-displayfd", "3", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-ac",
             "-nolisten", "tcp"},
            setup, /*reap=*/false);
        ::close(fds[1]);
        if (pid)
            pid_ = *pid;
        // Xvfb writes its display number once it takes connections (a loaded machine may take long).
        std::string number;
        pollfd in{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&in, 1, 60000) == 1) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!waitForExit(pid_, std::chrono::seconds(20))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", empty when Xvfb could not be started.
    const std::string& name() const { return name_; }

    // The whole screen as a PNG file (ImageMagick's import); false when it could not be taken.
    bool picture(const std::filesystem::path& png) const
    {
        ScopedEnv display("DISPLAY", name_);
        return runToExit({"/usr/bin/import", "-window", "root", png.string()}, {}, std::chrono::seconds(120)) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace quillo::testing
