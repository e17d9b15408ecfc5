/*
 * Implements the file work of the list stores: reading a list as a fixed-size header followed by
 * fixed-size records that are handed to callbacks, replacing a file whole, and appending bytes to
 * a list. Reads and appends create a missing file empty. Every failure becomes one line of text
 * that names the path; readListFile gives an empty string for a whole, new or empty file. Before a
 * read or a replace, temporaries left beside the path are removed through the platform library.
 */
#include "record_file.h"

#include "quillo/platform/file_io.h"

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::detail {

namespace {

using quillo::platform::UniqueFd;

// Takes the errno as an argument, because the calls made after a failure can change errno.
std::string errnoText(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// Opens for reading and writing, creating a missing file empty. A symbolic link is never followed to
// make a file: one that leads nowhere fails (EEXIST or ELOOP), for brokenLink() to tell.
int openOrCreate(const std::string& path, unsigned createMode)
{
    // Tries a plain open first, so an existing file, or a link that leads to one, is opened
    // without O_CREAT.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // With O_CREAT|O_EXCL the open fails with EEXIST on any existing path, a symbolic link
        // included, so no link target is made.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(createMode));
        std::error_code ec;
        // EEXIST on a path that is not a link means a regular file appeared between the two opens,
        // so a plain open is tried again.
        if (fd < 0 && errno == EEXIST && !std::filesystem::is_symlink(path, ec))
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC); // made by another writer just now
    }
    return fd;
}

// The same for a list that is read; a file that may only be read is still read.
int openList(const std::string& path, unsigned createMode)
{
    int fd = openOrCreate(path, createMode);
    // Falls back to read-only only for permission or read-only-filesystem errors; every other
    // failure is passed on.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// "a link to T that leads to no file" when the path is a symbolic link that cannot be followed to
// anything (its target missing, or a loop); empty otherwise.
std::string brokenLink(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec))
        return {};
    struct stat st {};
    // stat follows the link, so success means the link leads to something and is not broken.
    if (::stat(path.c_str(), &st) == 0)
        return {};
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    return "a link to " + (ec ? std::string("?") : target.string()) + " that leads to no file";
}

std::string count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads the records after the header; what was dropped, or empty.
std::string readRecords(int fd, std::size_t bytes, std::size_t recordSize,
                        const std::function<bool(const unsigned char*)>& record)
{
    const std::size_t records = bytes / recordSize;
    const std::size_t cut = bytes % recordSize;
    // Reads up to 64 KiB of whole records at a time: with 405-byte records that is 161 records, or
    // 65205 bytes; a record larger than the buffer gets a block of one.
    const std::size_t perBlock = recordSize >= 65536 ? 1 : 65536 / recordSize;
    std::vector<unsigned char> block(perBlock * recordSize);
    std::size_t taken = 0;
    while (taken < records) {
        const auto got = quillo::platform::readFull(fd, block.data(), block.size());
        if (!got)
            return got.error().message + " after " + count(taken, "record", "records");
        // Only whole records of the block are handed on; a partial tail is left, and the loop ends
        // on the short read below.
        const std::size_t whole = *got / recordSize;
        for (std::size_t i = 0; i < whole; ++i, ++taken)
            if (!record(block.data() + i * recordSize))
                return count(records - taken, "record", "records") + " past the limit of " +
                       std::to_string(kMaxRows) + " rows dropped";
        // A read shorter than the block means the file ended.
        if (*got < block.size())
            break;
    }
    // Fewer records than st_size promised means the file shrank while it was being read.
    if (taken < records)
        return "it ended after " + count(taken, "record", "records") + " of " + std::to_string(records);
    if (cut != 0)
        return "a record cut short at its end (" + count(cut, "byte", "bytes") + ") dropped";
    return {};
}

} // namespace

std::string readListFile(const std::string& path, unsigned createMode, std::size_t headerSize, std::size_t recordSize,
                         const std::function<bool(const unsigned char*)>& header,
                         const std::function<bool(const unsigned char*)>& record)
{
    if (path.empty())
        return {};
    (void)quillo::platform::removeStaleTemporaries(path);
    UniqueFd fd(openList(path, createMode));
    if (!fd) {
        // Saved at once, because brokenLink's calls can overwrite errno.
        const int err = errno;
        if (const std::string link = brokenLink(path); !link.empty())
            return "the list " + path + " is " + link + "; no row read";
        // openOrCreate already tried to create the file, so ENOENT here means a missing folder on
        // the way to it.
        if (err == ENOENT)
            return {}; // no list yet, and its folder is missing: nothing to lose
        return errnoText("cannot read the list", path, err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errnoText("cannot read the list", path, errno);
    if (!S_ISREG(st.st_mode))
        return "the list " + path + " is not a file; no row read";
    const auto size = static_cast<std::size_t>(st.st_size);
    // Checked before the header, so an empty file counts as a list with no rows instead of one cut
    // in its header.
    if (size == 0)
        return {}; // new or emptied: no rows, nothing lost

    std::vector<unsigned char> head(headerSize);
    const auto got = quillo::platform::readFull(fd.get(), head.data(), headerSize);
    if (!got)
        return "the list " + path + ": " + got.error().message + "; no row read";
    if (*got != headerSize)
        return "the list " + path + " is cut in its header (" + count(size, "byte", "bytes") + "); no row read";
    if (!header(head.data()))
        return "the list " + path + " does not begin as a list; none of its " + count(size, "byte", "bytes") +
               " read";
    // Everything after the header goes to readRecords, which splits it into whole records and a
    // cut tail.
    std::string dropped = readRecords(fd.get(), size - headerSize, recordSize, record);
    return dropped.empty() ? dropped : "the list " + path + " is damaged: " + dropped;
}

bool replaceFile(const std::string& path, std::string_view bytes, unsigned mode, bool forceMode, std::string& error)
{
    error.clear();
    if (path.empty()) {
        error = "no file named";
        return false;
    }
    (void)quillo::platform::removeStaleTemporaries(path);
    const auto replaced = quillo::platform::replaceFileAtomically(path, bytes, {mode, !forceMode});
    if (!replaced) {
        error = replaced.error().message;
        return false;
    }
    return true;
}

bool appendToListFile(const std::string& path, std::string_view bytes, unsigned createMode, std::string& error)
{
    error.clear();
    // Unlike a read, an append does not fall back to read-only and does not remove temporaries.
    UniqueFd fd(openOrCreate(path, createMode));
    if (!fd) {
        const int err = errno;
        const std::string link = brokenLink(path);
        error = link.empty() ? errnoText("cannot open", path, err) : "the list " + path + " is " + link;
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file: " + path;
        return false;
    }
    // Succeeds without writing, so records never land in a file that has no header before them.
    if (st.st_size == 0)
        return true;
    // The file is not opened with O_APPEND, so the offset is moved to the end by hand before
    // writing.
    if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        error = errnoText("cannot write", path, errno);
        return false;
    }
    if (const auto written = quillo::platform::writeAll(fd.get(), bytes); !written) {
        error = errnoText("cannot write", path, written.error().sysErrno);
        return false;
    }
    return true;
}

} // namespace vorlan::detail
