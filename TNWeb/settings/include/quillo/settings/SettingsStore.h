#pragma once
// The family's settings store: every program's read and write operations over the registry.
// Texts are UTF-8 here; the registry holds their CP949 bytes.
#include <cstdint>
#include <string>

namespace quillo::settings {

// Web key (HKEY_LOCAL_MACHINE "Software\Quillo\Web"): plain REG_SZ and REG_DWORD values.
bool SetStringRegKey(const std::string& name, const std::string& text);
std::string GetStringRegKey(const std::string& name);
bool SetBoolRegKey(const std::string& name, bool flag);
void GetBoolRegKey(const std::string& name, bool& flag);
bool SetIntRegKey(const std::string& name, std::int16_t number);
void GetIntRegKey(const std::string& name, std::int16_t& number);

// WConfig (HKEY_LOCAL_MACHINE): hidden-string form.
bool SetHiddenStringRegKey(const std::string& name, const std::string& text);
std::string GetHiddenStringRegKey(const std::string& name);

// WConfig (HKEY_CURRENT_USER): hidden-string form; window handles and PGV.
bool SetUserHiddenStringRegKey(const std::string& name, const std::string& text);
std::string GetUserHiddenStringRegKey(const std::string& name);

} // namespace quillo::settings
