// The per-program reading table: one stored text, read by each program its own way.
#include "settings_fixture.h"

namespace quillo::settings::testing {
namespace {

using reg::Hive;
constexpr Reader M = Reader::Manager;
constexpr Reader F = Reader::WebFilter;
constexpr Reader S = Reader::SpamChecker;
constexpr Reader T = Reader::TrayAgent;

constexpr const char* kMissing = nullptr;

struct FlagCase {
    const char* value;
    const char* stored; // plain text, stored in hidden form; kMissing: no value
    Reader reader;
    bool on;
};

const FlagCase kFlagCases[] = {
    // OUS: on when "1" or empty for the manager and the web filter; only "1" for the tray agent.
    {"OUS", kMissing, M, true}, {"OUS", kMissing, F, true}, {"OUS", kMissing, T, false},
    {"OUS", "", M, true},       {"OUS", "", T, false},
    {"OUS", "1", M, true},      {"OUS", "1", F, true},      {"OUS", "1", T, true},
    {"OUS", "0", M, false},     {"OUS", "0", F, false},     {"OUS", "0", T, false},
    {"OUS", "yes", M, false},
    // OOW: off everywhere unless "1".
    {"OOW", kMissing, M, false}, {"OOW", kMissing, F, false}, {"OOW", "", F, false}, {"OOW", "1", M, true},
    {"OCI", kMissing, M, true},  {"OCI", kMissing, F, true},  {"OCI", "0", F, false},
    {"OUD", kMissing, M, true},  {"OUD", kMissing, F, true},
    {"OPC", kMissing, M, true},  {"OPC", kMissing, S, true},  {"OPC", "0", S, false},
    {"OUM", kMissing, M, true},  {"OUM", kMissing, S, true},  {"OUM", kMissing, T, false},
    {"OUM", "1", T, true},       {"OUM", "0", M, false},
    {"OOF", kMissing, M, true},
    {"OUO", kMissing, F, true},  {"OUO", "0", F, false},
    {"OBC", kMissing, F, true},
};

// How a case is named in a failure: the value, what is stored and which program reads it.
std::string caseName(const char* value, const char* stored, Reader reader)
{
    return std::string(value) + " stored " + (stored ? "\"" + std::string(stored) + "\"" : "missing") +
           " read by the " + ReaderName(reader);
}

TEST_F(SettingsTest, FlagsReadByEachProgram)
{
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(caseName(c.value, c.stored, c.reader));
        storeHidden(c.value, c.stored);
        EXPECT_EQ(ReadFlag(c.reader, c.value), c.on);
        EXPECT_EQ(FlagFromText(c.reader, c.value, c.stored ? c.stored : ""), c.on);
    }
}

struct NumberCase {
    const char* value;
    const char* stored;
    Reader reader;
    int number;
};

const NumberCase kNumberCases[] = {
    // OST: the manager 30 unless a 16-bit whole number; the checker 1 when empty; the tray agent 20
    // when empty, else the leading digits.
    {"OST", kMissing, M, 30}, {"OST", kMissing, S, 1}, {"OST", kMissing, T, 20},
    {"OST", "", M, 30},       {"OST", "", S, 1},       {"OST", "", T, 20},
    {"OST", "abc", M, 30},    {"OST", "abc", S, 0},    {"OST", "abc", T, 0},
    {"OST", "15", M, 15},     {"OST", "15", S, 15},    {"OST", "15", T, 15},
    {"OST", "15min", M, 30},  {"OST", "15min", T, 15},
    {"OST", " 5 ", M, 5},     {"OST", "-3", M, -3},    {"OST", "-3", T, -3},
    {"OST", "70000", M, 30},  {"OST", "70000", T, 70000},
    {"OST", "99999999999", T, 2147483647},
};

TEST_F(SettingsTest, NumbersReadByEachProgram)
{
    for (const NumberCase& c : kNumberCases) {
        SCOPED_TRACE(caseName(c.value, c.stored, c.reader));
        storeHidden(c.value, c.stored);
        EXPECT_EQ(ReadNumber(c.reader, c.value), c.number);
        EXPECT_EQ(NumberFromText(c.reader, c.value, c.stored ? c.stored : ""), c.number);
    }
}

struct DwordCase {
    const char* value;
    std::optional<std::uint32_t> stored;
    Reader reader;
    int number; // for flags: 0 off, 1 on
};

TEST_F(SettingsTest, WebKeyValuesReadByEachProgram)
{
    const DwordCase numbers[] = {
        {"Option_Process_Form", std::nullopt, M, 1}, {"Option_Process_Form", std::nullopt, S, 1},
        {"Option_Process_Form", 0u, M, 1},           {"Option_Process_Form", 0u, S, 1},
        {"Option_Process_Form", 3u, M, 3},           {"Option_Process_Form", 2u, S, 2},
        {"Option_Update_Term", std::nullopt, M, 1},  {"Option_Update_Term", 0u, M, 0},
        {"Option_Update_Term", 7u, M, 7},
    };
    // The case's number stored in the settings key, or no value there.
    const auto store = [](const DwordCase& c) {
        if (c.stored)
            storeDword(c.value, *c.stored);
        else
            removeValue(Hive::Machine, kWebKey, c.value);
    };
    for (const DwordCase& c : numbers) {
        SCOPED_TRACE(std::string(c.value) + " " + (c.stored ? std::to_string(*c.stored) : "missing") + " " +
                     ReaderName(c.reader));
        store(c);
        EXPECT_EQ(ReadNumber(c.reader, c.value), c.number);
    }
    const DwordCase flags[] = {
        {"Option_Notice_Popup", std::nullopt, M, 0}, {"Option_Notice_Popup", 1u, M, 1},
        {"Option_Notice_Popup", 2u, M, 1},           {"Option_Notice_Popup", 0u, M, 0},
        {"Option_Check_Read", std::nullopt, S, 0},   {"Option_Check_Read", 1u, S, 1},
        {"Option_Check_Again", std::nullopt, S, 0},  {"Option_Check_Again", 1u, S, 1},
    };
    for (const DwordCase& c : flags) {
        SCOPED_TRACE(std::string(c.value) + " " + (c.stored ? std::to_string(*c.stored) : "missing"));
        store(c);
        EXPECT_EQ(ReadFlag(c.reader, c.value), c.number != 0);
    }
}

TEST_F(SettingsTest, ValuesOutsideTheTableReadStrictly)
{
    // A program that the table does not list for a value takes a flag as on only when "1".
    removeValue(Hive::Machine, kWConfigKey, "OUS");
    EXPECT_FALSE(ReadFlag(Reader::Updater, "OUS"));
    SetHiddenStringRegKey("OUS", "1");
    EXPECT_TRUE(ReadFlag(Reader::Viewer, "OUS"));
    SetHiddenStringRegKey("Unknown", "12x");
    EXPECT_EQ(ReadNumber(M, "Unknown"), 12);
    // Value names compare without letter case, as the registry's do.
    removeValue(Hive::Machine, kWConfigKey, "OST");
    EXPECT_EQ(ReadNumber(T, "ost"), 20);
}

} // namespace
} // namespace quillo::settings::testing
