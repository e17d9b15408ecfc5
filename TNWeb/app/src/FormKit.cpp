/*
 * Builds what the manager's windows share: titled message boxes, framing and topmost placement,
 * and builders for labels, picture boxes, heads, buttons, option buttons and text boxes in the
 * family's look. The builders stack on one another: headBox uses pictureBox and label,
 * smallHeadBox uses headBox, and buttonRow and editButtons use button, so each layout rule lives
 * in one place. No state is kept between calls. Each builder returns the widget it made, owned by
 * the Qt parent it was given.
 */
#include "FormKit.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QRadioButton>
#include <QWidget>

#include "quillo/platform/qt/message_box.h"
#include "quillo/ui/qoresource.h"
#include "quillo/ui/placement.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager::kit {

QColor itemTitleColour() { return QColor(0, 0, 192); }
QColor versionColour() { return QColor(255, 128, 0); }
QColor countColour() { return QColor(204, 0, 0); }

void ShowInfo(const QString& text, QWidget* parent)
{
    // Every box takes the Latin-1 product name as its title, so callers pass only the message.
    platform::showInformation(QString::fromLatin1(kProductTitle), text, parent);
}

void ShowWarning(const QString& text, QWidget* parent)
{
    platform::showWarning(QString::fromLatin1(kProductTitle), text, parent);
}

void ShowError(const QString& text, const QString& description, QWidget* parent)
{
    // For text "A" and description "B" the box reads "A", a line " ERROR : ", then "B", split by
    // CRLF.
    platform::showError(QString::fromLatin1(kProductTitle),
                        text + QStringLiteral("\r\n ERROR : \r\n") + description, parent);
}

void frame(QWidget& window, const QString& name, const QString& title, const QSize& size)
{
    window.setObjectName(name);
    window.setWindowTitle(title);
    window.setFixedSize(size);
    ui::applyFamilyBackground(window);
}

void PlaceTopmost(QWidget& window)
{
    // The flag is set before show(), because changing window flags on a visible Qt widget hides
    // it.
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ui::placeOnScreen(window);
    window.show();
    // After show(), raise and activateWindow bring the window in front and give it the keyboard.
    window.raise();
    window.activateWindow();
}

QLabel* label(QWidget* parent, const QString& text, const QRect& place, const QFont& font, const QColor& colour,
              Qt::Alignment align)
{
    QLabel* l = ui::makeLabel(parent, text, place, font, align);
    // The translucent background lets the head picture or the window background show around the
    // text.
    l->setAttribute(Qt::WA_TranslucentBackground);
    // The default, invalid colour keeps the palette's own text colour.
    if (colour.isValid()) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, colour);
        l->setPalette(p);
    }
    return l;
}

QLabel* pictureBox(QWidget* parent, const QString& name, const ui::Picture& picture, const QRect& place)
{
    auto* box = new QLabel(parent);
    box->setObjectName(name);
    box->setGeometry(place);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty picture gives a plain white box of the same place, so the layout does not change.
    if (picture)
        box->setPixmap(*picture);
    else
        box->setStyleSheet(QStringLiteral("background: white;"));
    return box;
}

QLabel* headBox(QWidget* parent, const ui::Picture& picture, const QSize& size, const QString& title,
                const QStringList& lines)
{
    QLabel* head = pictureBox(parent, QStringLiteral("pbHead"), picture, QRect(QPoint(0, 0), size));
    // Four lines of explanation take the whole head; fewer sit a little lower.
    const bool full = lines.size() > 3;
    QLabel* t = label(head, title, QRect(16, full ? 6 : 10, size.width() - 110, 18), ui::headingFont(), ui::headingColour());
    t->setObjectName(QStringLiteral("lbTitle"));
    int top = full ? 25 : 30;
    for (const QString& line : lines) {
        label(head, line, QRect(16, top, size.width() - 90, 15));
        top += full ? 14 : 15;
    }
    return head;
}

QLabel* smallHeadBox(QWidget* parent, ui::QOResourceClass& pictures, const QString& title, const QStringList& lines)
{
    return headBox(parent, pictures.GetPicture(QStringLiteral("SMALLHEAD")), QSize(kSmallHeadWidth, kSmallHeadHeight),
                   title, lines);
}

ui::TNWButton* button(QWidget* parent, const QString& name, const QString& caption, ui::ButtonFace face,
                      const QPoint& at, const ui::Picture& up)
{
    ui::TNWButton* b = ui::makeButton(parent, name, caption);
    // A one-button placement with gap 0 puts the button's top-left corner at `at`.
    ui::placeButtons({b}, face, at, 0);
    if (up)
        b->setUpPicture(up);
    return b;
}

std::vector<ui::TNWButton*> buttonRow(QWidget* parent, int width, int top, ui::ButtonFace face,
                                      std::initializer_list<std::pair<const char*, const char*>> buttons,
                                      const ui::Picture& up, int gap)
{
    const int faceWidth = ui::buttonFaceSize(face).width();
    const int count = static_cast<int>(buttons.size());
    // The whole row is centred. For example, with width 391, two faces 100 wide and gap 12, x
    // starts at (391 - 200 - 12) / 2 = 89, rounded down, and the second button starts at 201. A
    // row wider than `width` starts at a negative x.
    int x = (width - count * faceWidth - (count - 1) * gap) / 2;
    std::vector<ui::TNWButton*> made;
    for (const auto& [name, caption] : buttons) {
        // Names are ASCII and read as Latin-1; captions hold Korean text and are read as UTF-8.
        made.push_back(button(parent, QString::fromLatin1(name), QString::fromUtf8(caption), face, QPoint(x, top), up));
        x += faceWidth + gap;
    }
    return made;
}

std::array<ui::TNWButton*, 3> editButtons(QWidget* parent, int top, const char* add, const char* update,
                                          const char* remove)
{
    constexpr int kLeft = 234; // right of the 212 pixels wide text box at 14
    constexpr int kGap = 6;
    // The three buttons sit at 234, 234 + step and 234 + 2·step. Each is one pixel below `top`,
    // next to the text box of that row.
    const int step = ui::buttonFaceSize(ui::ButtonFace::Small).width() + kGap;
    std::array<ui::TNWButton*, 3> made{};
    const std::pair<const char*, const char*> buttons[] = {{add, "추가"}, {update, "수정"}, {remove, "삭제"}};
    for (std::size_t i = 0; i < made.size(); ++i)
        made[i] = button(parent, QString::fromLatin1(buttons[i].first), QString::fromUtf8(buttons[i].second),
                         ui::ButtonFace::Small, QPoint(kLeft + static_cast<int>(i) * step, top + 1));
    return made;
}

bool hasLine(const QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QRadioButton* radio(QWidget* parent, const char* name, const QString& caption, const QPoint& at)
{
    auto* r = new QRadioButton(caption, parent);
    r->setObjectName(QString::fromLatin1(name));
    r->setFont(ui::familyFont());
    r->move(at);
    // adjustSize makes the button as wide as its caption in the family font.
    r->adjustSize();
    return r;
}

QLineEdit* field(QWidget* parent, const QString& name, const QRect& place, int maxLength, bool password)
{
    auto* f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setFont(ui::familyFont());
    f->setGeometry(place);
    f->setMaxLength(maxLength);
    if (password) {
        f->setEchoMode(QLineEdit::Password);
        // Character 42 is '*', the mask shown for each typed character.
        f->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    return f;
}

} // namespace quillo::manager::kit
