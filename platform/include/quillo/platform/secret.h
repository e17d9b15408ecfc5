#pragma once
// Sealing of secrets (the parent password, webmail passwords) under the installation's key.
//
// AES-256-GCM with a random 96-bit nonce under a random per-installation key kept in
// <root>/keys/ (folder 0700, file 0600, made at first use). A sealed value is
// nonce (12 bytes) | cipher text | tag (16 bytes): 28 bytes more than the plain text.
// How a sealed value is written into a text (with a mark that tells it from a plain old value)
// is up to the store that holds it.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

inline constexpr std::size_t kSealOverhead = 28;

// Seals plain bytes; empty optional when the key cannot be read or made.
std::optional<std::string> sealSecret(std::string_view plain);

// Opens a sealed value; empty optional when it was not sealed under this installation's key or
// was changed.
std::optional<std::string> openSecret(std::string_view sealed);

} // namespace quillo::platform
