#pragma once
// StartFilteringForm: the dialog of a check by hand ("한메일 검사하기"), shown for "/start". Its two
// boxes choose whether mails already read and mails examined before are examined too, for this
// run only; "검사하기" starts the run, "취소" ends the checker a second later. The title bar's close
// box does nothing.
#include <QWidget>

class QCheckBox;
class QGroupBox;

namespace quillo::ui {
class TNWButton;
}

namespace qospam {

class StartFilteringForm : public QWidget {
    Q_OBJECT
public:
    StartFilteringForm(bool checkRead, bool checkAgain, QWidget* parent = nullptr);

    void closeForm();

    QGroupBox* Frame() const { return frame_; }
    QCheckBox* CheckReadBox() const { return cbCheckRead_; }
    QCheckBox* CheckAgainBox() const { return cbCheckAgain_; }
    quillo::ui::TNWButton* StartButton() const { return cmdStart_; }
    quillo::ui::TNWButton* CancelButton() const { return cmdCancel_; }

signals:
    void startClicked(bool checkRead, bool checkAgain);
    void cancelClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closing_ = false;
    QGroupBox* frame_ = nullptr;
    QCheckBox* cbCheckRead_ = nullptr;
    QCheckBox* cbCheckAgain_ = nullptr;
    quillo::ui::TNWButton* cmdStart_ = nullptr;
    quillo::ui::TNWButton* cmdCancel_ = nullptr;
};

} // namespace qospam
