/*
 * Builds the address the launcher sends, asks the site blocker's channel to open it over a Unix
 * stream socket, and writes or removes the launcher's desktop entry. askToOpen sends one
 * tab-separated request line and reads until the first newline, mapping what happens to an
 * OpenResult the caller acts on. installDesktopEntry joins desktopEntryPath and desktopEntryText,
 * whose Exec line is quoted with the log-on code's quoteExecArgument, and writes it through
 * replaceFileAtomically.
 */
#include "browser_launcher.h"

#include "logon.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"

#include <QUrl>

#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillo::launcher {

std::string addressToOpen(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        // Only a leading '/' marks a file name; a relative name such as "page.html" is sent as it
        // stands.
        if (arg.front() == '/')
            return QUrl::fromLocalFile(QString::fromStdString(arg)).toString(QUrl::FullyEncoded).toStdString();
        return arg;
    }
    return "about:blank";
}

OpenResult askToOpen(const fs::path& socket, const std::string& url, std::string* reason,
                     std::chrono::milliseconds limit)
{
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The zeroed address must keep a terminating NUL, so a path of sizeof(sun_path) bytes or more
    // is refused. Every failure before the request is written reports NoFilter, which lets the
    // caller start the site blocker and ask again.
    if (!fd || path.size() >= sizeof(addr.sun_path))
        return OpenResult::NoFilter;
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return OpenResult::NoFilter;
    if (!platform::writeAll(fd.get(), "open\t" + url + "\n"))
        return OpenResult::NoFilter;
    // The answer may take a while: the first window starts the browser.
    std::string answer;
    // The deadline is fixed once, so several partial reads together still wait no longer than
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        // No time left, a poll timeout and a poll error all end the wait as NoAnswer.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return OpenResult::NoAnswer;
        char chunk[512];
        const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
        // Zero means the channel closed before a whole line came.
        if (n <= 0)
            return OpenResult::NoAnswer;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    // Anything after the first newline is dropped.
    answer.resize(answer.find('\n'));
    if (answer.rfind("ok\t", 0) == 0)
        return OpenResult::Opened;
    // "error\tblocked" gives the reason "blocked"; any other line is passed whole.
    if (reason)
        *reason = answer.rfind("error\t", 0) == 0 ? answer.substr(6) : answer;
    return OpenResult::Refused;
}

fs::path desktopEntryPath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // An empty or relative XDG_DATA_HOME is ignored; without HOME the base is /tmp/.local/share.
    if (data && *data && fs::path(data).is_absolute())
        base = data;
    else
        base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".local" / "share";
    return base / "applications" / "quillo-chromium.desktop";
}

std::string desktopEntryText(const fs::path& launcher, const fs::path& root)
{
    using logon::quoteExecArgument;
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=Chromium (Quillo)\n";
    text += "GenericName=Web Browser\n";
    text += "GenericName[ko]=웹 브라우저\n";
    text += "Comment=Browse the web with the Quillo family protection\n";
    text += "Comment[ko]=Quillo 가족 보호가 지켜보는 웹 브라우저\n";
    // env sets QUILLO_ROOT for the launcher, and %U hands the opened URLs to it; quoteExecArgument
    // doubles any '%' in the paths so they are not read as field codes.
    text += "Exec=env " + quoteExecArgument("QUILLO_ROOT=" + root.string()) + " " +
            quoteExecArgument(launcher.string()) + " %U\n";
    text += "Icon=chromium\n";
    text += "Terminal=false\n";
    text += "Categories=Network;WebBrowser;\n";
    text += "MimeType=text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;\n";
    text += "StartupNotify=true\n";
    return text;
}

Status installDesktopEntry()
{
    std::error_code ec;
    const fs::path launcher = fs::absolute(platform::programFolder() / "QuilloBrowser", ec);
    const fs::path root = fs::absolute(platform::rootFolder(), ec);
    // A line break in either path would end the Exec line early and start a new key in the entry.
    for (const auto& p : {launcher.string(), root.string()})
        if (p.find_first_of("\r\n") != std::string::npos)
            return quillo::fail("a path holds a line break: " + p);
    const fs::path entry = desktopEntryPath();
    if (!platform::ensureFolder(entry.parent_path(), 0755))
        return quillo::fail("cannot make " + entry.parent_path().string());
    return platform::replaceFileAtomically(entry, desktopEntryText(launcher, root));
}

bool removeDesktopEntry()
{
    std::error_code ec;
    // A missing entry sets no error, so removing twice still reports success.
    fs::remove(desktopEntryPath(), ec);
    return !ec;
}

} // namespace quillo::launcher
