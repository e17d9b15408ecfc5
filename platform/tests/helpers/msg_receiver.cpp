// Test helper: a program with one message window.
//   msg_receiver [--title T] [--journal FILE] [--hang-ms N] [--lock NAME] [--reply-title T]
// Publishes its window under the title, appends "<message> <gui|other>" to the journal for every
// message (gui when the handler ran on the GUI thread), sleeps N ms inside the handler when asked
// (a receiver that hangs), holds a single-instance lock when asked, answers each message with
// message+1 to the window published under the reply title, and ends on 41024.
#include "quillo/platform/process.h"
#include "quillo/platform/qt/window_messages.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

using namespace quillo::platform;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string title, journal, lockName, replyTitle;
    int hangMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--title")
            title = argv[i + 1];
        else if (opt == "--journal")
            journal = argv[i + 1];
        else if (opt == "--hang-ms")
            hangMs = std::atoi(argv[i + 1]);
        else if (opt == "--lock")
            lockName = argv[i + 1];
        else if (opt == "--reply-title")
            replyTitle = argv[i + 1];
    }
    std::optional<SingleInstanceLock> lock;
    if (!lockName.empty()) {
        lock = SingleInstanceLock::tryAcquire(lockName);
        if (!lock)
            return 3;
    }
    MessageEndpoint endpoint;
    if (!endpoint.isValid())
        return 2;
    endpoint.setHandler([&](std::uint32_t message) {
        if (hangMs > 0)
            ::usleep(static_cast<useconds_t>(hangMs) * 1000);
        if (!journal.empty()) {
            std::ofstream out(journal, std::ios::app);
            out << message << ' ' << (QThread::currentThread() == app.thread() ? "gui" : "other") << '\n';
        }
        if (!replyTitle.empty()) {
            if (auto peer = findWindowByTitle(replyTitle))
                sendWindowMessage(*peer, message + 1);
        }
        if (message == 41024)
            QCoreApplication::quit();
    });
    if (!title.empty() && !endpoint.publishTitle(title))
        return 4;
    return app.exec();
}
