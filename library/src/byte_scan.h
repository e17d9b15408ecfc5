#pragma once
// The scans that let a search skip what cannot match, 16 bytes at a time where they can: the next
// byte of a small set (the accelerator of an automaton that waits for one of a few bytes, the bytes
// that can begin a match), a literal, and a literal of letters in either case.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vnlib::regex {

class ByteScan {
public:
    ByteScan() = default; // finds nothing faster than reading byte by byte: not useful

    // The scan for the bytes b with member(b); useful when they are at most three bytes, or one run
    // of neighbouring byte values that is not too wide, or none at all.
    template <class Member>
    static ByteScan of(Member&& member)
    {
        ByteScan scan;
        unsigned char found[3] = {0, 0, 0};
        int count = 0, lo = -1, hi = -1;
        bool run = true;
        for (int b = 0; b < 256; ++b) {
            if (!member(static_cast<unsigned char>(b)))
                continue;
            if (count < 3)
                found[count] = static_cast<unsigned char>(b);
            ++count;
            if (lo < 0)
                lo = b;
            else if (b != hi + 1)
                run = false;
            hi = b;
        }
        scan.a_ = found[0];
        scan.b_ = found[1];
        scan.c_ = found[2];
        if (count == 0)
            scan.kind_ = Kind::Nothing;
        else if (count == 1)
            scan.kind_ = Kind::One;
        else if (count == 2)
            scan.kind_ = Kind::Two;
        else if (count == 3)
            scan.kind_ = Kind::Three;
        else if (run && count <= 64) {
            scan.kind_ = Kind::Range;
            scan.a_ = static_cast<unsigned char>(lo);
            scan.b_ = static_cast<unsigned char>(hi - lo);
        }
        return scan;
    }

    bool useful() const noexcept { return kind_ != Kind::None; }

    // The first position in [i, n) whose byte is one of the set, or n.
    std::size_t find(const unsigned char* s, std::size_t i, std::size_t n) const noexcept
    {
        switch (kind_) {
        case Kind::None:
            return i;
        case Kind::Nothing:
            return n;
        case Kind::One: {
            const void* hit = i < n ? std::memchr(s + i, a_, n - i) : nullptr;
            return hit ? std::size_t(static_cast<const unsigned char*>(hit) - s) : n;
        }
        default:
            break;
        }
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(static_cast<char>(a_));
        const __m128i vb = _mm_set1_epi8(static_cast<char>(b_));
        const __m128i vc = _mm_set1_epi8(static_cast<char>(c_));
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            __m128i hit;
            if (kind_ == Kind::Range) // x - lo <= width, unsigned
                hit = _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(x, va), vb), vb);
            else {
                hit = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb));
                if (kind_ == Kind::Three)
                    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, vc));
            }
            if (const int mask = _mm_movemask_epi8(hit))
                return i + std::size_t(__builtin_ctz(static_cast<unsigned>(mask)));
        }
#endif
        for (; i < n; ++i)
            if (member(s[i]))
                return i;
        return n;
    }

private:
    enum class Kind : std::uint8_t { None, Nothing, One, Two, Three, Range };

    bool member(unsigned char c) const noexcept
    {
        switch (kind_) {
        case Kind::Two: return c == a_ || c == b_;
        case Kind::Three: return c == a_ || c == b_ || c == c_;
        case Kind::Range: return static_cast<unsigned char>(c - a_) <= b_;
        default: return c == a_;
        }
    }

    Kind kind_ = Kind::None;
    unsigned char a_ = 0, b_ = 0, c_ = 0;
};

// How often a byte turns up in the pages and addresses that are searched: a rough rank, higher
// is more common (text and markup letters, then Korean lead and second bytes, digits, the rest).
inline int byteFrequency(unsigned char c) noexcept
{
    if (c == ' ' || c == 'e' || c == 't' || c == 'a' || c == 'o' || c == 'i' || c == 'n' || c == 's' || c == 'r')
        return 250;
    if (c >= 'a' && c <= 'z')
        return c == 'q' || c == 'x' || c == 'z' || c == 'j' ? 120 : 200;
    if (c == '<' || c == '>' || c == '/' || c == '"' || c == '=' || c == '.' || c == '\n' || c == '-' || c == '_')
        return 190;
    if (c >= 0xB0 && c <= 0xC8)
        return 180; // lead bytes of the common Hangul syllables
    if (c >= 0xA1)
        return 170; // second bytes, and lead bytes of symbols and Hanja
    if (c >= '0' && c <= '9')
        return 150;
    if (c >= 'A' && c <= 'Z')
        return 100;
    if (c >= 0x81)
        return 90; // lead and second bytes of the rarer syllables
    if (c >= 0x20 && c < 0x7F)
        return 110;
    return 10;
}

