#pragma once
// Digests and signatures: the one home of SHA-256 and Ed25519 (OpenSSL).
//
// Keys travel as base64 of their raw bytes: an Ed25519 private key is its 32-byte seed, a public
// key its 32 bytes, a signature 64 bytes.
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// The SHA-256 digest of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);
// The same of a file's whole content, read in pieces (any size).
Result<std::string> sha256FileHex(const std::filesystem::path& file);

struct Ed25519KeyPair {
    std::string privateKey; // 32-byte seed
    std::string publicKey;  // 32 bytes
};

// A fresh key pair from the system's random source.
Result<Ed25519KeyPair> generateEd25519();
// The public key that belongs to a private key (32-byte seed).
Result<std::string> ed25519PublicKey(std::string_view privateKey);
// The 64-byte signature of the message under the private key.
Result<std::string> signEd25519(std::string_view privateKey, std::string_view message);
// The raw key that a text holds as base64 (a public key, or a private key's seed): nothing unless
// it decodes to exactly kEd25519KeySize bytes.
std::optional<std::string> ed25519KeyFromBase64(std::string_view base64);
// Whether the signature is the public key's signature of the message. False for keys and
// signatures of the wrong size.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

} // namespace quillo::platform
