#pragma once
// "스팸차단추가옵션": four options of the webmail spam check in the manager's settings in memory:
// the check interval (OST), a check when the browser visits the webmail service (OUD), cafe mail
// passing in parent accounts (OPC) and how the spam checker shows its progress
// (Option_Process_Form). The settings window's "닫기" writes them and tells the site blocker and
// the tray agent. Opening the dialog marks the spam options as changed; "취소" and the close box
// leave the settings as they were.
#include <QDialog>

#include <optional>

class QLineEdit;
class QRadioButton;

namespace quillo::manager {

class ManagerContext;

// The check interval in minutes that a typed text gives: a decimal number (a fraction rounded to
// the nearest whole number, a half to the even one) from 5 to 60; nothing for any other text.
std::optional<int> IntervalMinutes(const QString& text);

class SpamOptionForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFallbackMinutes = 30; // in place of a bad interval

    explicit SpamOptionForm(ManagerContext& context, QWidget* parent = nullptr);

    void Ok();     // "확인"
    void Cancel(); // "취소"
    // The interval check (when the box loses the focus, and in "확인"): a bad text is told and
    // becomes "30".
    void CheckInterval();

    QLineEdit* TimeBox() const { return tbTime_; }
    QRadioButton* option(const char* name) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRadioButton* makeOption(QWidget* frame, const char* name, const QString& text, const QPoint& at);

    ManagerContext& context_;
    QLineEdit* tbTime_ = nullptr;
};

// Opens "스팸차단추가옵션" modally over the settings window.
void OpenSpamOptionForm(ManagerContext& context, QWidget* parent);

} // namespace quillo::manager
