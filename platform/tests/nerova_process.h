#pragma once
// The build's product server stand-in (nerova-server) as a process for one test: on a free
// loopback port, with its own folder for the log, the port file and the reset settings.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quillo::testing {

class NerovaProcess {
public:
    struct Options {
        std::filesystem::path content; // the site's folder; empty: the build's copy of the site
        bool reset = true;             // answer the password reset with the values below
        std::string accessWord = "Hollyvane5827";
        std::string resetCode = "RS-4821-kq";
    };

    NerovaProcess();
    explicit NerovaProcess(Options options);
    ~NerovaProcess();
    NerovaProcess(const NerovaProcess&) = delete;
    NerovaProcess& operator=(const NerovaProcess&) = delete;

    // Whether the server started and gave its port.
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string base() const { return "http://" + hostPort(); }
    const Options& options() const { return options_; }
    // The request log as far as it was written.
    std::string log() const;

    // Ends the server (SIGTERM) and waits for it; its port is then closed to new connections.
    void stop();

private:
    Options options_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace quillo::testing