// Finding a literal. Its rarest byte is looked for with memchr (the C library's widest scan), and
// each place where it stands is compared in full; when that byte turns out to be common, two rare
// bytes are looked for together, 16 positions at a time; when that too turns into too much
// comparing, memmem takes over, which stays linear. Nothing is allocated.
//
// The plan of a needle: which of its bytes are looked for.
struct LiteralPlan {
    std::size_t rarest = 0, first = 0, last = 0;

    static LiteralPlan of(std::string_view needle) noexcept
    {
        LiteralPlan plan;
        if (needle.size() < 2)
            return plan;
        std::size_t rarest = 0, second = 1;
        auto freq = [&](std::size_t i) { return byteFrequency(static_cast<unsigned char>(needle[i])); };
        if (freq(second) < freq(rarest))
            std::swap(rarest, second);
        for (std::size_t i = 2; i < needle.size(); ++i) {
            if (freq(i) < freq(rarest)) {
                second = rarest;
                rarest = i;
            } else if (freq(i) < freq(second) && needle[i] != needle[rarest]) {
                second = i;
            }
        }
        plan.rarest = rarest;
        plan.first = std::min(rarest, second);
        plan.last = std::max(rarest, second);
        return plan;
    }
};

namespace detail {

// The comparing that a scan of candidate places does in a text of n bytes before it gives way to
// one that stays linear: about a quarter of the text's length, and a little for short texts.
constexpr std::size_t nearMissAllowance(std::size_t n) noexcept { return n / 4 + 4096; }

// From start p on, once the rarest byte has proved common: the two planned bytes together.
inline std::size_t findLiteralPairs(std::string_view text, std::string_view needle, const LiteralPlan& plan,
                                    std::size_t p) noexcept
{
    const std::size_t m = needle.size(), n = text.size();
    const char* h = text.data();
#if defined(__SSE2__)
    const __m128i b1 = _mm_set1_epi8(needle[plan.first]);
    const __m128i b2 = _mm_set1_epi8(needle[plan.last]);
    std::size_t work = 0;
    const std::size_t allowance = nearMissAllowance(n);
    for (; p + plan.last + 16 <= n && p + m <= n; p += 16) {
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + plan.first));
        const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + plan.last));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x1, b1), _mm_cmpeq_epi8(x2, b2))));
        while (mask) {
            const std::size_t at = p + std::size_t(__builtin_ctz(mask));
            mask &= mask - 1;
            if (at + m <= n && std::memcmp(h + at, needle.data(), m) == 0)
                return at;
            work += m;
        }
        if (work > allowance)
            break; // too many near misses: the linear search takes over from here
    }
#endif
    if (p >= n)
        return std::string_view::npos;
    const void* hit = ::memmem(h + p, n - p, needle.data(), m);
    return hit ? std::size_t(static_cast<const char*>(hit) - h) : std::string_view::npos;
}

} // namespace detail

// Position of the first occurrence of needle in text, or npos; plan is LiteralPlan::of(needle).
inline std::size_t findLiteral(std::string_view text, std::string_view needle, const LiteralPlan& plan) noexcept
{
    const std::size_t m = needle.size(), n = text.size();
    if (m == 0)
        return 0;
    if (m > n)
        return std::string_view::npos;
    const char* h = text.data();
    if (m == 1) {
        const void* hit = std::memchr(h, needle[0], n);
        return hit ? std::size_t(static_cast<const char*>(hit) - h) : std::string_view::npos;
    }
    // Candidates: starts p (p <= n - m) where the rarest byte stands at p + plan.rarest.
    std::size_t p = 0, misses = 0;
    const std::size_t last = n - m;
    while (p <= last) {
        const void* hit = std::memchr(h + p + plan.rarest, needle[plan.rarest], last - p + 1);
        if (!hit)
            return std::string_view::npos;
        const std::size_t at = std::size_t(static_cast<const char*>(hit) - h) - plan.rarest;
        if (std::memcmp(h + at, needle.data(), m) == 0)
            return at;
        p = at + 1;
        if (++misses * 256 > p + 4096)
            return detail::findLiteralPairs(text, needle, plan, p); // the byte is common here
    }
    return std::string_view::npos;
}

// A literal held with its plan.
class LiteralScan {
public:
    LiteralScan() = default;
    explicit LiteralScan(std::string_view needle) : needle_(needle), plan_(LiteralPlan::of(needle)) {}

    const std::string& needle() const noexcept { return needle_; }

    // Position of the first occurrence in text, or npos.
    std::size_t find(std::string_view text) const noexcept { return findLiteral(text, needle_, plan_); }

private:
    std::string needle_;
    LiteralPlan plan_;
};

