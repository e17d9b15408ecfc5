#pragma once
// What the spam checker's three windows share: the family's background and font, the head strip
// with the window's heading, picture buttons, the row icons of the progress list, and the two
// window placements (topmost, bottom of the order).
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;

namespace quillo::ui {
class TNWButton;
}

namespace qospam {

// Pixels of twips at 96 dots per inch.
constexpr int twips(int t) { return t / 15; }

// Readies a top-level window: fixed inner size, the family's background and font.
void prepareWindow(QWidget& window, const QString& title, int width, int height);
// The family's head picture across the window's top (kHeadHeight high), with a bold heading on its left.
inline constexpr int kHeadHeight = 88;
QLabel* makeHead(QWidget& window, const QString& heading);

// The row icons of the progress list: 1 a step, 2 an error.
QIcon stepIcon();
QIcon errorIcon();

// Places a top-level window's frame (its title bar included) at the primary screen's top, its left
// edge this many pixels left of the screen's right edge.
void placeAtTopRight(QWidget& window, int leftOfRightEdge);
// Makes the window topmost and shows it; keeps its frame's place and its size.
void setTopmostWindow(QWidget& window);
// Puts the window at the bottom of the window order (which ends its topmost state) and shows it.
void setBottomWindow(QWidget& window);

} // namespace qospam
