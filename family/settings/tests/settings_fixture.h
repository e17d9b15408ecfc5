#pragma once
// A private root per test and direct access to the stored bytes.
#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/registry.h"
#include "quillo/settings/SettingsStore.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace quillo::settings::testing {

namespace reg = quillo::platform::registry;

inline std::string ansi(const std::string& utf8) { return quillo::platform::utf8ToCp949(utf8); }

class SettingsTest : public ::testing::Test {
protected:
    quillo::testing::TestRoot root;

    // Writes stored bytes as they are (what another program or an old version left).
    static void storeRaw(reg::Hive hive, const char* key, const std::string& name, const std::string& bytes)
    {
        reg::Key k;
        ASSERT_EQ(reg::createKey(hive, key, k), reg::Outcome::Success);
        ASSERT_EQ(k.setString(name, bytes), reg::Outcome::Success);
    }
    static void storeDword(const std::string& name, std::uint32_t value)
    {
        reg::Key k;
        ASSERT_EQ(reg::createKey(reg::Hive::Machine, kWebKey, k), reg::Outcome::Success);
        ASSERT_EQ(k.setDword(name, value), reg::Outcome::Success);
    }
    static void removeValue(reg::Hive hive, const char* key, const std::string& name)
    {
        reg::Key k;
        if (reg::openKey(hive, key, reg::Access::All, k) == reg::Outcome::Success)
            k.deleteValue(name);
    }
    static std::optional<std::string> raw(reg::Hive hive, const char* key, const std::string& name)
    {
        reg::Key k;
        if (reg::openKey(hive, key, reg::Access::Query, k) != reg::Outcome::Success)
            return std::nullopt;
        std::string out;
        if (k.getString(name, out) != reg::Outcome::Success)
            return std::nullopt;
        return out;
    }
    static std::optional<std::uint32_t> rawDword(const std::string& name)
    {
        reg::Key k;
        std::uint32_t v = 0;
        if (reg::openKey(reg::Hive::Machine, kWebKey, reg::Access::Query, k) != reg::Outcome::Success ||
            k.getDword(name, v) != reg::Outcome::Success)
            return std::nullopt;
        return v;
    }
    // Stores a text of the hidden settings in its hidden form, or removes the value for nullptr.
    static void storeHidden(const char* name, const char* text)
    {
        if (text)
            SetHiddenStringRegKey(name, text);
        else
            removeValue(reg::Hive::Machine, kWConfigKey, name);
    }
    // The registry folder and machine hive made read-only by their modes (this holds for root too).
    static void machineHiveReadOnly(bool readOnly)
    {
        ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), readOnly ? 0444 : 0644);
        ::chmod(quillo::platform::registryFolder().c_str(), readOnly ? 0555 : 0755);
    }
};

} // namespace quillo::settings::testing
