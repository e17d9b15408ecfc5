/*
 * A test's client for the browser control socket. Call connect first, then ask, which sends one
 * command line and reads lines until an answer's terminator. windows, opened, open and navigate
 * parse those answers. buffer_ keeps any bytes read past the last returned line, so the next ask
 * starts from them.
 */
#pragma once
// A test's client of Pellam's browser control channel ("<run folder>/Pellam.browser").
#include "quillo/platform/paths.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pellam::testing {

// A line-by-line client of the browser control channel.
class BrowserChannel {
public:
    bool connect()
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (quillo::platform::runFolder() / "Pellam.browser").string();
        // The socket's failure is checked only here. A path that would fill sun_path leaves no
        // room for its terminating zero, so it fails.
        if (fd_ < 0 || path.size() >= sizeof(addr.sun_path))
            return false;
        std::copy(path.begin(), path.end(), addr.sun_path);
        // With a 40-second receive limit, read fails instead of blocking forever, and ask then
        // returns the lines it has so far.
        timeval limit{40, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~BrowserChannel()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int fd() const { return fd_; }

    // Sends one command and reads its answer: one line, or the lines up to "end".
    std::vector<std::string> ask(const std::string& command)
    {
        const std::string line = command + "\n";
        // A short write counts as a failure and gives a made-up error answer without reading.
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {"error\twrite"};
        std::vector<std::string> answer;
        while (true) {
            std::string one;
            if (!readLine(one))
                return answer;
            answer.push_back(one);
            // "end" closes a list answer; a line starting with "ok" or "error" is a whole
            // single-line answer.
            if (one == "end" || one.rfind("ok", 0) == 0 || one.rfind("error", 0) == 0)
                return answer;
        }
    }

    // Windows by id: {state, address}.
    std::map<int, std::pair<std::string, std::string>> windows()
    {
        std::map<int, std::pair<std::string, std::string>> out;
        for (const std::string& line : ask("windows")) {
            std::istringstream f(line);
            std::string tag, id, state, address;
            std::getline(f, tag, '\t');
            std::getline(f, id, '\t');
            std::getline(f, state, '\t');
            std::getline(f, address);
            // The "end" line, or anything else that is not a window line, is skipped. The address
            // is the rest of the line after the third tab.
            if (tag == "window")
                out[std::stoi(id)] = {state, address};
        }
        return out;
    }

    std::vector<std::string> opened()
    {
        std::vector<std::string> out;
        for (const std::string& line : ask("opened"))
            if (line.rfind("opened\t", 0) == 0)
                out.push_back(line.substr(7));
        return out;
    }

    int open(const std::string& url)
    {
        auto answer = ask("open\t" + url);
        // 0 means failure, since window ids start at 1; "ok\t3" gives 3.
        if (answer.size() != 1 || answer[0].rfind("ok\t", 0) != 0)
            return 0;
        return std::stoi(answer[0].substr(3));
    }

    bool navigate(int id, const std::string& url)
    {
        auto answer = ask("navigate\t" + std::to_string(id) + "\t" + url);
        // Only an answer of exactly one line, "ok", counts as success.
        return answer == std::vector<std::string>{"ok"};
    }

private:
    bool readLine(std::string& line)
    {
        while (true) {
            // Lines already buffered are returned before reading again.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            // 0 means the peer closed the connection; a negative value is an error or the receive
            // timeout.
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

} // namespace pellam::testing
