#include "quillo/platform/secret.h"

#include "quillo/platform/paths.h"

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

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
static_assert(kNonceSize + kTagSize == kSealOverhead);

using KeyBytes = std::array<unsigned char, kKeySize>;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

bool writeAll(int fd, const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads the key file; false when it is missing or not exactly one key long.
bool readKey(const std::string& file, KeyBytes& key)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    bool ok = true;
    unsigned char extra = 0;
    while (got < kKeySize) {
        ssize_t r = ::read(fd, key.data() + got, kKeySize - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    if (ok && ::read(fd, &extra, 1) != 0) // longer than a key: not ours
        ok = false;
    ::close(fd);
    return ok;
}

// The installation's key: read, or made when missing. Two processes that make it at once agree:
// each writes a complete temporary file and links it to the key's name, which never replaces an
// existing key; the loser reads the winner's key.
bool installationKey(KeyBytes& key)
{
    const std::filesystem::path folder = keysFolder();
    const std::string file = (folder / "install.key").string();
    if (readKey(file, key))
        return true;
    if (::access(file.c_str(), F_OK) == 0)
        return false; // a key file that cannot be read or is damaged is never replaced

    if (!ensureFolder(folder, 0700))
        return false;
    KeyBytes fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return false;
    unsigned char tag[8];
    if (RAND_bytes(tag, sizeof tag) != 1)
        return false;
    std::string tmp = (folder / ".install.key.").string() + std::to_string(::getpid()) + ".";
    for (unsigned char c : tag)
        tmp += "0123456789abcdef"[c & 15];
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const bool written = writeAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) {
        if (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    ::unlink(tmp.c_str());
    return readKey(file, key);
}

} // namespace

std::optional<std::string> sealSecret(std::string_view plain)
{
    KeyBytes key{};
    if (!installationKey(key))
        return std::nullopt;
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(base, static_cast<int>(kNonceSize)) != 1)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), base) != 1)
        return std::nullopt;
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
    if (static_cast<std::size_t>(total) != plain.size())
        return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            base + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> openSecret(std::string_view sealed)
{
    if (sealed.size() < kSealOverhead)
        return std::nullopt;
    KeyBytes key{};
    if (!installationKey(key))
        return std::nullopt;
    const auto* base = reinterpret_cast<const unsigned char*>(sealed.data());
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
    unsigned char scratch[16];
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1)
        return std::nullopt; // changed, or sealed under another key
    if (static_cast<std::size_t>(total) != textSize)
        return std::nullopt;
    return out;
}

} // namespace quillo::platform
