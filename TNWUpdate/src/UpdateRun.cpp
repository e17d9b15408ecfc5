// One update run of the update window: the lists, the transfers, the check and the installation.
#include "UpdateForm.h"

#include "UpdateInstall.h"
#include "UpdateTexts.h"

#include <QCoreApplication>
#include <QLabel>

#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/qt/internet_transfer.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/signature.h"
#include "quillo/platform/url.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

namespace fs = std::filesystem;

namespace tnwupdate {

namespace messages = quillo::messages;
namespace platform = quillo::platform;
namespace settings = quillo::settings;
using platform::InternetTransfer;

void UpdateForm::Start()
{
    // A second Start while a run is active does nothing.
    if (running_)
        return;
    // Flags from a previous run are cleared so they cannot stop or fail this one.
    cancelFlag_ = false;
    transferFailed_ = false;
    cmdStart_->SetEnabled(false);
    setCancelMode();
    UpdateProgram();
}

void UpdateForm::UpdateProgram()
{
    // Each return path below clears running_ again, directly, through endRun, or through
    // refuseRun.
    running_ = true;
    // The key is decoded here only to see that it is usable; FetchSignedDigests reads it again for
    // the check.
    if (!platform::ed25519KeyFromBase64(settings::UpdatePublicKey())) {
        // Without a key nothing can be trusted: nothing is fetched.
        refuseRun(texts::kNoUpdateKey);
        return;
    }
    installed_ = loadInstalledList(programFolder_);
    // Digests from a previous run are dropped so they can never vouch for this run's files.
    trusted_.reset();
    const bool listRead = DownLoadFileList(baseAddress_ + kListFileName);
    // The list must be read before the digests, since the digest list is checked against the
    // list's exact bytes.
    if (!listRead || !FetchSignedDigests()) {
        // A list that is missing, or not signed with the update key, installs nothing.
        refuseRun(listRead ? texts::kNotSigned : texts::kListFailed);
        return;
    }

    // A list older than the one installed (an old signed list played back) installs nothing.
    if (versionGreater(settings::ReadTrimmedString(settings::kInstalledUpdateName), serverList_.stamp)) {
        // versionGreater is strict: a list whose stamp equals the stored one passes, and an empty
        // stored stamp never refuses any list.
        refuseRun(texts::kOlderList);
        return;
    }

    // No Windows folder list is passed, so every "%WIN%" entry is weighed against an empty list
    // and is always fetched.
    Marking marking = markFetches(serverList_.entries, installed_);
    newInstalled_ = std::move(marking.newInstalled);
    if (marking.toFetch == 0) {
        setStatus(texts::kNothingToFetch);
        setFinishMode();
        // With nothing to fetch the stamp is stored, but the installed list is not rewritten.
        storeStamp();
        running_ = false;
        return;
    }

    if (!CalTotalFileSize()) {
        // A cancel during measuring closes the window; any other failure only shows the status.
        if (cancelFlag_) {
            endRun();
            return;
        }
        setStatus(texts::kSizeFailed);
        running_ = false;
        return;
    }

    // readAnswerIntoStagingFile adds every downloaded chunk to this total.
    totalReceived_ = 0;
    ShowTotalStart(totalSize_);
    setStatus(texts::kDownloading);
    const std::vector<const UpdateEntry*> fetch = entriesToFetch();
    bool allDownloaded = true;
    // The first failed download ends the loop; a cancel is checked after each file.
    for (std::size_t k = 0; k < fetch.size(); ++k) {
        lbFileList_->setText(QStringLiteral(" 전체진행률 (%1/%2)").arg(k + 1).arg(fetch.size()));
        if (!DownLoadFile(addressOf(fetch[k]->name), fetch[k]->name)) {
            setStatus(QString::fromStdString(fetch[k]->name) + texts::kDownloadFailed);
            allDownloaded = false;
            break;
        }
        if (cancelFlag_)
            break;
    }
    // Verification runs only when every download finished and no cancel came, and installing only
    // after every file verified.
    if (!cancelFlag_ && allDownloaded && VerifyDownloads())
        CopyUntilDoneOrGivenUp();
    endRun();
}

// The last step of a run: a cancelled run says so and closes the window.
void UpdateForm::endRun()
{
    running_ = false;
    // Only a cancelled run closes the window; other runs leave it open showing their status.
    if (!cancelFlag_)
        return;
    setStatus(texts::kCancelled);
    cancelledRun_ = true;
    closeWindow();
}

void UpdateForm::refuseRun(const QString& status)
{
    setStatus(status);
    // The start button comes back so the user can try the run again.
    cmdStart_->SetEnabled(true);
    setFinishMode();
    endRun();
}

void UpdateForm::storeStamp() { settings::SetStringRegKey(settings::kInstalledUpdateName, serverList_.stamp); }

std::vector<const UpdateEntry*> UpdateForm::entriesToFetch() const
{
    // The pointers point into serverList_.entries and stay valid until the next DownLoadFileList
    // replaces the list.
    std::vector<const UpdateEntry*> fetch;
    for (const UpdateEntry& entry : serverList_.entries)
        if (entry.fetch)
            fetch.push_back(&entry);
    return fetch;
}

// A name is one path segment of the address, whatever characters it holds.
std::string UpdateForm::addressOf(const std::string& name) const { return baseAddress_ + platform::percentEncode(name); }

// ---- lists ---------------------------------------------------------------------------------------

bool UpdateForm::DownLoadFileList(const std::string& address)
{
    // Cleared first so a failed fetch or parse leaves no list from an earlier run.
    serverList_ = {};
    listBytes_.clear();
    auto bytes = fetchIntoMemory(address);
    if (!bytes)
        return false;
    auto list = readServerList(platform::cp949ToUtf8(*bytes));
    if (!list)
        return false;
    // The raw CP949 bytes are kept because the signed digest covers exactly these bytes, not the
    // converted text.
    listBytes_ = std::move(*bytes);
    serverList_ = std::move(*list);
    return true;
}

bool UpdateForm::FetchSignedDigests()
{
    auto digests = fetchIntoMemory(baseAddress_ + kDigestListName);
    // The signature is fetched only when the digest list arrived.
    auto signature = digests ? fetchIntoMemory(baseAddress_ + kSignatureName) : std::nullopt;
    if (!digests || !signature)
        return false;
    auto trusted = SignedDigests::open(*digests, *signature, settings::UpdatePublicKey());
    // The digest list must both carry a valid signature and hold the update list's own digest.
    if (!trusted || !trusted->holds(kListFileName, listBytes_))
        return false;
    trusted_ = std::move(*trusted);
    return true;
}

// ---- transfers -----------------------------------------------------------------------------------

bool UpdateForm::waitForTransfer(bool cancelStops)
{
    using Clock = std::chrono::steady_clock;
    std::int64_t lastBytes = trans_->BodyBytesSoFar();
    auto lastChange = Clock::now();
    bool stalled = false;
    // The callback returns true to stop the wait: on a cancel when cancelStops is set, or when
    // BodyBytesSoFar has not changed for StallLimit.
    const auto result = trans_->WaitUntilDone(std::chrono::milliseconds(0), [&] {
        if (cancelStops && cancelFlag_)
            return true;
        const std::int64_t bytes = trans_->BodyBytesSoFar();
        const auto now = Clock::now();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastChange = now;
            return false;
        }
        // The stall time counts from the last change, so a slow but steady transfer never stalls.
        stalled = now - lastChange >= StallLimit;
        return stalled;
    });
    // Only a stall marks the transfer failed; a cancel does not.
    if (stalled)
        transferFailed_ = true;
    return result == InternetTransfer::WaitResult::Done;
}

