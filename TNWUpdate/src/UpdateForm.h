#pragma once
// The update window ("성인사이트차단정보 & 프로그램 업데이트").
//
// Loading it asks the family's programs to end (MSG_QUIT to the tray agent, which ends the site
// blocker and the manager), so that their files are free. "시작" drives one update run
// (UpdateRunner) into the staging folder <program folder>/Temp and shows its steps with the two
// progress bars; the run's end sets the buttons. "마침" starts the manager in launcher mode, which
// starts the site blocker and the tray agent again; "취소" asks and stops a run.
#include "UpdateInstall.h"
#include "UpdateRunner.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QProgressBar;

namespace quillo::ui {
class UpdateButton;
}

namespace tnwupdate {

class UpdateForm : public QWidget {
    Q_OBJECT

public:
    // The path of the server's update folder, after its host.
    static constexpr char kUpdatePath[] = "/nerova/nerova20/quillo/update/";
    static constexpr char kStagingFolderName[] = "Temp";

    UpdateForm(std::filesystem::path programFolder, std::filesystem::path windowsFolder, QWidget* parent = nullptr);
    ~UpdateForm() override;

    // A transfer that receives nothing for this long is given up.
    std::chrono::milliseconds StallLimit{std::chrono::seconds(60)};

    // The Click of cmdStart ("시작") and of cmdCancel ("마침" / "취소").
    void Start();
    void CancelClicked();

    // The base address: http://<server host>/nerova/nerova20/quillo/update/
    const std::string& BaseAddress() const { return baseAddress_; }
    const std::filesystem::path& StagingFolder() const { return stagingFolder_; }
    bool isRunning() const { return runner_ && runner_->isRunning(); }
    // Whether the tray agent took the window's MSG_QUIT when the window loaded.
    bool stoppedFamily() const { return stoppedFamily_; }

    // The window's parts (for the tests).
    QLabel* TitleLabel() const { return lbTitle_; }
    QLabel* FileNameLabel() const { return lbFileName_; }
    QLabel* FileCountLabel() const { return lbFileCount_; }
    QLabel* FileListLabel() const { return lbFileList_; }
    QLabel* TotalCountLabel() const { return lbTotalCount_; }
    QProgressBar* FileProgressBar() const { return fileProgressBar_; }
    QProgressBar* FileListProgressBar() const { return fileListProgressBar_; }
    quillo::ui::UpdateButton* StartButton() const { return cmdStart_; }
    quillo::ui::UpdateButton* CancelButton() const { return cmdCancel_; }

    // A byte count as the window shows it ("###,###"): digits grouped by three with commas, and
    // nothing at all for 0.
    static QString FormatFigure(std::int64_t value);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void load();
    void showRunEnd(UpdateRunner::Outcome outcome);

    // Buttons and display.
    void setFinishMode();
    void setCancelMode();
    void setStatus(const QString& text);
    void ShowFileStart(const QString& name, std::int64_t size);
    void ShowFileProgress(std::int64_t received, std::int64_t size);
    void ShowTotalStart(std::int64_t total);
    void ShowTotalProgress(std::int64_t received, std::int64_t total);
    static QString countText(const QString& received, std::int64_t total);
    void closeWindow();
    void removeStagingFolder();

    std::filesystem::path programFolder_;
    std::filesystem::path windowsFolder_;
    std::filesystem::path stagingFolder_;
    std::unique_ptr<StagingLock> stagingLock_; // held while the window is open
    std::string baseAddress_;

    std::unique_ptr<UpdateRunner> runner_;
    bool finishMode_ = true;       // cmdCancel's Tag: "1" finish, "0" cancel
    bool closingAllowed_ = false;
    bool stoppedFamily_ = false;
    bool cancelledRun_ = false;

    QLabel* lbTitle_ = nullptr;
    QLabel* lbFileName_ = nullptr;
    QLabel* lbFileCount_ = nullptr;
    QLabel* lbFileList_ = nullptr;
    QLabel* lbTotalCount_ = nullptr;
    QProgressBar* fileProgressBar_ = nullptr;
    QProgressBar* fileListProgressBar_ = nullptr;
    quillo::ui::UpdateButton* cmdStart_ = nullptr;
    quillo::ui::UpdateButton* cmdCancel_ = nullptr;
};

} // namespace tnwupdate
