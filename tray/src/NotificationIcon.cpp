#include "NotificationIcon.h"

#include "quillo/ui/family_look.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <cstdio>

namespace tntray {

namespace ui = quillo::ui;

namespace {

// A plain mark for a program folder without its pictures: a round badge, blue when on, grey when off.
QPixmap paintedMark(TrayPicture picture, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(picture == TrayPicture::On ? QColor(44, 104, 170) : QColor(128, 138, 156));
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return pixmap;
}

class DesktopIcon final : public NotificationIcon {
public:
    DesktopIcon()
    {
        connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit notify(kLeftButtonDown);
            else if (reason == QSystemTrayIcon::Context)
                emit notify(kRightButtonDown);
        });
    }

    void add(TrayPicture picture, const QString& tip, QMenu* menu) override
    {
        icon_.setIcon(trayPictureIcon(picture));
        icon_.setToolTip(tip);
        // The desktop opens this menu itself on a right click (it exports it over D-Bus).
        icon_.setContextMenu(menu);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            static bool said = false;
            if (!said) {
                said = true;
                std::fprintf(stderr, "TNTray: this desktop has no notification area; running without the icon\n");
            }
        }
        icon_.show();
    }

    void modify(TrayPicture picture) override { icon_.setIcon(trayPictureIcon(picture)); }

    void remove() override { icon_.hide(); }

    // The menu given at add() is opened by the desktop on the same click; nothing more to do.
    void popUpMenu(QMenu&) override {}

private:
    QSystemTrayIcon icon_;
};

} // namespace

QIcon trayPictureIcon(TrayPicture picture)
{
    const QString stem = picture == TrayPicture::On ? QStringLiteral("trayon") : QStringLiteral("trayoff");
    QIcon icon;
    for (int size : {16, 32, 64}) {
        if (const ui::Picture file = ui::loadFamilyPicture(stem + QString::number(size) + QStringLiteral(".png")))
            icon.addPixmap(*file);
    }
    if (icon.isNull()) {
        for (int size : {16, 32})
            icon.addPixmap(paintedMark(picture, size));
    }
    return icon;
}

std::unique_ptr<NotificationIcon> makeDesktopIcon() { return std::make_unique<DesktopIcon>(); }

} // namespace tntray
