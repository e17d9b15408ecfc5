#include "quillo/platform/page_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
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

// The first line of an index that a writer rewrote: the tag and a random generation. It has no
// TAB, so readers skip it as they skip any line that breaks the rules.
constexpr std::string_view kGenerationTag = "#page-index ";

// An index line of an address and its copy.
std::string indexLine(std::string_view url, std::string_view name)
{
    std::string line;
    line.reserve(url.size() + name.size() + 2);
    line.append(url);
    line += '\t';
    line.append(name);
    line += '\n';
    return line;
}

std::string newGeneration()
{
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return std::string(kGenerationTag) + text;
}

// What this process has read of one folder's index. Between two rewrites a writer only appends
// lines, and each rewrite starts the index with a new generation; so while the index still starts
// with the generation seen and is no shorter, only the bytes after `parsed` are new.
struct IndexView {
    struct Copy {
        std::string name;
        std::uint64_t order = 0; // the line's place: the latest store of an address is the highest
    };
    std::string generation; // empty: the index has none and is read whole each time
    ino_t inode = 0;
    std::uint64_t parsed = 0; // bytes read, to the end of the last whole line
    std::uint64_t size = 0;   // the index's size when last looked at
    std::uint64_t nextOrder = 0;
    std::unordered_map<std::string, Copy> copies;

    void clear() { *this = IndexView{}; }

    // Takes the whole lines of `bytes` (a line still being appended, without its LF, waits for
    // the next look); gives the bytes taken.
    std::size_t take(std::string_view bytes)
    {
        std::size_t done = 0;
        for (std::size_t end; (end = bytes.find('\n', done)) != std::string_view::npos; done = end + 1) {
            const std::string_view line = bytes.substr(done, end - done);
            const auto tab = line.find('\t');
            if (tab == std::string_view::npos)
                continue;
            const std::string_view url = line.substr(0, tab), name = line.substr(tab + 1);
            if (!FolderPageCache::storableAddress(url) || !FolderPageCache::acceptableFileName(name))
                continue;
            Copy& copy = copies[std::string(url)];
            copy.name.assign(name);
            copy.order = nextOrder++;
        }
        return done;
    }
};

// The index's first line when it is a generation line; else empty.
std::string generationOf(int fd)
{
    char head[64];
    const auto got = ::pread(fd, head, sizeof head, 0);
    if (got <= 0)
        return {};
    const std::string_view text(head, std::size_t(got));
    const auto end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(kGenerationTag))
        return {};
    return std::string(text.substr(0, end));
}

// Brings the view up to the folder's index: only what was appended since the last look, when the
// index is the one seen then, else all of it. An index that cannot be read counts as empty.
void refresh(const fs::path& folder, IndexView& view)
{
    // O_NONBLOCK: a FIFO in the index's place would hold the open until someone writes to it.
    UniqueFd fd(::open((folder / kIndexName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        view.clear();
        return;
    }
    const std::string generation = generationOf(fd.get());
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (generation.empty() || generation != view.generation || st.st_ino != view.inode || size < view.parsed) {
        view.clear();
        view.generation = generation;
        view.inode = st.st_ino;
    }
    view.size = size;
    std::string bytes(std::size_t(size - view.parsed), '\0');
    const auto got = ::lseek(fd.get(), off_t(view.parsed), SEEK_SET) == off_t(view.parsed)
                         ? readFull(fd.get(), bytes.data(), bytes.size()).valueOr(0)
                         : 0;
    view.parsed += view.take(std::string_view(bytes.data(), got));
    if (view.generation.empty())
        view.parsed = 0; // read whole again next time
}

// Appends a line to the index, after a LF when a writer that was stopped left its last line
// unfinished (so that the new line is never glued to it).
bool appendLine(const fs::path& index, std::string_view line)
{
    UniqueFd fd(::open(index.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1)
        return false;
    std::string bytes;
    if (last != '\n')
        bytes += '\n';
    bytes.append(line);
    return writeAll(fd.get(), bytes).ok();
}

// Writes the index anew with a new generation: the latest copies that fit in limits.keep bytes
// (the new one always), then the new line. The copies of the addresses left out are deleted.
bool rewriteIndex(const fs::path& folder, const PageCacheLimits& limits, IndexView& view, std::string_view url,
                  const std::string& name)
{
    std::vector<std::pair<const std::string*, const IndexView::Copy*>> latest;
    latest.reserve(view.copies.size());
    for (const auto& [address, copy] : view.copies)
        if (address != url)
            latest.emplace_back(&address, &copy);
    std::sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) { return a.second->order > b.second->order; });
    std::uint64_t used = url.size() + name.size() + 2;
    std::size_t kept = 0;
    while (kept < latest.size()) {
        const std::uint64_t bytes = latest[kept].first->size() + latest[kept].second->name.size() + 2;
        if (used + bytes > limits.keep)
            break;
        used += bytes;
        ++kept;
    }
    const std::string generation = newGeneration();
    std::string index = generation + "\n";
    index.reserve(std::size_t(used) + index.size());
    std::unordered_set<std::string> keptNames{name};
    for (std::size_t i = kept; i-- > 0;) {
        index += indexLine(*latest[i].first, latest[i].second->name);
        keptNames.insert(latest[i].second->name);
    }
    index += indexLine(url, name);
    // The index is rewritten through its spare, so that no file is made and deleted.
    if (!replaceFileThroughSpare(folder / kIndexName, index, kCacheFile))
        return false;
    for (std::size_t i = kept; i < latest.size(); ++i)
        if (!keptNames.contains(latest[i].second->name))
            ::unlink((folder / latest[i].second->name).c_str());
    view.clear();
    refresh(folder, view);
    return true;
}

// The views of this process, by folder; their lock is taken after a writer's IndexLock.
std::mutex& viewsMutex()
{
    static std::mutex m;
    return m;
}
IndexView& viewOf(const fs::path& folder)
{
    static std::unordered_map<std::string, IndexView> views;
    return views[folder.string()];
}

// Removes, once in the process for each folder, the temporary files that writers killed before
// they renamed them left behind. Called with the writers' lock held.
void removeLeftoversOnce(const fs::path& folder)
{
    static std::mutex m;
    static std::unordered_set<std::string> done;
    std::lock_guard<std::mutex> guard(m);
    if (!done.insert(folder.string()).second)
        return;
    (void)removeStaleTemporariesIn(folder, &FolderPageCache::acceptableFileName);
}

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

FolderPageCache::FolderPageCache(fs::path folder, PageCacheLimits limits) : folder_(std::move(folder)), limits_(limits) {}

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
    std::string found;
    {
        std::lock_guard<std::mutex> guard(viewsMutex());
        IndexView& view = viewOf(folder_);
        refresh(folder_, view);
        const auto it = view.copies.find(std::string(url));
        if (it == view.copies.end())
            return std::nullopt;
        found = it->second.name;
    }
    fs::path file = folder_ / found;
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
    removeLeftoversOnce(folder_);
    if (!writeAtomically(file, bytes))
        return std::nullopt;

    std::lock_guard<std::mutex> guard(viewsMutex());
    IndexView& view = viewOf(folder_);
    refresh(folder_, view);
    if (const auto it = view.copies.find(std::string(url)); it != view.copies.end() && it->second.name != name)
        ::unlink((folder_ / it->second.name).c_str()); // an earlier copy under another extension
    const std::string line = indexLine(url, name);
    const bool appended = !view.generation.empty() && view.size + line.size() <= limits_.rewriteAt &&
                          appendLine(folder_ / kIndexName, line);
    if (!appended && !rewriteIndex(folder_, limits_, view, url, name))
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
