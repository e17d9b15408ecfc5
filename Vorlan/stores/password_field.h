#pragma once
// The protected form of a webmail password inside the 80-byte Pwd field of an account record.
//
// The password's UTF-8 bytes are sealed under the installation's key (nonce, cipher text and tag:
// 28 bytes more than the password). The field then holds, as UTF-16 code units:
//   one mark unit 0xE000 + sealed length (0xE01C..0xE049), then the sealed bytes as a bit string,
//   15 bits per unit, each unit 0x4000 + value (0x4000..0xBFFF), the last unit's spare bits zero.
// No unit is 0x0D0D, a carriage return or a surrogate, so the field's reading rule never cuts it.
// 40 units hold 1 + 39: 39 * 15 = 585 bits, 73 sealed bytes, so a password of at most 45 bytes.
// A field that is not exactly this shape is an old plain-text password.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::detail {

inline constexpr std::size_t kPwdFieldBytes = 80;
inline constexpr std::size_t kSealedOverhead = 28;
inline constexpr std::size_t kMaxSealedBytes = (kPwdFieldBytes / 2 - 1) * 15 / 8; // 73
inline constexpr std::size_t kMaxPasswordBytes = kMaxSealedBytes - kSealedOverhead; // 45
inline constexpr char16_t kPwdMarkBase = 0xE000;
inline constexpr char16_t kPwdUnitBase = 0x4000;

// The field units of sealed bytes (at most kMaxSealedBytes of them).
std::u16string packSealed(std::string_view sealed);

// The sealed bytes held by field units; empty optional when the units are not the protected form.
std::optional<std::string> unpackSealed(std::u16string_view units);

} // namespace vorlan::detail
