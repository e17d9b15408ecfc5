// The folder store of page pictures: what the browser layer writes and the filter library reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "quillo/platform/file_io.h"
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
    // The index's last line for the address names the new copy.
    const std::string index = readFile(folder / "index");
    EXPECT_TRUE(index.ends_with("http://a.example/p\t" + second->filename().string() + "\n")) << index;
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

// The index grows by appended lines; at its limit it is written anew with the latest copies that
// fit, and the copies it leaves out are deleted.
TEST_F(PageCacheTest, TheIndexIsWrittenAnewAtItsLimit)
{
    // Lines of this test are 16 + 37 + 2 = 55 bytes: about 9 fit in 500 bytes, 18 in 1,000.
    FolderPageCache cache(folder, {.rewriteAt = 1000, .keep = 500});
    const auto address = [](int i) { return "http://x.example/" + std::to_string(1000 + i); };
    std::vector<fs::path> copies;
    std::uint64_t largest = 0;
    for (int i = 0; i < 60; ++i) {
        const auto copy = cache.store(address(i), "p" + std::to_string(i), "gif");
        ASSERT_TRUE(copy) << i;
        copies.push_back(*copy);
        if (i == 30) {
            ASSERT_TRUE(cache.store(address(5), "again", "gif")); // the fifth is among the latest again
        }
        largest = std::max<std::uint64_t>(largest, fs::file_size(folder / "index"));
    }
    EXPECT_LE(largest, 1000u);
    for (int i = 50; i < 60; ++i) {
        EXPECT_EQ(cache.localFile(address(i)), copies[std::size_t(i)]) << i;
        EXPECT_EQ(readFile(copies[std::size_t(i)]), "p" + std::to_string(i));
    }
    for (int i : {0, 4, 6, 20, 29}) {
        EXPECT_FALSE(cache.localFile(address(i))) << i;
        EXPECT_FALSE(fs::exists(copies[std::size_t(i)])) << i;
    }
    // Stored again at the 31st, the fifth was kept through the rewrites at least while it was
    // among the latest; a reader in another process, starting afresh, agrees with this one.
    const std::string index = readFile(folder / "index");
    EXPECT_TRUE(index.starts_with("#page-index ")) << index;
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(index.find(address(i) + "\t") != std::string::npos, cache.localFile(address(i)).has_value()) << i;
}

// What other processes do to the index: lines they append, a line still being appended, and an
// index they wrote anew, even one of the same size.
TEST_F(PageCacheTest, LookUpsFollowOtherWriters)
{
    fs::create_directories(folder);
    for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif"})
        std::ofstream(folder / name) << name;
    const std::string head = "#page-index 0000000000000000000000000000000a\n";
    writeIndex(folder, head + "http://x/a\ta.gif\n");
    FolderPageCache cache(folder);
    EXPECT_EQ(cache.localFile("http://x/a"), fs::absolute(folder / "a.gif"));

    std::ofstream(folder / "index", std::ios::binary | std::ios::app) << "http://x/b\tb.gif\nhttp://x/c\tc.g";
    EXPECT_EQ(cache.localFile("http://x/b"), fs::absolute(folder / "b.gif"));
    EXPECT_FALSE(cache.localFile("http://x/c")); // not finished yet
    std::ofstream(folder / "index", std::ios::binary | std::ios::app) << "if\nhttp://x/a\td.gif\n";
    EXPECT_EQ(cache.localFile("http://x/c"), fs::absolute(folder / "c.gif"));
    EXPECT_EQ(cache.localFile("http://x/a"), fs::absolute(folder / "d.gif")); // the last line holds

    // Written anew: same size, another generation.
    const std::string before = readFile(folder / "index");
    std::string after = "#page-index 0000000000000000000000000000000b\nhttp://x/d\tb.gif\n";
    after.resize(before.size() - 1, '-');
    after += '\n';
    writeIndex(folder, after);
    ASSERT_EQ(fs::file_size(folder / "index"), before.size());
    EXPECT_FALSE(cache.localFile("http://x/a"));
    EXPECT_FALSE(cache.localFile("http://x/c"));
    EXPECT_EQ(cache.localFile("http://x/d"), fs::absolute(folder / "b.gif"));

    // A writer stopped in the middle of its line: the next line is not glued to it.
    std::ofstream(folder / "index", std::ios::binary | std::ios::app) << "http://x/cut\tcu";
    const auto stored = cache.store("http://x/e", "e", "gif");
    ASSERT_TRUE(stored);
    EXPECT_EQ(cache.localFile("http://x/e"), stored);
    EXPECT_EQ(cache.localFile("http://x/d"), fs::absolute(folder / "b.gif"));

    // An index without a generation is read whole each time, and the next store writes it anew.
    writeIndex(folder, "http://x/a\ta.gif\n");
    EXPECT_EQ(cache.localFile("http://x/a"), fs::absolute(folder / "a.gif"));
    writeIndex(folder, "http://x/b\tb.gif\n");
    EXPECT_FALSE(cache.localFile("http://x/a"));
    EXPECT_EQ(cache.localFile("http://x/b"), fs::absolute(folder / "b.gif"));
    ASSERT_TRUE(cache.store("http://x/f", "f", "gif"));
    EXPECT_TRUE(readFile(folder / "index").starts_with("#page-index "));
    EXPECT_EQ(cache.localFile("http://x/b"), fs::absolute(folder / "b.gif"));
}

