#pragma once
// Fixed-width text fields of the list files, and the UTF-8 <-> UTF-16 conversions around them.
//
// A field of n bytes holds the text's UTF-16LE code units, at most n/2 of them. When the text
// takes at most n - 2 bytes, the rest of the field is filled with bytes 0x0D; a text of exactly
// n bytes (or a longer one, cut to n) has no fill. Reading takes the code units before the first
// unit made of two 0x0D bytes (U+0D0D), then the characters before the first carriage return.
// A Korean syllable such as U+AC0D (bytes 0D AC) therefore survives: only a unit whose two bytes
// are both 0x0D ends the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlan {

// UTF-8 to UTF-16. Invalid UTF-8 bytes become U+FFFD.
std::u16string toUtf16(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// Appends the n-byte field image of text to out (n even).
void appendTextField(std::string& out, std::u16string_view text, std::size_t n);

// Reads an n-byte field image (n even) by the reading rule.
std::u16string readTextField(const unsigned char* field, std::size_t n);

// True when the text is empty or holds only spaces (U+0020).
bool isBlankText(std::u16string_view text);

} // namespace vorlan
