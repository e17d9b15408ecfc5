/*
 * Builds the parent-password dialog and the picture buttons it uses, and decides how each answer
 * ends it. buttonBitmap turns a resource name into a button face. The face is the family's middle
 * picture when one exists, or else a painted rounded face of the same size, with the caption drawn
 * over it and sunk by a pixel when pressed. BitmapButton shows the up or down face and adds a
 * dotted frame while it has focus. The dialog lays out its prompt, password box and centred
 * buttons once, at construction. OnOK checks the typed text against the store at that moment, and
 * every way out empties the box, so no text carries over to the next showing.
 */
#include "ParentPasswordDlg.h"

#include "NotificationIcon.h"

#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/placement.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <cstring>

namespace tntray {

namespace ui = quillo::ui;
namespace settings = quillo::settings;

namespace {

// 170 x 95 dialog units of 굴림 9 points: a unit is a quarter of the font's average width (6 pixels)
// across and an eighth of its height (12 pixels) down.
constexpr int kWidth = 255;
constexpr int kHeight = 143;
// Layout in pixels: the margin frames the prompt, the password row and the gap under the buttons;
// kRowHeight is the height of the password label and box, and kLabelWidth is the label's width.
constexpr int kMargin = 16;
constexpr int kRowHeight = 21;
constexpr int kLabelWidth = 62;
constexpr int kButtonGap = 10;

// A button face without the family's pictures: the same shape, painted.
QPixmap paintedFace(QSize size, bool down)
{
    // Filled with the family background first, so the corners outside the rounded rectangle match
    // the dialog around the button.
    QPixmap pixmap(size);
    pixmap.fill(ui::familyBackground());
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, down ? QColor(168, 198, 236) : QColor(255, 255, 255));
    fill.setColorAt(1, down ? QColor(220, 234, 252) : QColor(204, 224, 250));
    p.setPen(QPen(down ? ui::headingColour() : QColor(88, 136, 196), 1));
    p.setBrush(fill);
    // Offset by half a pixel and shrunk by one, so the one-pixel pen falls on whole pixels inside
    // the pixmap instead of being cut by its edge.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3.5, 3.5);
    return pixmap;
}

QPixmap captionedFace(const QString& caption, bool down)
{
    const ui::ButtonFaces faces = ui::buttonFaces(ui::ButtonFace::Middle);
    const ui::Picture& face = down ? faces.down : faces.up;
    // When the family picture tests false, a painted face of the size the family gives the middle
    // face is used instead, so the caption is drawn on the same size either way.
    QPixmap pixmap = face ? *face : paintedFace(ui::buttonFaceSize(ui::ButtonFace::Middle), down);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(ui::familyFont(9.0, true));
    p.setPen(down ? ui::headingColour() : Qt::black);
    // Pressed, the caption sinks by one pixel.
    const QRect area = pixmap.rect().translated(down ? 1 : 0, down ? 1 : 0);
    p.drawText(area, Qt::AlignCenter, caption);
    return pixmap;
}

} // namespace

// Each of the four names maps to a caption and a pressed state. A null name or any other name
// yields a null pixmap. As a down picture, a null pixmap leaves the button showing its up face; as
// an up picture, it would size the button to nothing.
QPixmap buttonBitmap(const char* name)
{
    if (!name)
        return {};
    if (std::strcmp(name, "BUTTONOKU") == 0)
        return captionedFace(QStringLiteral("확인"), false);
    if (std::strcmp(name, "BUTTONOKD") == 0)
        return captionedFace(QStringLiteral("확인"), true);
    if (std::strcmp(name, "BUTTONCANCELU") == 0)
        return captionedFace(QStringLiteral("취소"), false);
    if (std::strcmp(name, "BUTTONCANCELD") == 0)
        return captionedFace(QStringLiteral("취소"), true);
    return {};
}

