// The registry operations of the settings store: Web key, hidden-string values, the tray agent's
// buffer variants, the Run entry and the administrator probe.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"

#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/registry.h"

#include <cstring>
#include <vector>

namespace quillo::settings {

namespace reg = quillo::platform::registry;
using quillo::platform::cp949ToUtf8;
using quillo::platform::utf8ToCp949;

namespace detail {

namespace {

// A read that met a hive it cannot trust, as against a value that is simply not there.
bool unreadable(reg::Outcome status)
{
    // Damaged, Busy and Failed count as a hive that cannot be read; any other outcome that is not
    // Success, such as a missing key or value, is taken by the callers below as plain absence.
    return status == reg::Outcome::Damaged || status == reg::Outcome::Busy || status == reg::Outcome::Failed;
}

// Builds the Error that readStored returns, naming the hive's file path and the outcome's text, so
// the message points at the file that failed.
quillo::Error unreadableHive(reg::Hive hive, reg::Outcome status)
{
    return quillo::fail("registry hive " + reg::hivePath(hive) + ": " + reg::statusText(status));
}

} // namespace

quillo::Result<std::optional<std::string>> readStored(reg::Hive hive, const char* keyPath, const std::string& name,
                                                      std::size_t valueSize)
{
    reg::Key key;
    // A key that will not open gives an Error for an unreadable hive and an empty optional for
    // anything else, so callers can tell a damaged store from one never written.
    if (const reg::Outcome opened = reg::openKey(hive, keyPath, reg::Access::Query, key); opened != reg::Outcome::Success)
        return unreadable(opened) ? quillo::Result<std::optional<std::string>>(unreadableHive(hive, opened))
                                  : std::optional<std::string>();
    // The buffer holds valueSize bytes and size passes that capacity in; on success queryValue
    // leaves the count actually read in size, which the resize below keeps.
    std::string buffer(valueSize, '\0');
    std::size_t size = valueSize;
    if (const reg::Outcome read = key.queryValue(name, nullptr, buffer.data(), &size); read != reg::Outcome::Success)
        return unreadable(read) ? quillo::Result<std::optional<std::string>>(unreadableHive(hive, read))
                                : std::optional<std::string>();
    buffer.resize(size);
    // Readers take the text up to the first NUL.
    if (auto nul = buffer.find('\0'); nul != std::string::npos)
        buffer.resize(nul);
    return std::optional<std::string>(std::move(buffer));
}

// Folds the Error case into nullopt, so a damaged hive reads the same as a missing value and every
// getter built on this returns empty text on damage.
std::optional<std::string> readRaw(reg::Hive hive, const char* keyPath, const std::string& name,
                                   std::size_t valueSize)
{
    return readStored(hive, keyPath, name, valueSize).valueOr(std::nullopt);
}

// Tries opening with full access first and creates the key only when that fails; false means
// neither worked and key was not set up.
bool openOrCreate(reg::Hive hive, const char* keyPath, reg::Key& key)
{
    if (reg::openKey(hive, keyPath, reg::Access::All, key) == reg::Outcome::Success)
        return true;
    return reg::createKey(hive, keyPath, key) == reg::Outcome::Success;
}

bool writeRaw(reg::Hive hive, const char* keyPath, const std::string& name, std::string_view bytes)
{
    reg::Key key;
    if (!openOrCreate(hive, keyPath, key))
        return false;
    return key.setString(name, bytes) == reg::Outcome::Success;
}

bool writeSecret(reg::Hive hive, const char* keyPath, const std::string& name, std::string_view bytes)
{
    reg::Key key;
    if (!openOrCreate(hive, keyPath, key))
        return false;
    return key.setSecretString(name, bytes) == reg::Outcome::Success;
}

// Reads only the machine hive's Web key; a key that will not open and a value that cannot be read
// both give nullopt, with no Error to set damage apart.
std::optional<std::uint32_t> readDword(const std::string& name)
{
    reg::Key key;
    if (reg::openKey(reg::Hive::Machine, kWebKey, reg::Access::Query, key) != reg::Outcome::Success)
        return std::nullopt;
    std::uint32_t value = 0;
    if (key.getDword(name, value) != reg::Outcome::Success)
        return std::nullopt;
    return value;
}

// Keeps the low 16 bits and reads them as signed: a stored 0x0001FFFF becomes 0xFFFF, that is -1.
std::optional<std::int16_t> readInt16(const std::string& name)
{
    if (auto v = readDword(name))
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(*v & 0xffffu));
    return std::nullopt;
}

bool writeDword(const std::string& name, std::uint32_t value)
{
    reg::Key key;
    if (!openOrCreate(reg::Hive::Machine, kWebKey, key))
        return false;
    return key.setDword(name, value) == reg::Outcome::Success;
}

} // namespace detail

