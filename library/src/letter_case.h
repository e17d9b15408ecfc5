#pragma once
// CompareData's letter case: the ASCII capitals A to Z fold to small letters, except a byte that is
// the second byte of a CP949 double-byte character (a byte 0x81..0xFE begins one, and the byte after
// it is its second byte, whatever it is: 0x8C 0x63 and 0x8C 0x43 are two different syllables). A
// text folds from its own first byte on. Every other byte stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quillo/platform/ascii.h"
#include "src/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vnlib {

inline bool isCp949Lead(unsigned char c) noexcept { return c >= 0x81 && c <= 0xFE; }
inline unsigned char foldAscii(unsigned char c) noexcept
{
    return static_cast<unsigned char>(quillo::ascii::toLower(static_cast<char>(c)));
}

// The byte as the comparison sees it: an ASCII capital is lowered unless it is a second byte.
inline unsigned char foldAt(unsigned char c, bool second) noexcept { return second ? c : foldAscii(c); }

// Whether the byte after c (c being a second byte or not) is a second byte.
inline bool nextIsSecond(unsigned char c, bool second) noexcept { return !second && isCp949Lead(c); }

// The text as the comparison sees it.
inline std::string foldCompareCase(std::string_view text)
{
    std::string out(text);
    bool second = false;
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        ch = static_cast<char>(foldAt(c, second));
        second = nextIsSecond(c, second);
    }
    return out;
}

// The text folded where it stands (from its own first byte on): the same bytes as
// foldCompareCase(text). Sixteen bytes at a time: a block without bytes of double-byte characters
// has its capitals lowered at once, a block of such bytes without capitals is only stepped over
// (what counts is whether the block ends inside a character), and only a block with both is
// walked byte by byte. A block without capitals is not written.
inline void foldCompareCaseInPlace(char* text, std::size_t n) noexcept
{
    auto* s = reinterpret_cast<unsigned char*>(text);
    bool second = false; // whether byte i is a second byte
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i toSigned = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
    const __m128i capitalLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i gap = _mm_set1_epi8('a' - 'A');
    const __m128i belowLead = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i aboveLead = _mm_set1_epi8(static_cast<char>(0xFF));
    while (i + 16 <= n) {
        auto* at = reinterpret_cast<__m128i*>(s + i);
        const __m128i x = _mm_loadu_si128(at);
        // 'A'..'Z' moved to -128..-103, so that one signed comparison finds them.
        const __m128i capitals = _mm_cmplt_epi8(_mm_add_epi8(x, toSigned), capitalLimit);
        const unsigned capitalMask = unsigned(_mm_movemask_epi8(capitals));
        if (_mm_movemask_epi8(x) == 0) { // ASCII only: every byte but a carried second byte begins a character
            if (second) {
                second = false;
                ++i;
                continue;
            }
            if (capitalMask)
                _mm_storeu_si128(at, _mm_or_si128(x, _mm_and_si128(capitals, gap)));
            i += 16;
            continue;
        }
        if (capitalMask == 0) {
            const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(x, belowLead), _mm_cmplt_epi8(x, aboveLead));
            const unsigned leadMask = unsigned(_mm_movemask_epi8(lead));
            if (leadMask != 0xFFFFu) {
                // The byte after the last other byte begins a character: the block ends inside
                // one when the run of lead bytes after it is odd.
                const unsigned last = 31u - unsigned(__builtin_clz(~leadMask & 0xFFFFu));
                second = ((15u - last) & 1u) != 0;
            } // an even run of sixteen lead bytes leaves the state as it was
            i += 16;
            continue;
        }
        for (const std::size_t end = i + 16; i < end; ++i) {
            const unsigned char c = s[i];
            s[i] = foldAt(c, second);
            second = nextIsSecond(c, second);
        }
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = s[i];
        s[i] = foldAt(c, second);
        second = nextIsSecond(c, second);
    }
}

// Whether byte i of t is a second byte, given the answer for byte known <= i. A byte outside
// 0x81..0xFE always ends a character, so only the run of such bytes right before i counts; the
// look back never goes below known, so moving known forward keeps the total work linear.
inline bool isSecondByteAt(const unsigned char* t, std::size_t i, std::size_t known, bool knownSecond) noexcept
{
    if (i == known)
        return knownSecond;
    std::size_t j = i;
    while (j > known && isCp949Lead(t[j - 1]))
        --j;
    std::size_t start = j; // a character begins here
    if (j == known && knownSecond)
        start = known + 1;
    return (i - start) % 2 == 1;
}

// Whether the text folds to itself: no capital stands where it would fold. The capitals are found
// sixteen bytes at a time, and only for each of them is its place in its character worked out, so a
// text that was lower-cased before costs one quick pass.
inline bool foldsToItself(std::string_view text) noexcept
{
    static const regex::ByteScan capitals = regex::ByteScan::of([](unsigned char c) { return c >= 'A' && c <= 'Z'; });
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t known = 0;     // a position whose kind is known...
    bool knownSecond = false;  // ... and whether it is a second byte
    for (std::size_t k = capitals.find(s, 0, n); k < n; k = capitals.find(s, k + 1, n)) {
        if (!isSecondByteAt(s, k, known, knownSecond))
            return false;
        known = k;
        knownSecond = true;
    }
    return true;
}

} // namespace vnlib