// Finding a literal some of whose bytes stand for a pair of bytes that differ in bit 0x20 alone (a
// letter in either case, as in "[Cc][Aa][Ss][Ee]"). Byte i of a text matches byte i of the literal
// when (t | mask[i]) == bytes[i]: mask[i] is 0x20 for a pair (bytes[i] is then the one with the bit
// set) and 0 for a single byte. Two of its bytes, the rarest and the rarest of the others farthest
// from it, are looked for together 16 positions at a time, and each place where both stand is
// compared in full. A text full of near misses makes the scan give up after about a quarter of the
// text's length in comparisons, so that a caller can read on with a scan that stays linear.
class CaselessScan {
public:
    CaselessScan() = default;
    // bytes and masks of equal length; bytes[i] has bit 0x20 set wherever masks[i] is 0x20.
    CaselessScan(std::string bytes, std::string masks) : bytes_(std::move(bytes)), masks_(std::move(masks))
    {
        const std::size_t m = bytes_.size();
        auto freq = [&](std::size_t i) { return byteFrequency(static_cast<unsigned char>(bytes_[i])); };
        std::size_t rarest = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (freq(i) < freq(rarest))
                rarest = i;
        std::size_t other = rarest;
        auto distance = [&](std::size_t i) { return i > rarest ? i - rarest : rarest - i; };
        for (std::size_t i = 0; i < m; ++i) {
            if (i == rarest)
                continue;
            if (other == rarest || freq(i) < freq(other) || (freq(i) == freq(other) && distance(i) > distance(other)))
                other = i;
        }
        first_ = std::min(rarest, other);
        last_ = std::max(rarest, other);
    }

    bool empty() const noexcept { return bytes_.empty(); }
    std::size_t memoryUsed() const noexcept { return bytes_.capacity() + masks_.capacity(); }

    // The first position at which the literal stands in text, or npos. When the scan gives up
    // (gaveUp set), the literal stands nowhere before the position given.
    std::size_t find(std::string_view text, bool& gaveUp) const noexcept
    {
        gaveUp = false;
        const std::size_t m = bytes_.size(), n = text.size();
        if (m == 0)
            return 0;
        if (m > n)
            return std::string_view::npos;
        const auto* const h = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t starts = n - m + 1; // candidate starts are 0 .. starts - 1
        const std::size_t allowance = detail::nearMissAllowance(n);
        std::size_t work = 0;
#if defined(__SSE2__)
        const __m128i b1 = _mm_set1_epi8(bytes_[first_]), m1 = _mm_set1_epi8(masks_[first_]);
        const __m128i b2 = _mm_set1_epi8(bytes_[last_]), m2 = _mm_set1_epi8(masks_[last_]);
        auto lane = [](const unsigned char* at, __m128i byte, __m128i mask) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_cmpeq_epi8(_mm_or_si128(x, mask), byte);
        };
#endif
        for (std::size_t p = 0; p < starts; p += 16) {
            const std::size_t count = std::min<std::size_t>(16, starts - p);
            unsigned found;
#if defined(__SSE2__)
            if (count == 16)
                found = unsigned(_mm_movemask_epi8(_mm_and_si128(lane(h + p + first_, b1, m1), lane(h + p + last_, b2, m2))));
            else
#endif
                found = candidates(h + p, count);
            for (unsigned mask = found; mask; mask &= mask - 1) {
                const std::size_t at = p + std::size_t(__builtin_ctz(mask));
                if (standsAt(h + at))
                    return at;
                work += m;
            }
            if (work > allowance) {
                gaveUp = true;
                return p + count;
            }
        }
        return std::string_view::npos;
    }

private:
    bool matches(unsigned char t, std::size_t i) const noexcept
    {
        return static_cast<unsigned char>(t | static_cast<unsigned char>(masks_[i])) == static_cast<unsigned char>(bytes_[i]);
    }
    // The starts among the count (at most 16) from t on where both looked-for bytes stand, byte by
    // byte: bit k for the start t + k.
    unsigned candidates(const unsigned char* t, std::size_t count) const noexcept
    {
        unsigned found = 0;
        for (std::size_t k = 0; k < count; ++k)
            if (matches(t[k + first_], first_) && matches(t[k + last_], last_))
                found |= 1u << k;
        return found;
    }
    bool standsAt(const unsigned char* t) const noexcept
    {
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            if (!matches(t[i], i))
                return false;
        return true;
    }

    std::string bytes_, masks_;
    std::size_t first_ = 0, last_ = 0; // the two bytes looked for
};

} // namespace vnlib::regex
