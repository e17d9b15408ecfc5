#pragma once
// Registry access shared by the sources of the settings store.
#include "quillo/platform/registry.h"
#include "quillo/platform/result.h"
#include "quillo/settings/SettingsStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillo::settings::detail {

// The stored bytes of a value read with the given value size, cut at the first NUL: nothing when
// the key or value is missing or does not fit; an Error when the hive cannot be read (damaged, or
// locked too long).
quillo::Result<std::optional<std::string>> readStored(quillo::platform::registry::Hive hive, const char* keyPath,
                                                      const std::string& name, std::size_t valueSize);
// The same, with a hive that cannot be read taken as a missing value.
std::optional<std::string> readRaw(quillo::platform::registry::Hive hive, const char* keyPath,
                                   const std::string& name, std::size_t valueSize);
// The plain text of a machine WConfig value as the reader reads it (empty when missing); an Error
// when the hive cannot be read.
quillo::Result<std::string> readHiddenText(Reader reader, const std::string& name);
// Opens the key for all access, else creates it, and writes REG_SZ bytes.
bool writeRaw(quillo::platform::registry::Hive hive, const char* keyPath, const std::string& name,
              std::string_view bytes);
// writeRaw for a secret: no earlier version of the value stays behind in the hive's files.
bool writeSecret(quillo::platform::registry::Hive hive, const char* keyPath, const std::string& name,
                 std::string_view bytes);
bool openOrCreate(quillo::platform::registry::Hive hive, const char* keyPath,
                  quillo::platform::registry::Key& key);

// Web key DWORDs.
std::optional<std::uint32_t> readDword(const std::string& name);
// A Web key DWORD as the 16-bit number its readers keep: the low 16 bits.
std::optional<std::int16_t> readInt16(const std::string& name);
bool writeDword(const std::string& name, std::uint32_t value);

// The parent password in force as the reader reads it, or the damage that keeps it out.
std::variant<std::string, Damage> passwordInForce(Reader reader);
// The OMP text of a password lost in a repair: protected, and never opening.
bool IsLostPasswordMark(std::string_view stored);
void MarkPasswordLost();

// A damaged hive; the cause from a whole check of it when it gives one, else `cause`.
Damage hiveDamage(quillo::platform::registry::Hive hive, std::string cause);
Damage parentPasswordDamage(std::string cause);
// The machine hive missing, or holding no mark of the set-up, while the installation key file is
// there or the root holds the family's data: the hive was removed, and a default password must not
// come back with it.
std::optional<Damage> removedHiveDamage();

// The mark beside the installation key that a parent password was written: from then on OMP must
// be in the machine hive (a missing one was removed, not never set).
std::string passwordSetMarkFile();
bool passwordWasSet();
bool markPasswordSet();
// The first thing found in the root that only the family's use puts there (the mark above, the
// user's hive, webmail accounts, personal lists, visit logs, set-aside mails), in plain words;
// nothing for a root that the set-up may take as new.
std::optional<std::string> familyTrace();
// OMP missing where a parent password was set, or where the root lost its key beside the family's
// data; recorded by the mark when it was not yet.
std::optional<Damage> removedPasswordDamage();

} // namespace quillo::settings::detail
