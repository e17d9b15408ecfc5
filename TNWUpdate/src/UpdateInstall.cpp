#include "UpdateInstall.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tnwupdate {

namespace platform = quillo::platform;

namespace {

// The largest file the updater puts in place (the transfer control's own limit).
constexpr std::size_t kMaxFileBytes = std::size_t(0x7FFFFFFF);

struct Replaced {
    fs::path target;
    fs::path kept; // empty when there was no file before
};

fs::path keptCopyOf(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".previous"); }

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

quillo::Status putInPlace(const PlannedFile& file, std::vector<Replaced>& done)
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

} // namespace

unsigned newFileMode(std::string_view firstBytes, bool markedToRun, bool belowWindows)
{
    const bool program = markedToRun || firstBytes.substr(0, 4) == "\x7f" "ELF" || firstBytes.substr(0, 2) == "#!";
    const unsigned mode = program ? 0755 : 0644;
    return belowWindows ? (mode & 0700) : mode;
}

quillo::Status installAll(const std::vector<PlannedFile>& files, std::size_t* failedAt, const fs::path& journal)
{
    if (!journal.empty()) {
        std::string targets;
        for (const PlannedFile& file : files)
            targets += file.target.string() + "\n";
        if (auto written = platform::replaceFileAtomically(journal, targets, {0600, false}); !written)
            return written;
    }
    std::vector<Replaced> done;
    quillo::Status result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto placed = putInPlace(files[i], done); !placed) {
            rollBack(done);
            if (failedAt)
                *failedAt = i;
            result = placed;
            break;
        }
    }
    if (result)
        for (const Replaced& replaced : done)
            if (!replaced.kept.empty())
                ::unlink(replaced.kept.c_str());
    if (!journal.empty())
        ::unlink(journal.c_str());
    return result;
}

StagingLock::StagingLock(const fs::path& stagingFolder)
{
    if (auto lock = platform::SingleInstanceLock::acquireFile(stagingFolder / kStagingLockName); lock && *lock)
        lock_ = std::move(**lock);
}

namespace {

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const fs::path base = folder.lexically_normal();
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    return !base.empty() && !relative.empty() && *relative.begin() != "..";
}

// The targets of the journal that lie where the updater installs.
std::vector<fs::path> journalTargets(const fs::path& journal, const fs::path& programFolder, const fs::path& windowsFolder)
{
    std::vector<fs::path> targets;
    auto text = platform::readWholeFile(journal, 1 << 20);
    if (!text)
        return targets;
    std::size_t pos = 0;
    while (pos < text->size()) {
        const std::size_t end = std::min(text->find('\n', pos), text->size());
        const fs::path target = text->substr(pos, end - pos);
        pos = end + 1;
        if (target.is_absolute() && target.has_filename() &&
            (isBelow(target, programFolder) || isBelow(target, windowsFolder)))
            targets.push_back(target);
    }
    return targets;
}

} // namespace

int removeStrayFiles(const fs::path& stagingFolder, const fs::path& programFolder, const fs::path& windowsFolder)
{
    std::error_code ec;
    if (!fs::is_directory(stagingFolder, ec))
        return 0;
    const StagingLock lock(stagingFolder);
    if (!lock.held())
        return 0; // an update window works in it now
    int removed = 0;
    for (const fs::path& target : journalTargets(stagingFolder / kJournalName, programFolder, windowsFolder)) {
        const fs::path kept = keptCopyOf(target);
        removed += platform::removeStaleTemporaries(target).valueOr(0);
        removed += platform::removeStaleTemporaries(kept).valueOr(0);
        struct stat st {};
        if (::lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(kept.c_str()) == 0)
            ++removed;
    }
    // The partial downloads, the journal and the lock file go with the folder.
    for (const auto& entry : fs::directory_iterator(stagingFolder, ec))
        removed += entry.path().filename() != kStagingLockName;
    fs::remove_all(stagingFolder, ec);
    return removed;
}

} // namespace tnwupdate
