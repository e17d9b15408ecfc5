#pragma once
// The parent-password dialog of the tray agent: asked before every command of its menu but the
// settings item. Made once, hidden, when the agent starts; each question shows it modally.
#include <QAbstractButton>
#include <QDialog>
#include <QPixmap>

class QLabel;
class QLineEdit;

namespace tntray {

// A button drawn from two pictures: up, and down while it is pressed.
class BitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    BitmapButton(QPixmap up, QPixmap down, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QPixmap& upPicture() const { return up_; }
    const QPixmap& downPicture() const { return down_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap up_;
    QPixmap down_;
};

// The button pictures by their resource names: "BUTTONOKU", "BUTTONOKD", "BUTTONCANCELU",
// "BUTTONCANCELD" (the family's middle button face with the caption "확인" or "취소").
QPixmap buttonBitmap(const char* name);

class CParentPasswordDlg : public QDialog {
    Q_OBJECT
public:
    // Control numbers.
    static constexpr int IDC_PASSWORD = 1000;
    static constexpr int IDC_OK = 1002;
    static constexpr int IDC_CANCEL = 1003;

    static constexpr const char* kWrongPassword = "부모 비밀번호가 일치하지 않습니다.";

    explicit CParentPasswordDlg(QWidget* parent = nullptr);
    ~CParentPasswordDlg() override;

    QLineEdit* passwordEdit() const { return edit_; }
    BitmapButton* okButton() const { return ok_; }
    BitmapButton* cancelButton() const { return cancel_; }

    // OK (its button, or Enter in the edit control): the typed text against the password in force,
    // read from the store at this moment (a password changed while the question was open holds),
    // byte for byte. A wrong password is told in a message box (a damaged store that lets no
    // password in is told instead, with how to repair it) and ends the dialog as cancelled; the
    // right one ends it with OK. The typed text is emptied either way.
    void OnOK();
    // Cancel (its button, Escape, the close box): empties the typed text and ends the dialog as
    // cancelled.
    void OnCancel();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void clearTyped();

    QLineEdit* edit_ = nullptr;
    BitmapButton* ok_ = nullptr;
    BitmapButton* cancel_ = nullptr;
};

} // namespace tntray
