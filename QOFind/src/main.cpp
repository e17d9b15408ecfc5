// QOFind: renews the parent password through the product's web server. No argument, no
// single-instance rule, one window.
#include <QApplication>
#include <QScreen>

#include "FindPassword.h"
#include "quillo/ui/family_look.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QOFind"));
    quillo::ui::applyFamilyLook(app);

    qofind::FindPassword window;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
