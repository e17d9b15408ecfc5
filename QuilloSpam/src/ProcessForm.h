#pragma once
// ProcessForm: the progress window of a spam check ("한메일 스팸 검사"). It lists each step of the run
// with its result, shows the running mail download, offers the two display options and the button
// that cancels the run (cancel mode, "취소") or closes the checker (close mode, "닫기").
//
// The window refuses its title bar's close box; it closes through its button and the close step.
// The display options are the program's ProgressMode (1 shown, 2 shown and closed after the
// check, 3 hidden), read when the window loads or is readied for a run and saved at every click
// of either box.
#include "SpamReports.h"
#include "quillo/settings/SettingsStore.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTreeWidget;

namespace quillo::ui {
class TNWButton;
}

namespace qospam {

using quillo::settings::kProgressHidden;
using quillo::settings::kProgressShown;
using quillo::settings::kProgressShownAndClosed;

class ProcessForm : public QWidget, public SpamReports {
    Q_OBJECT
public:
    enum class ButtonMode { None, Cancel, Close };
    static constexpr int kStepIcon = 1;
    static constexpr int kErrorIcon = 2;

    // progressMode: the program's ProgressMode, kept in step with the boxes. reloadSettings reads
    // the settings into it (and the program's other options).
    ProcessForm(std::int16_t& progressMode, std::function<void()> reloadSettings, QWidget* parent = nullptr);
    ~ProcessForm() override;

    void SetCurrentAccount(const QString& user);
    void SetSpamInfo(const QString& info, int image);
    void SetErrorInfo(const QString& info, int image);
    void SetResultInfo(const QString& info);
    void ProgressVisible(bool visible);
    // The bar's maximum, then its value; either is skipped when the bar would refuse it.
    void SetDownProgress(std::int32_t max, std::int32_t cur);
    void SetCancelMode(bool cancel);
    ButtonMode buttonMode() const { return mode_; }
    // Reads the settings, sets the boxes from ProgressMode and shows the window.
    void FormInit();
    // ProgressMode from the boxes, saved at once (Option_Process_Form).
    void CheckOption();
    void ClearHistory();
    // Closes the window (the close step's way; the close box does nothing).
    void closeForm();

    // SpamReports
    void ShowCurrentAccount(const std::string& user) override;
    void ShowSpamInfo(const std::string& text) override;
    void ShowErrorInfo(const std::string& text) override;
    void ShowResultInfo(const std::string& text) override;
    void ShowDownload(bool visible) override;
    void DownloadProgress(std::int32_t contentLength, std::int32_t bytesReceived) override;

    // The parts.
    QTreeWidget* HistoryList() const { return historyList_; }
    QLabel* EmailInfo() const { return lbEmailInfo_; }
    QProgressBar* FileProgress() const { return fileProgress_; }
    QLabel* DownloadLabel() const { return lbDownload_; }
    QCheckBox* ProcessFormBox() const { return cbProcessForm_; }
    QCheckBox* AutoCloseBox() const { return cbAutoClose_; }
    quillo::ui::TNWButton* CancelButton() const { return cmdCancel_; }

signals:
    // The button in cancel mode: the program's cancel action.
    void cancelClicked();
    // The button in close mode: the program's close step.
    void closeClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setBoxesFromMode();
    void onButton();

    std::int16_t& progressMode_;
    std::function<void()> reloadSettings_;
    ButtonMode mode_ = ButtonMode::None;
    bool closing_ = false;
    QTreeWidget* historyList_ = nullptr;
    QLabel* lbEmailInfo_ = nullptr;
    QProgressBar* fileProgress_ = nullptr;
    QLabel* lbDownload_ = nullptr;
    QCheckBox* cbProcessForm_ = nullptr;
    QCheckBox* cbAutoClose_ = nullptr;
    quillo::ui::TNWButton* cmdCancel_ = nullptr;
};

} // namespace qospam
