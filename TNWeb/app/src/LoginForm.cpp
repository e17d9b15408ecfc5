/*
 * Builds the parent-password window over its "LOGIN" picture and passes the typed password out
 * through loginRequested, keeping no copy in the box. The reminder button sends the stored
 * password to the registered address through ReminderMail. The button stays disabled with a
 * sending caption until ReminderMail's finished signal calls reminderFinished, which restores it
 * and reports the result.
 */
#include "LoginForm.h"

#include <QCloseEvent>
#include <QLineEdit>

#include "FormKit.h"
#include "ReminderMail.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {
constexpr int kWidth = 298;  // the "LOGIN" picture
constexpr int kHeight = 446;
} // namespace

LoginForm::LoginForm(ManagerContext& context, QWidget* parent)
    : QWidget(parent, kit::kWindowFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("LoginForm"), QStringLiteral("부모 인증"), QSize(kWidth, kHeight));
    kit::pictureBox(this, QStringLiteral("pbLogin"), context_.pictures().GetPicture(QStringLiteral("LOGIN")),
                    QRect(0, 0, kWidth, kHeight));

    kit::label(this, QStringLiteral("설정하신 비밀번호를 입력하세요"), QRect(20, 222, kWidth - 40, 18), ui::headingFont(),
               ui::headingColour(), Qt::AlignCenter);
    kit::label(this, QStringLiteral("비밀번호 :"), QRect(34, 258, 70, 22), ui::familyFont(), QColor(),
               Qt::AlignRight | Qt::AlignVCenter);
    tbPassword_ = kit::field(this, QStringLiteral("tbPassword"), QRect(110, 258, 150, 22), settings::kParentPasswordLength, true);
    connect(tbPassword_, &QLineEdit::returnPressed, this, &LoginForm::Login);

    // Both Middle buttons go in one row across the window's width at y 300; the large reminder
    // button is centred below them at y 346.
    const auto buttons =
        kit::buttonRow(this, kWidth, 300, ui::ButtonFace::Middle, {{"cmdLogin", "확인"}, {"cmdCancel", "취소"}});
    cmdLogin_ = buttons[0];
    cmdCancel_ = buttons[1];
    const QSize large = ui::buttonFaceSize(ui::ButtonFace::Large);
    cmdPassword_ = kit::button(this, QStringLiteral("cmdPassword"), QStringLiteral("비밀번호발송(Email)"),
                               ui::ButtonFace::Large, QPoint((kWidth - large.width()) / 2, 346));
    kit::label(this, QStringLiteral("비밀번호를 잊으셨으면 등록된 이메일로 받으세요."), QRect(10, 378, kWidth - 20, 16),
               ui::familyFont(8.25), QColor(80, 80, 80), Qt::AlignCenter);

    connect(cmdLogin_, &ui::TNWButton::Click, this, &LoginForm::Login);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &QWidget::close);
    connect(cmdPassword_, &ui::TNWButton::Click, this, &LoginForm::SendReminder);

    reminder_ = new ReminderMail(this);
    connect(reminder_, &ReminderMail::finished, this, &LoginForm::reminderFinished);
}

void LoginForm::focusPassword()
{
    tbPassword_->setFocus();
}

void LoginForm::Login()
{
    // Enter or a click that reaches a hidden window sends nothing.
    if (!isVisible())
        return;
    const QString typed = tbPassword_->text();
    // Cleared before the signal, so whatever the receiver does, the password no longer sits in the
    // box.
    tbPassword_->clear();
    emit loginRequested(typed);
}

void LoginForm::SendReminder()
{
    // A press while a send is still running starts no second one.
    if (reminder_->isSending())
        return;
    const settings::ManagerSettings& s = context_.settings;
    // Kept so the result message names the address the mail went to.
    reminderAddress_ = QString::fromStdString(s.userEmail);
    if (s.userEmail.empty()) {
        kit::ShowError(QStringLiteral("비밀번호를 발송할 수 없습니다."),
                       QStringLiteral("등록된 이메일 주소가 없습니다."), this);
        return;
    }
    // The stored password is read anew before s.password is dereferenced; on failure nothing is
    // sent and the button stays enabled.
    if (!context_.RefreshPassword()) {
        kit::ShowError(QStringLiteral("비밀번호를 발송할 수 없습니다."),
                       QStringLiteral("저장된 관리자 비밀번호를 열 수 없습니다."), this);
        return;
    }
    cmdPassword_->SetEnabled(false);
    cmdPassword_->setCaption(QStringLiteral("발송 중..."));
    reminder_->Send(settings::SmtpRelayHost(), settings::SmtpRelayPort(), settings::SmtpSender(), s.userEmail,
                    *s.password);
}

void LoginForm::reminderFinished(bool accepted)
{
    // Restores the button whether the relay accepted the mail or not.
    cmdPassword_->SetEnabled(true);
    cmdPassword_->setCaption(QStringLiteral("비밀번호발송(Email)"));
    if (accepted) {
        kit::ShowInfo(QStringLiteral("초기에 설정하신 이메일 주소 ") + reminderAddress_ +
                          QStringLiteral("\r\n로 비밀번호를 발송했습니다."),
                      this);
    } else {
        kit::ShowError(QStringLiteral("비밀번호를 이메일로 발송하지 못했습니다."),
                       QStringLiteral("메일 서버 %1:%2 에 연결할 수 없거나 서버가 메일을 받지 않았습니다.")
                           .arg(QString::fromStdString(settings::SmtpRelayHost()))
                           .arg(settings::SmtpRelayPort()),
                       this);
    }
}

void LoginForm::closeEvent(QCloseEvent* event)
{
    // Every way of closing, the close box included, empties the password box before closed is
    // emitted.
    tbPassword_->clear();
    QWidget::closeEvent(event);
    emit closed();
}

} // namespace quillo::manager
