/*
 * Builds the parent-password window: a fixed-size head strip, a masked password box and two
 * buttons centred along the bottom. The password in force is read once, in the constructor. OK and
 * Enter in the box compare the typed text exactly, clear the box, close the window and emit
 * passwordAccepted only on a match. When no password is in force, OK also reports what the
 * settings store says is damaged.
 */
#include "SpamLoginForm.h"

#include "SpamLook.h"

#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

#include <QLabel>
#include <QLineEdit>

namespace qospam {

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 190;

} // namespace

SpamLoginForm::SpamLoginForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("SpamLoginForm"));
    // Closing frees the window; the checker holds it through a QPointer, which then turns null, so
    // the next cancel builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    prepareWindow(*this, QStringLiteral("부모확인"), kWidth, kHeight);
    makeHead(*this, QStringLiteral("부모확인"));

    auto* label = new QLabel(QStringLiteral("비밀번호"), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(24, kHeadHeight + 22, 70, 22);
    tbPassword_ = new QLineEdit(this);
    tbPassword_->setObjectName(QStringLiteral("tbPassword"));
    tbPassword_->setGeometry(96, kHeadHeight + 22, 176, 22);
    tbPassword_->setEchoMode(QLineEdit::Password);
    tbPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 35;")); // "#"
    tbPassword_->setMaxLength(quillo::settings::kParentPasswordLength);
    connect(tbPassword_, &QLineEdit::returnPressed, this, &SpamLoginForm::OK);

    const QSize face = quillo::ui::buttonFaceSize(quillo::ui::ButtonFace::Middle);
    const int gap = 10;
    // Centres the two buttons and their gap: with buttons 80 wide, (300 - 160 - 10) / 2 = 65.
    const int left = (kWidth - 2 * face.width() - gap) / 2;
    const int top = kHeight - 12 - face.height();
    cmdOK_ = quillo::ui::makeButton(this, QStringLiteral("cmdOK"), QStringLiteral("확인"));
    cmdCancel_ = quillo::ui::makeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("취소"));
    quillo::ui::placeButtons({cmdOK_, cmdCancel_}, quillo::ui::ButtonFace::Middle, QPoint(left, top), gap);
    connect(cmdOK_, &quillo::ui::TNWButton::Click, this, &SpamLoginForm::OK);
    connect(cmdCancel_, &quillo::ui::TNWButton::Click, this, &SpamLoginForm::Cancel);

    ParentPassword = quillo::settings::PasswordInForce(quillo::settings::Reader::SpamChecker);
    // Without an owner the window keeps the place Qt gives it.
    if (owner)
        move(owner->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
    tbPassword_->setFocus();
}

void SpamLoginForm::OK()
{
    const bool right = quillo::settings::PasswordMatches(ParentPassword, tbPassword_->text().toStdString(),
                                                         quillo::settings::PasswordCase::Exact);
    // The box is emptied whatever the result, so the typed text does not stay in it.
    tbPassword_->clear();
    // A store that lets no password in says what is damaged and how to repair it; a wrong
    // password closes the window without a word.
    if (!ParentPassword) {
        const auto damage = quillo::settings::CheckStore(quillo::settings::Reader::SpamChecker);
        if (!damage.sound())
            quillo::platform::showError(QStringLiteral("Quillo"), QString::fromStdString(damage.messageText()), this);
    }
    close();
    // The signal follows close, so the window is already closed when the checker breaks off the
    // transfer.
    if (right)
        emit passwordAccepted();
}

void SpamLoginForm::Cancel() { close(); }

} // namespace qospam
