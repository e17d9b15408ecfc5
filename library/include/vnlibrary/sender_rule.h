#pragma once
// How an entry of the e-mail list or the black list names a sender. The library's classifier judges
// stored mails by it, and the spam checker tells a blocked sender from a friend by the same rule.
// Header only, so that a program uses it without reaching into the library.
//
//   an entry "a,b"      two patterns, a and b (each cut to kSenderPatternLimit bytes)
//   any other entry     one pattern, the entry itself
//   "@domain.kr"        occurs in the sender's text (letter case as written)
//   "kim@daum.net"      equals the sender's text, ASCII letter case ignored
//   ""                  names no one
//
// The sender's text is its address or its display name; the library lower-cases both before it
// compares, and so does every caller.
#include "quillo/platform/ascii.h"

#include <cstddef>
#include <string_view>

namespace vnlib::sender {

inline constexpr std::size_t kSenderPatternLimit = 99;

// Whether one pattern names the sender's text.
constexpr bool PatternNames(std::string_view pattern, std::string_view text) noexcept
{
    if (pattern.empty())
        return false;
    if (pattern.front() == '@')
        return text.find(pattern) != std::string_view::npos;
    return quillo::ascii::equalsIgnoreCase(text, pattern);
}

// Whether one pattern names one of the sender's texts (name, address).
constexpr bool PatternNamesSender(std::string_view pattern, std::string_view name, std::string_view address) noexcept
{
    return PatternNames(pattern, name) || PatternNames(pattern, address);
}

// Whether one of the sender's texts (name, address) is named by one of the entry's patterns.
constexpr bool EntryNamesSender(std::string_view entry, std::string_view name, std::string_view address) noexcept
{
    const std::size_t comma = entry.find(',');
    if (comma == std::string_view::npos)
        return PatternNamesSender(entry, name, address);
    return PatternNamesSender(entry.substr(0, comma).substr(0, kSenderPatternLimit), name, address) ||
           PatternNamesSender(entry.substr(comma + 1).substr(0, kSenderPatternLimit), name, address);
}

// Whether the entry names this address (a sender known by its address alone). An empty address is
// named by no entry.
constexpr bool EntryNamesAddress(std::string_view entry, std::string_view lowerAddress) noexcept
{
    return !lowerAddress.empty() && EntryNamesSender(entry, {}, lowerAddress);
}

} // namespace vnlib::sender
