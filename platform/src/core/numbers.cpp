/*
 * Parses the integer at the start of a text, after optional whitespace and one sign, up to the
 * first non-digit; text with no digits gives 0. Overflow saturates at the type's limits, and the
 * int form clamps the 64-bit result.
 */
#include "quillo/platform/numbers.h"

#include "quillo/platform/ascii.h"

namespace quillo {

std::int64_t leadingInt64(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && ascii::isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && ascii::isDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // The test keeps value * 10 + digit within int64; once it fails, the remaining digits are
        // skipped and the limit for the sign is returned, so "-9223372036854775808" gives the
        // minimum.
        if (!clamped && value > (kMax - digit) / 10)
            clamped = true;
        if (!clamped)
            value = value * 10 + digit;
    }
    if (clamped)
        return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    return negative ? -value : value;
}

int leadingInt(std::string_view text) noexcept
{
    const std::int64_t v = leadingInt64(text);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace quillo
