#include "UpdateInstall.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tnwupdate {

namespace platform = quillo::platform;

namespace {

// The largest file the updater puts in place (the transfer control's own limit).
constexpr std::size_t kMaxFileBytes = std::size_t(0x7FFFFFFF);
// A journal names at most the entries of one list; a larger file is not one.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr std::string_view kReplacesMark = "replaces";
constexpr std::string_view kAddsMark = "adds";
constexpr std::string_view kEndMark = "end";
constexpr std::string_view kInstalledMark = "installed";

struct Replaced {
    fs::path target;
    fs::path kept; // empty when there was no file before
};

fs::path keptCopyOf(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".previous"); }
fs::path journalLockOf(const fs::path& journal) { return journal.parent_path() / kJournalLockName; }

bool isRegularFile(const fs::path& file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the present target as `kept`: a second link to it, or a copy where links are refused.
quillo::Status keepPresent(const fs::path& target, const fs::path& kept)
{
    ::unlink(kept.c_str()); // left behind by an update that was cut off
    if (::link(target.c_str(), kept.c_str()) == 0)
        return {};
    auto bytes = platform::readWholeFile(target, kMaxFileBytes);
    if (!bytes)
        return bytes.error();
    return platform::replaceFileAtomically(kept, *bytes);
}

quillo::Status putInPlace(const PlannedFile& file, std::vector<Replaced>& done, const std::function<void()>& changed)
{
    auto bytes = platform::readWholeFile(file.source, kMaxFileBytes);
    if (!bytes)
        return bytes.error();
    if (!file.digest.empty() && platform::sha256Hex(*bytes) != file.digest)
        return quillo::fail(file.source.string() + " is not the file that was verified");
    // A target named twice keeps the copy taken before its first replacement.
    const bool again = std::any_of(done.begin(), done.end(), [&](const Replaced& r) { return r.target == file.target; });
    struct stat present {};
    Replaced record{file.target, {}};
    if (!again && ::lstat(file.target.c_str(), &present) == 0) {
        record.kept = keptCopyOf(file.target);
        if (auto kept = keepPresent(file.target, record.kept); !kept)
            return kept;
        changed();
    }
    platform::ReplaceOptions options;
    options.mode = newFileMode(std::string_view(*bytes).substr(0, 4), file.markedToRun, file.belowWindows);
    options.keepMode = true;
    if (auto written = platform::replaceFileAtomically(file.target, *bytes, options); !written) {
        if (!record.kept.empty())
            ::unlink(record.kept.c_str());
        return written;
    }
    if (!again)
        done.push_back(std::move(record));
    changed();
    return {};
}

void rollBack(std::vector<Replaced>& done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->kept.empty())
            ::unlink(it->target.c_str());
        else
            ::rename(it->kept.c_str(), it->target.c_str());
    }
}

// ---- the journal ---------------------------------------------------------------------------------

struct JournalEntry {
    bool replaces = false; // a file was there before
    std::string digest;    // of the new file
    fs::path target;
};

struct JournalRecord {
    std::vector<JournalEntry> entries;
    bool whole = false;     // the list ended with its end mark
    bool installed = false; // every file was in place
};

// The journal's text for the planned files: whether each target is there now, and the digest of its
// new bytes (taken from the source when the plan gives none).
quillo::Result<std::string> journalText(const std::vector<PlannedFile>& files)
{
    std::string text;
    for (const PlannedFile& file : files) {
        std::string digest = file.digest;
        if (digest.empty()) {
            auto taken = platform::sha256FileHex(file.source);
            if (!taken)
                return taken.error();
            digest = *taken;
        }
        const std::string target = file.target.string();
        if (target.find('\n') != std::string::npos)
            return quillo::fail("a target's name holds a line break: " + target);
        struct stat present {};
        const bool replaces = ::lstat(file.target.c_str(), &present) == 0;
        text += std::string(replaces ? kReplacesMark : kAddsMark) + " " + digest + " " + target + "\n";
    }
    return text + std::string(kEndMark) + "\n";
}

JournalRecord readJournal(std::string_view text)
{
    JournalRecord record;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (record.whole) {
            record.installed = line == kInstalledMark;
            break;
        }
        if (line == kEndMark) {
            record.whole = end < text.size();
            continue;
        }
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        const std::string_view mark = line.substr(0, first);
        if (second == std::string_view::npos || (mark != kReplacesMark && mark != kAddsMark))
            return {}; // not a journal this updater wrote: nothing of it is trusted
        record.entries.push_back({mark == kReplacesMark, std::string(line.substr(first + 1, second - first - 1)),
                                  fs::path(line.substr(second + 1))});
    }
    return record;
}

quillo::Status markInstalled(const fs::path& journal)
{
    platform::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return quillo::Error::fromErrno("cannot open " + journal.string());
    if (auto written = platform::writeAll(fd.get(), std::string(kInstalledMark) + "\n"); !written)
        return written;
    if (::fsync(fd.get()) != 0)
        return quillo::Error::fromErrno("cannot sync " + journal.string());
    return {};
}

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const fs::path base = folder.lexically_normal();
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    return !base.empty() && !relative.empty() && *relative.begin() != "..";
}

