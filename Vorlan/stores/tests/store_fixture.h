#pragma once
// A private root with its data folder for each test, and byte helpers for file images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <sys/resource.h>

#include "quillo/platform/paths.h"
#include "test_root.h"
#include "test_support.h"

namespace vorlan::testing {

inline std::string readBytes(const std::filesystem::path& file) { return quillo::testing::readFile(file); }

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    quillo::testing::writeFile(file, bytes);
}

inline std::string le32(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

inline std::int32_t at32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
    return static_cast<std::int32_t>(v);
}

// The UTF-16LE bytes of a text.
inline std::string utf16le(std::u16string_view text)
{
    std::string s;
    for (char16_t c : text) {
        s.push_back(static_cast<char>(c & 0xFF));
        s.push_back(static_cast<char>(c >> 8));
    }
    return s;
}

// A field image: the text's bytes, then 0x0D fill to n bytes.
inline std::string field(std::u16string_view text, std::size_t n)
{
    std::string s = utf16le(text);
    s.resize(n, '\x0D');
    return s;
}

// While it lives, no file of this process may grow past `bytes`: writes beyond fail (EFBIG), so a
// save fails part-way, for root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

inline int countEntries(const std::filesystem::path& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_ = quillo::platform::dataFolder();
        std::filesystem::create_directories(data_);
    }
    std::string file(const std::string& name) const { return (data_ / name).string(); }

    quillo::testing::TestRoot root_;
    std::filesystem::path data_;
};

} // namespace vorlan::testing
