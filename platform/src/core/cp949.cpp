#include "quillo/platform/cp949.h"

#include "quillo/platform/ascii.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace quillo::platform {

namespace {

#include "cp949_table.inc"

// Converts with iconv, putting `replacement` for every input sequence that fails; nothing when
// iconv knows no conversion between the two.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in,
                                   std::string_view replacement, bool* ok, size_t (*badLength)(std::string_view))
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    if (ok)
        *ok = true;
    std::string out;
    out.reserve(in.size() * 2);
    char buffer[1024];
    size_t pos = 0;
    while (pos < in.size()) {
        char* inPtr = const_cast<char*>(in.data() + pos);
        size_t inLeft = in.size() - pos;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        int err = errno;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        pos = in.size() - inLeft;
        if (r != static_cast<size_t>(-1))
            break;
        if (err == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip the bad sequence and put the replacement.
        if (ok)
            *ok = false;
        out.append(replacement);
        pos += badLength(in.substr(pos));
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

size_t utf8SequenceLength(std::string_view s)
{
    auto c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > s.size())
        return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 1;
    return n;
}

size_t cp949SequenceLength(std::string_view s)
{
    return (isCp949LeadByte(static_cast<unsigned char>(s[0])) && s.size() >= 2) ? 2 : 1;
}

// The text cut into characters, each as long as `length` says for the bytes at its start.
std::vector<std::string_view> characters(std::string_view s, size_t (*length)(std::string_view))
{
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < s.size();) {
        size_t n = length(s.substr(i));
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

// The character that a UTF-8 sequence of `length` bytes at s encodes, or -1 when it is no character
// (an overlong form, a surrogate, beyond U+10FFFF). The continuation bytes are known to be there.
long decodeSequence(const unsigned char* s, size_t length)
{
    long c;
    switch (length) {
    case 2:
        c = long(s[0] & 0x1F) << 6 | long(s[1] & 0x3F);
        return c < 0x80 ? -1 : c;
    case 3:
        c = long(s[0] & 0x0F) << 12 | long(s[1] & 0x3F) << 6 | long(s[2] & 0x3F);
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? -1 : c;
    case 4:
        c = long(s[0] & 0x07) << 18 | long(s[1] & 0x3F) << 12 | long(s[2] & 0x3F) << 6 | long(s[3] & 0x3F);
        return c < 0x10000 || c > 0x10FFFF ? -1 : c;
    default:
        return -1;
    }
}

// How a run of ASCII is written: as it is, with A to Z lowered, through a byte table, or character
// by character like the others.
enum class AsciiWay { Same, Lower, Table, Code };

inline char* put(char* o, std::uint16_t k, bool& clean)
{
    if (k == kNoCp949) {
        *o++ = '?';
        clean = false;
    } else if (k < 0x80) {
        *o++ = char(k);
    } else {
        o[0] = char(k >> 8);
        o[1] = char(k & 0xFF);
        o += 2;
    }
    return o;
}

// Eight ASCII bytes (no high bit) with A to Z lowered, all at once.
inline std::uint64_t lowerWord(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t geA = (w + ones * (0x80 - 'A')) & highs; // byte >= 'A'
    const std::uint64_t gtZ = (w + ones * (0x7F - 'Z')) & highs; // byte > 'Z'
    return w | ((geA & ~gtZ) >> 2);                              // 0x80 >> 2 is 0x20
}

// What the conversion makes of bytes that are no UTF-8: '?' (StandIn) or the bytes as they are (Kept).
enum class Strays { StandIn, Kept };

// The conversion loop: code(c) gives the CP949 code of each character of the Basic Multilingual
// Plane. The output takes at most two bytes for each input byte, and at most one when ASCII stays
// one byte. Runs of ASCII go eight bytes at a time, and the two- and three-byte forms of UTF-8
// (where the Korean text lies) take a short way.
// The output goes into out, whose earlier room is used again (only bytes beyond its present size
// are cleared before they are written).
template <class Code>
void encode(std::string_view utf8, bool* ok, Code&& code, AsciiWay ascii, const char* asciiTable, std::string& out,
            Strays strays = Strays::StandIn)
{
    bool clean = true;
    out.resize(ascii == AsciiWay::Code ? utf8.size() * 2 : utf8.size());
    char* o = out.data();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (ascii == AsciiWay::Code) {
                o = put(o, code(char32_t(b)), clean);
                ++i;
                continue;
            }
            while (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, s + i, 8);
                if (w & 0x8080808080808080ull)
                    break;
                if (ascii == AsciiWay::Lower) {
                    w = lowerWord(w);
                } else if (ascii == AsciiWay::Table) {
                    unsigned char bytes[8];
                    std::memcpy(bytes, &w, 8);
                    for (auto& c : bytes)
                        c = static_cast<unsigned char>(asciiTable[c]);
                    std::memcpy(&w, bytes, 8);
                }
                std::memcpy(o, &w, 8);
                o += 8;
                i += 8;
            }
            while (i < n && s[i] < 0x80) {
                *o++ = ascii == AsciiWay::Same ? char(s[i]) : asciiTable[s[i]];
                ++i;
            }
            continue;
        }
        if ((b & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            const char32_t c = char32_t(b & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                o = put(o, code(c), clean);
                i += 3;
                continue;
            }
        } else if ((b & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80 && b >= 0xC2) {
            o = put(o, code(char32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3F)), clean);
            i += 2;
            continue;
        }
        const size_t length = utf8SequenceLength(utf8.substr(i));
        const long c = length > 1 ? decodeSequence(s + i, length) : -1;
        i += length;
        if (c < 0 && strays == Strays::Kept) {
            std::memcpy(o, s + i - length, length);
            o += length;
            clean = false;
            continue;
        }
        if (c >= 0xE0000 && c <= 0xE007F)
            continue; // the Unicode tag characters are dropped, as the system's converter does
        o = put(o, (c >= 0 && c < 0x10000) ? code(char32_t(c)) : kNoCp949, clean);
    }
    out.resize(size_t(o - out.data()));
    if (ok)
        *ok = clean;
}

} // namespace