BitmapButton::BitmapButton(QPixmap up, QPixmap down, QWidget* parent)
    : QAbstractButton(parent), up_(std::move(up)), down_(std::move(down))
{
    // The button takes exactly the up picture's size in device-independent pixels; the down
    // picture is drawn at the same origin without scaling.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize BitmapButton::sizeHint() const { return up_.deviceIndependentSize().toSize(); }

void BitmapButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The down face shows only while the button is pressed and that face exists; a null down
    // picture falls back to the up face.
    p.drawPixmap(0, 0, isDown() && !down_.isNull() ? down_ : up_);
    if (hasFocus()) {
        // The focus mark of a Windows button: a dotted frame inside the face.
        QPen dots(QColor(19, 66, 118));
        dots.setStyle(Qt::DotLine);
        p.setPen(dots);
        p.setBrush(Qt::NoBrush);
        // Inset by 3 on the top and left and by 4 on the bottom and right, because drawRect with a
        // one-pixel pen covers one pixel past the right and bottom edges. For a face 75 wide and
        // 23 high, the frame runs from (3,3) to (71,19), which leaves 3 pixels clear on every
        // side.
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

// A title and a close box only, kept above other windows and given the fixed-size hint, so the
// question cannot fall behind other windows or be resized.
CParentPasswordDlg::CParentPasswordDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    OnInitDialog();
}

// Empties the box even when the dialog is destroyed while text is still typed in it.
CParentPasswordDlg::~CParentPasswordDlg() { clearTyped(); }

void CParentPasswordDlg::OnInitDialog()
{
    setObjectName(QStringLiteral("CParentPasswordDlg"));
    setWindowTitle(QStringLiteral("비밀번호확인"));
    setWindowIcon(trayPictureIcon(TrayPicture::On));
    setFixedSize(kWidth, kHeight);
    setModal(true);
    ui::applyFamilyBackground(*this);
    setFont(ui::familyFont());

    QLabel* prompt = ui::makeLabel(this, QStringLiteral("설정하신 비밀번호를 입력해주세요"),
                                   QRect(kMargin, 18, kWidth - 2 * kMargin, 18), ui::headingFont());
    prompt->setObjectName(QStringLiteral("lbPrompt"));
    QPalette navy = prompt->palette();
    navy.setColor(QPalette::WindowText, ui::headingColour());
    prompt->setPalette(navy);

    ui::makeLabel(this, QStringLiteral("비밀번호 :"), QRect(kMargin, 52, kLabelWidth, kRowHeight), ui::familyFont())
        ->setObjectName(QStringLiteral("lbPassword"));

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edPassword"));
    edit_->setFont(ui::familyFont());
    // The box starts 4 pixels after the label and ends at the right margin: x = 16 + 62 + 4 = 82
    // and width = 255 − 32 − 62 − 4 = 157, ending at 239 = 255 − 16.
    edit_->setGeometry(kMargin + kLabelWidth + 4, 52, kWidth - 2 * kMargin - kLabelWidth - 4, kRowHeight);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // shown as "*"
    // The store's password length caps what can be typed; longer input is cut off, not refused.
    edit_->setMaxLength(settings::kParentPasswordLength);
    // No menu of editing commands opens over the password box.
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    connect(edit_, &QLineEdit::returnPressed, this, &CParentPasswordDlg::OnOK);

    ok_ = new BitmapButton(buttonBitmap("BUTTONOKU"), buttonBitmap("BUTTONOKD"), this);
    ok_->setObjectName(QStringLiteral("btnOk"));
    cancel_ = new BitmapButton(buttonBitmap("BUTTONCANCELU"), buttonBitmap("BUTTONCANCELD"), this);
    cancel_->setObjectName(QStringLiteral("btnCancel"));
    const QSize face = ok_->sizeHint();
    // Both buttons and the gap between them are centred as one block, and their bottom sits
    // kMargin above the dialog's bottom. With a face 75 wide, left = (255 − 150 − 10) / 2 = 47 and
    // Cancel starts at 132. Cancel is placed using OK's width, so both faces are expected to share
    // one size.
    const int left = (kWidth - 2 * face.width() - kButtonGap) / 2;
    const int top = kHeight - face.height() - kMargin;
    ok_->move(left, top);
    cancel_->move(left + face.width() + kButtonGap, top);
    connect(ok_, &QAbstractButton::clicked, this, &CParentPasswordDlg::OnOK);
    connect(cancel_, &QAbstractButton::clicked, this, &CParentPasswordDlg::OnCancel);

    // Tab moves from the password box to OK, then to Cancel.
    setTabOrder(edit_, ok_);
    setTabOrder(ok_, cancel_);
}

void CParentPasswordDlg::clearTyped() { edit_->clear(); }

void CParentPasswordDlg::OnOK()
{
    if (!isVisible())
        return; // a click that arrives after the question ended
    // toStdString gives the UTF-8 bytes of the typed text, and those bytes are what the check
    // compares.
    const settings::TypedPassword check = settings::CheckTypedPassword(
        edit_->text().toStdString(), settings::PasswordCase::Exact, settings::Reader::TrayAgent);
    if (!check.right) {
        // A store that lets no password in says what is damaged and how to repair it.
        if (!check.damage.sound())
            quillo::platform::showError(QStringLiteral("Quillo"), QString::fromStdString(check.damage.messageText()), this);
        else
            quillo::platform::showInformation(QStringLiteral("Quillo"), QString::fromUtf8(kWrongPassword), this);
    }
    // Cleared before accept or cancel, so the text is gone whichever way the dialog ends; OnCancel
    // clears it again, which changes nothing.
    clearTyped();
    if (check.right)
        accept();
    else
        OnCancel();
}

void CParentPasswordDlg::OnCancel()
{
    clearTyped(); // no typed password stays behind in the hidden dialog
    // The base reject is called directly because the override of reject leads back here and would
    // loop.
    QDialog::reject();
}

// Escape and the close box reach the dialog through reject, so they too empty the box before it
// hides.
void CParentPasswordDlg::reject() { OnCancel(); }

void CParentPasswordDlg::showEvent(QShowEvent* event)
{
    // Each question opens in the middle of the screen with the caret in the password box.
    setAttribute(Qt::WA_Moved, false);
    quillo::ui::placeOnScreen(*this);
    QDialog::showEvent(event);
    // Focus is set after the base showEvent, so the caret is in the password box each time the
    // dialog opens.
    edit_->setFocus();
}

} // namespace tntray
