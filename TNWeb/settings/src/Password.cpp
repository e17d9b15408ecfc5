// The parent password OMP: kept sealed under the installation's key, written as a marked ASCII
// text inside the hidden-string form. Old plain values still read.
#include "quillo/settings/SettingsStore.h"

#include "quillo/platform/cp949.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/secret.h"

namespace quillo::settings {

namespace {

// "{S1}" + base64 of the sealed CP949 bytes. A 20-syllable password: 40 bytes, sealed 68, base64
// 92, marked 96 characters, hidden 192 bytes: below the 200-byte read buffer.
constexpr std::string_view kMark = "{S1}";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += (i + 1 < in.size()) ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict: whole groups of four, padding only at the end.
std::optional<std::string> base64Decode(std::string_view in)
{
    if (in.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + static_cast<std::size_t>(k)];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return std::nullopt;
            v[k] = base64Value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((n >> 16) & 0xff);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1)
            out += static_cast<char>(n & 0xff);
    }
    return out;
}

// The byte count of the stored OMP, when there is one.
std::optional<std::size_t> storedSize()
{
    namespace reg = quillo::platform::registry;
    reg::Key key;
    if (reg::openKey(reg::Hive::Machine, kWConfigKey, reg::Access::Query, key) != reg::Status::Success)
        return std::nullopt;
    std::size_t size = 0;
    if (key.queryValue("OMP", nullptr, nullptr, &size) != reg::Status::Success)
        return std::nullopt;
    return size;
}

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool IsProtectedPassword(std::string_view stored) { return stored.substr(0, kMark.size()) == kMark; }

std::optional<std::string> PasswordInForce(Reader reader)
{
    const std::string stored = ReadHiddenText(reader, "OMP");
    if (stored.empty()) {
        // A stored password too long for the reader's buffer reads as empty, but must not let
        // the default password in: it does not open.
        const std::size_t limit = reader == Reader::TrayAgent ? kTrayPasswordValueSize : kReadBufferSize - 1;
        if (auto size = storedSize(); size && *size > limit)
            return std::nullopt;
        return DefaultManagerPassword();
    }
    if (!IsProtectedPassword(stored))
        return stored; // an old plain value; protected at the manager's next save
    auto sealed = base64Decode(std::string_view(stored).substr(kMark.size()));
    if (!sealed)
        return std::nullopt;
    auto plain = quillo::platform::openSecret(*sealed);
    if (!plain)
        return std::nullopt; // changed, or sealed under another installation's key
    if (plain->empty())
        return DefaultManagerPassword();
    return quillo::platform::cp949ToUtf8(*plain);
}

bool PasswordMatches(const std::optional<std::string>& inForce, const std::string& typed, PasswordCase rule)
{
    if (!inForce || inForce->size() != typed.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        char a = (*inForce)[i];
        char b = typed[i];
        if (rule == PasswordCase::IgnoreCase) {
            a = foldAscii(a);
            b = foldAscii(b);
        }
        diff |= static_cast<unsigned char>(a ^ b);
    }
    return diff == 0;
}

bool CheckPassword(const std::string& typed, PasswordCase rule, Reader reader)
{
    return PasswordMatches(PasswordInForce(reader), typed, rule);
}

bool WriteParentPassword(const std::string& plain)
{
    if (plain.empty())
        return SetHiddenStringRegKey("OMP", std::string());
    bool ok = true;
    const std::string ansi = quillo::platform::utf8ToCp949(plain, &ok);
    if (!ok)
        return false; // a character the code page cannot hold would turn into '?'
    auto sealed = quillo::platform::sealSecret(ansi);
    if (!sealed)
        return false; // never stored in the clear
    return SetHiddenStringRegKey("OMP", std::string(kMark) + base64Encode(*sealed));
}

} // namespace quillo::settings
