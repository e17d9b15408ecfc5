// Pellam: runs only with "/start" and only once; hosts the web filter; ends on MSG_QUIT.
#include "SiteBlocker.h"
#include "WebFilterHost.h"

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

    // A resident program whose windows come and go (the add-site window): with no display it still runs.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    pellam::SiteBlocker blocker;
    QObject::connect(&blocker, &pellam::SiteBlocker::quitRequested, &app, &QCoreApplication::quit);
    if (!blocker.start())
        return 1;
    // Without the filter (the reason is in the journal) the site blocker keeps its other duties.
    pellam::WebFilterHost host(blocker);
    host.start();
    const int code = app.exec();
    host.stop();
    return code;
}
