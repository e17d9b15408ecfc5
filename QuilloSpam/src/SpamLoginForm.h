#pragma once
// SpamLoginForm: the parent-password window ("부모확인") that opens over the progress window when a
// run is to be cancelled. Only the password in force, typed exactly, stops the run: the window then
// reports passwordAccepted. A wrong password, "취소" or the close box close the window and the run
// goes on. When the settings store is damaged no password is accepted, and OK says what is damaged.
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace quillo::ui {
class TNWButton;
}

namespace qospam {

class SpamLoginForm : public QWidget {
    Q_OBJECT
public:
    // owner: the window it opens over (it is centred on it and stays above it).
    explicit SpamLoginForm(QWidget* owner);

    // The password in force, read when the window loads (OMP, else the default manager password);
    // empty when OMP holds a value that does not open here (then no password is accepted).
    std::optional<std::string> ParentPassword;

    void OK();
    void Cancel();

    QLineEdit* PasswordBox() const { return tbPassword_; }
    quillo::ui::TNWButton* OKButton() const { return cmdOK_; }
    quillo::ui::TNWButton* CancelButton() const { return cmdCancel_; }

signals:
    void passwordAccepted();

private:
    QLineEdit* tbPassword_ = nullptr;
    quillo::ui::TNWButton* cmdOK_ = nullptr;
    quillo::ui::TNWButton* cmdCancel_ = nullptr;
};

} // namespace qospam
