#pragma once
// "업데이트 알림": offers a newer update found by the check by hand. "업데이트" starts the updater,
// "나중에알림" keeps the chosen reminder term and today's date for the next save of the settings.
#include <QWidget>

class QCheckBox;
class QComboBox;

namespace quillo::ui {
class TNWButton;
}

namespace quillo::manager {

class ManagerContext;

class UpdateInfoForm : public QWidget {
    Q_OBJECT

public:
    explicit UpdateInfoForm(ManagerContext& context, QWidget* parent = nullptr);

    // Loading: the reminder term stored in the settings is selected (none when no item has it).
    void Load();
    // "업데이트": starts the updater and closes; a failed start says so and the window stays.
    void Update();
    // "나중에알림": the selected term and today become the settings' term and check date.
    void Later();

    QComboBox* TermList() const { return cbUpdateTerm_; }
    QCheckBox* DontAsk() const { return cbDontAsk_; }
    ui::TNWButton* UpdateButton() const { return cmdUpdate_; }
    ui::TNWButton* LaterButton() const { return cmdCancel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ManagerContext& context_;
    QComboBox* cbUpdateTerm_ = nullptr;
    QCheckBox* cbDontAsk_ = nullptr;
    ui::TNWButton* cmdUpdate_ = nullptr;
    ui::TNWButton* cmdCancel_ = nullptr;
};

} // namespace quillo::manager
