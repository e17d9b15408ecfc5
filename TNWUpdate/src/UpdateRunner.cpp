// One update run: the lists, the transfers, the check and the installation.
#include "UpdateRunner.h"

#include "UpdateInstall.h"
#include "UpdateTexts.h"

#include <QCoreApplication>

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

namespace fs = std::filesystem;

namespace tnwupdate {

namespace messages = quillo::messages;
namespace platform = quillo::platform;
namespace settings = quillo::settings;
using platform::InternetTransfer;
using Outcome = UpdateRunner::Outcome;

UpdateRunner::UpdateRunner(fs::path programFolder, fs::path windowsFolder, fs::path stagingFolder, std::string baseAddress,
                           QWidget* questionParent)
    : programFolder_(std::move(programFolder)), windowsFolder_(std::move(windowsFolder)),
      stagingFolder_(std::move(stagingFolder)), baseAddress_(std::move(baseAddress)), questionParent_(questionParent),
      trans_(std::make_unique<InternetTransfer>())
{
    connect(trans_.get(), &InternetTransfer::StateChanged, this, &UpdateRunner::Trans_StateChanged);
}

UpdateRunner::~UpdateRunner() = default;

void UpdateRunner::StopTransfer() { trans_->Cancel(); }

Outcome UpdateRunner::Run()
{
    if (running_)
        return Outcome::Refused;
    running_ = true;
    cancelFlag_ = false;
    transferFailed_ = false;
    const Outcome outcome = runSteps();
    running_ = false;
    return outcome;
}

Outcome UpdateRunner::runSteps()
{
    if (!platform::ed25519KeyFromBase64(settings::UpdatePublicKey())) {
        // Without a key nothing can be trusted: nothing is fetched.
        emit statusChanged(texts::kNoUpdateKey);
        return ended(Outcome::Refused);
    }
    installed_ = loadInstalledList(programFolder_);
    installedBelowWindows_ = loadInstalledList(windowsFolder_);
    trusted_.reset();
    const bool listRead = DownLoadFileList(baseAddress_ + kListFileName);
    if (!listRead || !FetchSignedDigests()) {
        // A list that is missing, or not signed with the update key, installs nothing.
        emit statusChanged(listRead ? texts::kNotSigned : texts::kListFailed);
        return ended(Outcome::Refused);
    }
    // A list older than the one installed (an old signed list played back) installs nothing.
    if (versionGreater(settings::ReadTrimmedString(settings::kInstalledUpdateName), serverList_.stamp)) {
        emit statusChanged(texts::kOlderList);
        return ended(Outcome::Refused);
    }

    Marking marking = markFetches(serverList_.entries, installed_, installedBelowWindows_);
    newInstalled_ = std::move(marking.newInstalled);
    newInstalledBelowWindows_ = std::move(marking.newInstalledBelowWindows);
    if (marking.toFetch == 0) {
        // Every file of the update is in place for this root. The run ends here even when a cancel
        // came meanwhile: the window stays.
        emit statusChanged(texts::kNothingToFetch);
        storeStamp();
        return Outcome::NothingToFetch;
    }
    if (!CalTotalFileSize()) {
        if (cancelFlag_)
            return ended(Outcome::Stopped);
        emit statusChanged(texts::kSizeFailed);
        return Outcome::Stopped;
    }
    totalReceived_ = 0;
    emit totalStarted(totalSize_);
    emit statusChanged(texts::kDownloading);
    if (DownLoadFiles() && !cancelFlag_ && VerifyDownloads() && CopyUntilDoneOrGivenUp())
        return ended(Outcome::Completed);
    return ended(Outcome::Stopped);
}

// A cancel noticed at the run's end turns any end into a cancelled run.
Outcome UpdateRunner::ended(Outcome outcome)
{
    if (!cancelFlag_)
        return outcome;
    emit statusChanged(texts::kCancelled);
    return Outcome::Cancelled;
}

// Every file to fetch, in the server list's order; the downloads stop at the first that fails, and
// after a file when a cancel came.
bool UpdateRunner::DownLoadFiles()
{
    const std::vector<const UpdateEntry*> fetch = entriesToFetch();
    for (std::size_t k = 0; k < fetch.size(); ++k) {
        emit fileListProgress(static_cast<int>(k + 1), static_cast<int>(fetch.size()));
        if (!DownLoadFile(addressOf(fetch[k]->name), fetch[k]->name)) {
            emit statusChanged(QString::fromStdString(fetch[k]->name) + texts::kDownloadFailed);
            return false;
        }
        if (cancelFlag_)
            return false;
    }
    return true;
}

void UpdateRunner::storeStamp() { settings::SetStringRegKey(settings::kInstalledUpdateName, serverList_.stamp); }

std::vector<const UpdateEntry*> UpdateRunner::entriesToFetch() const
{
    std::vector<const UpdateEntry*> fetch;
    for (const UpdateEntry& entry : serverList_.entries)
        if (entry.fetch)
            fetch.push_back(&entry);
    return fetch;
}

// A name is one path segment of the address, whatever characters it holds.
std::string UpdateRunner::addressOf(const std::string& name) const { return baseAddress_ + platform::percentEncode(name); }

// ---- lists ---------------------------------------------------------------------------------------

bool UpdateRunner::DownLoadFileList(const std::string& address)
{
    serverList_ = {};
    listBytes_.clear();
    auto bytes = fetchIntoMemory(address);
    if (!bytes)
        return false;
    auto list = readServerList(platform::cp949ToUtf8(*bytes));
    if (!list)
        return false;
    listBytes_ = std::move(*bytes);
    serverList_ = std::move(*list);
    return true;
}

bool UpdateRunner::FetchSignedDigests()
{
    auto digests = fetchIntoMemory(baseAddress_ + kDigestListName);
    auto signature = digests ? fetchIntoMemory(baseAddress_ + kSignatureName) : std::nullopt;
    if (!digests || !signature)
        return false;
    auto trusted = SignedDigests::open(*digests, *signature, settings::UpdatePublicKey());
    if (!trusted || !trusted->holds(kListFileName, listBytes_))
        return false;
    trusted_ = std::move(*trusted);
    return true;
}

// ---- transfers -----------------------------------------------------------------------------------

bool UpdateRunner::waitForTransfer(bool cancelStops)
{
    using Clock = std::chrono::steady_clock;
    std::int64_t lastBytes = trans_->BodyBytesSoFar();
    auto lastChange = Clock::now();
    bool stalled = false;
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
        stalled = now - lastChange >= StallLimit;
        return stalled;
    });
    if (stalled)
        transferFailed_ = true;
    return result == InternetTransfer::WaitResult::Done;
}

