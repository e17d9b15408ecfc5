#pragma once
// Where the family's windows appear: always within the available area of their screen (the
// screen less the desktop's panels), whatever its size.
//
// applyFamilyLook() has every top-level window of the program placed so when it is shown; a window
// that shows itself before the family look is applied, or is moved while shown, calls
// placeOnScreen() itself.
#include <QPoint>
#include <QRect>
#include <QSize>

class QApplication;
class QWidget;

namespace quillo::ui {

// The top-left corner of a window's frame (where QWidget::move puts a window) for a frame of
// `outer` size on a screen whose available area is `available`: centred when `centre`, else kept
// at `current`, then moved in so that the whole frame lies within the area; a frame larger than
// the area keeps its top-left corner (and so its title bar) in it.
QPoint placedFrameCorner(const QRect& available, const QSize& outer, const QPoint& current, bool centre);

// Moves a top-level window within the available area of its screen: a window that nobody has
// placed yet (no move since it was made) is centred there, any other is only moved in as far as
// needed. The frame of a window not shown yet is estimated from the style's title bar.
void placeOnScreen(QWidget& window);

// Has placeOnScreen run for every top-level window of the application as it is shown (dialogs,
// which Qt centres over their parent first, included; menus and tool tips left alone).
void keepWindowsOnScreen(QApplication& app);

} // namespace quillo::ui
