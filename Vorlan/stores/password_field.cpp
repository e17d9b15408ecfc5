/*
 * Turns sealed password bytes into the UTF-16 units of the Pwd field and back. The first unit is a
 * mark that carries the byte count. The bytes then follow as a bit stream, most significant bit
 * first, cut into 15-bit values, each offset into the unit range. unpackSealed refuses anything
 * that is not exactly this shape.
 */
#include "password_field.h"

namespace vorlan::detail {

namespace {
// Rounds bits up to whole 15-bit units: 37 bytes are 296 bits, so (296+14)/15 = 20 units; 73 bytes
// give 39.
std::size_t unitsFor(std::size_t bytes) { return (bytes * 8 + 14) / 15; }
} // namespace

std::u16string packSealed(std::string_view sealed)
{
    std::u16string out;
    if (sealed.size() < kSealedOverhead || sealed.size() > kMaxSealedBytes)
        return out;
    out.push_back(static_cast<char16_t>(kPwdMarkBase + sealed.size()));
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : sealed) {
        acc = (acc << 8) | b;
        bits += 8;
        if (bits >= 15) {
            bits -= 15;
            // Takes the oldest 15 of the pending bits; the bits above them were already sent, so
            // the mask drops them.
            out.push_back(static_cast<char16_t>(kPwdUnitBase + ((acc >> bits) & 0x7FFF)));
        }
    }
    if (bits > 0)
        out.push_back(static_cast<char16_t>(kPwdUnitBase + ((acc << (15 - bits)) & 0x7FFF)));
    return out;
}

std::optional<std::string> unpackSealed(std::u16string_view units)
{
    if (units.empty())
        return std::nullopt;
    const unsigned mark = units[0];
    if (mark < kPwdMarkBase + kSealedOverhead || mark > kPwdMarkBase + kMaxSealedBytes)
        return std::nullopt;
    const std::size_t length = mark - kPwdMarkBase;
    if (units.size() != 1 + unitsFor(length))
        return std::nullopt;
    std::string sealed;
    sealed.reserve(length);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 1; i < units.size(); ++i) {
        const unsigned u = units[i];
        if (u < kPwdUnitBase || u > kPwdUnitBase + 0x7FFF)
            return std::nullopt;
        // The mask keeps the accumulator within 24 bits, so shifting by 15 never overflows it; at
        // most 22 of those bits are unread.
        acc = ((acc << 15) | (u - kPwdUnitBase)) & 0xFFFFFF;
        bits += 15;
        // Stops at the stated length so the padding bits never become an extra byte.
        while (bits >= 8 && sealed.size() < length) {
            bits -= 8;
            sealed.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The spare bits of the last unit are zero in the protected form.
    if (sealed.size() != length || (acc & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return sealed;
}

} // namespace vorlan::detail
