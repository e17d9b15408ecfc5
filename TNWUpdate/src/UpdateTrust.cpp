/*
 * Decides whether update files can be trusted. open decodes the Ed25519 public key and the base64
 * signature, verifies the signature over the digest list's raw bytes, and only then parses the
 * list into a name-to-digest map. holds and holdsFile compare the SHA-256 of bytes in memory or of
 * a file on disk with the listed digest. Each check also reports its reason through an optional
 * TrustFault pointer.
 */
#include "UpdateTrust.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/signature.h"

#include <algorithm>

namespace tnwupdate {

namespace platform = quillo::platform;
using quillo::fail;

namespace {

bool isHexDigest(std::string_view text)
{
    // Only a string of exactly two hex digits per digest byte passes; any other length fails
    // before any character is looked at.
    return text.size() == 2 * platform::kSha256Size &&
           std::all_of(text.begin(), text.end(), [](char c) { return quillo::ascii::hexDigitValue(c) >= 0; });
}

bool setFault(TrustFault* fault, TrustFault value)
{
    if (fault)
        *fault = value;
    return false;
}

} // namespace

std::optional<std::map<std::string, std::string>> readDigestList(std::string_view text)
{
    std::map<std::string, std::string> digests;
    std::size_t pos = 0;
    // A last line without a newline is still read; blank lines, including a lone CR, are skipped.
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::size_t hexSize = 2 * platform::kSha256Size;
        // Layout check: the digest's hex digits, one space, then a space or '*', then the name;
        // the minimum length ensures a name of at least one character.
        if (line.size() < hexSize + 3 || line[hexSize] != ' ' || (line[hexSize + 1] != ' ' && line[hexSize + 1] != '*'))
            return std::nullopt;
        // The digest is stored lowercased, so the list's case does not matter.
        const std::string digest = quillo::ascii::lower(line.substr(0, hexSize));
        const std::string name(line.substr(hexSize + 2));
        if (!isHexDigest(digest) || name.find('\0') != std::string::npos)
            return std::nullopt;
        auto [at, added] = digests.emplace(name, digest);
        // A name listed twice with the same digest is accepted; with different digests the whole
        // list is refused.
        if (!added && at->second != digest)
            return std::nullopt;
    }
    return digests;
}

quillo::Result<SignedDigests> SignedDigests::open(std::string_view digestList, std::string_view signatureText,
                                                  std::string_view publicKeyBase64, TrustFault* fault)
{
    auto key = platform::ed25519KeyFromBase64(publicKeyBase64);
    if (!key) {
        setFault(fault, TrustFault::NoKey);
        return fail("the update key setting holds no Ed25519 public key");
    }
    // A signature file usually ends with a newline, which would otherwise break the base64
    // decoding.
    while (!signatureText.empty() && (signatureText.back() == '\n' || signatureText.back() == '\r'))
        signatureText.remove_suffix(1);
    auto signature = quillo::base64::decode(signatureText);
    if (digestList.empty() || !signature || signature->size() != platform::kEd25519SignatureSize) {
        setFault(fault, TrustFault::NotSigned);
        return fail("the update has no readable digest list and signature");
    }
    // The signature covers the bytes exactly as received; the code page conversion happens only
    // after it holds.
    if (!platform::verifyEd25519(*key, digestList, *signature)) {
        setFault(fault, TrustFault::BadSignature);
        return fail("the signature of the update's digest list does not hold under the update key");
    }
    // Names stand in the list as the update list holds them: in the system's code page.
    auto digests = readDigestList(platform::cp949ToUtf8(digestList));
    if (!digests) {
        setFault(fault, TrustFault::NotSigned);
        return fail("the update's digest list is malformed");
    }
    SignedDigests trusted;
    trusted.digests_ = std::move(*digests);
    return trusted;
}

std::optional<std::string> SignedDigests::digestOf(const std::string& name) const
{
    auto at = digests_.find(name);
    if (at == digests_.end())
        return std::nullopt;
    return at->second;
}

bool SignedDigests::holds(const std::string& name, std::string_view bytes, TrustFault* fault) const
{
    auto digest = digestOf(name);
    if (!digest)
        return setFault(fault, TrustFault::NotListed);
    if (platform::sha256Hex(bytes) != *digest)
        return setFault(fault, TrustFault::Changed);
    return true;
}

bool SignedDigests::holdsFile(const std::string& name, const std::filesystem::path& file, TrustFault* fault) const
{
    auto digest = digestOf(name);
    if (!digest)
        return setFault(fault, TrustFault::NotListed);
    auto actual = platform::sha256FileHex(file);
    // A file that cannot be hashed counts as Changed, the same as a digest that differs.
    if (!actual || *actual != *digest)
        return setFault(fault, TrustFault::Changed);
    return true;
}

} // namespace tnwupdate
