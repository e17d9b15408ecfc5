#pragma once
// A real SMTP relay for tests: Debian's aiosmtpd (fixtures/smtp/relay.py) in its own process on a
// free loopback port, and the mails it took.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillo::testing {

class AiosmtpdRelay {
public:
    struct Mail {
        std::string helo;
        std::string sender;
        std::vector<std::string> recipients;
        std::string content; // the message as received, transparency dots taken off
    };

    // `folder` receives the relay's files; `options` go to relay.py ("--reject-recipient",
    // "--host", "::1").
    explicit AiosmtpdRelay(const std::filesystem::path& folder, std::vector<std::string> options = {})
        : folder_(folder)
    {
        std::filesystem::create_directories(folder_);
        std::vector<std::string> args{"/usr/bin/python3",
                                      (sourceFolder() / "library/tests/fixtures/smtp/relay.py").string(),
                                      folder_.string()};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = spawnProgram(args, folder_ / "stdout", folder_ / "stderr");
        waitFor([&] {
            const std::string out = readFile(folder_ / "stdout");
            if (out.rfind("PORT ", 0) == 0 && out.find('\n') != std::string::npos)
                port_ = std::stoi(out.substr(5));
            return port_ > 0 || (pid_ > 0 && waitForExit(pid_, std::chrono::milliseconds(0)).has_value());
        }, std::chrono::seconds(30));
    }
    ~AiosmtpdRelay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitForExit(pid_, std::chrono::seconds(10));
        }
    }
    AiosmtpdRelay(const AiosmtpdRelay&) = delete;
    AiosmtpdRelay& operator=(const AiosmtpdRelay&) = delete;

    // 0 when the relay did not start (stderr tells why).
    int port() const { return port_; }
    std::string errors() const { return readFile(folder_ / "stderr"); }

    // Connections the relay saw.
    int sessions() const
    {
        const std::string s = readFile(folder_ / "sessions");
        int n = 0;
        for (char c : s)
            n += c == '\n';
        return n;
    }

    // Mail number n (from 1), when the relay has taken it.
    std::optional<Mail> mail(int n) const
    {
        const auto base = folder_ / ("mail-" + std::to_string(n));
        if (!std::filesystem::exists(base.string() + ".eml"))
            return std::nullopt;
        Mail m;
        m.content = readFile(base.string() + ".eml");
        const std::string envelope = readFile(base.string() + ".envelope");
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = envelope.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(envelope.substr(start, end - start));
        if (lines.size() >= 2) {
            m.helo = lines[0];
            m.sender = lines[1];
            m.recipients.assign(lines.begin() + 2, lines.end());
        }
        return m;
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace quillo::testing
