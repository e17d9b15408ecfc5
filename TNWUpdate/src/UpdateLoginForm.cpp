/*
 * Builds the updater's fixed-size parent login window and checks the typed password. build lays
 * out the head picture, labels, password box and the two buttons. Enter in the box and the login
 * button both lead to Login, and the close button leads to Cancel. Login asks the settings store
 * at every try and emits LoggedIn only for a correct password, clearing the box first.
 */
#include "UpdateLoginForm.h"

#include "UpdateTexts.h"

#include <QLabel>
#include <QLineEdit>

#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

namespace tnwupdate {

namespace settings = quillo::settings;
namespace ui = quillo::ui;

namespace {

// Also used to centre the two buttons and as the fixed window width.
constexpr int kWidth = 391;     // the head picture's width
constexpr int kHeadHeight = 88; // and its height

} // namespace

UpdateLoginForm::UpdateLoginForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    build();
}

UpdateLoginForm::~UpdateLoginForm() = default;

void UpdateLoginForm::build()
{
    setObjectName(QStringLiteral("UpdateLoginForm"));
    setWindowTitle(texts::kLoginCaption);
    // UpdateMainModule owns this form through a unique_ptr, so closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);
    const QFont plain = ui::familyFont();

    QLabel* head = ui::makeWindowHead(this, QStringLiteral("smallhead.jpg"), texts::kLoginHeading, QString(), 300);
    // Labels made on head are placed in head's coordinates, not the window's.
    QLabel* line1 = ui::makeLabel(head, texts::kLoginLine1, QRect(16, 27, 300, 16), plain);
    line1->setObjectName(QStringLiteral("Label2"));
    QLabel* line2 = ui::makeLabel(head, texts::kLoginLine2, QRect(16, 45, 300, 16), plain);
    line2->setObjectName(QStringLiteral("Label3"));

    // 88 + 24 = 112: the password row sits 24 pixels below the head picture.
    const int top = kHeadHeight + 24;
    QLabel* label = ui::makeLabel(this, texts::kPasswordLabel, QRect(60, top, 76, 20), plain);
    label->setObjectName(QStringLiteral("Label1"));
    tbPassword_ = new QLineEdit(this);
    tbPassword_->setObjectName(QStringLiteral("tbPassword"));
    tbPassword_->setFont(plain);
    tbPassword_->setGeometry(140, top, 180, 20);
    tbPassword_->setEchoMode(QLineEdit::Password);
    tbPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    // Typing stops at the store's password length.
    tbPassword_->setMaxLength(settings::kParentPasswordLength);
    // Enter in the password box does the same as clicking the login button.
    connect(tbPassword_, &QLineEdit::returnPressed, this, &UpdateLoginForm::Login);

    cmdLogin_ = new ui::UpdateButton(this);
    cmdLogin_->setObjectName(QStringLiteral("cmdLogin"));
    cmdLogin_->setCaption(QStringLiteral("로그인"));
    cmdCancel_ = new ui::UpdateButton(this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setCaption(QStringLiteral("닫기"));
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const int gap = 10;
    const int buttonsTop = top + 40;
    // Left edge (391 - 2·w - 10) / 2 centres both buttons with the gap between them; for a face
    // width of 100 it is 90.
    ui::placeButtons({cmdLogin_, cmdCancel_}, ui::ButtonFace::Middle, {(kWidth - 2 * face.width() - gap) / 2, buttonsTop},
                     gap);
    connect(cmdLogin_, &ui::TNWButton::Click, this, &UpdateLoginForm::Login);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &UpdateLoginForm::Cancel);
    // Height is the buttons' top plus their height plus an 18-pixel bottom margin.
    setFixedSize(kWidth, buttonsTop + face.height() + 18);
}

void UpdateLoginForm::Login()
{
    // The store is read at each try, so a password changed while the window is open holds at once.
    const settings::TypedPassword check = settings::CheckTypedPassword(
        tbPassword_->text().toStdString(), settings::PasswordCase::IgnoreCase, settings::Reader::Updater);
    if (!check.right) {
        // A store that lets no password in says what is damaged and how to repair it.
        if (!check.damage.sound())
            quillo::platform::showError(texts::kProductTitle, QString::fromStdString(check.damage.messageText()), this);
        else
            quillo::platform::showError(texts::kWrongPasswordTitle, texts::kWrongPassword, this);
        return; // the window stays, with what was typed
    }
    loggedIn_ = true;
    // The typed password is cleared before LoggedIn, so the box no longer holds it while the
    // update window opens.
    tbPassword_->setText(QString());
    // UpdateMainModule answers this by opening the update window and then closing this one.
    emit LoggedIn();
}

// With delete-on-close off, closing only hides the window; the form stays owned by
// UpdateMainModule.
void UpdateLoginForm::Cancel() { close(); }

} // namespace tnwupdate
