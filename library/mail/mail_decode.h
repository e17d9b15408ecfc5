#pragma once
// The mail text decoders: base64, quoted-printable and encoded words of header texts. They work on
// bytes; the words of a header text for people (a subject, a display name) may be converted from
// their charset to CP949, as the rule words are.
#include <cstddef>
#include <string>
#include <string_view>

namespace vnlib::mail {

// Decodes length bytes of base64 (bytes outside the alphabet, "=" included, are skipped) into out,
// which must hold length + 1 bytes. A NUL follows the output. Result: bytes written before it.
int DecodeBase64(const char* in, int length, char* out);

// Decodes length bytes of quoted-printable into out (length + 1 bytes). A NUL follows the output.
int DecodeQuotedPrintable(const char* in, int length, char* out) noexcept;

// Convenience forms that return the decoded bytes.
std::string DecodeBase64(std::string_view in);
std::string DecodeQuotedPrintable(std::string_view in);

// One encoded word contributes at most this many decoded bytes.
inline constexpr std::size_t kEncodedWordLimit = 2047;

// What becomes of the charset named in an encoded word.
enum class WordCharset { Ignore, ToAnsi };

// Decodes the encoded words of a header text (up to its first NUL) into out, replacing its
// content, at most maxOut bytes. With WordCharset::ToAnsi the text is read as mail readers show it:
// words of one charset that follow one another are joined, their bytes converted from the charset
// together (ToAnsiText), so that a character split between two words comes out whole, and blanks
// between two words are left out. Returns false, leaving out untouched, when the text has fewer
// than two characters.
bool DecodeEncodedWords(std::string_view text, std::string& out,
                        std::size_t maxOut = static_cast<std::size_t>(-1),
                        WordCharset charset = WordCharset::Ignore);

} // namespace vnlib::mail