std::uint16_t cp949Code(char32_t c) noexcept
{
    if (c < 0x80)
        return std::uint16_t(c);
    if (c > 0xFFFF)
        return kNoCp949;
    return kCp949Block[kCp949Page[c >> 8]][c & 0xFF];
}

namespace {

// UTF-8 to CP949 through the code page's own table, ASCII as it is.
std::string encodeCp949(std::string_view utf8, bool* ok, Strays strays)
{
    std::string out;
    encode(
        utf8, ok, [](char32_t c) { return kCp949Block[kCp949Page[c >> 8]][c & 0xFF]; }, AsciiWay::Same, nullptr, out,
        strays);
    return out;
}

} // namespace

std::string utf8ToCp949(std::string_view utf8, bool* ok) { return encodeCp949(utf8, ok, Strays::StandIn); }

std::string utf8ToCp949KeepingStrays(std::string_view utf8, bool* ok) { return encodeCp949(utf8, ok, Strays::Kept); }

Cp949Encoder::Cp949Encoder(char32_t (*map)(char32_t)) : codes_(0x10000), asciiTable_(0x80, '\0')
{
    for (char32_t c = 0; c < 0x10000; ++c)
        codes_[c] = (c >= 0xD800 && c <= 0xDFFF) ? kNoCp949 : cp949Code(map(c));
    bool asciiBytes = true, lower = true;
    for (char32_t c = 0; c < 0x80; ++c) {
        asciiBytes = asciiBytes && codes_[c] < 0x80;
        asciiTable_[c] = char(codes_[c] & 0x7F);
        lower = lower && asciiTable_[c] == quillo::ascii::toLower(char(c));
    }
    ascii_ = !asciiBytes ? Ascii::Code : lower ? Ascii::Lower : Ascii::Table;
}

std::string Cp949Encoder::operator()(std::string_view utf8, bool* ok) const
{
    std::string out;
    (*this)(utf8, out, ok);
    return out;
}

