#include "record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::detail {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

std::string errnoText(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// Opens for reading and writing, creating a missing file empty; a file that may only be read is
// still read.
int openList(const std::string& path, unsigned createMode)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// Reads up to `size` bytes; the count read (short only at the end of the file or on an error).
std::size_t readFully(int fd, unsigned char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool writeFully(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void readListFile(const std::string& path, unsigned createMode, std::size_t headerSize, std::size_t recordSize,
                  const std::function<bool(const unsigned char*)>& header,
                  const std::function<bool(const unsigned char*)>& record)
{
    if (path.empty())
        return;
    Fd fd(openList(path, createMode));
    if (fd.get() < 0)
        return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;

    std::vector<unsigned char> head(headerSize);
    if (readFully(fd.get(), head.data(), headerSize) != headerSize)
        return;
    if (!header(head.data()))
        return;

    // Records are read in blocks of whole records; a partial record at the end is dropped.
    const std::size_t perBlock = recordSize >= 65536 ? 1 : 65536 / recordSize;
    std::vector<unsigned char> block(perBlock * recordSize);
    for (;;) {
        std::size_t got = readFully(fd.get(), block.data(), block.size());
        std::size_t whole = got / recordSize;
        for (std::size_t i = 0; i < whole; ++i)
            if (!record(block.data() + i * recordSize))
                return;
        if (got < block.size())
            return;
    }
}

bool replaceFile(const std::string& path, std::string_view bytes, unsigned mode, bool forceMode, std::string& error)
{
    namespace fs = std::filesystem;
    error.clear();
    if (path.empty()) {
        error = "no file named";
        return false;
    }
    fs::path target(path);
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    struct stat old {};
    if (!forceMode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        error = errnoText("cannot create a file in", folder.string(), errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        int err = errno;
        fd.reset();
        ::unlink(tmpl.c_str());
        error = errnoText(what, path, err);
        return false;
    };
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        return fail("cannot set the mode of");
    if (!writeFully(fd.get(), bytes.data(), bytes.size()))
        return fail("cannot write");
    if (::fsync(fd.get()) != 0)
        return fail("cannot flush");
    if (::close(fd.release()) != 0)
        return fail("cannot close");
    if (::rename(tmpl.c_str(), path.c_str()) != 0)
        return fail("cannot replace");
    return true;
}

bool appendToListFile(const std::string& path, std::string_view bytes, unsigned createMode, std::string& error)
{
    error.clear();
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(createMode)));
    if (fd.get() < 0) {
        error = errnoText("cannot open", path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file: " + path;
        return false;
    }
    if (st.st_size == 0)
        return true;
    if (::lseek(fd.get(), 0, SEEK_END) < 0 || !writeFully(fd.get(), bytes.data(), bytes.size())) {
        error = errnoText("cannot write", path, errno);
        return false;
    }
    return true;
}

} // namespace vorlan::detail
