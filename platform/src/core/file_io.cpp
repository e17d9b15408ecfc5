#include "quillo/platform/file_io.h"

#include "quillo/platform/ascii.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::platform {

namespace fs = std::filesystem;

void UniqueFd::reset(int fd) noexcept
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

Status writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    bool socket = false;
    {
        struct stat st {};
        socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    }
    while (size > 0) {
        const ssize_t n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno("cannot write");
        }
        if (n == 0)
            return fail("cannot write: no progress");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::size_t> readFull(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::fromErrno("cannot read");
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

namespace {

// Whether `name` still names the open file that `held` describes: it was not renamed away, removed
// or replaced since it was opened.
bool namesOpenFile(const char* name, const struct stat& held)
{
    struct stat named {};
    return ::lstat(name, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The whole content of a regular file opened with `flags` (besides O_RDONLY | O_CLOEXEC).
Result<std::string> readFileOpenedWith(const fs::path& file, std::size_t limit, int flags)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd)
        return Error::fromErrno("cannot open " + file.string());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::fromErrno("cannot read " + file.string());
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file: " + file.string());
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = readFull(fd.get(), buf, sizeof buf);
        if (!n)
            return Error{"cannot read " + file.string() + ": " + n.error().message, n.error().sysErrno};
        if (out.size() + *n > limit)
            return fail("file too large: " + file.string());
        out.append(buf, *n);
        if (*n < sizeof buf)
            return out;
    }
}

} // namespace

Result<std::string> readWholeFile(const fs::path& file, std::size_t limit)
{
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once (and is refused as
    // no regular file) instead of waiting; on a regular file it changes nothing.
    return readFileOpenedWith(file, limit, O_NONBLOCK);
}

Result<std::string> readRegularFile(const fs::path& file, std::size_t limit)
{
    return readFileOpenedWith(file, limit, O_NONBLOCK | O_NOFOLLOW);
}

Status syncFolder(const fs::path& folder)
{
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return Error::fromErrno("cannot open folder " + folder.string());
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return Error::fromErrno("cannot sync folder " + folder.string());
    return {};
}

Result<fs::path> moveAside(const fs::path& file, std::string_view tag)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + "." + std::string(tag) + "-" + stamp;
    std::string aside = base;
    struct stat st {};
    for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n)
        aside = base + "-" + std::to_string(n);
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return Error::fromErrno("cannot move " + file.string() + " aside");
    return fs::path(aside);
}

std::optional<std::string_view> targetOfTemporary(std::string_view name)
{
    constexpr std::size_t kUnique = 6; // mkostemp's XXXXXX
    if (name.size() < kUnique + 3 || name.front() != '.' || name[name.size() - kUnique - 1] != '.')
        return std::nullopt;
    for (char c : name.substr(name.size() - kUnique))
        if (!ascii::isAlnum(c))
            return std::nullopt;
    return name.substr(1, name.size() - kUnique - 2);
}

bool isTemporaryOf(const fs::path& target, std::string_view name)
{
    const auto of = targetOfTemporary(name);
    return of && *of == target.filename().string();
}

namespace {

// Removes one temporary file when it is a killed save's leftover: a plain file, not locked by a
// save, and still under its name once locked here.
bool removeIfStale(const fs::path& file)
{
    // O_NOFOLLOW: a link of that name is not followed; it is no file a save made.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false; // a save is writing it now
    // The save that held it may have renamed it into place meanwhile, and the name since be taken.
    return namesOpenFile(file.c_str(), st) && ::unlink(file.c_str()) == 0;
}

} // namespace

Result<int> removeStaleTemporariesIn(const fs::path& folder, const std::function<bool(std::string_view)>& ownTarget)
{
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec)
        return Error{"cannot read the folder " + folder.string() + ": " + ec.message(), ec.value()};
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        const auto target = targetOfTemporary(name);
        if (target && ownTarget(*target) && removeIfStale(it->path()))
            ++removed;
    }
    return removed;
}

Result<int> removeStaleTemporaries(const fs::path& target)
{
    const std::string own = target.filename().string();
    return removeStaleTemporariesIn(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                    [&](std::string_view name) { return name == own; });
}

namespace {

// Makes the temporary file from the template `temp` (its name is put there) and locks it. A file
// is unlocked between its making and its locking, so a remover of stale temporaries in another
// process may take it for a leftover and remove it: the lock is then taken on a file without a
// name, and another one is made.
UniqueFd lockedTemporary(std::string& temp)
{
    const std::string pattern = temp;
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = pattern;
        UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd)
            return {};
        // Waits only while a remover holds it; a file system without locks saves unlocked, as before.
        (void)::flock(fd.get(), LOCK_EX);
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            errno = err;
            return {};
        }
        if (namesOpenFile(temp.c_str(), held))
            return fd;
    }
    errno = EAGAIN;
    return {};
}

} // namespace