// Writers on several threads, each with its own lock, with the index written anew at nearly every
// store (all copies fit in what is kept): every copy is found, and the index holds whole lines.
TEST_F(PageCacheTest, WritersTogether)
{
    constexpr int kThreads = 4, kStores = 60;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([this, t] {
            FolderPageCache cache(folder, {.rewriteAt = 2000, .keep = 1 << 20});
            for (int i = 0; i < kStores; ++i)
                EXPECT_TRUE(cache.store("http://w" + std::to_string(t) + "/" + std::to_string(i), "x", "jpg"));
        });
    for (auto& w : writers)
        w.join();
    FolderPageCache cache(folder);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kStores; ++i)
            EXPECT_TRUE(cache.localFile("http://w" + std::to_string(t) + "/" + std::to_string(i))) << t << " " << i;
    const std::string index = readFile(folder / "index");
    ASSERT_TRUE(index.ends_with('\n'));
    std::size_t start = index.find('\n') + 1;
    for (std::size_t end; (end = index.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = index.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
        EXPECT_TRUE(line.starts_with("http://w")) << line;
    }
}

// The temporary files of writers killed before their rename go at the next writer's first store,
// and only those: a copy being written by a live writer, and files that are not the store's own,
// stay.
TEST_F(PageCacheTest, LeftoversOfKilledWritersGo)
{
    fs::create_directories(folder);
    // Writers killed at random moments of their stores of large pictures.
    for (int round = 0; round < 20; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            FolderPageCache cache(folder);
            const std::string big(8 << 20, 'p');
            for (;;)
                (void)cache.store("http://k/big.gif", big);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
    // And what such kills leave, planted so that the test does not hang on the kills' timing.
    quillo::testing::writeFile(folder / ".0123abcd.gif.Ab12Cd", "cut");
    quillo::testing::writeFile(folder / ".index.Ab12Cd", "cut");
    quillo::testing::writeFile(folder / "..hidden.Ab12Cd", "not the store's"); // no name it keeps
    quillo::testing::writeFile(folder / ".writing.gif.Lk34Mn", "half");
    quillo::platform::UniqueFd writing(::open((folder / ".writing.gif.Lk34Mn").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX), 0);
    quillo::testing::writeFile(folder / "mine.txt", "not the store's");
    fs::create_symlink(folder / "mine.txt", folder / ".link.gif.Sy12Ln");
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (quillo::platform::targetOfTemporary(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_GE(temporaries().size(), 4u);

    FolderPageCache cache(folder);
    EXPECT_FALSE(cache.localFile("http://n/new.gif"));
    EXPECT_GE(temporaries().size(), 4u); // a reader removes nothing
    ASSERT_TRUE(cache.store("http://n/new.gif", "new"));
    EXPECT_EQ(temporaries(), (std::vector<std::string>{"..hidden.Ab12Cd", ".link.gif.Sy12Ln", ".writing.gif.Lk34Mn"}));
    EXPECT_EQ(readFile(folder / "mine.txt"), "not the store's");
    EXPECT_EQ(readFile(*cache.localFile("http://n/new.gif")), "new");
}

// Something other than a file in the index's place is no index: looking up does not wait on a
// FIFO, and the next store puts a real index there.
TEST_F(PageCacheTest, AFifoInPlaceOfTheIndexHoldsNothing)
{
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "index").c_str(), 0600), 0);
    FolderPageCache cache(folder);
    auto looked = std::async(std::launch::async, [&] { return cache.localFile("http://f/a.gif"); });
    if (looked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the look-up waits on the FIFO";
        quillo::platform::UniqueFd writer(::open((folder / "index").c_str(), O_WRONLY | O_CLOEXEC));
        looked.wait();
        return;
    }
    EXPECT_FALSE(looked.get());
    ASSERT_TRUE(cache.store("http://f/a.gif", "a"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "index")));
    EXPECT_EQ(readFile(*cache.localFile("http://f/a.gif")), "a");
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
