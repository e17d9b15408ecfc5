#pragma once
// Mail text in a declared character set as the system's ANSI text (CP949), so that the rule words,
// which are CP949, meet Korean mail written in UTF-8 or another charset.
#include <string>
#include <string_view>

namespace vnlib::mail {

// The bytes of a body or of encoded words declared in charset, in CP949. Text without a charset or
// in the Korean code page comes back as it is. UTF-8 converts whole; a character CP949 lacks (an
// emoji) becomes one '?'. A line end that stands inside a UTF-8 character (a quoted-printable soft
// break that a mailer put there) is left out, so the character comes out whole. A text under a
// UTF-8 label that is no UTF-8 but well-formed CP949 (Korean text under a wrong label) stays as it
// is; in one that is neither, the UTF-8 characters convert and the other bytes keep their place.
// Any other charset the system's converter knows converts only when every character reaches CP949
// and the text does not grow; otherwise (most often Korean text under a wrong label) the text stays
// whole. The result is never longer than bytes.
std::string ToAnsiText(std::string_view bytes, std::string_view charset);

// Whether ToAnsiText may change text of this charset.
bool NeedsAnsiConversion(std::string_view charset) noexcept;

// Text whose charset nobody declared, in CP949: converted as UTF-8 when it is well-formed UTF-8,
// holds characters beyond ASCII and is no well-formed CP949 (IsUndeclaredUtf8); otherwise it stays
// as it is.
bool IsUndeclaredUtf8(std::string_view bytes) noexcept;
std::string UndeclaredToAnsi(std::string_view bytes);

// The charset that an HTML page names in a <meta> tag ('<meta charset="utf-8">' or the
// "content" of an http-equiv Content-Type), or an empty text when no tag names one.
std::string_view MetaCharset(std::string_view html) noexcept;

// A part's decoded body turned into CP949 in place: by the charset its header declares, else by the
// one its page names in a <meta> tag, else as UndeclaredToAnsi reads it.
void BodyToAnsi(std::string& body, std::string_view declaredCharset);

} // namespace vnlib::mail
