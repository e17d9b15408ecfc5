// QOSpam: the webmail spam checker. "QOSpam /auto" checks every registered account at once,
// "QOSpam /start" first shows the dialog of a check by hand. One copy runs at a time; any other
// start, or another argument, ends at once.
#include "SpamChecker.h"

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/ui/family_look.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // A second copy ends here quietly; a lock that cannot be taken at all is an error.
    auto instance = quillo::messages::ClaimInstance(quillo::messages::FamilyProgram::SpamChecker);
    if (!instance) {
        std::fprintf(stderr, "QOSpam: cannot run: %s\n", instance.error().message.c_str());
        return 1;
    }
    if (!*instance)
        return 0;
    const auto mode = argc == 2 ? qospam::SpamChecker::ModeOfArgument(argv[1]) : std::nullopt;
    if (!mode)
        return 0;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    quillo::ui::applyFamilyLook(app);

    // A damaged store is told at the start (SpamChecker::Start), never taken for an empty one. The
    // check goes on: accounts whose passwords cannot be opened are not logged in, and their rows
    // say why.
    qospam::SpamChecker checker(*mode);
    QObject::connect(&checker, &qospam::SpamChecker::finished, &app, &QApplication::quit);
    checker.Start();
    return app.exec();
}
