#pragma once
// The update window ("성인사이트차단정보 & 프로그램 업데이트").
//
// Loading it asks the family's programs to end (MSG_QUIT to the tray agent, which ends the site
// blocker and the manager), so that their files are free. "시작" runs one update: the server's list,
// its signed digest list, the version rule, the size of every file to fetch, the downloads into
// the staging folder <program folder>/Temp with the two progress bars, the check of every downloaded
// file against the signed digests, the copy into place (all files or none), the start of the
// files marked "exe", the new installed list and the stamp. "마침" starts the manager in launcher
// mode, which starts the site blocker and the tray agent again; "취소" asks and stops a run.
//
// A run waits for its transfers while it handles the window's events, so the buttons work during
// it; a click reaches the run only through the cancel flag.
#include "UpdateInstall.h"
#include "UpdateLists.h"
#include "UpdateTrust.h"

#include "quillo/platform/file_io.h"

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

namespace quillo::platform {
class InternetTransfer;
}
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
    // The answers that are read into memory (the lists) are never larger than this.
    static constexpr std::int64_t kMaxListBytes = 1 << 20;
    static constexpr std::size_t kChunkSize = 2048;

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
    bool isRunning() const { return running_; }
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
    // How an answer is read: into memory (the lists), for its size only, or into the staging file.
    enum class AnswerMode { Memory, Size, StagingFile };

    void build();
    void load();

    // The run and its steps.
    void UpdateProgram();
    bool DownLoadFileList(const std::string& address);
    bool FetchSignedDigests();
    bool CalTotalFileSize();
    bool DownLoadFile(const std::string& address, const std::string& name);
    bool VerifyDownloads();
    bool CopyDownloadFile();
    void CheckFileExecute();
    void SetUpdateEnd();
    void CopyUntilDoneOrGivenUp();
    void endRun();
    // A run that installs nothing: the status says why, the start button works again.
    void refuseRun(const QString& status);
    void storeStamp();

    // Transfers.
    std::optional<std::string> fetchIntoMemory(const std::string& address);
    bool waitForTransfer(bool cancelStops);
    void Trans_StateChanged(int state);
    bool readAnswerIntoStagingFile();
    std::string addressOf(const std::string& name) const;
    std::vector<const UpdateEntry*> entriesToFetch() const;

    // Buttons and display.
    void setFinishMode();
    void setCancelMode();
    void setStatus(const QString& text);
    void ShowFileStart(std::int64_t size);
    void ShowFileProgress(std::int64_t received);
    void ShowTotalStart(std::int64_t total);
    void ShowTotalProgress(std::int64_t received);
    static QString countText(const QString& received, std::int64_t total);
    void closeWindow();
    void removeStagingFolder();

    std::filesystem::path programFolder_;
    std::filesystem::path windowsFolder_;
    std::filesystem::path stagingFolder_;
    std::unique_ptr<StagingLock> stagingLock_; // held while the window is open
    std::string baseAddress_;

    std::unique_ptr<quillo::platform::InternetTransfer> trans_; // Trans
    AnswerMode answerMode_ = AnswerMode::Memory;
    std::string answer_;           // an answer read into memory
    bool answerCompleted_ = false; // the transfer's answer arrived whole
    quillo::platform::UniqueFd stagingFd_; // the open staging file of the current download
    std::string currentFileName_;
    std::int64_t fileSize_ = 0;    // Content-length of the last completed answer
    std::int64_t totalSize_ = 0;
    std::int64_t fileReceived_ = 0;
    std::int64_t totalReceived_ = 0;

    ServerList serverList_;
    std::string listBytes_;        // the server list as received
    std::vector<InstalledEntry> installed_;
    std::vector<InstalledEntry> newInstalled_;
    std::optional<SignedDigests> trusted_;

    bool running_ = false;
    bool cancelFlag_ = false;
    bool transferFailed_ = false;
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