std::optional<std::string> UpdateForm::fetchIntoMemory(const std::string& address)
{
    // Memory mode makes Trans_StateChanged append the whole body to answer_.
    answerMode_ = AnswerMode::Memory;
    answer_.clear();
    answerCompleted_ = false;
    trans_->SetBodyLimit(kMaxListBytes);
    const bool started = trans_->Execute(address);
    if (started)
        waitForTransfer(false);
    // The small list limit is restored to the full limit so later downloads are not cut at
    // kMaxListBytes.
    trans_->SetBodyLimit(InternetTransfer::kMaxBody);
    // The answer counts only when it completed and its status was 200.
    if (!started || !answerCompleted_ || trans_->ResponseCode() != 200)
        return std::nullopt;
    return std::move(answer_);
}

bool UpdateForm::CalTotalFileSize()
{
    setStatus(texts::kMeasuring);
    std::int64_t total = 0;
    for (const UpdateEntry* entry : entriesToFetch()) {
        currentFileName_ = entry->name;
        // Size mode reads only the Content-length; stagingFd_ is empty here, so any body chunks
        // are counted but never written.
        answerMode_ = AnswerMode::Size;
        if (!trans_->Execute(addressOf(entry->name), "HEAD"))
            return false;
        waitForTransfer(true);
        if (cancelFlag_)
            return false;
        // fileSize_ changes only when the answer had a usable Content-length; otherwise the
        // previous file's size is added.
        total += fileSize_;
        // The total must fit an int; two files of 1.5 GB each make measuring fail.
        if (total > INT_MAX)
            return false;
    }
    totalSize_ = total;
    return true;
}

bool UpdateForm::DownLoadFile(const std::string& address, const std::string& name)
{
    currentFileName_ = name;
    transferFailed_ = false;
    const fs::path path = stagingFolder_ / name;
    ::unlink(path.c_str());
    stagingFd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!stagingFd_)
        return false;
    answerMode_ = AnswerMode::StagingFile;
    answerCompleted_ = false;
    const bool started = trans_->Execute(address);
    if (started)
        waitForTransfer(false);
    stagingFd_.reset();
    answerMode_ = AnswerMode::Memory;
    if (started && !answerCompleted_)
        transferFailed_ = true; // no answer came: nothing of the file arrived
    // A partial file is removed on failure or cancel; a completed file stays for VerifyDownloads.
    if (!started || transferFailed_ || cancelFlag_)
        ::unlink(path.c_str());
    return started && !transferFailed_;
}

