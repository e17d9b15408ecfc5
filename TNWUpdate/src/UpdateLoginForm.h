#pragma once
// The updater's parent login ("Quillo 부모 로그인"): the typed password against the password in
// force as the store holds it at the moment of the check (a password the parent changed while the
// window was open holds at once), letter case ignored, with no limit on the tries. A store whose
// password does not open here accepts no password. A correct password raises LoggedIn;
// "닫기" or the close box closes the window, which ends the program.
#include <QWidget>

class QLineEdit;

namespace quillo::ui {
class UpdateButton;
}

namespace tnwupdate {

class UpdateLoginForm : public QWidget {
    Q_OBJECT

public:
    explicit UpdateLoginForm(QWidget* parent = nullptr);
    ~UpdateLoginForm() override;

    // The Click of cmdLogin ("로그인", or Enter in the password box) and of cmdCancel ("닫기").
    void Login();
    void Cancel();

    bool loggedIn() const { return loggedIn_; }

    QLineEdit* PasswordBox() const { return tbPassword_; }
    quillo::ui::UpdateButton* LoginButton() const { return cmdLogin_; }
    quillo::ui::UpdateButton* CancelButton() const { return cmdCancel_; }

signals:
    void LoggedIn();

private:
    void build();

    bool loggedIn_ = false;
    QLineEdit* tbPassword_ = nullptr;
    quillo::ui::UpdateButton* cmdLogin_ = nullptr;
    quillo::ui::UpdateButton* cmdCancel_ = nullptr;
};

} // namespace tnwupdate
