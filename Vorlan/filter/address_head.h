#pragma once
// The address head: the part of an address that the web filter judges, logs and shows.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorlan::filter {

// The address without a user name and password in its authority ("http://user:pass@host/x" gives
// "http://host/x"). The authority runs from "://" to the first "/", "?", "#" or "\"; its last "@"
// ends the user part. An address without "://" or without "@" in its authority is kept as it is.
std::string WithoutUserInfo(std::string_view address);

// The address, without its user part, up to and including the first "/" after "://" (the whole
// address when there is no such "/"; without "://" the search for "/" starts at the third
// character). Letter case is kept.
std::string AddressHead(std::string_view address);

// The first `count` characters of a UTF-8 text (a character is never split).
std::string FirstCharacters(std::string_view text, std::size_t count);

} // namespace vorlan::filter
