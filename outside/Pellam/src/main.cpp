// Pellam: runs only with "/start" and only once; ends on MSG_QUIT.
#include "SiteBlocker.h"

#include "quillo/messages/ProgramLauncher.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2 || !quillo::messages::IsStartArgument(argv[1]))
        return 0;
    // A second start of a running copy ends here and does no harm.
    auto instance = quillo::messages::ClaimSiteBlockerInstance();
    if (!instance)
        return 0;

    // A resident program without a window of its own yet: with no display it still runs.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    pellam::SiteBlocker blocker;
    QObject::connect(&blocker, &pellam::SiteBlocker::quitRequested, &app, &QCoreApplication::quit);
    if (!blocker.start())
        return 1;
    return app.exec();
}
