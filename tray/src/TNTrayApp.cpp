#include "TNTrayApp.h"

#include "TNTrayView.h"

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/resident.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tntray {

namespace messages = quillo::messages;

namespace {

int endSignalPipe[2] = {-1, -1};

void onEndSignal(int)
{
    const char note = 1;
    (void)!::write(endSignalPipe[1], &note, 1);
}

// The end of the desktop session (SIGTERM, SIGHUP) and Ctrl+C end the agent as a close of its
// frame does: with PGV "1" and MSG_QUIT to the site blocker and the manager.
bool watchEndSignals(CTNTrayView& view, QObject& owner)
{
    if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &view, [&view] {
        char drained[16];
        while (::read(endSignalPipe[0], drained, sizeof drained) > 0) {
        }
        view.OnQuitMessage();
    });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace

int RunTrayAgent(int argc, char** argv)
{
    // A tray agent that runs already (its window title is published), no argument, or a first
    // argument other than "/start": end at once.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!messages::TrayAgentMayRun(args))
        return 0;
    // Two starts at the same moment both pass the title test; the lock lets one of them on. A lock
    // that cannot be taken at all (no usable run folder) is an error.
    auto instance = messages::ClaimInstance(messages::FamilyProgram::TrayAgent);
    if (!instance) {
        std::fprintf(stderr, "TNTray: cannot run: %s\n", instance.error().message.c_str());
        return 1;
    }
    if (!*instance)
        return 0;
    // A damaged store is told, never taken for an empty one; the agent keeps its duties, and its
    // password questions let no password in and say what is damaged.
    if (const auto damage = quillo::settings::CheckStore(quillo::settings::Reader::TrayAgent); !damage.sound())
        std::fprintf(stderr, "TNTray: %s\n", damage.logLine().c_str());

    quillo::platform::chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    quillo::ui::applyFamilyLook(app);
    QApplication::setWindowIcon(trayPictureIcon(TrayPicture::On));

    CTNTrayView view(makeDesktopIcon());
    QObject::connect(&view, &CTNTrayView::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    watchEndSignals(view, app);
    if (!view.OnInitialUpdate()) {
        std::fprintf(stderr, "TNTray: no message window can be made (is the run folder writable?)\n");
        return 1;
    }
    view.PublishTitle();
    return app.exec();
}

} // namespace tntray
