// QOSpam: the webmail spam checker. "QOSpam /auto" checks every registered account at once,
// "QOSpam /start" first shows the dialog of a check by hand. One copy runs at a time; any other
// start, or another argument, ends at once.
#include "SpamChecker.h"

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/ui/family_look.h"

#include <QApplication>

int main(int argc, char** argv)
{
    auto instance = quillo::messages::ClaimSpamCheckerInstance();
    if (!instance)
        return 0;
    const auto mode = argc == 2 ? qospam::SpamChecker::ModeOfArgument(argv[1]) : std::nullopt;
    if (!mode)
        return 0;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    quillo::ui::applyFamilyLook(app);
    qospam::SpamChecker checker(*mode);
    QObject::connect(&checker, &qospam::SpamChecker::finished, &app, &QApplication::quit);
    checker.Start();
    return app.exec();
}