std::optional<std::string> UpdateRunner::fetchIntoMemory(const std::string& address)
{
    answerMode_ = AnswerMode::Memory;
    answer_.clear();
    answerCompleted_ = false;
    trans_->SetBodyLimit(kMaxListBytes);
    const bool started = trans_->Execute(address);
    if (started)
        waitForTransfer(false);
    trans_->SetBodyLimit(InternetTransfer::kMaxBody);
    if (!started || !answerCompleted_ || trans_->ResponseCode() != 200)
        return std::nullopt;
    return std::move(answer_);
}

bool UpdateRunner::CalTotalFileSize()
{
    emit statusChanged(texts::kMeasuring);
    std::int64_t total = 0;
    for (const UpdateEntry* entry : entriesToFetch()) {
        currentFileName_ = entry->name;
        answerMode_ = AnswerMode::Size;
        if (!trans_->Execute(addressOf(entry->name), "HEAD"))
            return false;
        waitForTransfer(true);
        if (cancelFlag_)
            return false;
        total += fileSize_;
        if (total > INT_MAX)
            return false;
    }
    totalSize_ = total;
    return true;
}

bool UpdateRunner::DownLoadFile(const std::string& address, const std::string& name)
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
    if (!started || transferFailed_ || cancelFlag_)
        ::unlink(path.c_str());
    return started && !transferFailed_;
}

