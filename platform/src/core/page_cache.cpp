#include "quillo/platform/page_cache.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/signature.h"

namespace fs = std::filesystem;

namespace quillo::platform {

namespace {

constexpr std::string_view kIndexName = "index";
constexpr std::string_view kLockName = "index.lock";
constexpr std::size_t kMaxNameLength = 200;

bool acceptableExtension(std::string_view ext)
{
    if (ext.empty() || ext.size() > 8)
        return false;
    for (char c : ext)
        if (!ascii::isAlnum(c))
            return false;
    return true;
}

// The extension of the address's last path segment, lower-cased; empty when it has none fit.
std::string extensionOfAddress(std::string_view url)
{
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path = path.substr(scheme + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    auto slash = path.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = segment.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string_view ext = segment.substr(dot + 1);
    if (!acceptableExtension(ext))
        return {};
    return ascii::lower(ext);
}

// The first half of the address's SHA-256 digest names its cached copy.
std::string hexDigest(std::string_view text) { return sha256Hex(text).substr(0, 32); }

struct Entry {
    std::string url;
    std::string name;
};

// The index's well-formed lines, in file order.
std::vector<Entry> readIndex(const fs::path& folder)
{
    std::vector<Entry> entries;
    std::ifstream in(folder / kIndexName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        Entry e{line.substr(0, tab), line.substr(tab + 1)};
        if (!FolderPageCache::storableAddress(e.url) || !FolderPageCache::acceptableFileName(e.name))
            continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The cache is its owner's alone, and a copy that a power cut spoils is fetched again: its files
// are replaced whole for their readers, but not synced (a page's pictures are stored while it loads).
constexpr ReplaceOptions kCacheFile{.mode = 0600, .keepMode = false, .syncFolder = false, .durable = false};

// Writes the whole file to a temporary name in its folder and renames it into place.
bool writeAtomically(const fs::path& target, std::string_view contents)
{
    return replaceFileAtomically(target, contents, kCacheFile).ok();
}

// Holds the writers' lock of a cache folder.
class IndexLock {
public:
    explicit IndexLock(const fs::path& folder)
        : fd_(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ && ::flock(fd_.get(), LOCK_EX) != 0)
            fd_.reset();
    }
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

std::mutex& providerMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<const PageCache>& provider()
{
    static std::shared_ptr<const PageCache> p;
    return p;
}

} // namespace

FolderPageCache::FolderPageCache(fs::path folder) : folder_(std::move(folder)) {}

bool FolderPageCache::storableAddress(std::string_view url)
{
    if (url.empty())
        return false;
    for (char c : url)
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

bool FolderPageCache::acceptableFileName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.')
        return false;
    for (char c : name)
        if (!ascii::isAlnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

std::optional<fs::path> FolderPageCache::localFile(std::string_view url) const
{
    if (!storableAddress(url))
        return std::nullopt;
    std::optional<std::string> found;
    for (Entry& e : readIndex(folder_))
        if (e.url == url)
            found = std::move(e.name);
    if (!found)
        return std::nullopt;
    fs::path file = folder_ / *found;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        return std::nullopt;
    return fs::absolute(file, ec);
}

std::optional<fs::path> FolderPageCache::store(std::string_view url, std::string_view bytes,
                                               std::string_view extension)
{
    if (!storableAddress(url))
        return std::nullopt;
    std::string ext;
    if (!extension.empty()) {
        if (!acceptableExtension(extension))
            return std::nullopt;
        ext = ascii::lower(extension);
    } else {
        ext = extensionOfAddress(url);
        if (ext.empty())
            ext = "bin";
    }
    const std::string digest = hexDigest(url);
    if (digest.empty() || !ensureFolder(folder_, 0700))
        return std::nullopt;
    const std::string name = digest + "." + ext;
    const fs::path file = folder_ / name;

    IndexLock lock(folder_);
    if (!lock.held())
        return std::nullopt;
    if (!writeAtomically(file, bytes))
        return std::nullopt;

    std::string index;
    for (const Entry& e : readIndex(folder_)) {
        if (e.url == url) {
            if (e.name != name)
                ::unlink((folder_ / e.name).c_str()); // an earlier copy under another extension
            continue;
        }
        index += e.url;
        index += '\t';
        index += e.name;
        index += '\n';
    }
    index.append(url);
    index += '\t';
    index += name;
    index += '\n';
    // The index is written on every store: through its spare, so that no file is made and deleted.
    if (!replaceFileThroughSpare(folder_ / kIndexName, index, kCacheFile))
        return std::nullopt;
    std::error_code ec;
    return fs::absolute(file, ec);
}

fs::path pageCacheFolder()
{
    if (const char* v = std::getenv("QUILLO_PAGE_CACHE"); v && *v)
        return fs::path(v);
    return rootFolder() / "cache" / "pages";
}

std::shared_ptr<const PageCache> pageCache()
{
    {
        std::lock_guard<std::mutex> guard(providerMutex());
        if (provider())
            return provider();
    }
    return std::make_shared<FolderPageCache>(pageCacheFolder());
}

void setPageCache(std::shared_ptr<const PageCache> cache)
{
    std::lock_guard<std::mutex> guard(providerMutex());
    provider() = std::move(cache);
}

} // namespace quillo::platform
