#pragma once
// Small helpers shared by the button tests: solid pictures and synthetic pointer events.
#include "quillo/ui/tnwbutton.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace quillo::ui::testing {

inline Picture solid(QColor colour, QSize size = {88, 25})
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return makePicture(pixmap);
}

// The colour that the button shows at a point, as a screen would show it.
inline QColor shownColour(TNWButton& button, QPoint at = {2, 2})
{
    return button.grab().toImage().pixelColor(at);
}

inline void sendMove(QWidget& widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

inline void sendButton(QWidget& widget, QEvent::Type type, Qt::MouseButton which, QPoint at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(which) : Qt::NoButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), which, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

inline void sendFocusOut(QWidget& widget)
{
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&widget, &out);
}

} // namespace quillo::ui::testing
