// TNWUpdate: brings the family's program and data files up to date from the product's web server.
// No argument, no single-instance rule.
#include <QApplication>

#include "UpdateMainModule.h"
#include "quillo/ui/family_look.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TNWUpdate"));
    quillo::ui::applyFamilyLook(app);

    tnwupdate::UpdateMainModule updater;
    if (!updater.Begin())
        return 0;
    return app.exec();
}
