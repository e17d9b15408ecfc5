// QuilloLogon: run by the desktop session at every log-on; starts every command of the machine
// Run key, as Windows does.
//   QuilloLogon                      start the Run entries
//   QuilloLogon --install-autostart  write the session's autostart entry for this root
//   QuilloLogon --remove-autostart   remove it
#include "logon.h"

#include "quillo/platform/registry.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace quillo::logon;
    if (argc > 1 && std::strcmp(argv[1], "--install-autostart") == 0) {
        if (const auto installed = installAutostart(); !installed) {
            std::fprintf(stderr, "QuilloLogon: %s\n", installed.error().message.c_str());
            return 1;
        }
        std::printf("QuilloLogon: autostart entry %s\n", autostartEntryPath().c_str());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--remove-autostart") == 0)
        return removeAutostart() ? 0 : 1;
    if (argc > 1) {
        std::fprintf(stderr, "usage: QuilloLogon [--install-autostart | --remove-autostart]\n");
        return 64;
    }
    // A damaged machine hive is told, never read as an empty Run key.
    if (auto hive = quillo::platform::registry::checkHive(quillo::platform::registry::Hive::Machine); !hive) {
        std::fprintf(stderr, "QuilloLogon: the Run entries cannot be read: %s; run \"QuilloSetup --repair\"\n",
                     hive.error().message.c_str());
        return 1;
    }
    std::vector<std::string> report;
    startRunEntries(&report);
    for (const auto& line : report)
        std::fprintf(stderr, "QuilloLogon: %s\n", line.c_str());
    return 0;
}
