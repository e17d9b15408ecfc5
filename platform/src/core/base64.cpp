/*
 * Converts bytes to and from Base64 with the standard alphabet and '=' padding. The encoder packs
 * each three input bytes into 24 bits and writes four alphabet characters. Both decoders look up
 * six-bit values in kValues and pass the collected bits to emit, which writes the bytes. decode
 * rejects malformed text, while decodeLenient skips anything outside the alphabet.
 */
#include "quillo/platform/base64.h"

#include <array>
#include <cstdint>

namespace quillo::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: each byte maps to its alphabet index, or -1, so valueOf rejects '=' and
// every byte outside the alphabet.
constexpr std::array<std::int8_t, 256> makeValues()
{
    std::array<std::int8_t, 256> v{};
    for (auto& x : v)
        x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = makeValues();

int valueOf(char c) { return kValues[static_cast<unsigned char>(c)]; }

// Appends the bytes of `count` (2 to 4) six-bit values held in `bits` (high bits first).
void emit(std::string& out, std::uint32_t bits, int count)
{
    // Aligns a short group as if it were full. For example, two characters hold 12 bits, shifted
    // by 12 to fill 24, so the first byte is always bits 16 to 23.
    bits <<= 6 * (4 - count);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (count > 2)
        out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (count > 3)
        out.push_back(static_cast<char>(bits & 0xff));
}

} // namespace

std::string encode(std::string_view bytes)
{
    std::string out;
    // Four characters for each started group of three: 5 bytes reserve (7 / 3) * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" (0x4D) encodes
    // as "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> decode(std::string_view text)
{
    // Padding is honoured only in the last group; a '=' anywhere else fails valueOf. "TQ==" has
    // pad 2, so two characters are read and emit writes one byte.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t bits = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int v = valueOf(text[i + k]);
            if (v < 0)
                return std::nullopt;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        emit(out, bits, 4 - pad);
    }
    return out;
}

std::string decodeLenient(std::string_view text, CutGroup cut)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    // Bits carry across skipped characters, so whitespace, '=' and line breaks between characters
    // change nothing.
    for (char c : text) {
        const int v = valueOf(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            emit(out, bits, 4);
            bits = 0;
            count = 0;
        }
    }
    // A single trailing character is dropped, since six bits make no whole byte.
    if (count >= 2) {
        emit(out, bits, count);
        // Two characters hold 12 bits (one byte and 4 left over), three hold 18 (two and 2).
        const int leftover = 6 * count - 8 * (count - 1);
        const std::uint32_t low = bits & ((1u << leftover) - 1);
        // With LeftoverBits, nonzero spare bits become one more byte, moved to its top: two
        // characters with low 0x3 add 0x30.
        if (cut == CutGroup::LeftoverBits && low != 0)
            out.push_back(static_cast<char>(low << (8 - leftover)));
    }
    return out;
}

} // namespace quillo::base64