// ----- hidden-string form -----------------------------------------------------------------------

std::string EncodeHidden(std::string_view cp949)
{
    // Each CP949 character, one or two bytes, is preceded by a '0' byte, so "ab" becomes "0a0b";
    // reserving twice the input covers both character widths.
    std::string out;
    out.reserve(cp949.size() * 2);
    for (std::string_view ch : quillo::platform::cp949Characters(cp949)) {
        out += '0';
        out += ch;
    }
    return out;
}

std::string DecodeHidden(std::string_view cp949)
{
    // Keeps every second character from index 1, undoing EncodeHidden: "0a0b" gives indices 1 and
    // 3, that is "ab". Input of fewer than two characters decodes to empty text.
    const auto chars = quillo::platform::cp949Characters(cp949);
    std::string out;
    if (chars.size() < 2)
        return out;
    for (std::size_t i = 1; i < chars.size(); i += 2)
        out += chars[i];
    return out;
}

// ----- Web key ----------------------------------------------------------------------------------

bool SetStringRegKey(const std::string& name, const std::string& text)
{
    // Stored as CP949 in the machine hive; GetStringRegKey converts it back to UTF-8.
    return detail::writeRaw(reg::Hive::Machine, kWebKey, name, utf8ToCp949(text));
}

std::string GetStringRegKey(const std::string& name)
{
    auto raw = detail::readRaw(reg::Hive::Machine, kWebKey, name, kReadBufferSize - 1);
    return raw ? cp949ToUtf8(*raw) : std::string();
}

bool SetBoolRegKey(const std::string& name, bool flag) { return detail::writeDword(name, flag ? 1u : 0u); }

// Leaves flag as it was when the value is missing or unreadable, so callers set their default
// first; any nonzero DWORD reads as true.
void GetBoolRegKey(const std::string& name, bool& flag)
{
    if (auto v = detail::readDword(name))
        flag = *v != 0;
}

bool SetIntRegKey(const std::string& name, std::int16_t number)
{
    // Sign-extends through int32 so -1 is stored as 0xFFFFFFFF, which readInt16 cuts back to
    // 0xFFFF, that is -1.
    return detail::writeDword(name, static_cast<std::uint32_t>(static_cast<std::int32_t>(number)));
}

void GetIntRegKey(const std::string& name, std::int16_t& number)
{
    if (auto v = detail::readInt16(name))
        number = *v;
}

// ----- WConfig ----------------------------------------------------------------------------------

bool SetHiddenStringRegKey(const std::string& name, const std::string& text)
{
    // UTF-8 goes to CP949 first, then into the hidden form; GetHiddenStringRegKey undoes both
    // steps in the reverse order.
    return detail::writeRaw(reg::Hive::Machine, kWConfigKey, name, EncodeHidden(utf8ToCp949(text)));
}

std::string GetHiddenStringRegKey(const std::string& name)
{
    auto raw = detail::readRaw(reg::Hive::Machine, kWConfigKey, name, kReadBufferSize - 1);
    return raw ? cp949ToUtf8(DecodeHidden(*raw)) : std::string();
}

