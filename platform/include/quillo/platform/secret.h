#pragma once
// Sealing of secrets (the parent password, webmail passwords) under the installation's key.
//
// AES-256-GCM with a random 96-bit nonce under a random per-installation key kept in
// <root>/keys/install.key (folder 0700, file 0600). A sealed value is
// nonce (12 bytes) | cipher text | tag (16 bytes): 28 bytes more than the plain text.
// How a sealed value is written into a text (with a mark that tells it from a plain old value)
// is up to the store that holds it.
//
// Only the set-up makes the key (createInstallationKey). Sealing and opening never make one: a key
// made on the way would silently lose every value sealed under the missing one, and a key that is
// damaged is never replaced, so that the values sealed under it come back when it does.
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

inline constexpr std::size_t kSealOverhead = 28;

// <root>/keys/install.key
std::filesystem::path installationKeyFile();

// Whether the installation's key can be used: true when it is whole, false when there is none; an
// Error (naming the file and what is wrong) when it cannot be read or is not one key long.
Result<bool> checkInstallationKey();

// Makes the installation's key when there is none (the set-up step). Several processes doing it at
// once agree on one key. An Error when a key file exists but is damaged (it is never replaced) or
// the key cannot be made.
Status createInstallationKey();

// Seals plain bytes; empty optional when the key is missing or damaged.
std::optional<std::string> sealSecret(std::string_view plain);

// Opens a sealed value; empty optional when the key is missing or damaged, or the value was not
// sealed under this installation's key, or was changed.
std::optional<std::string> openSecret(std::string_view sealed);

// Overwrites the bytes of a secret held in memory (a password typed or read back) with zeros, in a
// way the compiler keeps, and empties it. Copies made elsewhere are not reached: wipe each holder.
void wipeSecret(std::string& secret) noexcept;

} // namespace quillo::platform
