#pragma once
// Mail text in a declared character set as the system's ANSI text (CP949), so that the rule words,
// which are CP949, meet Korean mail written in UTF-8 or another charset.
#include <string>
#include <string_view>

namespace vnlib::mail {

// The bytes of a body or an encoded word declared in charset, in CP949. Text without a charset or
// in the Korean code page comes back as it is. UTF-8 converts character by character: a character
// CP949 lacks, or a byte that is no UTF-8, stays as it is. Any other charset the system's converter
// knows converts only when every character reaches CP949 and the text does not grow; otherwise
// (most often Korean text under a wrong label) the text stays whole. The result is never longer
// than bytes.
std::string ToAnsiText(std::string_view bytes, std::string_view charset);

// Whether ToAnsiText may change text of this charset.
bool NeedsAnsiConversion(std::string_view charset) noexcept;

} // namespace vnlib::mail