void UpdateRunner::Trans_StateChanged(int state)
{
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
    if (!readAnswerIntoStagingFile()) {
        transferFailed_ = true;
        trans_->Cancel();
    }
}

// A size answer or a download: its Content-length, then its body chunk by chunk into the staging
// file, with the display refreshed and the window's events handled after every chunk. False when the
// answer cannot be taken (no numeric Content-length, another status than 200 for a download, a
// write that fails, fewer or more bytes than announced).
bool UpdateRunner::readAnswerIntoStagingFile()
{
    const bool download = answerMode_ == AnswerMode::StagingFile;
    const auto size = quillo::parseInteger<std::int32_t>(trans_->GetHeader("Content-length"));
    if (!size || *size < 0 || (download && trans_->ResponseCode() != 200))
        return false; // the file size keeps its previous value
    fileSize_ = *size;
    emit fileStarted(QString::fromStdString(currentFileName_), fileSize_);
    fileReceived_ = 0;
    while (true) {
        const std::string chunk = trans_->GetChunk(kChunkSize, InternetTransfer::icByteArray);
        if (chunk.empty())
            break;
        if (stagingFd_ && !platform::writeAll(stagingFd_.get(), chunk))
            return false;
        fileReceived_ += static_cast<std::int64_t>(chunk.size());
        totalReceived_ += static_cast<std::int64_t>(chunk.size());
        emit fileProgress(fileReceived_, fileSize_);
        emit totalProgress(totalReceived_, totalSize_);
        QCoreApplication::processEvents();
        if (cancelFlag_)
            break;
    }
    if (cancelFlag_) {
        trans_->Cancel();
        return true;
    }
    return !download || fileReceived_ == fileSize_;
}

// ---- check, copy and start -----------------------------------------------------------------------

bool UpdateRunner::VerifyDownloads()
{
    for (const UpdateEntry* entry : entriesToFetch()) {
        const fs::path staged = stagingFolder_ / entry->name;
        if (!trusted_ || !trusted_->holdsFile(entry->name, staged)) {
            std::error_code ec;
            fs::remove(staged, ec);
            emit statusChanged(QString::fromStdString(entry->name) + texts::kDownloadFailed);
            return false;
        }
    }
    return true;
}

bool UpdateRunner::CopyDownloadFile()
{
    std::vector<PlannedFile> files;
    for (const UpdateEntry* entry : entriesToFetch())
        files.push_back({stagingFolder_ / entry->name, targetPath(*entry, programFolder_, windowsFolder_),
                         isMarkedToRun(*entry), trusted_ ? trusted_->digestOf(entry->name).value_or("") : "",
                         isBelowWindowsFolder(*entry)});
    InstallOptions options;
    options.journal = windowsFolder_ / kJournalName;
    options.programFolder = programFolder_;
    options.windowsFolder = windowsFolder_;
    return installAll(files, nullptr, options).ok();
}

// True when every file is in place (then the installed list and the stamp are stored); false when the
// parent gave up after a failed copy.
bool UpdateRunner::CopyUntilDoneOrGivenUp()
{
    while (true) {
        if (CopyDownloadFile()) {
            (void)saveInstalledList(programFolder_, newInstalled_);
            (void)saveInstalledList(windowsFolder_, newInstalledBelowWindows_, 0600);
            CheckFileExecute();
            emit statusChanged(texts::kCompleted);
            storeStamp();
            return true;
        }
        emit statusChanged(texts::kCopyFailed);
        if (!platform::askRetryCancel(texts::kProgramTitle, texts::kCopyRetry, questionParent_))
            return false;
    }
}

// Entries marked "exe" start from where they were installed, through the launcher (an argument
// list, never a shell).
void UpdateRunner::CheckFileExecute()
{
    for (const UpdateEntry* entry : entriesToFetch())
        if (isMarkedToRun(*entry))
            messages::StartProgramFile(targetPath(*entry, programFolder_, windowsFolder_));
}

} // namespace tnwupdate
