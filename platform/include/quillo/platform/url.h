#pragma once
// Pieces of web addresses.
#include <string>
#include <string_view>

namespace quillo::platform {

// Whether a byte is one of the unreserved characters of an address: letters, digits, "-._~".
bool isUnreserved(char c);

// Percent-encodes every byte but the unreserved characters, so that a text can stand as one query
// value or path segment whatever it holds.
std::string percentEncode(std::string_view text);

// Percent-encodes the bytes for which `escaped` holds, each as "%" and two upper-case hexadecimal
// digits, and keeps every other byte as it is.
std::string percentEncode(std::string_view text, bool (*escaped)(unsigned char byte));

} // namespace quillo::platform
