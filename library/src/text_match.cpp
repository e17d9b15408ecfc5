#include "src/text_match.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "src/byte_scan.h"
#include "src/letter_case.h"
#include "src/library_app.h"
#include "vnlibrary/api_frame.h"

namespace vnlib {

namespace {

// The pattern as the comparison sees it (folded from its own first byte on).
class FoldedPattern {
public:
    explicit FoldedPattern(std::string_view pattern)
    {
        unsigned char* out = pattern.size() <= sizeof small_ ? small_ : large(pattern.size());
        bool second = false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const auto c = static_cast<unsigned char>(pattern[i]);
            out[i] = foldAt(c, second);
            second = nextIsSecond(c, second);
        }
        bytes_ = out;
        size_ = pattern.size();
    }
    unsigned char operator[](std::size_t i) const noexcept { return bytes_[i]; }
    std::size_t size() const noexcept { return size_; }

private:
    unsigned char* large(std::size_t n)
    {
        heap_.reset(new unsigned char[n]);
        return heap_.get();
    }
    unsigned char small_[256];
    std::unique_ptr<unsigned char[]> heap_;
    const unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

bool equalNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    bool secondA = false, secondB = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (foldAt(ca, secondA) != foldAt(cb, secondB))
            return false;
        secondA = nextIsSecond(ca, secondA);
        secondB = nextIsSecond(cb, secondB);
    }
    return true;
}

// Knuth-Morris-Pratt over folded bytes, from byte `from` of text on (`second`: whether that byte
// is a second byte): the fallback that keeps a search linear when the quick scan meets too many
// near misses.
std::size_t findNoCaseLinear(std::string_view text, const FoldedPattern& p, std::size_t from, bool second)
{
    const std::size_t m = p.size();
    std::unique_ptr<std::size_t[]> fail(new std::size_t[m]);
    fail[0] = 0;
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && p[i] != p[k])
            k = fail[k - 1];
        if (p[i] == p[k])
            ++k;
        fail[i] = k;
    }
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        const unsigned char c = foldAt(t[i], second);
        second = nextIsSecond(t[i], second);
        while (k > 0 && c != p[k])
            k = fail[k - 1];
        if (c == p[k])
            ++k;
        if (k == m)
            return i + 1 - m;
    }
    return std::string_view::npos;
}

// First occurrence of pattern in text with the ASCII letters compared without case (second bytes
// of double-byte characters excepted); every other byte compares exactly. Allocates nothing
// unless the quick scan turns quadratic.
std::size_t findNoCase(std::string_view text, std::string_view pattern)
{
    const std::size_t m = pattern.size();
    if (m == 0)
        return 0;
    if (m > text.size())
        return std::string_view::npos;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    // The pattern's first byte begins a character: it folds.
    const unsigned char first = foldAscii(p[0]);
    const bool firstSecondNext = nextIsSecond(p[0], false);
    const bool letter = first >= 'a' && first <= 'z';
    const std::size_t last = text.size() - m;
    std::size_t work = 0;
    const std::size_t allowance = 4 * text.size() + 1024;
    std::size_t known = 0; // a position whose kind (second byte or not) is known
    bool knownSecond = false;
    for (std::size_t i = 0; i <= last;) {
        if (!letter) {
            const void* hit = std::memchr(t + i, first, last - i + 1);
            if (!hit)
                return std::string_view::npos;
            i = std::size_t(static_cast<const unsigned char*>(hit) - t);
        } else if (foldAscii(t[i]) != first) {
            ++i;
            continue;
        }
        bool second = isSecondByteAt(t, i, known, knownSecond);
        known = i;
        knownSecond = second;
        if (foldAt(t[i], second) != first) {
            ++i;
            continue;
        }
        bool ts = nextIsSecond(t[i], second);
        bool ps = firstSecondNext;
        std::size_t j = 1;
        for (; j < m; ++j) {
            if (foldAt(t[i + j], ts) != foldAt(p[j], ps))
                break;
            ts = nextIsSecond(t[i + j], ts);
            ps = nextIsSecond(p[j], ps);
        }
        if (j == m)
            return i;
        work += j;
        if (work > allowance)
            return findNoCaseLinear(text, FoldedPattern(pattern), i, knownSecond);
        ++i;
    }
    return std::string_view::npos;
}

// A substring search's result: the match's position counted from 1 past the offset, or no match
// (also for a position the result cannot hold).
int substringResult(std::size_t found) noexcept
{
    if (found == std::string_view::npos || found >= static_cast<std::size_t>(INT_MAX))
        return kCompareNoMatch;
    return static_cast<int>(found + 1);
}

} // namespace

int compareData(const char* text, const char* data, int condition, unsigned offset)
{
    if (!text || !data)
        return kCompareNoMatch;
    if (*data == '\0' && condition != kCompareEmpty)
        return kCompareNoMatch;
    const std::string_view pattern(data);
    // The text is read only as far as the mode needs: to the byte after the offset for an empty
    // text, to one byte beyond the pattern's length for equality, to its end otherwise.
    std::size_t length = 0;
    if (condition == kCompareEmpty)
        return ::strnlen(text, std::size_t(offset) + 1) <= offset ? kCompareMatched : kCompareNoMatch;
    if (condition == kCompareEqual)
        length = ::strnlen(text, std::size_t(offset) + pattern.size() + 1);
    else
        length = std::strlen(text);
    if (length <= offset)
        return kCompareNoMatch;
    const std::string_view rest(text + offset, length - offset);

    switch (condition) {
    case kCompareSubstring: {
        // The caller's texts stay as they are: the comparison folds letter case as it goes.
        return substringResult(findNoCase(rest, pattern));
    }
    case kCompareEqual:
        return equalNoCase(rest, pattern) ? kCompareMatched : kCompareNoMatch;
    case kCompareExpression: {
        if (pattern.front() == '*')
            return kCompareNoMatch;
        int r = LibraryApp::instance().sharedExpression().compileAndSearch(pattern, rest);
        return r == 1 ? kCompareMatched : kCompareNoMatch;
    }
    default:
        return kCompareNoMatch;
    }
}

int compareDataLowering(char* text, char* data, int condition, unsigned offset)
{
    if (condition != kCompareSubstring || !text || !data || *data == '\0')
        return compareData(text, data, condition, offset);
    const std::size_t length = std::strlen(text);
    if (length <= offset)
        return kCompareNoMatch;
    const std::size_t m = std::strlen(data);
    foldCompareCaseInPlace(data, m);
    foldCompareCaseInPlace(text + offset, length - offset);
    const std::string_view pattern(data, m);
    return substringResult(regex::findLiteral(std::string_view(text + offset, length - offset), pattern,
                                              regex::LiteralPlan::of(pattern)));
}

} // namespace vnlib

VNLIB_EXPORT std::int32_t CompareData(char* text, char* data, std::int32_t condition, std::uint32_t offset)
{
    return vnlib::guarded<std::int32_t>(vnlib::kCompareNoMatch, [&]() -> std::int32_t {
        return vnlib::compareDataLowering(text, data, vnlib::lowByte(condition), offset);
    });
}
