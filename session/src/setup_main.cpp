// QuilloSetup: prepares a root for the family's programs (what the Windows installer did).
//   QuilloSetup [--server-host HOST[:PORT]] [--browser simulated|chromium] [--autostart]
// Makes the Windows folder and its data folder, copies the starter data files of
// "<program folder>/data" into the data folder where they are missing, writes the factory
// settings that are missing, points the product server's host at HOST when given, sets the browser
// that the web filter watches (BrowserKind) when given, writes the log-on Run entry and, with
// --autostart, the desktop session's autostart entry. It makes the installation's key that seals
// the passwords when there is none (nothing else makes it).
#include "logon.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/settings/SettingsStore.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Copies every "*.dat" of `from` into `to` that `to` lacks (through a temporary file and a
// rename, so a program never meets half a file). Returns how many were copied, -1 on an error.
int copyMissingDataFiles(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return 0;
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dat")
            continue;
        fs::path target = to / entry.path().filename();
        if (fs::exists(target, ec))
            continue;
        auto bytes = quillo::platform::readWholeFile(entry.path());
        quillo::Status saved = bytes ? quillo::platform::replaceFileAtomically(target, *bytes) : quillo::Status(bytes.error());
        if (!saved) {
            std::fprintf(stderr, "QuilloSetup: cannot copy %s: %s\n", entry.path().c_str(), saved.error().message.c_str());
            return -1;
        }
        ++copied;
    }
    return copied;
}

// A root made by an earlier release may be open to others: its folders and the registry's files are
// made the user's own (a new root is made private from the start).
void makeRootPrivate()
{
    namespace q = quillo::platform;
    auto tighten = [](const fs::path& p, mode_t mode) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(p.c_str(), mode);
    };
    for (const fs::path& folder : {q::rootFolder(), q::windowsFolder(), q::dataFolder(), q::registryFolder(),
                                   q::keysFolder(), q::rootFolder() / "run"})
        tighten(folder, 0700);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(q::registryFolder(), ec))
        if (entry.is_regular_file(ec))
            tighten(entry.path(), 0600);
}

} // namespace

int main(int argc, char** argv)
{
    std::string serverHost;
    std::string browser;
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--server-host") == 0 && i + 1 < argc) {
            serverHost = argv[++i];
            if (!quillo::settings::IsPlainHost(serverHost)) {
                std::fprintf(stderr, "QuilloSetup: not a host name: %s\n", serverHost.c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--browser") == 0 && i + 1 < argc) {
            browser = argv[++i];
            if (browser != "simulated" && browser != "chromium") {
                std::fprintf(stderr, "QuilloSetup: not a browser kind: %s\n", browser.c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--autostart") == 0) {
            autostart = true;
        } else {
            std::fprintf(stderr, "usage: QuilloSetup [--server-host HOST[:PORT]] [--browser simulated|chromium] [--autostart]\n");
            return 64;
        }
    }

    using namespace quillo;
    if (!platform::ensureFolder(platform::windowsFolder(), 0700) || !platform::ensureFolder(platform::dataFolder(), 0700)) {
        std::fprintf(stderr, "QuilloSetup: cannot make %s\n", platform::dataFolder().c_str());
        return 1;
    }
    makeRootPrivate();
    if (auto key = platform::createInstallationKey(); !key) {
        std::fprintf(stderr, "QuilloSetup: %s\n", key.error().message.c_str());
        return 1;
    }
    int copied = copyMissingDataFiles(platform::programFolder() / "data", platform::dataFolder());
    if (copied < 0)
        return 1;
    bool ok = settings::ApplyFactorySettings();
    if (!serverHost.empty())
        ok = settings::SetStringRegKey(settings::kServerHostName, serverHost) && ok;
    if (!browser.empty())
        ok = settings::SetStringRegKey("BrowserKind", browser) && ok;
    ok = settings::WriteRunEntry() && ok;
    if (!ok) {
        std::fprintf(stderr, "QuilloSetup: the machine registry of %s cannot be written\n", platform::rootFolder().c_str());
        return 1;
    }
    if (autostart) {
        std::string error;
        if (!logon::installAutostart(&error)) {
            std::fprintf(stderr, "QuilloSetup: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("QuilloSetup: root %s ready (%d data file(s) copied%s)\n", platform::rootFolder().c_str(), copied,
                autostart ? ", autostart entry written" : "");
    return 0;
}