Status replaceFileAtomically(const fs::path& target, std::string_view bytes, ReplaceOptions options)
{
    if (target.empty() || !target.has_filename())
        return fail("no file named");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    mode_t mode = static_cast<mode_t>(options.mode);
    struct stat old {};
    if (options.keepMode && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    UniqueFd fd = lockedTemporary(temp);
    if (!fd)
        return Error::fromErrno("cannot create a file in " + folder.string());
    auto failWith = [&](const std::string& what) -> Status {
        const int err = errno;
        fd.reset();
        ::unlink(temp.c_str());
        return Error::fromErrno(what + " " + target.string(), err);
    };
    if (::fchmod(fd.get(), mode) != 0)
        return failWith("cannot set the mode of");
    if (auto w = writeAll(fd.get(), bytes); !w) {
        errno = w.error().sysErrno;
        return failWith("cannot write");
    }
    if (options.durable && ::fsync(fd.get()) != 0)
        return failWith("cannot flush");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return failWith("cannot replace");
    // A durable save's content is on disk (fsync above): closing cannot lose it any more.
    fd.reset();
    // The new file is in place; a failed folder sync only weakens durability, it loses nothing.
    if (options.syncFolder && options.durable)
        (void)syncFolder(folder);
    return {};
}

fs::path spareOf(const fs::path& target)
{
    return target.parent_path() / ("." + target.filename().string() + ".spare");
}

namespace {

// The spare, opened and locked for writing; nothing when it is not a plain file of this user with
// one name (it is then left as it is). The lock waits for a save of another process that writes it
// now; that save may have exchanged it into the target's place meanwhile, so the name is looked up
// again under the lock.
UniqueFd lockedSpare(const fs::path& spare, mode_t mode)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(::open(spare.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
        if (!fd || ::flock(fd.get(), LOCK_EX) != 0)
            return {};
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
            held.st_uid != ::geteuid())
            return {};
        if (namesOpenFile(spare.c_str(), held))
            return fd;
    }
    return {};
}

// Makes the open file hold `bytes`, writing only the blocks that differ from what it holds: the
// spare holds the content of two saves before, mostly the same, so the sync writes out little.
Status rewriteChangedBlocks(int fd, std::string_view bytes)
{
    constexpr std::size_t kBlock = 4096;
    std::string old(bytes.size(), '\0');
    const auto got = readFull(fd, old.data(), old.size()); // from the start: the spare was just opened
    old.resize(got ? *got : 0);
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const std::string_view block = bytes.substr(at, kBlock);
        if (at < old.size() && std::string_view(old).substr(at, kBlock) == block)
            continue;
        if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0)
            return Error::fromErrno("cannot write");
        if (auto w = writeAll(fd, block); !w)
            return w.error();
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size != static_cast<off_t>(bytes.size()) &&
                                   ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0))
        return Error::fromErrno("cannot cut");
    return {};
}

} // namespace

Result<Replaced> replaceFileThroughSpare(const fs::path& target, std::string_view bytes, ReplaceOptions options)
{
    if (target.empty() || !target.has_filename())
        return fail("no file named");
    const auto renamed = [&]() -> Result<Replaced> {
        ReplaceOptions fresh = options;
        fresh.keepMode = false;
        if (auto saved = replaceFileAtomically(target, bytes, fresh); !saved)
            return saved.error();
        return Replaced::Renamed;
    };
    struct stat present {};
    if (::lstat(target.c_str(), &present) != 0 || !S_ISREG(present.st_mode))
        return renamed();
    const fs::path spare = spareOf(target);
    UniqueFd fd = lockedSpare(spare, static_cast<mode_t>(options.mode));
    if (!fd)
        return renamed();
    if (::fchmod(fd.get(), static_cast<mode_t>(options.mode)) != 0)
        return Error::fromErrno("cannot prepare the spare of " + target.string());
    if (auto w = rewriteChangedBlocks(fd.get(), bytes); !w)
        return Error{"cannot write the spare of " + target.string(), w.error().sysErrno};
    if (options.durable && ::fsync(fd.get()) != 0)
        return Error::fromErrno("cannot flush the spare of " + target.string());
    // The lock is held through the exchange: no other save writes into the new target.
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == ENOENT)
            return renamed(); // no exchange on this file system, or the target went meanwhile
        return Error::fromErrno("cannot replace " + target.string());
    }
    fd.reset();
    if (options.syncFolder && options.durable)
        (void)syncFolder(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return Replaced::Exchanged;
}

} // namespace quillo::platform
