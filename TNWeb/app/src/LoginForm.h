#pragma once
// "부모 인증": the parent password before anything of the settings is shown, and the password
// reminder by e-mail. The manager checks the password: the window hands it over through its signals.
#include <QWidget>

class QLineEdit;

namespace quillo::ui {
class TNWButton;
}

namespace quillo::manager {

class ManagerContext;
class ReminderMail;

class LoginForm : public QWidget {
    Q_OBJECT

public:
    explicit LoginForm(ManagerContext& context, QWidget* parent = nullptr);

    void focusPassword();

    // cmdLogin ("확인") or Enter in the password box: loginRequested with the typed text, which
    // leaves the box.
    void Login();
    // cmdPassword ("비밀번호발송(Email)").
    void SendReminder();

    QLineEdit* PasswordBox() const { return tbPassword_; }
    ui::TNWButton* LoginButton() const { return cmdLogin_; }
    ui::TNWButton* CancelButton() const { return cmdCancel_; }
    ui::TNWButton* ReminderButton() const { return cmdPassword_; }
    ReminderMail* Reminder() const { return reminder_; }

signals:
    void loginRequested(const QString& typed);
    // The window closed ("취소", the close box, or after the check).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void reminderFinished(bool accepted);

    ManagerContext& context_;
    QLineEdit* tbPassword_ = nullptr;
    ui::TNWButton* cmdLogin_ = nullptr;
    ui::TNWButton* cmdCancel_ = nullptr;
    ui::TNWButton* cmdPassword_ = nullptr;
    ReminderMail* reminder_ = nullptr;
    QString reminderAddress_;
};

} // namespace quillo::manager
