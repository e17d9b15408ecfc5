// Test helper: writes many values into one registry key as one of several concurrent writers.
//
//   registry_writer <machine|user> <key path> <writer id> <count> <slots>
//
// For i in 0..count-1 it writes its own value "w<id>-<i>" = "<id>:<i>" and the shared value
// "shared-<i % slots>" = "<id>:<i>", each through a fresh key handle (as the programs do).
// Exit code 0 when every write succeeded.
#include "quillo/platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace reg = quillo::platform::registry;

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: registry_writer <machine|user> <key> <id> <count> <slots>\n");
        return 2;
    }
    const reg::Hive hive = std::string(argv[1]) == "user" ? reg::Hive::User : reg::Hive::Machine;
    const std::string key = argv[2];
    const std::string id = argv[3];
    const int count = std::atoi(argv[4]);
    const int slots = std::atoi(argv[5]);
    if (count <= 0 || slots <= 0)
        return 2;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        reg::Key k;
        if (reg::createKey(hive, key, k) != reg::Outcome::Success) {
            ++failures;
            continue;
        }
        const std::string text = id + ":" + std::to_string(i);
        if (k.setString("w" + id + "-" + std::to_string(i), text) != reg::Outcome::Success)
            ++failures;
        if (k.setString("shared-" + std::to_string(i % slots), text) != reg::Outcome::Success)
            ++failures;
    }
    if (failures)
        std::fprintf(stderr, "registry_writer %s: %d failed writes\n", id.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
