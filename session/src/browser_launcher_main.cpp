// QuilloBrowser: opens the watched browser for the family's desktop.
//   QuilloBrowser [URL | FILE]          a window on URL (a blank tab without one) in the browser
//                                       that the site blocker watches, starting what is missing
//   QuilloBrowser --install-entry [--default]
//                                       writes the desktop entry "Chromium (Quillo)"; --default also
//                                       makes it the user's web browser (xdg-settings)
//   QuilloBrowser --remove-entry        removes the entry
#include "browser_launcher.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/message_box.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace quillo;

namespace {

constexpr const char* kTitle = "Quillo";

// Tells the user why no window opened: on the desktop in a message box, always on standard error.
int failWith(int argc, char** argv, const char* text, const std::string& detail)
{
    std::fprintf(stderr, "QuilloBrowser: %s%s%s\n", text, detail.empty() ? "" : " (",
                 detail.empty() ? "" : (detail + ")").c_str());
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) {
        QApplication app(argc, argv);
        platform::showError(kTitle, QString::fromUtf8(text));
    }
    return 1;
}

bool runToEnd(const fs::path& program, const std::vector<std::string>& args)
{
    auto pid = platform::startProgram(program, args, /*reap=*/false);
    int status = 0;
    return pid && ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int entry(bool install, bool makeDefault)
{
    if (!install)
        return launcher::removeDesktopEntry() ? 0 : 1;
    if (const auto written = launcher::installDesktopEntry(); !written) {
        std::fprintf(stderr, "QuilloBrowser: %s\n", written.error().message.c_str());
        return 1;
    }
    std::printf("QuilloBrowser: desktop entry %s written\n", launcher::desktopEntryPath().c_str());
    if (makeDefault) {
        const fs::path settings = platform::findInPath("xdg-settings");
        if (settings.empty() ||
            !runToEnd(settings, {"set", "default-web-browser", launcher::desktopEntryPath().filename().string()})) {
            std::fprintf(stderr, "QuilloBrowser: the entry could not be made the default web browser\n");
            return 1;
        }
        std::printf("QuilloBrowser: \"Chromium (Quillo)\" is the default web browser\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--install-entry" || args[0] == "--remove-entry")) {
        const bool install = args[0] == "--install-entry";
        const bool makeDefault = args.size() == 2 && args[1] == "--default";
        if (args.size() > (install ? 2u : 1u) || (args.size() == 2 && !makeDefault)) {
            std::fprintf(stderr, "usage: QuilloBrowser --install-entry [--default] | --remove-entry | [URL]\n");
            return 64;
        }
        return entry(install, makeDefault);
    }

    const std::string url = launcher::addressToOpen(args);
    const fs::path socket = platform::runFolder() / "Pellam.browser";
    std::string reason;
    auto result = launcher::askToOpen(socket, url, &reason);
    if (result == launcher::OpenResult::NoFilter) {
        // No site blocker runs: it is started as the tray agent starts it, then asked again.
        if (!platform::startFamilyProgram("Pellam", {"/start"}))
            return failWith(argc, argv, launcher::kNoStartText, "Pellam cannot be started");
        for (int i = 0; i < 150 && result == launcher::OpenResult::NoFilter; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fs::exists(socket))
                result = launcher::askToOpen(socket, url, &reason);
        }
    }
    if (result == launcher::OpenResult::Opened)
        return 0;
    if (result == launcher::OpenResult::NoFilter)
        return failWith(argc, argv, launcher::kNoFilterText, "no site blocker answers");
    if (result == launcher::OpenResult::NoAnswer)
        return failWith(argc, argv, launcher::kRefusedText, "the site blocker did not answer in time");
    return failWith(argc, argv, launcher::kRefusedText, reason);
}
