// The folder store of page pictures: what the browser layer writes and the filter library reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "quillo/platform/page_cache.h"
#include "test_root.h"
#include "test_support.h"

namespace fs = std::filesystem;
using quillo::platform::FolderPageCache;

namespace {

using quillo::testing::readFile;

void writeIndex(const fs::path& folder, const std::string& text)
{
    fs::create_directories(folder);
    std::ofstream(folder / "index", std::ios::binary) << text;
}

class PageCacheTest : public testing::Test {
protected:
    quillo::testing::TestRoot root;
    fs::path folder = root.path() / "pages";
};

TEST_F(PageCacheTest, StoreAndLookUp)
{
    FolderPageCache cache(folder);
    const auto gif = cache.store("http://a.example/img/x.GIF?v=2#top", "gif bytes");
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->parent_path(), fs::absolute(folder));
    EXPECT_EQ(gif->extension(), ".gif");
    EXPECT_EQ(readFile(*gif), "gif bytes");

    const auto named = cache.store("http://a.example/picture", "jpeg bytes", "JPG");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->extension(), ".jpg");
    const auto plain = cache.store("http://a.example/picture.php", "?");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->extension(), ".php");
    const auto bare = cache.store("http://a.example/", "?");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->extension(), ".bin");

    EXPECT_EQ(cache.localFile("http://a.example/img/x.GIF?v=2#top"), gif);
    EXPECT_EQ(cache.localFile("http://a.example/picture"), named);
    EXPECT_FALSE(cache.localFile("http://a.example/img/x.gif?v=2#top")); // byte for byte
    EXPECT_FALSE(cache.localFile("http://a.example/other.gif"));
    EXPECT_FALSE(FolderPageCache(root.path() / "none").localFile("http://a.example/picture"));

    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PageCacheTest, StoringAgainReplacesTheCopy)
{
    FolderPageCache cache(folder);
    const auto first = cache.store("http://a.example/p", "one", "gif");
    const auto second = cache.store("http://a.example/p", "two", "jpg");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(fs::exists(*first)); // the earlier copy under its other name is gone
    EXPECT_EQ(cache.localFile("http://a.example/p"), second);
    EXPECT_EQ(readFile(*second), "two");
    // One index line for the address.
    const std::string index = readFile(folder / "index");
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 1);
}

TEST_F(PageCacheTest, AddressesThatCannotBeKept)
{
    FolderPageCache cache(folder);
    EXPECT_FALSE(cache.store("", "x"));
    EXPECT_FALSE(cache.store("http://a.example/\tb", "x"));
    EXPECT_FALSE(cache.store("http://a.example/\nb", "x"));
    EXPECT_FALSE(cache.store(std::string_view("http://a\0b", 10), "x"));
    EXPECT_FALSE(cache.store("http://a.example/p", "x", "g/f"));
    EXPECT_FALSE(cache.store("http://a.example/p", "x", "toolongext"));
    EXPECT_FALSE(cache.localFile("http://a.example/\tb"));
}

TEST_F(PageCacheTest, IndexLinesThatBreakTheRulesAreSkipped)
{
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "good.gif") << "g";
    std::ofstream(folder / "later.gif") << "l";
    std::ofstream(root.path() / "outside.gif") << "o";
    std::ofstream(folder / "sub" / "deep.gif") << "d";
    fs::create_symlink(root.path() / "outside.gif", folder / "link.gif");
    writeIndex(folder,
               "http://x/good\tgood.gif\n"
               "no tab on this line\n"
               "http://x/escape\t../outside.gif\n"
               "http://x/absolute\t" + (root.path() / "outside.gif").string() + "\n"
               "http://x/deep\tsub/deep.gif\n"
               "http://x/hidden\t.index\n"
               "http://x/link\tlink.gif\n"
               "http://x/missing\tmissing.gif\n"
               "http://x/twice\tgood.gif\n"
               "http://x/twice\tlater.gif\r\n"
               "http://x/folder\tsub\n");
    FolderPageCache cache(folder);
    EXPECT_EQ(cache.localFile("http://x/good"), fs::absolute(folder / "good.gif"));
    for (const char* url : {"http://x/escape", "http://x/absolute", "http://x/deep", "http://x/hidden",
                            "http://x/link", "http://x/missing", "http://x/folder", "no tab on this line"})
        EXPECT_FALSE(cache.localFile(url)) << url;
    // A CR at the line's end makes the name unacceptable: the earlier line for the address holds.
    EXPECT_EQ(cache.localFile("http://x/twice"), fs::absolute(folder / "good.gif"));

    // A writer keeps the well-formed lines of others and drops the rest.
    ASSERT_TRUE(cache.store("http://x/new", "n", "gif"));
    EXPECT_EQ(cache.localFile("http://x/good"), fs::absolute(folder / "good.gif"));
    EXPECT_EQ(readFile(folder / "index").find("no tab"), std::string::npos);
}

TEST_F(PageCacheTest, ProcessStoreFollowsTheSetting)
{
    ::setenv("QUILLO_PAGE_CACHE", folder.c_str(), 1);
    EXPECT_EQ(quillo::platform::pageCacheFolder(), folder);
    FolderPageCache(folder).store("http://x/p.gif", "p");
    EXPECT_TRUE(quillo::platform::pageCache()->localFile("http://x/p.gif"));
    ::unsetenv("QUILLO_PAGE_CACHE");
    EXPECT_EQ(quillo::platform::pageCacheFolder(), root.path() / "cache" / "pages");
    EXPECT_FALSE(quillo::platform::pageCache()->localFile("http://x/p.gif"));

    // Another store put in place for the process.
    struct Fixed : quillo::platform::PageCache {
        std::optional<fs::path> localFile(std::string_view url) const override
        {
            if (url == "http://fixed/")
                return fs::path("/fixed/file.gif");
            return std::nullopt;
        }
    };
    quillo::platform::setPageCache(std::make_shared<Fixed>());
    EXPECT_EQ(quillo::platform::pageCache()->localFile("http://fixed/"), fs::path("/fixed/file.gif"));
    quillo::platform::setPageCache(nullptr);
    EXPECT_FALSE(quillo::platform::pageCache()->localFile("http://fixed/"));
}

} // namespace
