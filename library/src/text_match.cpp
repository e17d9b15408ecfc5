#include "src/text_match.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "src/library_app.h"
#include "vnlibrary/api_frame.h"

namespace vnlib {

namespace {

inline unsigned char fold(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool equalNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Knuth-Morris-Pratt over ASCII-folded bytes, from byte `from` of text on: the fallback that keeps a
// search linear when the quick scan meets too many near misses.
std::size_t findNoCaseLinear(std::string_view text, std::string_view pattern, std::size_t from)
{
    const std::size_t m = pattern.size();
    std::unique_ptr<std::size_t[]> fail(new std::size_t[m]);
    fail[0] = 0;
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        unsigned char c = fold(static_cast<unsigned char>(pattern[i]));
        while (k > 0 && c != fold(static_cast<unsigned char>(pattern[k])))
            k = fail[k - 1];
        if (c == fold(static_cast<unsigned char>(pattern[k])))
            ++k;
        fail[i] = k;
    }
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        unsigned char c = fold(static_cast<unsigned char>(text[i]));
        while (k > 0 && c != fold(static_cast<unsigned char>(pattern[k])))
            k = fail[k - 1];
        if (c == fold(static_cast<unsigned char>(pattern[k])))
            ++k;
        if (k == m)
            return i + 1 - m;
    }
    return std::string_view::npos;
}

// First occurrence of pattern in text with the letters A-Z and a-z compared without case; every
// other byte compares exactly. Allocates nothing unless the quick scan turns quadratic.
std::size_t findNoCase(std::string_view text, std::string_view pattern)
{
    const std::size_t m = pattern.size();
    if (m == 0)
        return 0;
    if (m > text.size())
        return std::string_view::npos;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    const unsigned char first = fold(p[0]);
    const bool letter = first >= 'a' && first <= 'z';
    const std::size_t last = text.size() - m;
    std::size_t work = 0;
    const std::size_t allowance = 4 * text.size() + 1024;
    for (std::size_t i = 0; i <= last;) {
        if (!letter) {
            const void* hit = std::memchr(t + i, first, last - i + 1);
            if (!hit)
                return std::string_view::npos;
            i = std::size_t(static_cast<const unsigned char*>(hit) - t);
        } else if (fold(t[i]) != first) {
            ++i;
            continue;
        }
        std::size_t j = 1;
        while (j < m && fold(t[i + j]) == fold(p[j]))
            ++j;
        if (j == m)
            return i;
        work += j;
        if (work > allowance)
            return findNoCaseLinear(text, pattern, i);
        ++i;
    }
    return std::string_view::npos;
}

} // namespace

int compareData(const char* text, const char* data, int condition, unsigned offset)
{
    if (!text || !data)
        return 0;
    if (*data == '\0' && condition != 3)
        return 0;
    const std::size_t length = std::strlen(text);
    if (condition == 3)
        return length <= offset ? 1 : 0;
    if (length <= offset)
        return 0;
    const std::string_view rest(text + offset, length - offset);
    const std::string_view pattern(data);

    switch (condition) {
    case 1: {
        // The caller's texts stay as they are: the comparison folds letter case as it goes.
        std::size_t k = findNoCase(rest, pattern);
        if (k == std::string_view::npos || k >= static_cast<std::size_t>(INT_MAX))
            return 0;
        return static_cast<int>(k + 1);
    }
    case 2:
        return equalNoCase(rest, pattern) ? 1 : 0;
    case 4: {
        if (pattern.front() == '*')
            return 0;
        int r = LibraryApp::instance().sharedExpression().compileAndSearch(pattern, rest);
        return r == 1 ? 1 : 0;
    }
    default:
        return 0;
    }
}

} // namespace vnlib

VNLIB_EXPORT std::int32_t CompareData(const char* text, const char* data, std::int32_t condition,
                                      std::uint32_t offset)
{
    return vnlib::guarded<std::int32_t>(0, [&]() -> std::int32_t {
        return vnlib::compareData(text, data, vnlib::lowByte(condition), offset);
    });
}
