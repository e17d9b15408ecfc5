/*
 * Reads a file's birth and modification times through statx and turns them into FileTime values.
 * fileCreationTime prefers the birth time and falls back to the modification time when no usable
 * birth time is reported; fileHasBirthTime tells whether one is.
 */
#include "quillo/platform/filetime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace quillo::platform {

namespace {

bool statxOf(const std::filesystem::path& file, struct statx& out)
{
    return ::statx(AT_FDCWD, file.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &out) == 0;
}

FileTime toTimePoint(const struct statx_timestamp& ts)
{
    using namespace std::chrono;
    return FileTime(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

} // namespace

std::optional<FileTime> fileCreationTime(const std::filesystem::path& file)
{
    struct statx st {};
    if (!statxOf(file, st))
        return std::nullopt;
    // The mask bit alone is not enough: a birth stamp of all zeros counts as absent too.
    if ((st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0))
        return toTimePoint(st.stx_btime);
    if (st.stx_mask & STATX_MTIME)
        return toTimePoint(st.stx_mtime);
    return std::nullopt;
}

bool fileHasBirthTime(const std::filesystem::path& file)
{
    struct statx st {};
    return statxOf(file, st) && (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
}

} // namespace quillo::platform
