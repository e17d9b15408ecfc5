#pragma once
// What the manager's windows share: the message boxes, placement on top, and builders for labels,
// picture boxes, dialog heads and picture buttons in the family's look.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "quillo/ui/family_look.h"
#include "quillo/ui/picture.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QWidget;

namespace quillo::ui {
class QOResourceClass;
class TNWButton;
}

namespace quillo::manager::kit {

// The "SMALLHEAD" picture across the top of most dialogs: a dialog as wide as it, and the head's height.
inline constexpr int kSmallHeadWidth = 391;
inline constexpr int kSmallHeadHeight = 88;

// Forms were laid out in twips; the screen has 15 twips a pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;
constexpr int px(int twips) { return twips / kTwipsPerPixel; }

inline constexpr char kProductTitle[] = "Quillo";

// The colours of the manager's texts.
QColor itemTitleColour(); // blue item titles of the settings panels
QColor versionColour();   // the orange version labels
QColor countColour();     // the red counters of the visit-log window

// An information box titled "Quillo".
void ShowInfo(const QString& text, QWidget* parent = nullptr);
// A warning box titled "Quillo" (an entry that was refused).
void ShowWarning(const QString& text, QWidget* parent = nullptr);
// An error box titled "Quillo": the text, then " ERROR : " and what went wrong, each on its line.
void ShowError(const QString& text, const QString& description, QWidget* parent = nullptr);

// Flags of the manager's windows and dialogs: a title, a close box, a fixed size.
inline constexpr Qt::WindowFlags kWindowFlags =
    Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// Names a window, gives it its title, its fixed size and the family background.
void frame(QWidget& window, const QString& name, const QString& title, const QSize& size);

// Shows a window on top of the others, at its own size, within the screen's available area.
void PlaceTopmost(QWidget& window);

QLabel* label(QWidget* parent, const QString& text, const QRect& place, const QFont& font = ui::familyFont(),
              const QColor& colour = QColor(), Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A picture box: a label showing the picture at its place (a white box when there is none).
QLabel* pictureBox(QWidget* parent, const QString& name, const ui::Picture& picture, const QRect& place);
// A dialog's head: the picture across the top, the bold navy title at (16, 12) and the lines below.
QLabel* headBox(QWidget* parent, const ui::Picture& picture, const QSize& size, const QString& title,
                const QStringList& lines);
// The head of a dialog as wide as the store's "SMALLHEAD" picture, that picture across its top.
QLabel* smallHeadBox(QWidget* parent, ui::QOResourceClass& pictures, const QString& title, const QStringList& lines);
// A picture button with the four faces of its size; `up` (a picture of the store) replaces the
// face's up picture when given.
ui::TNWButton* button(QWidget* parent, const QString& name, const QString& caption, ui::ButtonFace face,
                      const QPoint& at, const ui::Picture& up = {});
// Picture buttons of one face side by side, centred across `width` at `top`, `gap` pixels apart:
// {name, caption} each.
std::vector<ui::TNWButton*> buttonRow(QWidget* parent, int width, int top, ui::ButtonFace face,
                                      std::initializer_list<std::pair<const char*, const char*>> buttons,
                                      const ui::Picture& up = {}, int gap = 12);
// The small buttons "추가", "수정" and "삭제" of a list dialog, side by side right of its text box
// whose row starts at `top`: the three buttons' names, and the buttons in that order.
std::array<ui::TNWButton*, 3> editButtons(QWidget* parent, int top, const char* add, const char* update,
                                          const char* remove);
// Whether a line of the list box equals the text, letter case ignored.
bool hasLine(const QListWidget* list, const QString& text);
// An option button of the family's font at `at`, as wide as its caption.
QRadioButton* radio(QWidget* parent, const char* name, const QString& caption, const QPoint& at);
// A text box of the family's font; `password` shows "*".
QLineEdit* field(QWidget* parent, const QString& name, const QRect& place, int maxLength, bool password = false);

} // namespace quillo::manager::kit
