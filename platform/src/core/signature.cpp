/*
 * Wraps OpenSSL's EVP interface to give SHA-256 digests as lowercase hex, and Ed25519 key
 * generation, signing and verification on raw byte strings. Keys cross this interface only as raw
 * bytes. Each call builds an EVP_PKEY from them, through privateKeyOf or
 * EVP_PKEY_new_raw_public_key, and the unique_ptr deleters free it on every return. Most failures
 * come back as Result errors, but sha256Hex returns an empty string, ed25519KeyFromBase64 returns
 * nullopt and verifyEd25519 returns false.
 */
#include "quillo/platform/signature.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace quillo::platform {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Each byte becomes two lowercase hex digits, high half first; for example 0xA5 gives "a5".
std::string hex(const unsigned char* data, std::size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

Result<std::string> rawPublicKey(EVP_PKEY* key)
{
    // The output is sized before the call. OpenSSL reports the length it wrote through size, which
    // must match the expected key size.
    std::string out(kEd25519KeySize, '\0');
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
        size != kEd25519KeySize)
        return fail("cannot read the Ed25519 public key");
    return out;
}

Result<Key> privateKeyOf(std::string_view seed)
{
    // The seed is the raw private key itself; any other length is rejected before OpenSSL sees it.
    if (seed.size() != kEd25519KeySize)
        return fail("an Ed25519 private key has 32 bytes");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()));
    if (!key)
        return fail("cannot make the Ed25519 private key");
    return key;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // On failure the result is an empty string, never a digest, so "" is the only sign of an
    // error.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return hex(digest, length);
}

Result<std::string> sha256FileHex(const std::filesystem::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return Error::fromErrno("cannot open " + file.string());
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return fail("cannot start a SHA-256 digest");
    // The file is hashed in 64 KiB pieces, so memory stays the same whatever the file's size.
    std::string buffer(64 * 1024, '\0');
    while (true) {
        auto got = readFull(fd.get(), buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), *got) != 1)
            return fail("SHA-256 digest failed");
        // A read that fills less than the buffer ends the loop. When the file is a whole number of
        // pieces long, the last read returns 0 bytes, hashes nothing and ends the loop too.
        if (*got < buffer.size())
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return fail("SHA-256 digest failed");
    return hex(digest, length);
}

Result<Ed25519KeyPair> generateEd25519()
{
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return fail("cannot make an Ed25519 key pair");
    // From here on, key owns the generated pair, so it is freed on every return below.
    Key key(raw);
    Ed25519KeyPair pair;
    pair.privateKey.assign(kEd25519KeySize, '\0');
    std::size_t size = pair.privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), &size) != 1 ||
        size != kEd25519KeySize)
        return fail("cannot read the Ed25519 private key");
    auto pub = rawPublicKey(key.get());
    if (!pub)
        return pub.error();
    pair.publicKey = std::move(*pub);
    return pair;
}

Result<std::string> ed25519PublicKey(std::string_view privateKey)
{
    auto key = privateKeyOf(privateKey);
    if (!key)
        return key.error();
    return rawPublicKey(key->get());
}

Result<std::string> signEd25519(std::string_view privateKey, std::string_view message)
{
    auto key = privateKeyOf(privateKey);
    if (!key)
        return key.error();
    MdCtx ctx(EVP_MD_CTX_new());
    std::string signature(kEd25519SignatureSize, '\0');
    std::size_t size = signature.size();
    // Ed25519 signs in one shot: there is no digest argument and no separate update step.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytesOf(message),
                       message.size()) != 1 ||
        size != kEd25519SignatureSize)
        return fail("cannot sign with Ed25519");
    return signature;
}

std::optional<std::string> ed25519KeyFromBase64(std::string_view base64)
{
    auto key = base64::decode(base64);
    // A string that is not Base64, and one that decodes to the wrong length, both give nullopt.
    if (!key || key->size() != kEd25519KeySize)
        return std::nullopt;
    return std::move(*key);
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature)
{
    // Inputs of the wrong length are rejected before any OpenSSL object is made.
    if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize)
        return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only a return of 1 means valid; 0 (no match) and negative values (errors) both give false.
    return EVP_DigestVerify(ctx.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

} // namespace quillo::platform
