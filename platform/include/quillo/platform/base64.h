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

// What a last incomplete group (two or three characters) gives beyond the bytes it holds whole.
enum class CutGroup {
    WholeBytes,   // nothing more
    LeftoverBits, // also a byte of its leftover low bits, shifted to the top, when they are not zero
};

// Lenient, as mail bodies need it: every byte outside the alphabet (line breaks, blanks, '=') is
// skipped and a last incomplete group gives the bytes it holds whole (and, with
// CutGroup::LeftoverBits, its leftover bits: "QU" gives "A" and 0x40, as the family's mail
// decoder always did).
std::string decodeLenient(std::string_view text, CutGroup cut = CutGroup::WholeBytes);

} // namespace quillo::base64
