#pragma once
// The "ANSI" code page of the family's texts is CP949 (Korean Windows). Programs hold their texts
// as UTF-8 and convert at the edges: the registry, the library's exported functions, data files
// that hold ANSI bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform {

// UTF-8 to CP949. A character that CP949 cannot hold becomes '?'; *ok (when given) turns false then,
// or when the input is not valid UTF-8. Bytes that are not UTF-8 become one '?' a sequence: a lead
// byte and the continuation bytes it announces, or one byte when they are not all there.
std::string utf8ToCp949(std::string_view utf8, bool* ok = nullptr);

// UTF-8 to CP949 as utf8ToCp949 converts it, except that bytes which are no UTF-8 are kept as
// they are (the CP949 bytes of a text that mixes both keep their place) rather than become '?'.
// The result is never longer than the input.
std::string utf8ToCp949KeepingStrays(std::string_view utf8, bool* ok = nullptr);

// The CP949 code of one character: kNoCp949 when CP949 has none; below 0x80 one byte (ASCII);
// otherwise the lead byte times 256 plus the second byte.
inline constexpr std::uint16_t kNoCp949 = 0xFFFF;
std::uint16_t cp949Code(char32_t c) noexcept;

// A table-driven converter from UTF-8 to CP949 that maps each character first (to its small
// letter, say), at the speed of a table look-up a character. Otherwise it converts as utf8ToCp949.
class Cp949Encoder {
public:
    // Converts map(c) in place of every character c of the Basic Multilingual Plane (characters
    // beyond it have no CP949 form, whatever they map to).
    explicit Cp949Encoder(char32_t (*map)(char32_t));

    std::string operator()(std::string_view utf8, bool* ok = nullptr) const;
    // The same into out, whose room is used again: a caller that converts page after page keeps
    // one buffer and asks the system for no new memory. utf8 must not lie in out.
    void operator()(std::string_view utf8, std::string& out, bool* ok = nullptr) const;

private:
    enum class Ascii : std::uint8_t { Lower, Table, Code };
    std::vector<std::uint16_t> codes_; // by character: the code of its map
    std::string asciiTable_;          // by ASCII character: its map's one byte...
    Ascii ascii_ = Ascii::Code;       // ... how ASCII runs convert: lowered eight at a time, through
                                      // asciiTable_, or (a map that leaves ASCII) through codes_
};

// CP949 to UTF-8. An invalid byte becomes U+FFFD; *ok turns false then.
std::string cp949ToUtf8(std::string_view cp949, bool* ok = nullptr);

// True for the names of the Korean code page ("EUC-KR", "KS_C_5601-1987", "CP949", "UHC",
// "windows-949" and their kin), letter case ignored.
bool isCp949Charset(std::string_view charset) noexcept;
// True for the names of UTF-8 ("UTF-8", "UTF8"), letter case ignored.
bool isUtf8Charset(std::string_view charset) noexcept;

// Text in a named character set (a CHARSET parameter, a Content-Type's charset) to UTF-8. The names
// of the Korean code page ("EUC-KR", "KS_C_5601-1987", "CP949", "UHC", "windows-949") convert as
// CP949; "UTF-8" is checked; any other name goes to the system's converter. Invalid bytes become
// U+FFFD and *ok turns false. Nothing when the name is not one the converter knows (or is not a
// plain name: letters, digits and "-_.:" only, at most 40 of them).
std::optional<std::string> charsetToUtf8(std::string_view bytes, std::string_view charset, bool* ok = nullptr);

// Text that should be CP949 but may have reached us as UTF-8 (a mail header decoded without a
// character-set conversion): taken as UTF-8 when the bytes are well-formed UTF-8, else converted
// from CP949 (U+FFFD for each invalid byte). UTF-8 Korean is often well-formed CP949 too ("광고"),
// while CP949 Korean is well-formed UTF-8 only by rare chance (a lone syllable such as "홍").
std::string cp949OrUtf8ToUtf8(std::string_view bytes);

// Whether a byte begins a CP949 double-byte character (0x81..0xFE); the byte after it is its trail
// byte, whatever it is.
constexpr bool isCp949LeadByte(unsigned char c) noexcept { return c >= 0x81 && c <= 0xFE; }

// True when the bytes are well-formed CP949: every byte from 0x80 up begins a double-byte
// character that the code page defines, as the system's converter reads it.
bool isValidCp949(std::string_view text) noexcept;

// Splits CP949 bytes into characters: a lead byte 0x81..0xFE followed by a trail byte makes one
// two-byte character, every other byte is a character of its own (a lead byte at the very end too).
std::vector<std::string_view> cp949Characters(std::string_view cp949);

// True when the bytes are well-formed UTF-8: no stray or cut-off sequences, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

// Splits UTF-8 text into characters (code points); invalid bytes are characters of their own.
std::vector<std::string_view> utf8Characters(std::string_view utf8);

// The code point of one character as utf8Characters gives it, or -1 when it is no UTF-8 (a stray
// byte, an overlong form, a surrogate, a value past U+10FFFF).
long utf8CodePoint(std::string_view character);

// The UTF-8 form of any value up to 0x1FFFFF: the characters, and (for tests of broken text) the
// surrogates and the values past U+10FFFF in the same form.
inline std::string utf8Of(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

} // namespace quillo::platform