void Cp949Encoder::operator()(std::string_view utf8, std::string& out, bool* ok) const
{
    const std::uint16_t* codes = codes_.data();
    const AsciiWay way = ascii_ == Ascii::Code ? AsciiWay::Code : ascii_ == Ascii::Lower ? AsciiWay::Lower : AsciiWay::Table;
    encode(utf8, ok, [codes](char32_t c) { return codes[c]; }, way, asciiTable_.data(), out);
}

std::string cp949ToUtf8(std::string_view cp949, bool* ok)
{
    std::optional<std::string> out = convert("UTF-8", "CP949", cp949, "\xEF\xBF\xBD", ok, cp949SequenceLength);
    if (!out && ok)
        *ok = false;
    return out ? std::move(*out) : std::string();
}

bool isCp949Charset(std::string_view charset) noexcept
{
    static constexpr std::string_view kKoreanNames[] = {"EUC-KR", "EUCKR", "KS_C_5601-1987", "KS_C_5601", "KSC5601",
                                                        "CP949", "UHC", "WINDOWS-949", "X-WINDOWS-949", "MS949"};
    for (const std::string_view korean : kKoreanNames)
        if (ascii::equalsIgnoreCase(charset, korean))
            return true;
    return false;
}

bool isUtf8Charset(std::string_view charset) noexcept
{
    return ascii::equalsIgnoreCase(charset, "UTF-8") || ascii::equalsIgnoreCase(charset, "UTF8");
}

std::optional<std::string> charsetToUtf8(std::string_view bytes, std::string_view charset, bool* ok)
{
    if (charset.empty() || charset.size() > 40)
        return std::nullopt;
    for (const char c : charset)
        if (!ascii::isAlnum(c) && c != '-' && c != '_' && c != '.' && c != ':')
            return std::nullopt;
    if (isCp949Charset(charset))
        return cp949ToUtf8(bytes, ok);
    if (isUtf8Charset(charset)) {
        if (isValidUtf8(bytes)) {
            if (ok)
                *ok = true;
            return std::string(bytes);
        }
        std::string out;
        for (const std::string_view c : utf8Characters(bytes))
            out += utf8CodePoint(c) >= 0 ? c : std::string_view("\xEF\xBF\xBD");
        if (ok)
            *ok = false;
        return out;
    }
    return convert("UTF-8", ascii::upper(charset).c_str(), bytes, "\xEF\xBF\xBD", ok, [](std::string_view) -> size_t { return 1; });
}

std::string cp949OrUtf8ToUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return cp949ToUtf8(bytes);
}

namespace {

// One bit for each pair of a lead byte 0x80..0xFF and a second byte: set when CP949 defines the
// pair, which is when some character's code is that pair.
using PairBits = std::array<std::uint64_t, 128 * 256 / 64>;

const PairBits& cp949Pairs()
{
    static const PairBits bits = [] {
        PairBits b{};
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            const std::uint16_t code = cp949Code(c);
            if (code != kNoCp949 && code >= 0x8000) {
                const unsigned index = code - 0x8000u;
                b[index / 64] |= std::uint64_t(1) << (index % 64);
            }
        }
        return b;
    }();
    return bits;
}

} // namespace

bool isValidCp949(std::string_view text) noexcept
{
    const PairBits& pairs = cp949Pairs();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= n)
            return false;
        const unsigned index = (unsigned(s[i]) - 0x80u) * 256u + s[i + 1];
        if ((pairs[index / 64] >> (index % 64) & 1u) == 0)
            return false;
        i += 2;
    }
    return true;
}

std::vector<std::string_view> cp949Characters(std::string_view s) { return characters(s, cp949SequenceLength); }

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

long utf8CodePoint(std::string_view character)
{
    if (character.empty())
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(character.data());
    if (character.size() == 1)
        return s[0] < 0x80 ? long(s[0]) : -1;
    if (utf8SequenceLength(character) != character.size())
        return -1;
    return decodeSequence(s, character.size());
}

std::vector<std::string_view> utf8Characters(std::string_view s) { return characters(s, utf8SequenceLength); }

} // namespace quillo::platform
