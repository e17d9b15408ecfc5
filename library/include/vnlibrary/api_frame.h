#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// Compare modes: CompareData's Condition, the Condition of a list row or an online rule. Any other
// value never matches.
inline constexpr std::uint8_t kCompareSubstring = 1;  // the pattern occurs in the text
inline constexpr std::uint8_t kCompareEqual = 2;      // text and pattern equal, ASCII letter case ignored
inline constexpr std::uint8_t kCompareEmpty = 3;      // the text is empty (the pattern is not consulted)
inline constexpr std::uint8_t kCompareExpression = 4; // the pattern, a regular expression, matches somewhere
} // namespace vnlib

// Frame and text matching.
VNLIB_EXPORT std::int32_t InitVorlan(const char* dataDir);
VNLIB_EXPORT std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size);
VNLIB_EXPORT std::int32_t CompareData(char* text, char* data, std::int32_t condition, std::uint32_t offset);