void UpdateForm::Trans_StateChanged(int state)
{
    // Only a completed response is handled; other states are ignored.
    if (state != InternetTransfer::icResponseCompleted)
        return;
    answerCompleted_ = true;
    if (answerMode_ == AnswerMode::Memory) {
        while (true) {
            std::string chunk = trans_->GetChunk(kChunkSize, InternetTransfer::icByteArray);
            if (chunk.empty())
                break;
            answer_ += chunk;
        }
        return;
    }
    // A failed read marks the transfer failed and cancels it, so DownLoadFile removes the staging
    // file.
    if (!readAnswerIntoStagingFile()) {
        transferFailed_ = true;
        trans_->Cancel();
    }
}

// A size answer or a download: its Content-length, then its body chunk by chunk into the staging
// file, with the display refreshed and the window's events handled after every chunk. False when the
// answer cannot be taken (no numeric Content-length, another status than 200 for a download, a
// write that fails, fewer or more bytes than announced).
bool UpdateForm::readAnswerIntoStagingFile()
{
    const bool download = answerMode_ == AnswerMode::StagingFile;
    const auto size = quillo::parseInteger<std::int32_t>(trans_->GetHeader("Content-length"));
    if (!size || *size < 0 || (download && trans_->ResponseCode() != 200))
        return false; // the file size keeps its previous value
    fileSize_ = *size;
    // A HEAD answer for measuring also reaches here; its size is shown and stored in fileSize_.
    ShowFileStart(fileSize_);
    fileReceived_ = 0;
    while (true) {
        const std::string chunk = trans_->GetChunk(kChunkSize, InternetTransfer::icByteArray);
        if (chunk.empty())
            break;
        if (stagingFd_ && !platform::writeAll(stagingFd_.get(), chunk))
            return false;
        fileReceived_ += static_cast<std::int64_t>(chunk.size());
        totalReceived_ += static_cast<std::int64_t>(chunk.size());
        ShowFileProgress(fileReceived_);
        ShowTotalProgress(totalReceived_);
        // Handling the window's events here lets the cancel button set cancelFlag_ in the middle
        // of a file.
        QCoreApplication::processEvents();
        if (cancelFlag_)
            break;
    }
    if (cancelFlag_) {
        trans_->Cancel();
        // A cancel returns true; DownLoadFile still removes the file because cancelFlag_ is set.
        return true;
    }
    // The byte count is checked only for downloads; a size answer passes with any body length.
    return !download || fileReceived_ == fileSize_;
}

// ---- check, copy and start -----------------------------------------------------------------------

bool UpdateForm::VerifyDownloads()
{
    for (const UpdateEntry* entry : entriesToFetch()) {
        const fs::path staged = stagingFolder_ / entry->name;
        // The first file whose digest does not match is removed and ends the check; files before
        // it stay staged.
        if (!trusted_ || !trusted_->holdsFile(entry->name, staged)) {
            std::error_code ec;
            fs::remove(staged, ec);
            setStatus(QString::fromStdString(entry->name) + texts::kDownloadFailed);
            return false;
        }
    }
    return true;
}

bool UpdateForm::CopyDownloadFile()
{
    std::vector<PlannedFile> files;
    for (const UpdateEntry* entry : entriesToFetch())
        files.push_back({stagingFolder_ / entry->name, targetPath(*entry, programFolder_, windowsFolder_),
                         isMarkedToRun(*entry), trusted_ ? trusted_->digestOf(entry->name).value_or("") : ""});
    // The journal in the staging folder lets removeStrayFiles clear what a cut-off install left
    // behind.
    return installAll(files, nullptr, stagingFolder_ / kJournalName).ok();
}

void UpdateForm::CopyUntilDoneOrGivenUp()
{
    while (true) {
        if (CopyDownloadFile()) {
            (void)saveInstalledList(programFolder_, newInstalled_);
            CheckFileExecute();
            SetUpdateEnd();
            return;
        }
        setStatus(texts::kCopyFailed);
        // Retry repeats the whole install; Cancel ends without saving the installed list or the
        // stamp.
        if (!platform::askRetryCancel(texts::kProgramTitle, texts::kCopyRetry, this))
            return;
    }
}

// Entries marked "exe" start from where they were installed, through the launcher (an argument
// list, never a shell).
void UpdateForm::CheckFileExecute()
{
    for (const UpdateEntry* entry : entriesToFetch())
        if (isMarkedToRun(*entry))
            messages::StartProgramFile(targetPath(*entry, programFolder_, windowsFolder_));
}

void UpdateForm::SetUpdateEnd()
{
    setStatus(texts::kCompleted);
    setFinishMode();
    // The stamp is stored only here and when nothing was to be fetched, so the older-list check
    // compares against the last run that finished.
    storeStamp();
}

} // namespace tnwupdate