// Same as SetHiddenStringRegKey, but in the user hive, whose WConfig key writeRaw creates when it
// is missing.
bool SetUserHiddenStringRegKey(const std::string& name, const std::string& text)
{
    return detail::writeRaw(reg::Hive::User, kWConfigKey, name, EncodeHidden(utf8ToCp949(text)));
}

std::string GetUserHiddenStringRegKey(const std::string& name)
{
    auto raw = detail::readRaw(reg::Hive::User, kWConfigKey, name, kReadBufferSize - 1);
    return raw ? cp949ToUtf8(DecodeHidden(*raw)) : std::string();
}

// ----- probe, folders, Run entry ----------------------------------------------------------------

bool ProbeAdminRights()
{
    // True only when a key can be both created and deleted under the machine hive, so a process
    // without write rights there gets false.
    reg::Key key;
    if (reg::createKey(reg::Hive::Machine, kAdminProbeKey, key) != reg::Outcome::Success)
        return false;
    key.close();
    return reg::deleteKey(reg::Hive::Machine, kAdminProbeKey) == reg::Outcome::Success;
}

std::string GetWindowsFolder() { return quillo::platform::windowsFolder().string(); }

bool WriteRunEntry()
{
    // Written as a CP949 REG_SZ value named TNWeb under the machine hive's Run key, holding the
    // program folder joined with TNWeb.
    const std::string command = (quillo::platform::programFolder() / "TNWeb").string();
    bool ok = true;
    const std::string ansi = utf8ToCp949(command, &ok);
    if (!ok)
        return false; // a path the code page cannot hold would name another program
    return detail::writeRaw(reg::Hive::Machine, kRunKey, "TNWeb", ansi);
}

// ----- tray agent -------------------------------------------------------------------------------

namespace {

// Shared by the machine and user readers: reads the WConfig value with valueSize as the read
// limit, decodes it to UTF-8 and copies it with a closing NUL; every false return leaves buffer
// untouched.
bool readHiddenInto(reg::Hive hive, const std::string& name, char* buffer, std::size_t bufferSize,
                    std::uint32_t valueSize)
{
    if (!buffer || bufferSize == 0)
        return false;
    auto raw = detail::readRaw(hive, kWConfigKey, name, valueSize);
    if (!raw)
        return false;
    const std::string plain = cp949ToUtf8(DecodeHidden(*raw));
    // The UTF-8 bytes plus the NUL must fit: "abc" needs a bufferSize of 4, and 3 gives false.
    if (plain.size() + 1 > bufferSize)
        return false;
    std::memcpy(buffer, plain.data(), plain.size());
    buffer[plain.size()] = '\0';
    return true;
}

} // namespace

bool ReadHiddenValue(const std::string& name, char* buffer, std::size_t bufferSize, std::uint32_t valueSize)
{
    return readHiddenInto(reg::Hive::Machine, name, buffer, bufferSize, valueSize);
}

bool ReadUserHiddenValue(const std::string& name, char* buffer, std::size_t bufferSize,
                         std::uint32_t valueSize)
{
    return readHiddenInto(reg::Hive::User, name, buffer, bufferSize, valueSize);
}

bool WriteUserHiddenValue(const std::string& name, const std::string& text)
{
    reg::Key key;
    // Opens the existing user WConfig key without creating it, unlike SetUserHiddenStringRegKey,
    // so a missing key gives false.
    if (reg::openKey(reg::Hive::User, kWConfigKey, reg::Access::All, key) != reg::Outcome::Success)
        return false;
    const auto chars = quillo::platform::utf8Characters(text);
    std::string cut;
    // Keeps at most the first 127 UTF-8 characters, counted as characters rather than bytes,
    // before conversion; in the hidden form those 127 become 254 characters.
    for (std::size_t i = 0; i < chars.size() && i < 127; ++i)
        cut += chars[i];
    return key.setString(name, EncodeHidden(utf8ToCp949(cut))) == reg::Outcome::Success;
}

} // namespace quillo::settings
