#pragma once
// Base64 (RFC 4648, the standard alphabet with '=' padding): the one home of encoding and decoding.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::base64 {

std::string encode(std::string_view bytes);

// Strict: the text must be whole groups of four alphabet characters, padding only at the end.
// Nothing on any other byte or a bad length.
std::optional<std::string> decode(std::string_view text);

// Lenient, as mail bodies need it: every byte outside the alphabet (line breaks, blanks, '=') is
// skipped and a last incomplete group gives the bytes it holds whole.
std::string decodeLenient(std::string_view text);

} // namespace quillo::base64
