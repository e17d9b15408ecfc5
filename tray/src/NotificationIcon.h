#pragma once
// The tray agent's icon in the desktop's notification area, behind a small interface so that the
// agent can be driven without a desktop (tests put a recording icon in its place).
//
// The desktop icon is Qt's QSystemTrayIcon, which speaks the StatusNotifierItem protocol (KDE,
// GNOME with its AppIndicator extension, Xfce, ...) or the older XEmbed tray. Where the desktop has
// no notification area it says so once on standard error and stays quiet: the agent's timers and
// messages do not depend on an icon.
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;

namespace tntray {

// The mouse messages of the icon's callback.
inline constexpr int kLeftButtonDown = 513;  // left button pressed on the icon
inline constexpr int kRightButtonDown = 516; // right button pressed on the icon

// The icon's two pictures, by their resource numbers.
enum class TrayPicture { Off = 131, On = 132 };

// The picture as an icon, from the family's pictures (trayon16.png ... trayoff64.png); a plain
// painted mark when those files are missing.
QIcon trayPictureIcon(TrayPicture picture);

class NotificationIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds the icon with its picture and tip; `menu` is the popup menu that the desktop may open
    // itself on a right click.
    virtual void add(TrayPicture picture, const QString& tip, QMenu* menu) = 0;
    // Changes the picture of the added icon.
    virtual void modify(TrayPicture picture) = 0;
    // Takes the icon away.
    virtual void remove() = 0;
    // Opens the popup menu at the pointer (after a right button press), where the desktop does not
    // open it by itself.
    virtual void popUpMenu(QMenu& menu) = 0;

signals:
    // The icon's callback, with a mouse message (kLeftButtonDown, kRightButtonDown).
    void notify(int mouseMessage);
};

// The desktop's notification area.
std::unique_ptr<NotificationIcon> makeDesktopIcon();

} // namespace tntray
