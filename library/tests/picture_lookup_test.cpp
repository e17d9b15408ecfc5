// FindLocalFile: the page-picture lookup through the library's export.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "quillo/platform/page_cache.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/api_picture.h"

namespace {

// Fixture that points QUILLO_PAGE_CACHE at a "pages" folder under the test root, so the export and
// the FolderPageCache objects in each test work on the same cache folder.
class PictureLookup : public testing::Test {
protected:
    void SetUp() override
    {
        folder = root.path() / "pages";
        // Held in an optional so the variable is set only in SetUp, once the folder path is known.
        pageCache.emplace("QUILLO_PAGE_CACHE", folder.string());
    }

    quillo::testing::TestRoot root;
    std::filesystem::path folder;
    std::optional<quillo::testing::ScopedEnv> pageCache;
};

TEST_F(PictureLookup, CachedAddressGivesThePath)
{
    quillo::platform::FolderPageCache cache(folder);
    // The query string is part of the address, and the stored file keeps the ".gif" extension.
    const auto stored = cache.store("http://example.com/a/b.gif?x=1", "GIF89a");
    ASSERT_TRUE(stored);
    char buffer[500] = {};
    EXPECT_EQ(FindLocalFile("http://example.com/a/b.gif?x=1", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), stored->string());
    EXPECT_EQ(std::filesystem::path(buffer).extension(), ".gif");
}

TEST_F(PictureLookup, UnknownAddressLeavesTheBuffer)
{
    quillo::platform::FolderPageCache(folder).store("http://example.com/known.jpg", "x");
    char buffer[500];
    std::memset(buffer, 0, sizeof buffer);
    // A miss still returns 1, so only the buffer shows whether the address was found.
    EXPECT_EQ(FindLocalFile("http://example.com/other.jpg", buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0);
    std::strcpy(buffer, "keep");
    // An empty address leaves earlier buffer contents as they are, so a miss never clears the
    // buffer.
    EXPECT_EQ(FindLocalFile("", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(PictureLookup, NeverWritesPastTheBuffer)
{
    const auto stored = quillo::platform::FolderPageCache(folder).store("http://example.com/p.jpg", "x");
    ASSERT_TRUE(stored);
    // The size includes the terminating zero byte.
    const std::size_t need = stored->string().size() + 1;
    std::vector<char> buffer(need + 8, '#');
    // One byte short: untouched.
    EXPECT_EQ(FindLocalFile("http://example.com/p.jpg", buffer.data(), std::int32_t(need - 1)), 1);
    for (char c : buffer)
        ASSERT_EQ(c, '#');
    // Exactly enough: the path and its terminator, nothing after.
    EXPECT_EQ(FindLocalFile("http://example.com/p.jpg", buffer.data(), std::int32_t(need)), 1);
    EXPECT_EQ(std::string(buffer.data()), stored->string());
    // The byte just after the terminator is still '#', so exactly `need` bytes were written.
    EXPECT_EQ(buffer[need], '#');
    // Null arguments and sizes of 0 or below.
    EXPECT_EQ(FindLocalFile(nullptr, buffer.data(), 10), 1);
    EXPECT_EQ(FindLocalFile("http://example.com/p.jpg", nullptr, 10), 1);
    // Refilled so the zero and negative size calls are checked against an untouched buffer.
    buffer.assign(buffer.size(), '#');
    EXPECT_EQ(FindLocalFile("http://example.com/p.jpg", buffer.data(), 0), 1);
    EXPECT_EQ(FindLocalFile("http://example.com/p.jpg", buffer.data(), -5), 1);
    EXPECT_EQ(buffer[0], '#');
}

} // namespace
