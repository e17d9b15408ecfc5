/*
 * Keeps top-level windows within their screen's available area. keepWindowsOnScreen installs, once
 * per application, an event filter that, on each Show of a window of type Window, Dialog, Tool or
 * SplashScreen, calls placeOnScreen. That measures the outer size including the frame (the real
 * frame, or one estimated from style metrics when none is known yet), and placedFrameCorner picks
 * the corner: centred when the program never moved the window, otherwise its current position
 * clamped into the area.
 */
#include "quillo/ui/placement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace quillo::ui {

namespace {

// The frame a window manager adds: known once the window was shown, else estimated.
QMargins frameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    // When the two rectangles are equal no frame is known yet, so the estimate below uses the MDI
    // frame width on each side plus a title bar on top.
    if (outer != inner)
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    const int border = window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
    const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return QMargins(border, title + border, border, border);
}

// Only ordinary, dialog, tool and splash windows are placed; tool tips, popups and other types
// keep their position.
bool placedWindowType(const QWidget& window)
{
    switch (window.windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Tool:
    case Qt::SplashScreen:
        return true;
    default:
        return false;
    }
}

// Places each top-level window as it is shown.
class OnScreenKeeper : public QObject {
public:
    using QObject::QObject;

    // Installed on the application, the filter sees every object's events. It returns the base
    // result (false), so the Show goes on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            // isWidgetType makes the cast to QWidget valid.
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && placedWindowType(*window))
                placeOnScreen(*window);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QPoint placedFrameCorner(const QRect& available, const QSize& outer, const QPoint& current, bool centre)
{
    int left = current.x();
    int top = current.y();
    if (centre) {
        // Example: an 800 by 600 area and a 298 by 476 frame give left (800 - 298) / 2 = 251 and
        // top (600 - 476) / 2 = 62.
        left = available.left() + (available.width() - outer.width()) / 2;
        top = available.top() + (available.height() - outer.height()) / 2;
    }
    // Within the area; the top-left corner wins when the frame is larger than the area.
    left = std::max(std::min(left, available.left() + available.width() - outer.width()), available.left());
    // Example: area top 28 and height 772 with frame height 476 give min(343, 324) = 324 for a top
    // of 343. A frame taller than the area makes the min smaller than the area's top, and the max
    // pins the frame to the top.
    top = std::max(std::min(top, available.top() + available.height() - outer.height()), available.top());
    return QPoint(left, top);
}

void placeOnScreen(QWidget& window)
{
    if (!window.isWindow())
        return;
    // With no screen at all the window is left where it is.
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins frame = frameOf(window);
    const QSize outer = window.size().grownBy(frame);
    // For a top-level window pos() is the frame's corner. The window is centred only while
    // Qt::WA_Moved is unset, that is, while nothing has moved or placed it.
    const QPoint corner =
        placedFrameCorner(screen->availableGeometry(), outer, window.pos(), !window.testAttribute(Qt::WA_Moved));
    // move sets Qt::WA_Moved, so later shows of the same window clamp its position instead of
    // centring it again.
    if (corner != window.pos())
        window.move(corner);
}

void keepWindowsOnScreen(QApplication& app)
{
    // The named child marks the keeper: a second call finds it and returns, so only one keeper
    // filters events. The application owns the keeper.
    static const char kKeeperName[] = "quillo-on-screen-keeper";
    if (app.findChild<QObject*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly))
        return;
    auto* keeper = new OnScreenKeeper(&app);
    keeper->setObjectName(QString::fromLatin1(kKeeperName));
    app.installEventFilter(keeper);
}

} // namespace quillo::ui
