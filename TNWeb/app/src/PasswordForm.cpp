/*
 * Builds a modal dialog with three password boxes and passes their texts to the context's
 * ChangePassword, then reports what came back. The constructor lays out a head box, three
 * caption-and-field rows and two buttons. Change runs from the change button or from Enter in the
 * confirm box. The boxes are emptied after every attempt; a NotSaved result keeps the dialog open,
 * while the other listed results show their message and accept.
 */
#include "PasswordForm.h"

#include <QLineEdit>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {
constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 254;
} // namespace

PasswordForm::PasswordForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("PasswordForm"), QStringLiteral("비밀번호 변경"), QSize(kWidth, kHeight));
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("비밀번호변경"), {QStringLiteral("관리자 비밀번호를 변경합니다.")});

    const struct {
        const char* caption;
        const char* name;
        QLineEdit** box;
    } rows[] = {{"기존 비밀번호", "tbOldPwd", &tbOldPwd_},
                {"새 비밀번호", "tbNewPwd", &tbNewPwd_},
                {"새 비밀번호 확인", "tbConfirmPwd", &tbConfirmPwd_}};
    // Rows start 18 pixels under the head box and step by 30, so they sit at kHeadHeight+18, +48
    // and +78, and the buttons at kHeadHeight+122.
    int top = kHeadHeight + 18;
    // Each row stores its new field through the QLineEdit** pointer, which is how the three member
    // boxes get set inside this loop.
    for (const auto& row : rows) {
        kit::label(this, QString::fromUtf8(row.caption) + QStringLiteral(" :"), QRect(30, top, 120, 22), ui::familyFont(),
                   QColor(), Qt::AlignRight | Qt::AlignVCenter);
        *row.box = kit::field(this, QString::fromLatin1(row.name), QRect(160, top, 170, 22), settings::kParentPasswordLength, true);
        top += 30;
    }
    const auto buttons = kit::buttonRow(this, kWidth, top + 14, ui::ButtonFace::Middle,
                                        {{"cmdChange", "변경하기"}, {"cmdCancel", "취소"}});
    connect(buttons[0], &ui::TNWButton::Click, this, &PasswordForm::Change);
    connect(buttons[1], &ui::TNWButton::Click, this, &QDialog::reject);
    // Enter in the confirm box does the same as the button; Enter in the other two boxes is not
    // wired.
    connect(tbConfirmPwd_, &QLineEdit::returnPressed, this, &PasswordForm::Change);
}

void PasswordForm::Change()
{
    using Outcome = PasswordChange;
    // The dialog does not compare anything itself: ChangePassword checks the old password and
    // whether new and confirm match, and this method only maps its result to a message.
    const Outcome outcome = context_.ChangePassword(tbOldPwd_->text().toStdString(), tbNewPwd_->text().toStdString(),
                                                    tbConfirmPwd_->text().toStdString());
    // The typed passwords are wiped before any message appears, whatever the result, so after
    // NotSaved the user must type all three again.
    for (QLineEdit* box : {tbOldPwd_, tbNewPwd_, tbConfirmPwd_})
        box->clear();
    switch (outcome) {
    case Outcome::OldDiffers: kit::ShowInfo(QStringLiteral("이전 비밀번호가 일치하지 않습니다."), this); break;
    case Outcome::ConfirmDiffers: kit::ShowInfo(QStringLiteral("새로운 비밀번호를 확인해 주세요."), this); break;
    case Outcome::Changed: kit::ShowInfo(QStringLiteral("비밀번호가 변경되었습니다."), this); break;
    case Outcome::NotSaved:
        kit::ShowError(QStringLiteral("비밀번호를 변경하지 못했습니다."),
                       QStringLiteral("새 비밀번호를 안전하게 저장할 수 없습니다. 한글과 영문, 숫자만 쓸 수 있습니다."), this);
        return; // the window stays for another try
    }
    // OldDiffers and ConfirmDiffers also reach this line, so a mismatch closes the dialog once its
    // message has been shown.
    accept();
}

} // namespace quillo::manager
