/*
 * Builds the signed digest list of an update folder and supplies the Ed25519 seed that signs it.
 * listedNames turns the update list into the names of the files it covers. publishUpdateFolder
 * hashes the list and those files into sha256sum-style lines, signs the joined text, and then
 * replaces the digest and signature files. The seed comes from readSigningKey, or from
 * loadOrMakeSigningKey, which makes and saves a new key pair when the key file is absent.
 */
#include "update_signing.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/signature.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace nerova {

namespace platform = quillo::platform;
using quillo::fail;

namespace {

// Splits on CRLF only, so a bare LF stays inside a line. A trailing piece is kept only when
// non-empty: "a\r\nb\r\n" gives "a" and "b", while "a\r\n\r\nb" keeps the empty middle line.
std::vector<std::string_view> crlfLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) {
            if (pos < text.size())
                lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Also true for an empty line; only spaces count, so a line holding a tab is treated as an entry.
bool blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// Refuses backslashes and control bytes on top of what isPlainFileName refuses.
bool safeName(std::string_view name)
{
    if (!platform::isPlainFileName(name) || name.find('\\') != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(), quillo::ascii::isControl);
}

} // namespace

quillo::Result<std::vector<std::string>> listedNames(std::string_view list)
{
    const auto lines = crlfLines(list);
    if (lines.size() < 2 || lines[0] != "[NEROVA]")
        return fail("the update list does not begin with [NEROVA] and a stamp line");
    std::vector<std::string> names;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (blank(line) || line.substr(0, 2) == "//")
            continue;
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos || line.find('/', slash + 1) == std::string_view::npos)
            return fail("line " + std::to_string(i + 1) + " of the update list has fewer than three fields");
        std::string name(line.substr(0, slash));
        if (!safeName(name))
            return fail("the update list names a file that is no plain file name: " + name);
        // A name listed twice is hashed once, at its first position.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

quillo::Status publishUpdateFolder(const fs::path& folder, std::string_view privateKey)
{
    auto list = platform::readWholeFile(folder / kUpdateListName);
    if (!list)
        return list.error();
    auto names = listedNames(*list);
    if (!names)
        return names.error();
    // The list's own line comes first and is hashed from the bytes already parsed, not reread.
    std::string digests = platform::sha256Hex(*list) + "  " + kUpdateListName + "\n";
    for (const std::string& name : *names) {
        auto digest = platform::sha256FileHex(folder / name);
        if (!digest)
            return digest.error();
        digests += *digest + "  " + name + "\n";
    }
    // Every file is read and the text signed before either output is replaced, so a missing named
    // file returns with both outputs untouched.
    auto signature = platform::signEd25519(privateKey, digests);
    if (!signature)
        return signature.error();
    if (auto saved = platform::replaceFileAtomically(folder / kDigestListName, digests); !saved)
        return saved;
    return platform::replaceFileAtomically(folder / kDigestSignatureName, quillo::base64::encode(*signature) + "\n");
}

quillo::Result<std::string> readSigningKey(const fs::path& file)
{
    auto text = platform::readWholeFile(file, 4096);
    if (!text)
        return text.error();
    std::string_view body = *text;
    // Strips any run of trailing CR and LF, so a key ending in "\n" or "\r\n" reads the same.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    auto seed = platform::ed25519KeyFromBase64(body);
    if (!seed)
        return fail(file.string() + " holds no Ed25519 signing key");
    return *seed;
}

quillo::Result<std::string> loadOrMakeSigningKey(const fs::path& file)
{
    std::error_code ec;
    // An existing file is only read, never replaced, even when it holds no valid key.
    if (fs::exists(file, ec))
        return readSigningKey(file);
    if (!platform::ensureFolder(file.parent_path(), 0700))
        return fail("cannot make " + file.parent_path().string());
    auto pair = platform::generateEd25519();
    if (!pair)
        return pair.error();
    platform::ReplaceOptions secret;
    secret.mode = 0600;
    secret.keepMode = false;
    // The new seed is written with mode 0600, and the same seed is returned without rereading the
    // file.
    if (auto saved = platform::replaceFileAtomically(file, quillo::base64::encode(pair->privateKey) + "\n", secret); !saved)
        return saved.error();
    return pair->privateKey;
}

} // namespace nerova
