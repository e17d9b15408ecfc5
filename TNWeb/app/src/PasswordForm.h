#pragma once
// "비밀번호 변경": the parent changes the manager password (modal over the settings window).
#include <QDialog>

class QLineEdit;

namespace quillo::ui {
class TNWButton;
}

namespace quillo::manager {

class ManagerContext;

class PasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit PasswordForm(ManagerContext& context, QWidget* parent = nullptr);

    // cmdChange ("변경하기"): the change, its message, and the window closes.
    void Change();

    QLineEdit* OldBox() const { return tbOldPwd_; }
    QLineEdit* NewBox() const { return tbNewPwd_; }
    QLineEdit* ConfirmBox() const { return tbConfirmPwd_; }

private:
    ManagerContext& context_;
    QLineEdit* tbOldPwd_ = nullptr;
    QLineEdit* tbNewPwd_ = nullptr;
    QLineEdit* tbConfirmPwd_ = nullptr;
};

} // namespace quillo::manager
