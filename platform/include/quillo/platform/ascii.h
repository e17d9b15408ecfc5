#pragma once
// ASCII letter case: the one home of lower-casing and case-insensitive comparison.
//
// Only the bytes 'A' to 'Z' and 'a' to 'z' are letters here, whatever the locale: the bytes of
// CP949 and UTF-8 double-byte characters are never changed. (CompareData's own rule, which also
// skips the byte after a CP949 lead byte, lives with CompareData.)
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::ascii {

constexpr char toLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool isAlpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(char c) noexcept { return isAlpha(c) || isDigit(c); }
// The value of a hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"), or -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// The text without the bytes of `blanks` at either end (ASCII white space, as isSpace, unless told);
// empty when it holds nothing else.
constexpr std::string_view trim(std::string_view s, std::string_view blanks = " \t\n\r\f\v") noexcept
{
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}
// A byte below 0x20, or DEL.
constexpr bool isControl(char c) noexcept
{
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
}

inline void lowerInPlace(std::string& s) noexcept
{
    for (char& c : s)
        c = toLower(c);
}
inline void lowerInPlace(char* s) noexcept
{
    for (; s && *s; ++s)
        *s = toLower(*s);
}
inline std::string lower(std::string_view s)
{
    std::string out(s);
    lowerInPlace(out);
    return out;
}
inline std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = toUpper(c);
    return out;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i]))
            return false;
    return true;
}
constexpr bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) noexcept
{
    return text.size() >= suffix.size() && equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}
// Position of the first occurrence of `needle` in `text`, letter case ignored; npos when none.
// An empty needle is found at 0.
constexpr std::size_t findIgnoreCase(std::string_view text, std::string_view needle, std::size_t from = 0) noexcept
{
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (equalsIgnoreCase(text.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}
// A three-way comparison, letter case ignored: <0, 0 or >0 like strcmp.
constexpr int compareIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(toLower(a[i]));
        const auto y = static_cast<unsigned char>(toLower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace quillo::ascii
