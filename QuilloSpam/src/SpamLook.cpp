#include "SpamLook.h"

#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace qospam {

namespace ui = quillo::ui;

void prepareWindow(QWidget& window, const QString& title, int width, int height)
{
    window.setWindowTitle(title);
    window.setFixedSize(width, height);
    window.setAutoFillBackground(true);
    window.setFont(ui::familyFont());
    ui::applyFamilyBackground(window);
}

QLabel* makeHead(QWidget& window, const QString& heading)
{
    auto* head = new QLabel(&window);
    head->setObjectName(QStringLiteral("Image1"));
    head->setGeometry(0, 0, window.width(), kHeadHeight);
    if (const ui::Picture picture = ui::loadFamilyPicture(QStringLiteral("smallhead.jpg"))) {
        // At its own size, right-aligned: a narrower window loses the plain left end of the strip,
        // never the family's mark on the right.
        const QPixmap& full = *picture;
        head->setPixmap(full.copy(std::max(0, static_cast<int>(full.width()) - window.width()), 0, window.width(), kHeadHeight));
    } else {
        head->setStyleSheet(QStringLiteral("background: white;"));
    }
    QLabel* title = ui::makeLabel(head, heading, QRect(16, 0, window.width() - 130, kHeadHeight - 8), ui::headingFont());
    title->setObjectName(QStringLiteral("lbHeading"));
    QPalette navy = title->palette();
    navy.setColor(QPalette::WindowText, ui::headingColour());
    title->setPalette(navy);
    return head;
}

namespace {

QPixmap iconCanvas()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon stepIcon()
{
    // A small envelope in the family's blue.
    QPixmap pixmap = iconCanvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::headingColour(), 1.2));
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
    QPainterPath flap;
    flap.moveTo(2, 4.5);
    flap.lineTo(8, 9);
    flap.lineTo(14, 4.5);
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
    return QIcon(pixmap);
}

QIcon errorIcon()
{
    // A red disc with a white cross.
    QPixmap pixmap = iconCanvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(204, 32, 32));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return QIcon(pixmap);
}

namespace {

// Puts a top-level window's frame (title bar included) at a point. Until the window manager has
// framed the window its frame's size is not known; the point is handed on as the frame's, so that
// the window manager places the frame there, not the inner area.
void moveFrame(QWidget& window, QPoint frame)
{
    if (QWindow* handle = window.windowHandle())
        handle->setFramePosition(frame);
    else
        window.move(frame); // a window not made yet takes the point as its frame's
}

// Changing the topmost flag hides the window and may make its native window again; its frame is
// put back where it was. The frame's place, not the inner area's: taking one for the other would
// move the window by its title bar's height.
void setStaysOnTop(QWidget& window, bool onTop)
{
    const QPoint frame = window.pos();
    const QSize size = window.size();
    window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    window.resize(size);
    moveFrame(window, frame);
    window.show();
}

} // namespace

void setTopmostWindow(QWidget& window)
{
    setStaysOnTop(window, true);
    window.raise();
}

void setBottomWindow(QWidget& window)
{
    setStaysOnTop(window, false);
    window.lower();
}

void placeAtTopRight(QWidget& window, int leftOfRightEdge)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        moveFrame(window, QPoint(screen->geometry().right() + 1 - leftOfRightEdge, screen->geometry().top()));
}

} // namespace qospam
