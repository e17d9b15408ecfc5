#pragma once
// Registry access shared by the sources of the settings store.
#include "quillo/platform/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::settings::detail {

// The stored bytes of a value read with the given value size, cut at the first NUL; empty optional
// when the key or value is missing or does not fit.
std::optional<std::string> readRaw(quillo::platform::registry::Hive hive, const char* keyPath,
                                   const std::string& name, std::size_t valueSize);
// Opens the key for all access, else creates it, and writes REG_SZ bytes.
bool writeRaw(quillo::platform::registry::Hive hive, const char* keyPath, const std::string& name,
              std::string_view bytes);
bool openOrCreate(quillo::platform::registry::Hive hive, const char* keyPath,
                  quillo::platform::registry::Key& key);

// Web key DWORDs.
std::optional<std::uint32_t> readDword(const std::string& name);
// A Web key DWORD as the 16-bit number its readers keep: the low 16 bits.
std::optional<std::int16_t> readInt16(const std::string& name);
bool writeDword(const std::string& name, std::uint32_t value);

} // namespace quillo::settings::detail
