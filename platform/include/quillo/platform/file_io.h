#pragma once
// Files and descriptors: the one home of owning descriptors, full writes and reads, and the
// "write a temporary file and rename it over" save that every data file of the family uses.
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

// An owning file descriptor: closed when the object ends or is reset.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Writes all `size` bytes, retrying after EINTR and short writes. On a socket it uses send() with
// MSG_NOSIGNAL, so a closed peer gives EPIPE instead of a signal.
Status writeAll(int fd, const void* data, std::size_t size);
inline Status writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

// Reads until `size` bytes arrived or the end of the file; gives the number read (less than `size`
// only at the end), retrying after EINTR.
Result<std::size_t> readFull(int fd, void* data, std::size_t size);

// The whole content of a regular file, at most `limit` bytes (a longer file is an error). The open
// never waits: a FIFO, a device or a socket in the file's place is refused at once, never read.
Result<std::string> readWholeFile(const std::filesystem::path& file, std::size_t limit = std::size_t(1) << 30);

// The same for a small private file of the program's own (a record, a journal, an index), opened so
// that nothing planted in its place holds the program: a FIFO or a device is an error, never a wait,
// and a symbolic link is not followed (an error, with sysErrno ELOOP). A missing file gives sysErrno
// ENOENT.
Result<std::string> readRegularFile(const std::filesystem::path& file, std::size_t limit);

struct ReplaceOptions {
    // Mode of the new file. When `keepMode` is set and the target exists, its mode is kept instead.
    unsigned mode = 0644;
    bool keepMode = true;
    // Sync the folder after the rename. A caller that replaces a further file of the same folder
    // next, with the folder synced then, may leave it to that save.
    bool syncFolder = true;
    // Sync the new bytes before the rename. Only a cache, whose files can always be fetched again,
    // turns it off: readers still meet the old or the new file whole while the system runs, but
    // after a power cut the file may hold less than was written (the folder is not synced either).
    bool durable = true;
};

// Replaces `target` with `bytes` so that a reader meets either the old or the new file whole, never
// a missing or half one, and the new content survives a power cut once this returns:
// a temporary file ".<name>.XXXXXX" in the same folder is created with the mode, written, synced,
// renamed over the target, and the folder is synced. On failure the temporary file is removed and
// the old file stays as it was. The temporary file is locked (flock) before anything is written
// and until it has its new name, so removeStaleTemporaries can tell it from the leftover of a save
// that was killed.
Status replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                             ReplaceOptions options = {});

// How replaceFileThroughSpare put the new content in place.
enum class Replaced { Exchanged, Renamed };

// The same promise as replaceFileAtomically for a file that is saved again and again (an index
// rewritten on every change), without a file made and one deleted on each save: the new content is
// written into a lasting hidden spare ".<name>.spare" beside the target, synced, and exchanged with
// the target in one rename, so that the old content becomes the next save's spare. The spare is
// locked while it is written; a spare that is not a plain file of this user with one name, or a
// file system without the exchange, falls back to replaceFileAtomically (Renamed), and so does a
// missing target. The folder is synced as `options` says; `options.keepMode` is not looked at.
Result<Replaced> replaceFileThroughSpare(const std::filesystem::path& target, std::string_view bytes,
                                         ReplaceOptions options = {});

// The spare that replaceFileThroughSpare keeps for `target`.
std::filesystem::path spareOf(const std::filesystem::path& target);

// Whether `name` is a temporary file name that replaceFileAtomically makes for `target`.
bool isTemporaryOf(const std::filesystem::path& target, std::string_view name);

// The name of the target that replaceFileAtomically made the temporary file `name` for
// (".<target>.XXXXXX", the X letters or digits); nothing when `name` is no such name.
std::optional<std::string_view> targetOfTemporary(std::string_view name);

// Removes the temporary files of `target` that a save killed before its rename left behind: those
// no running save holds (a save locks its file from its first byte until the rename, and makes a new
// one when its file was removed before it got the lock, so a save of another process is never
// disturbed). Gives how many were removed; a folder that cannot be read is an error. Links and
// other kinds of files of such a name are left alone.
Result<int> removeStaleTemporaries(const std::filesystem::path& target);

// The same for every target in `folder` whose name `ownTarget` accepts: for a store that saves
// many files of its own in one folder.
Result<int> removeStaleTemporariesIn(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view target)>& ownTarget);

// Moves a file or folder aside within its folder as "<name>.<tag>-<yyyymmdd-hhmmss>" (with "-2",
// "-3" ... when that name is taken) and gives the new path; it is kept for a later look, never
// removed.
Result<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string_view tag);

// Syncs a folder, so that a rename or a new entry in it is durable.
Status syncFolder(const std::filesystem::path& folder);

} // namespace quillo::platform
