#pragma once
// One update run, which the update window drives: the server's list and its signed digest list, the
// version rule, the size of every file to fetch, the downloads into the staging folder, the check of
// every downloaded file against the signed digests, the copy into place (all files or none), the
// start of the files marked "exe", the new installed lists (the program folder's and the root's)
// and the stamp, which is stored only when every file of the update is in place for this root.
//
// The run waits for its transfers while the window's events are handled, so the window's buttons
// work during it; a click reaches the run only through Cancel. What the window shows comes from the
// run's signals; how the run ended is its result.
#include "UpdateLists.h"
#include "UpdateTrust.h"

#include "quillo/platform/file_io.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillo::platform {
class InternetTransfer;
}

namespace tnwupdate {

class UpdateRunner : public QObject {
    Q_OBJECT

public:
    // The answers that are read into memory (the lists) are never larger than this.
    static constexpr std::int64_t kMaxListBytes = 1 << 20;
    static constexpr std::size_t kChunkSize = 2048;

    // How a run ended.
    enum class Outcome {
        Refused,        // no key, no readable or trusted list, or a list older than the installed one:
                        // nothing fetched, the run can start again
        NothingToFetch, // every file is up to date; the stamp is stored
        Stopped,        // the sizes, a download, the check or the copy failed; nothing installed
        Completed,      // installed; the installed lists and the stamp are stored
        Cancelled,      // a cancel was noticed
    };

    // `questionParent`: the window over which the copy's Retry/Cancel question shows.
    UpdateRunner(std::filesystem::path programFolder, std::filesystem::path windowsFolder,
                 std::filesystem::path stagingFolder, std::string baseAddress, QWidget* questionParent);
    ~UpdateRunner() override;

    // A transfer that receives nothing for this long is given up.
    std::chrono::milliseconds StallLimit{std::chrono::seconds(60)};

    Outcome Run();
    bool isRunning() const { return running_; }
    // Asks a run in progress to stop at its next check (the wait for a size answer, the reading of a
    // download's answer, the end of each file).
    void Cancel() { cancelFlag_ = true; }
    // Stops any transfer at once (the window closes).
    void StopTransfer();

signals:
    void statusChanged(const QString& text);
    void fileListProgress(int ordinal, int count);
    void fileStarted(const QString& name, qint64 size);
    void fileProgress(qint64 received, qint64 size);
    void totalStarted(qint64 total);
    void totalProgress(qint64 received, qint64 total);

private:
    // How an answer is read: into memory (the lists), for its size only, or into the staging file.
    enum class AnswerMode { Memory, Size, StagingFile };

    Outcome runSteps();
    Outcome ended(Outcome outcome);
    bool DownLoadFileList(const std::string& address);
    bool FetchSignedDigests();
    bool CalTotalFileSize();
    bool DownLoadFiles();
    bool DownLoadFile(const std::string& address, const std::string& name);
    bool VerifyDownloads();
    bool CopyDownloadFile();
    bool CopyUntilDoneOrGivenUp();
    void CheckFileExecute();
    void storeStamp();

    std::optional<std::string> fetchIntoMemory(const std::string& address);
    bool waitForTransfer(bool cancelStops);
    void Trans_StateChanged(int state);
    bool readAnswerIntoStagingFile();
    std::string addressOf(const std::string& name) const;
    std::vector<const UpdateEntry*> entriesToFetch() const;

    std::filesystem::path programFolder_;
    std::filesystem::path windowsFolder_;
    std::filesystem::path stagingFolder_;
    std::string baseAddress_;
    QWidget* questionParent_ = nullptr;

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
    std::vector<InstalledEntry> installed_;             // of the program folder
    std::vector<InstalledEntry> installedBelowWindows_; // of this root's Windows folder
    std::vector<InstalledEntry> newInstalled_;
    std::vector<InstalledEntry> newInstalledBelowWindows_;
    std::optional<SignedDigests> trusted_;

    bool running_ = false;
    bool cancelFlag_ = false;
    bool transferFailed_ = false;
};

} // namespace tnwupdate
