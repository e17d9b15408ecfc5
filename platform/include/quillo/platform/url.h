#pragma once
// Pieces of web addresses.
#include <string>
#include <string_view>

namespace quillo::platform {

// Percent-encodes every byte but the unreserved characters (letters, digits, "-._~"), so that a
// text can stand as one query value or path segment whatever it holds.
std::string percentEncode(std::string_view text);

} // namespace quillo::platform
