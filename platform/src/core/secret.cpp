/*
 * Keeps one random 32-byte installation key in a file under the keys folder, and uses it with
 * AES-256-GCM to seal and open secrets. createInstallationKey must have placed the key before
 * sealSecret or openSecret can work. Both of those read the key file again on every call, and
 * return nothing when the key is absent or damaged. A sealed secret is laid out as a 12-byte
 * nonce, then the ciphertext (the same length as the plain text), then a 16-byte tag, so it is
 * exactly kSealOverhead (28) bytes longer than the plain text.
 */
#include "quillo/platform/secret.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::platform {

namespace {

// These are the AES-256 key size, the GCM nonce size and the GCM tag size; the static_assert keeps
// them in step with the kSealOverhead that callers see.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
static_assert(kNonceSize + kTagSize == kSealOverhead);

using KeyBytes = std::array<unsigned char, kKeySize>;

// The deleter lets every early return in sealSecret and openSecret free the cipher context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Reads the key file: the key; false when there is none; an Error when it cannot be read or is
// not exactly one key long.
Result<bool> readKey(const std::filesystem::path& file, KeyBytes& key)
{
    // With O_NOFOLLOW, a symbolic link at the key's name fails with an errno other than ENOENT, so
    // it is reported as an error rather than read as "no key".
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return false;
        return Error::fromErrno("installation key " + file.string());
    }
    // The buffer has room for one byte more than a key, so a file longer than a key cannot pass as
    // one.
    unsigned char buffer[kKeySize + 1];
    auto got = readFull(fd.get(), buffer, sizeof buffer);
    if (!got)
        return Error{"installation key " + file.string() + ": " + got.error().message, got.error().sysErrno};
    // For example, a 31-byte or a 33-byte file gives an error saying "31 bytes" or "33 bytes where
    // a key has 32".
    if (*got != kKeySize)
        return fail("installation key " + file.string() + ": " + std::to_string(*got) + " bytes where a key has " +
                    std::to_string(kKeySize));
    std::copy(buffer, buffer + kKeySize, key.begin());
    return true;
}

// The installation's key, when there is a whole one.
bool installationKey(KeyBytes& key)
{
    // An absent key and an unreadable key both become false here, so callers cannot tell them
    // apart.
    auto read = readKey(installationKeyFile(), key);
    return read.ok() && *read;
}

} // namespace

std::filesystem::path installationKeyFile() { return keysFolder() / "install.key"; }

Result<bool> checkInstallationKey()
{
    // The bytes are thrown away; the caller only gets the three-way answer: a key, no key, or an
    // error.
    KeyBytes key{};
    return readKey(installationKeyFile(), key);
}

// Two processes that make the key at once agree: each writes a complete temporary file and links
// it to the key's name, which never replaces an existing key; the loser reads the winner's key.
Status createInstallationKey()
{
    const std::filesystem::path file = installationKeyFile();
    KeyBytes key{};
    // Reading first makes a second call do nothing when a whole key is already in place.
    auto present = readKey(file, key);
    if (!present)
        return present.error(); // a damaged key is never replaced
    if (*present)
        return {};

    const std::filesystem::path folder = file.parent_path();
    if (!ensureFolder(folder, 0700))
        return Error::fromErrno("cannot make the folder " + folder.string());
    KeyBytes fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return fail("no random bytes for the installation key");
    // mkostemp fills in the XXXXXX. The file sits in the key's own folder because link needs both
    // names on the same file system.
    std::string temp = (folder / ".install.key.XXXXXX").string();
    {
        UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
        if (!fd)
            return Error::fromErrno("cannot make a file in " + folder.string());
        Status written = writeAll(fd.get(), fresh.data(), fresh.size());
        // The bytes are flushed to disk before the key's name can ever point at them.
        if (written && ::fsync(fd.get()) != 0)
            written = Error::fromErrno("cannot write " + temp);
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
    }
    // link never overwrites an existing name. EEXIST means another process placed its key first,
    // which counts as success. errno is saved at once because the unlink that follows may change
    // it.
    const bool linked = ::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked)
        return Error::fromErrno("cannot place " + file.string(), linkError);
    (void)syncFolder(folder);
    // Reading again checks that the key now at the name, this process's own or the winner's, is
    // whole; a damaged one comes back as an error.
    present = readKey(file, key);
    if (!present)
        return present.error();
    return {};
}

std::optional<std::string> sealSecret(std::string_view plain)
{
    KeyBytes key{};
    if (!installationKey(key))
        return std::nullopt;
    // For example, 5 bytes of plain text give a 12 + 5 + 16 = 33-byte result.
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(base, static_cast<int>(kNonceSize)) != 1)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    int len = 0;
    int total = 0;
    // The cipher is chosen first, then the nonce length is set, and only then are the key and the
    // nonce, which sit in out's first 12 bytes, supplied.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), base) != 1)
        return std::nullopt;
    // Empty plain text skips the update; the final step still produces a tag over nothing.
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), base + kNonceSize, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), base + kNonceSize + total, &len) != 1)
        return std::nullopt;
    total += len;
    // GCM ciphertext is exactly as long as the plain text; any other total would put the tag in
    // the wrong place.
    if (static_cast<std::size_t>(total) != plain.size())
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            base + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> openSecret(std::string_view sealed)
{
    // An empty secret seals to exactly 28 bytes, so anything shorter cannot hold a nonce and a
    // tag.
    if (sealed.size() < kSealOverhead)
        return std::nullopt;
    KeyBytes key{};
    if (!installationKey(key))
        return std::nullopt;
    const auto* base = reinterpret_cast<const unsigned char*>(sealed.data());
    // For example, a 33-byte sealed value holds 33 - 28 = 5 bytes of text.
    const std::size_t textSize = sealed.size() - kSealOverhead;
    std::string out(textSize, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    int len = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), base) != 1)
        return std::nullopt;
    if (textSize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              base + kNonceSize, static_cast<int>(textSize)) != 1)
            return std::nullopt;
        total = len;
    }
    // The tag must be set before the final step; a copy, since the API takes a non-const pointer.
    std::array<unsigned char, kTagSize> tag{};
    std::copy(base + kNonceSize + textSize, base + sealed.size(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
        return std::nullopt;
    // All the text is already in out; scratch only serves as the final call's output argument.
    unsigned char scratch[16];
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1)
        return std::nullopt; // changed, or sealed under another key
    if (static_cast<std::size_t>(total) != textSize)
        return std::nullopt;
    return out;
}

void wipeSecret(std::string& secret) noexcept
{
    // The whole capacity: a shorter value may have been assigned over a longer one.
    secret.resize(secret.capacity());
    // OPENSSL_cleanse overwrites the bytes in a way the compiler will not remove as a dead store.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace quillo::platform
