// Pellam: runs only with "/start" and only once; hosts the web filter; ends on MSG_QUIT.
#include "SiteBlocker.h"
#include "WebFilterHost.h"

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/resident.h"

#include <QApplication>

int main(int argc, char** argv)
{
    if (argc < 2 || !quillo::messages::IsStartArgument(argv[1]))
        return 0;
    // A second start of a running copy ends here and does no harm.
    auto instance = quillo::messages::ClaimSiteBlockerInstance();
    if (!instance)
        return 0;

    // A resident program whose windows come and go (the add-site window): with no display it still runs.
    quillo::platform::chooseOffscreenWithoutDisplay();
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
