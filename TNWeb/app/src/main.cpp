// TNWeb: the manager. Without argument (at log-on) it runs in launcher mode; with exactly
// "/manager" (the tray agent) it opens the settings behind the parent login.
#include <QApplication>
#include <QCoreApplication>

#include <cstring>
#include <filesystem>

#include "Manager.h"
#include "Startup.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/ui/family_look.h"

int main(int argc, char** argv)
{
    using namespace quillo;
    // A second copy ends at once, in either mode.
    const auto instance = messages::ClaimManagerInstance();
    if (!instance)
        return 0;
    const manager::Mode mode =
        argc == 2 && std::strcmp(argv[1], "/manager") == 0 ? manager::Mode::Manager : manager::Mode::Launcher;

    manager::DeleteTrace();
    std::error_code ec;
    std::filesystem::current_path(platform::programFolder(), ec);

    if (mode == manager::Mode::Launcher) {
        QCoreApplication app(argc, argv);
        manager::Manager launcher(mode, platform::windowsFolder());
        launcher.RunLauncher();
        return 0;
    }

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ui::applyFamilyLook(app);
    manager::Manager manager(mode, platform::windowsFolder());
    QObject::connect(&manager, &manager::Manager::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    manager.StartManagerMode();
    if (manager.hasEnded())
        return 0;
    return app.exec();
}
