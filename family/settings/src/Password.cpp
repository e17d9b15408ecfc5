// The parent password OMP: kept sealed under the installation's key, written as a marked ASCII
// text inside the hidden-string form. Old plain values still read. A store that cannot be read
// lets no password in.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/secret.h"

#include <variant>

namespace quillo::settings {

namespace reg = quillo::platform::registry;

namespace {

// "{S1}" + base64 of the sealed CP949 bytes. A 20-syllable password: 40 bytes, sealed 68, base64
// 92, marked 96 characters, hidden 192 bytes: below the 200-byte read buffer.
constexpr std::string_view kMark = "{S1}";

// The byte count of the stored OMP, when there is one.
std::optional<std::size_t> storedSize()
{
    reg::Key key;
    if (reg::openKey(reg::Hive::Machine, kWConfigKey, reg::Access::Query, key) != reg::Outcome::Success)
        return std::nullopt;
    std::size_t size = 0;
    if (key.queryValue("OMP", nullptr, nullptr, &size) != reg::Outcome::Success)
        return std::nullopt;
    return size;
}

} // namespace

bool IsProtectedPassword(std::string_view stored) { return stored.substr(0, kMark.size()) == kMark; }

namespace detail {

// A missing OMP is the factory password only while no parent password was ever set: none was
// marked as written, and the root holds its installation key (a set-up root whose parent kept the
// factory password) or nothing of the family at all (a new one). Anything else had a password that
// was taken away; that is recorded by the mark, so that a key made later does not bring the
// factory password back.
std::optional<Damage> removedPasswordDamage()
{
    if (storedSize())
        return std::nullopt;
    if (passwordWasSet())
        return parentPasswordDamage("it is missing though a parent password was set (" + passwordSetMarkFile() + ")");
    const auto key = quillo::platform::checkInstallationKey();
    if (!key.ok() || *key)
        return std::nullopt; // a damaged key is told as such
    const auto trace = familyTrace();
    if (!trace)
        return std::nullopt;
    (void)markPasswordSet();
    return parentPasswordDamage("it is missing, and so is the installation key, though the root holds the family's data (" +
                                *trace + ")");
}

bool IsLostPasswordMark(std::string_view stored) { return stored == kMark; }

void MarkPasswordLost() { SetHiddenStringRegKey("OMP", std::string(kMark)); }

std::variant<std::string, Damage> passwordInForce(Reader reader)
{
    auto read = readHiddenText(reader, "OMP");
    if (!read)
        return hiveDamage(reg::Hive::Machine, read.error().message);
    const std::string& stored = *read;
    if (auto removed = removedHiveDamage())
        return *removed;
    if (stored.empty()) {
        // A stored password too long for the reader's buffer reads as empty, but must not let
        // the default password in.
        const std::size_t limit = reader == Reader::TrayAgent ? kTrayPasswordValueSize : kReadBufferSize - 1;
        if (auto size = storedSize(); size && *size > limit)
            return parentPasswordDamage("the stored password is too long for the " + std::string(ReaderName(reader)));
        if (auto removed = removedPasswordDamage())
            return *removed;
        return DefaultManagerPassword();
    }
    (void)markPasswordSet(); // when it was set before the mark was kept: from now on it is recorded
    if (!IsProtectedPassword(stored))
        return stored; // an old plain value; protected at the manager's next save
    if (IsLostPasswordMark(stored))
        return parentPasswordDamage("the password was lost with the damaged settings");
    auto sealed = quillo::base64::decode(std::string_view(stored).substr(kMark.size()));
    if (!sealed)
        return parentPasswordDamage("the stored password is not in its protected form");
    auto plain = quillo::platform::openSecret(*sealed);
    if (!plain)
        return parentPasswordDamage(quillo::platform::checkInstallationKey().valueOr(false)
                                  ? "the stored password does not open under the installation key"
                                  : "the installation key it was sealed under is missing or damaged");
    if (plain->empty())
        return DefaultManagerPassword();
    return quillo::platform::cp949ToUtf8(*plain);
}

} // namespace detail

SealedPassword StoredPasswordSeal()
{
    SealedPassword seal;
    const std::string stored = GetHiddenStringRegKey("OMP");
    if (!IsProtectedPassword(stored) || detail::IsLostPasswordMark(stored))
        return seal;
    seal.sealed = true;
    auto sealed = quillo::base64::decode(std::string_view(stored).substr(kMark.size()));
    if (sealed) {
        auto plain = quillo::platform::openSecret(*sealed);
        seal.opens = plain.has_value();
        if (plain)
            quillo::platform::wipeSecret(*plain);
    }
    return seal;
}

quillo::Result<std::string> ReadPasswordInForce(Reader reader)
{
    auto read = detail::passwordInForce(reader);
    if (auto* damage = std::get_if<Damage>(&read))
        return quillo::fail(DamageReport{{*damage}}.logLine());
    return std::get<std::string>(std::move(read));
}

std::optional<std::string> PasswordInForce(Reader reader)
{
    auto password = ReadPasswordInForce(reader);
    if (!password)
        return std::nullopt;
    return std::move(*password);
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
            a = quillo::ascii::toLower(a);
            b = quillo::ascii::toLower(b);
        }
        diff |= static_cast<unsigned char>(a ^ b);
    }
    return diff == 0;
}

bool CheckPassword(const std::string& typed, PasswordCase rule, Reader reader)
{
    return CheckTypedPassword(typed, rule, reader).right;
}

TypedPassword CheckTypedPassword(std::string typed, PasswordCase rule, Reader reader)
{
    TypedPassword check;
    std::optional<std::string> inForce = PasswordInForce(reader);
    check.right = PasswordMatches(inForce, typed, rule);
    quillo::platform::wipeSecret(typed);
    if (inForce)
        quillo::platform::wipeSecret(*inForce);
    else
        check.damage = CheckStore(reader);
    return check;
}

bool WriteParentPassword(const std::string& plain)
{
    // Once a password was written, a missing OMP is damage: the mark says one was set.
    if (plain.empty())
        return detail::writeSecret(reg::Hive::Machine, kWConfigKey, "OMP", std::string()) && detail::markPasswordSet();
    bool ok = true;
    const std::string ansi = quillo::platform::utf8ToCp949(plain, &ok);
    if (!ok)
        return false; // a character the code page cannot hold would turn into '?'
    auto sealed = quillo::platform::sealSecret(ansi);
    if (!sealed)
        return false; // never stored in the clear
    const std::string marked = std::string(kMark) + quillo::base64::encode(*sealed);
    return detail::writeSecret(reg::Hive::Machine, kWConfigKey, "OMP",
                               EncodeHidden(quillo::platform::utf8ToCp949(marked))) &&
           detail::markPasswordSet();
}

} // namespace quillo::settings
