// Test helper: sends one message.
//   msg_send <handle text> <message> [--uid N]
// With --uid it first becomes that user (and group). Prints the result and exits with its number
// (0 delivered, 1 no window, 2 refused, 3 timed out, 4 failed); 10 when it could not change user.
#include "quillo/platform/qt/window_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

using namespace quillo::platform;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 64;
    if (argc >= 5 && std::strcmp(argv[3], "--uid") == 0) {
        auto id = static_cast<uid_t>(std::strtoul(argv[4], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)
            return 10;
    }
    auto message = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    SendResult result = sendWindowMessage(argv[1], message);
    std::printf("%s\n", sendResultText(result));
    return static_cast<int>(result);
}
