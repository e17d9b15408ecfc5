#pragma once
// Texts that go into the webmail service's addresses, and the checks that values cut out of its
// pages pass before they name a host, a request or a file.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::webmail {

// The folder-name encoding of the mail-list and delete requests: the ASCII letters stay, a blank
// becomes "+", every other character becomes the percent form of its code in the system's code
// page (CP949; a double-byte character gives two "%XX", lead byte first; a character that CP949
// cannot hold is sent as "?", "%3F"). "휴지통" gives "%C8%DE%C1%F6%C5%EB", "1" gives "%31".
std::string URLEncode(std::string_view utf8);
// The percent form of the first character of the text alone (empty text: empty).
std::string ToPercentHex(std::string_view utf8);

// A value of the login query: the text in the system's code page, every byte but the unreserved
// ASCII ones (letters, digits, "-._~") percent-encoded. Nothing when the text holds a character
// the code page cannot hold (it could not be sent as the account has it).
std::optional<std::string> LoginQueryValue(std::string_view utf8);

// The per-user host prefix of the login reply: a plain host label or dotted labels (letters,
// digits, "-" and "."), not empty, at most 63 characters, not beginning or ending with "." or "-",
// without "..".
bool IsPlainHostPrefix(std::string_view prefix);

// A mail id of a list page, as it goes into requests and into the account list: 1 to 40 characters
// (the account list's id field holds 40), letters, digits and "._-:@~" only, not beginning with "."
// (so never "." or "..").
inline constexpr std::size_t kMaxMailIdLength = 40;
bool IsSafeMailId(std::string_view id);

// A folder name of the folder page: 1 to 64 characters, no control characters, no "/" or "\\", and
// not "." or ".." (blanks around them ignored).
inline constexpr std::size_t kMaxFolderNameLength = 64;
bool IsAcceptableFolderName(std::string_view utf8);

// The rest of a link after a fixed address marker ("?MSGID=..."): empty, or beginning with "?" and
// free of blanks, control characters, quotes, "<", ">", "\\" and "#".
bool IsSafeLinkQuery(std::string_view rest);

// Whether `a` is smaller than `b` compared as text, code by code (the order of mail ids).
bool IdLess(std::string_view a, std::string_view b);

} // namespace quillo::webmail
