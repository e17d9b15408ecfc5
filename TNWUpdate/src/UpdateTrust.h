#pragma once
// What the updater trusts: the server's digest list "update.sha256" ("<sha-256 hex>  <name>" a
// line, sha256sum's format), signed with Ed25519 in "update.sha256.sig" (base64 of the signature),
// under the public key of the setting UpdatePublicKey. A file is installed only when its digest
// stands in a digest list whose signature holds; the update list itself must stand in it too.
#include "quillo/platform/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tnwupdate {

inline constexpr char kDigestListName[] = "update.sha256";
inline constexpr char kSignatureName[] = "update.sha256.sig";

// Why an update is not trusted.
enum class TrustFault {
    NoKey,         // the key setting holds no Ed25519 public key
    NotSigned,     // the digest list or its signature is missing or unreadable
    BadSignature,  // the signature does not hold under the key (a changed list, another key)
    NotListed,     // a file (or the update list) has no digest in the list
    Changed,       // a file's digest differs from the listed one
};

class SignedDigests {
public:
    // Checks the signature of the digest list and reads it. `publicKeyBase64` is the setting's text.
    static quillo::Result<SignedDigests> open(std::string_view digestList, std::string_view signatureText,
                                              std::string_view publicKeyBase64, TrustFault* fault = nullptr);

    // The listed digest of a name, if any.
    std::optional<std::string> digestOf(const std::string& name) const;

    // Whether the bytes are what the list says the named file holds.
    bool holds(const std::string& name, std::string_view bytes, TrustFault* fault = nullptr) const;
    // The same for a file on disk.
    bool holdsFile(const std::string& name, const std::filesystem::path& file, TrustFault* fault = nullptr) const;

private:
    std::map<std::string, std::string> digests_;
};

// Reads a digest list ("<64 hex>  <name>" or "<64 hex> *<name>" per line, LF or CR LF). Nothing when
// a line is malformed or a name is listed twice with different digests.
std::optional<std::map<std::string, std::string>> readDigestList(std::string_view text);

} // namespace tnwupdate
