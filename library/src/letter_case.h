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
#include "quillo/platform/cp949.h"
#include "src/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vnlib {

using quillo::platform::isCp949LeadByte;
inline unsigned char foldAscii(unsigned char c) noexcept
{
    return static_cast<unsigned char>(quillo::ascii::toLower(static_cast<char>(c)));
}

// The byte as the comparison sees it: an ASCII capital is lowered unless it is a second byte.
inline unsigned char foldAt(unsigned char c, bool second) noexcept { return second ? c : foldAscii(c); }

// Whether the byte after c (c being a second byte or not) is a second byte.
inline bool nextIsSecond(unsigned char c, bool second) noexcept { return !second && isCp949LeadByte(c); }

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

#if defined(__SSE2__)
namespace detail {

// The bytes of a 64-byte block that are second bytes and not lead bytes themselves: those right
// after a run of lead bytes of odd length (a run's first byte begins a character, so its bytes pair
// off; a byte 0x81..0xFE after a lead byte is that lead's second byte and ends the character).
// carry: on entry whether the block's first byte is a second byte; on return whether the next
// block's is. The run arithmetic is that of the well-known search for escaped characters after
// runs of backslashes, which follow the same rule.
inline std::uint64_t secondBytesAfterLeadRuns(std::uint64_t lead, std::uint64_t& carry) noexcept
{
    const std::uint64_t evenBits = 0x5555555555555555ull;
    const std::uint64_t oddBits = ~evenBits;
    const std::uint64_t startEdges = lead & ~(lead << 1);
    const std::uint64_t evenStartMask = evenBits ^ carry;
    const std::uint64_t evenStarts = startEdges & evenStartMask;
    const std::uint64_t oddStarts = startEdges & ~evenStartMask;
    const std::uint64_t evenCarries = lead + evenStarts;
    std::uint64_t oddCarries = 0;
    const bool endsOdd = __builtin_add_overflow(lead, oddStarts, &oddCarries);
    oddCarries |= carry;
    carry = endsOdd ? 1u : 0u;
    const std::uint64_t evenCarryEnds = evenCarries & ~lead;
    const std::uint64_t oddCarryEnds = oddCarries & ~lead;
    return (evenCarryEnds & oddBits) | (oddCarryEnds & evenBits);
}

// Sixteen bits of a mask as sixteen bytes, 0xFF where the bit is set.
inline __m128i expandMask(unsigned bits) noexcept
{
    const auto lo = std::uint64_t(bits & 0xFFu) * 0x0101010101010101ull;
    const auto hi = std::uint64_t((bits >> 8) & 0xFFu) * 0x0101010101010101ull;
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m128i v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}

} // namespace detail
#endif

// The text folded where it stands (from its own first byte on): the same bytes as
// foldCompareCase(text). Sixteen bytes at a time, in blocks of 64: the capitals, the lead bytes
// and the second bytes of a block are found as bit masks, and only the parts of a block that hold
// a capital to lower are written.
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
    std::uint64_t carry = 0;
    for (; i + 64 <= n; i += 64) {
        __m128i x[4];
        std::uint64_t high = 0, capitals = 0;
        for (int k = 0; k < 4; ++k) {
            x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * std::size_t(k)));
            high |= std::uint64_t(unsigned(_mm_movemask_epi8(x[k]))) << (16 * k);
            // 'A'..'Z' moved to -128..-103, so that one signed comparison finds them.
            const __m128i c = _mm_cmplt_epi8(_mm_add_epi8(x[k], toSigned), capitalLimit);
            capitals |= std::uint64_t(unsigned(_mm_movemask_epi8(c))) << (16 * k);
        }
        std::uint64_t fold = capitals & ~carry; // a carried second byte keeps its case
        if (high == 0) {
            carry = 0; // ASCII only: every character is one byte
        } else {
            std::uint64_t lead = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i l = _mm_and_si128(_mm_cmpgt_epi8(x[k], belowLead), _mm_cmplt_epi8(x[k], aboveLead));
                lead |= std::uint64_t(unsigned(_mm_movemask_epi8(l))) << (16 * k);
            }
            fold = capitals & ~detail::secondBytesAfterLeadRuns(lead, carry);
        }
        for (int k = 0; fold != 0 && k < 4; ++k) {
            const unsigned bits = unsigned(fold >> (16 * k)) & 0xFFFFu;
            if (bits)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i + 16 * std::size_t(k)),
                                 _mm_or_si128(x[k], _mm_and_si128(detail::expandMask(bits), gap)));
        }
    }
    second = carry != 0;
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
    while (j > known && isCp949LeadByte(t[j - 1]))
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
