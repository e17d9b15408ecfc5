// Test helper: stands in for the programs that the tray agent starts (the spam checker, the manager,
// the page opener). Started as "<folder>/<Name>", every start appends one line to
// "$QUILLO_RECORD_DIR/<Name>.log": its arguments, separated by tabs.
//
// As "TNWeb" with "/manager" while QUILLO_MANAGER_RESIDENT is set, it stays as the manager would: it
// publishes its hidden message window as HWND5 and ends on MSG_QUIT (after two minutes at the most).
#include "quillo/messages/FamilyMessages.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool record(const std::string& name, int argc, char** argv)
{
    const char* dir = std::getenv("QUILLO_RECORD_DIR");
    if (!dir || !*dir)
        return false;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += '\t';
        line += argv[i];
    }
    line += '\n';
    const std::string file = std::string(dir) + "/" + name + ".log";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One write of the whole line to a file opened for appending: lines of parallel starts never mix.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = argc > 0 ? argv[0] : "";
    const std::string name = self.substr(self.find_last_of('/') + 1);
    if (!record(name, argc, argv))
        return 2;
    const bool resident = name == "TNWeb" && argc > 1 && std::string(argv[1]) == "/manager" &&
                          std::getenv("QUILLO_MANAGER_RESIDENT");
    if (!resident)
        return 0;

    QCoreApplication app(argc, argv);
    quillo::messages::MessageWindow window;
    if (!window.isValid())
        return 3;
    window.on(quillo::messages::MSG_QUIT, [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
    window.publish(quillo::messages::HWND_MANAGER);
    QTimer::singleShot(std::chrono::minutes(2), &app, [&app] { app.exit(4); });
    return app.exec();
}
