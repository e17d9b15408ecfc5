// TNWeb: the manager. Without argument (at log-on) it runs in launcher mode; with exactly
// "/manager" (the tray agent) it opens the settings behind the parent login.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Manager.h"
#include "Startup.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"

int main(int argc, char** argv)
{
    using namespace quillo;
    // A second copy ends at once, in either mode.
    auto instance = messages::ClaimManagerInstance();
    if (!instance)
        return 0;
    const manager::Mode mode =
        argc == 2 && std::strcmp(argv[1], "/manager") == 0 ? manager::Mode::Manager : manager::Mode::Launcher;

    // A damaged store is said on stderr; in manager mode the login says it too and lets nobody in.
    if (const settings::DamageReport damage = settings::CheckStore(settings::Reader::Manager); !damage.sound())
        std::fprintf(stderr, "TNWeb: %s\n", damage.logLine().c_str());

    manager::DeleteTrace();
    std::error_code ec;
    std::filesystem::current_path(platform::programFolder(), ec);

    if (mode == manager::Mode::Launcher) {
        // With a desktop the launcher can show the server's notice; without one it runs windowless.
        const bool desktop = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
        std::unique_ptr<QCoreApplication> app =
            desktop ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
        auto* gui = qobject_cast<QApplication*>(app.get());
        if (gui)
            ui::applyFamilyLook(*gui);
        {
            manager::Manager launcher(mode, platform::windowsFolder());
            launcher.RunLauncher();
        }
        // The notice stays until it is closed; the manager's own work is done, so another start
        // of the manager is no longer refused meanwhile.
        instance.reset();
        const QWidgetList windows = gui ? QApplication::topLevelWidgets() : QWidgetList();
        if (std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); }))
            return app->exec();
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