// Where a recorded target really is: its folder with every link resolved, and its name; nothing
// when that folder cannot be resolved or lies outside the given (resolved) folders.
std::optional<fs::path> realPlaceOf(const fs::path& target, const std::vector<fs::path>& realFolders)
{
    const fs::path name = target.filename();
    if (!target.is_absolute() || name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(target.parent_path(), ec);
    if (ec)
        return std::nullopt;
    for (const fs::path& base : realFolders)
        if (isBelow(folder, base))
            return folder / name;
    return std::nullopt;
}

// One recorded target, finished as its journal says.
int finishTarget(const JournalEntry& entry, bool installed, const fs::path& target)
{
    int changed = 0;
    const fs::path kept = keptCopyOf(target);
    if (installed) {
        changed += isRegularFile(kept) && ::unlink(kept.c_str()) == 0;
    } else if (isRegularFile(kept)) {
        changed += ::rename(kept.c_str(), target.c_str()) == 0;
        ::unlink(kept.c_str()); // still there when it was a second link to the untouched target
    } else if (!entry.replaces && isRegularFile(target) && platform::sha256FileHex(target).valueOr("") == entry.digest) {
        changed += ::unlink(target.c_str()) == 0;
    }
    changed += platform::removeStaleTemporaries(target).valueOr(0);
    changed += platform::removeStaleTemporaries(kept).valueOr(0);
    return changed;
}

// Finishes the journal's installation; the caller holds the journal's lock.
int finishLocked(const fs::path& journal, const fs::path& programFolder, const fs::path& windowsFolder)
{
    auto text = platform::readRegularFile(journal, kMaxJournalBytes);
    if (!text) {
        if (!isRegularFile(journal))
            return 0; // no journal, or something else in its place that is not ours to remove
        ::unlink(journal.c_str()); // too large to be one
        return 1;
    }
    const JournalRecord record = readJournal(*text);
    std::vector<fs::path> realFolders;
    for (const fs::path& folder : {programFolder, windowsFolder}) {
        std::error_code ec;
        if (fs::path real = fs::canonical(folder, ec); !ec)
            realFolders.push_back(real);
    }
    int changed = 0;
    // A journal that is not whole was cut off before anything was touched.
    if (record.whole)
        for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it)
            if (const auto target = realPlaceOf(it->target, realFolders))
                changed += finishTarget(*it, record.installed, *target);
    changed += ::unlink(journal.c_str()) == 0;
    (void)platform::syncFolder(journal.parent_path());
    return changed;
}

// Takes the root's installation lock, finishes what a killed installation left, and writes the
// journal of this one.
quillo::Status beginJournal(const std::vector<PlannedFile>& files, const InstallOptions& options,
                            platform::SingleInstanceLock& lock)
{
    auto taken = platform::SingleInstanceLock::acquireFile(journalLockOf(options.journal));
    if (!taken)
        return taken.error();
    if (!*taken)
        return quillo::fail("another update of this root is being installed");
    lock = std::move(**taken);
    finishLocked(options.journal, options.programFolder, options.windowsFolder);
    auto text = journalText(files);
    if (!text)
        return text.error();
    return platform::replaceFileAtomically(options.journal, *text, {0600, false});
}

} // namespace

unsigned newFileMode(std::string_view firstBytes, bool markedToRun, bool belowWindows)
{
    const bool program = markedToRun || firstBytes.substr(0, 4) == "\x7f" "ELF" || firstBytes.substr(0, 2) == "#!";
    const unsigned mode = program ? 0755 : 0644;
    return belowWindows ? (mode & 0700) : mode;
}

quillo::Status installAll(const std::vector<PlannedFile>& files, std::size_t* failedAt, const InstallOptions& options)
{
    const fs::path& journal = options.journal;
    const std::function<void()> changed = options.afterChange ? options.afterChange : [] {};
    platform::SingleInstanceLock lock;
    if (!journal.empty()) {
        if (auto begun = beginJournal(files, options, lock); !begun)
            return begun;
        changed();
    }
    std::vector<Replaced> done;
    quillo::Status result;
    for (std::size_t i = 0; i < files.size() && result; ++i) {
        result = putInPlace(files[i], done, changed);
        if (!result && failedAt)
            *failedAt = i;
    }
    if (result && !journal.empty()) {
        result = markInstalled(journal);
        changed();
    }
    if (!result)
        rollBack(done);
    else
        for (const Replaced& replaced : done)
            if (!replaced.kept.empty() && ::unlink(replaced.kept.c_str()) == 0)
                changed();
    if (!journal.empty())
        ::unlink(journal.c_str());
    return result;
}

int finishInstallation(const fs::path& journal, const fs::path& programFolder, const fs::path& windowsFolder)
{
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0)
        return 0;
    auto lock = platform::SingleInstanceLock::acquireFile(journalLockOf(journal));
    if (!lock || !*lock)
        return 0; // its installation runs now
    return finishLocked(journal, programFolder, windowsFolder);
}

StagingLock::StagingLock(const fs::path& stagingFolder)
{
    if (auto lock = platform::SingleInstanceLock::acquireFile(stagingFolder / kStagingLockName); lock && *lock)
        lock_ = std::move(**lock);
}

int removeStrayFiles(const fs::path& stagingFolder, const fs::path& programFolder, const fs::path& windowsFolder)
{
    int removed = finishInstallation(windowsFolder / kJournalName, programFolder, windowsFolder);
    std::error_code ec;
    if (!fs::is_directory(stagingFolder, ec))
        return removed;
    const StagingLock lock(stagingFolder);
    if (!lock.held())
        return removed; // an update window works in it now
    // The partial downloads go with the folder, and so does the lock file.
    for (const auto& entry : fs::directory_iterator(stagingFolder, ec))
        removed += entry.path().filename() != kStagingLockName;
    fs::remove_all(stagingFolder, ec);
    return removed;
}

} // namespace tnwupdate
