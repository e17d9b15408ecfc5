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
    options.mode = newFileMode(std::string_view(*bytes).substr(0, 4), file.markedToRun);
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

unsigned newFileMode(std::string_view firstBytes, bool markedToRun)
{
    const bool program = markedToRun || firstBytes.substr(0, 4) == "\x7f" "ELF" || firstBytes.substr(0, 2) == "#!";
    return program ? 0755 : 0644;
}

quillo::Status installAll(const std::vector<PlannedFile>& files, std::size_t* failedAt)
{
    std::vector<Replaced> done;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto placed = putInPlace(files[i], done); !placed) {
            rollBack(done);
            if (failedAt)
                *failedAt = i;
            return placed;
        }
    }
    for (const Replaced& replaced : done)
        if (!replaced.kept.empty())
            ::unlink(replaced.kept.c_str());
    return {};
}

} // namespace tnwupdate
