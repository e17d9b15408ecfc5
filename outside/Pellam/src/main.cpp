// Pellam: runs only with "/start" and only once; hosts the web filter; ends on MSG_QUIT.
#include "SiteBlocker.h"
#include "WebFilterHost.h"

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/browser_simulated.h"
#include "quillo/platform/qt/resident.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"

#include <QApplication>

#include <cstdio>

namespace {

// A line for stderr and, when it can be written, the journal.
void report(const std::string& line)
{
    std::fprintf(stderr, "Pellam: %s\n", line.c_str());
    pellam::SiteBlocker::note(line);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !quillo::messages::IsStartArgument(argv[1]))
        return 0;
    // A second start of a running copy ends here quietly and does no harm; a lock that cannot be
    // taken at all (no usable run folder) is an error.
    auto instance = quillo::messages::ClaimInstance(quillo::messages::FamilyProgram::SiteBlocker);
    if (!instance) {
        std::fprintf(stderr, "Pellam: cannot run: %s\n", instance.error().message.c_str());
        return 1;
    }
    if (!*instance)
        return 0;

    // A damaged store is told, never taken for an empty one; the site blocker keeps its duties.
    if (const auto damage = quillo::settings::CheckStore(quillo::settings::Reader::WebFilter); !damage.sound())
        report(damage.logLine());

    // A resident program whose windows come and go (the add-site window): with no display it still runs.
    quillo::platform::chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // Pellam is a stand-in itself: it offers the simulated browser besides Chromium.
    quillo::platform::registerSimulatedBrowser();
    QApplication::setQuitOnLastWindowClosed(false);

    pellam::SiteBlocker blocker;
    QObject::connect(&blocker, &pellam::SiteBlocker::quitRequested, &app, &QCoreApplication::quit);
    if (!blocker.start()) {
        std::fprintf(stderr, "Pellam: cannot open its message window in %s\n", quillo::platform::endpointFolder().c_str());
        return 1;
    }
    // Without the filter (the reason is in the journal) the site blocker keeps its other duties.
    pellam::WebFilterHost host(blocker);
    host.start();
    const int code = app.exec();
    host.stop();
    return code;
}
