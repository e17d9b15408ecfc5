#pragma once
// The browser's store of page pictures: the local copy of a picture that a page showed, looked up
// by the picture's address. The web filter's picture test reads these copies.
//
// The store that the browser layer keeps is a folder (pageCacheFolder(): $QUILLO_PAGE_CACHE, else
// <root>/cache/pages, mode 0700) holding the copies and one index file:
//
//   <folder>/index        one line per picture: <address> TAB <file name> LF, after a first line
//                         "#page-index <generation>" (no TAB: readers skip it)
//   <folder>/<file name>  the copy; the name is [0-9A-Za-z_-] characters, then a "." and the
//                         picture's extension ("gif", "jpg", ...), so that readers can tell the
//                         kind of a picture by its name
//   <folder>/index.lock   taken (flock) by writers while they change the index
//
// Rules that make the folder safe to share between a writer and readers in other processes:
//   - addresses are compared byte for byte; an address holding TAB, CR, LF or NUL is never stored;
//   - the last line for an address holds; lines that break these rules are skipped, and so is a
//     last line without its LF (one still being appended);
//   - a file name never leaves the folder (no "/", no leading "."), and only a regular file (not a
//     symbolic link) counts as a copy;
//   - writers put the copy in place first and then append its line to the index. When the index
//     would grow beyond its limit (PageCacheLimits), the writer replaces it by renaming a complete
//     new one over it, with a new generation, so a reader sees the old or the new index, never
//     half of one; the copies the new index leaves out are deleted after.
// A reader may so keep what it read of an index: while the index starts with the same generation
// and has not shrunk, only the lines after what it read are new.
//
// Paths are handed out as the file system's bytes; callers pass them on unchanged.
//
// Within one process, setPageCache() can put another PageCache in place of the folder (for a
// browser whose cache is not a folder). The filter library keeps its own copy of this layer, so
// what crosses from the browser to the library is the folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

class PageCache {
public:
    virtual ~PageCache() = default;
    // The full path of the local copy of the picture at url, or nothing when it is not cached.
    virtual std::optional<std::filesystem::path> localFile(std::string_view url) const = 0;
};

// How large a folder store's index may grow. The index is written anew when it would grow beyond
// rewriteAt bytes; it then keeps the lines of the latest copies that fit in keep bytes, and the
// older copies are deleted.
struct PageCacheLimits {
    std::uint64_t rewriteAt = std::uint64_t(4) << 20;
    std::uint64_t keep = std::uint64_t(2) << 20;
};

class FolderPageCache : public PageCache {
public:
    explicit FolderPageCache(std::filesystem::path folder, PageCacheLimits limits = {});

    const std::filesystem::path& folder() const { return folder_; }

    std::optional<std::filesystem::path> localFile(std::string_view url) const override;

    // The writer's side: keeps bytes as the copy of url (replacing an earlier copy of it) and
    // gives the copy's path; nothing for an address that cannot be stored or a failed write.
    // extension: the picture's kind ("gif", "jpg", ...; 1 to 8 letters and digits); empty: taken
    // from the last path segment of url, else "bin".
    std::optional<std::filesystem::path> store(std::string_view url, std::string_view bytes,
                                               std::string_view extension = {});

    // Whether an address can be kept in the index.
    static bool storableAddress(std::string_view url);
    // Whether a file name is acceptable in the index.
    static bool acceptableFileName(std::string_view name);

private:
    std::filesystem::path folder_;
    PageCacheLimits limits_;
};

// $QUILLO_PAGE_CACHE when set, else <root>/cache/pages.
std::filesystem::path pageCacheFolder();

// The store this process consults: the one set with setPageCache(), else the folder store over
// pageCacheFolder() (its place read at each call).
std::shared_ptr<const PageCache> pageCache();
// Puts a store in place for this process; nullptr goes back to the folder store.
void setPageCache(std::shared_ptr<const PageCache> cache);

} // namespace quillo::platform
