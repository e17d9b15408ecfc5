// How each program turns a stored value into a flag or a number: one table for the whole family.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"

#include <array>
#include <climits>
#include <cstdint>

namespace quillo::settings {

namespace {

// WConfig values are read as hidden text through ReadHiddenText and a Rule. WebDword values are
// Web key DWORDs, read through GetBoolRegKey or detail::readInt16.
enum class Where { WConfig, WebDword };

// flagByRule, numberByRule and numberFromDword switch on the rule. A rule a switch does not name
// falls to that switch's default case.
enum class Rule {
    OnWhenOneOrEmpty,          // flag text: on when "1" or empty (missing)
    OnOnlyWhenOne,             // flag text: on only when "1"
    DwordFlag,                 // Web DWORD flag: non-zero on; `number` (0/1) when missing
    Int16OrDefault,            // text: a 16-bit whole number, else `number`
    LeadingDigitsOrDefault,    // text: `number` when empty, else the leading digits (0 when none)
    DwordDefaultWhenZeroOrMissing,
    DwordDefaultWhenMissing,
};

// `number` is the default a rule uses when the value is missing, or zero for
// DwordDefaultWhenZeroOrMissing. For DwordFlag it is 0 or 1.
struct Entry {
    const char* value;
    Where where;
    Reader reader;
    Rule rule;
    int number;
};

using R = Reader;
// One value may have a row per reader with different rules. For example, empty "OST" text gives
// the Manager 30, the SpamChecker 1 and the TrayAgent 20. Names are matched through sameName, so
// case does not matter.
constexpr std::array kTable{
    Entry{"OUS", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUS", Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUS", Where::WConfig, R::TrayAgent, Rule::OnOnlyWhenOne, 0},
    Entry{"OOW", Where::WConfig, R::Manager, Rule::OnOnlyWhenOne, 0},
    Entry{"OOW", Where::WConfig, R::WebFilter, Rule::OnOnlyWhenOne, 0},
    Entry{"OCI", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OCI", Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUD", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUD", Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OPC", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OPC", Where::WConfig, R::SpamChecker, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUM", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUM", Where::WConfig, R::SpamChecker, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUM", Where::WConfig, R::TrayAgent, Rule::OnOnlyWhenOne, 0},
    Entry{"OOF", Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OUO", Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OBC", Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{"OST", Where::WConfig, R::Manager, Rule::Int16OrDefault, 30},
    Entry{"OST", Where::WConfig, R::SpamChecker, Rule::LeadingDigitsOrDefault, 1},
    Entry{"OST", Where::WConfig, R::TrayAgent, Rule::LeadingDigitsOrDefault, 20},
    Entry{"Option_Notice_Popup", Where::WebDword, R::Manager, Rule::DwordFlag, 0},
    Entry{"Option_Check_Read", Where::WebDword, R::SpamChecker, Rule::DwordFlag, 0},
    Entry{"Option_Check_Again", Where::WebDword, R::SpamChecker, Rule::DwordFlag, 0},
    Entry{"Option_Process_Form", Where::WebDword, R::Manager, Rule::DwordDefaultWhenZeroOrMissing, 1},
    Entry{"Option_Process_Form", Where::WebDword, R::SpamChecker, Rule::DwordDefaultWhenZeroOrMissing, 1},
    Entry{"Option_Update_Term", Where::WebDword, R::Manager, Rule::DwordDefaultWhenMissing, 1},
};

// Lengths must match before any byte is compared. Only ASCII A to Z are folded, so every other
// byte must match exactly: "ost" matches "OST", but "OST " does not.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The reader's row, else a row built from where the value lives (or WConfig for unknown names).
Entry lookup(Reader reader, const std::string& name, bool number)
{
    // A name in no row stays WConfig. A name listed only for other readers takes the where of the
    // last matching row but falls back to the generic rules below.
    Where where = Where::WConfig;
    for (const Entry& e : kTable) {
        if (!sameName(e.value, name))
            continue;
        where = e.where;
        if (e.reader == reader)
            return e;
    }
    // Fallback rows carry number 0. A DWORD number then gives 0 when missing, and a DWORD flag is
    // off when missing. A WConfig number gives 0 for empty text, and a WConfig flag is on only for
    // "1".
    if (where == Where::WebDword)
        return Entry{"", where, reader, number ? Rule::DwordDefaultWhenMissing : Rule::DwordFlag, 0};
    return Entry{"", where, reader, number ? Rule::LeadingDigitsOrDefault : Rule::OnOnlyWhenOne, 0};
}

// Only space and tab. strictInt16 trims just these, while leadingNumber also skips '\n' and '\r'.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// C's atoi on the leading part: blanks, a sign, digits; clamped to int. 0 when no digits.
int leadingNumber(std::string_view text)
{
    // Examples: "  -12abc" gives -12, "+7" gives 7, and "abc" or "" gives 0.
    std::size_t i = 0;
    while (i < text.size() && (isBlank(text[i]) || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping the magnitude at INT_MAX + 1 on every digit keeps long long from overflowing on
        // any length and lets "-2147483648" reach INT_MIN. "99999999999" caps at 2147483648, then
        // becomes INT_MAX at 116, or INT_MIN with a leading '-'.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<int>(value);
}

// A whole number that fits 16 bits, blanks around it allowed; nothing else.
std::optional<int> strictInt16(std::string_view text)
{
    // Blanks are trimmed at both ends only: " 42 " gives 42, but "4 2" gives nullopt.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Empty text, or a sign alone, is not a number.
    if (i == text.size())
        return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping above 32768 keeps `long` from overflowing and still lets "-32768" through.
        // "32768" passes this loop but is refused at 146.
        if (value > 32768)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return static_cast<int>(value);
}

bool flagByRule(const Entry& e, std::string_view text)
{
    switch (e.rule) {
    // Empty text stands for a missing value.
    case Rule::OnWhenOneOrEmpty: return text.empty() || text == "1";
    case Rule::OnOnlyWhenOne: return text == "1";
    // Empty text takes the row's default. Otherwise "0" or "x" is off, since both give 0, and "5"
    // is on.
    case Rule::DwordFlag: return text.empty() ? e.number != 0 : leadingNumber(text) != 0;
    // Number rules asked for a flag are on only for "1".
    default: return text == "1";
    }
}

int numberFromDword(const Entry& e, std::optional<std::int16_t> stored)
{
    switch (e.rule) {
    // A stored zero counts as missing. For Option_Process_Form, 0 or missing gives 1, and 5 gives
    // 5.
    case Rule::DwordDefaultWhenZeroOrMissing: return (!stored || *stored == 0) ? e.number : *stored;
    // DwordDefaultWhenMissing keeps a stored 0. Only a missing value takes the default.
    default: return stored ? *stored : e.number;
    }
}

int numberByRule(const Entry& e, std::string_view text)
{
    switch (e.rule) {
    case Rule::Int16OrDefault: {
        auto n = strictInt16(text);
        // Manager "OST": "45" gives 45, while "45s", "40000" or "" give 30.
        return (text.empty() || !n) ? e.number : *n;
    }
    // Unlike Int16OrDefault, text without leading digits gives 0, not the default: "15min" gives
    // 15 and "abc" gives 0.
    case Rule::LeadingDigitsOrDefault: return text.empty() ? e.number : leadingNumber(text);
    case Rule::DwordDefaultWhenZeroOrMissing:
    case Rule::DwordDefaultWhenMissing:
        if (text.empty())
            return numberFromDword(e, std::nullopt);
        // Text for a DWORD rule is cut to its low 16 bits as a signed 16-bit number, matching what
        // readInt16 returns. "65537" gives 1 and "40000" gives -25536.
        return numberFromDword(e, static_cast<std::int16_t>(leadingNumber(text) & 0xffff));
    // Any other rule takes the leading number with no default.
    default: return leadingNumber(text);
    }
}

} // namespace

const char* ReaderName(Reader reader)
{
    switch (reader) {
    case Reader::Manager: return "manager";
    case Reader::WebFilter: return "web filter";
    case Reader::SpamChecker: return "spam checker";
    case Reader::TrayAgent: return "tray agent";
    case Reader::Updater: return "updater";
    case Reader::Viewer: return "viewer";
    case Reader::PasswordReset: return "password reset";
    }
    // Reached only for a value outside the named enumerators.
    return "?";
}

std::string ReadHiddenText(Reader reader, const std::string& name)
{
    // Only the TrayAgent reads with fixed value sizes. Every other reader goes through
    // GetHiddenStringRegKey.
    if (reader != Reader::TrayAgent)
        return GetHiddenStringRegKey(name);
    // KMV and OMP have their own value sizes, and every other name uses kTrayValueSize.
    std::uint32_t valueSize = kTrayValueSize;
    if (sameName(name, "KMV"))
        valueSize = kTrayKmvValueSize;
    else if (sameName(name, "OMP"))
        valueSize = kTrayPasswordValueSize;
    char buffer[kTrayPasswordBufferSize + 1] = {}; // zeroed first, as the tray agent does
    ReadHiddenValue(name, buffer, sizeof buffer, valueSize);
    // The string stops at the first zero byte in the buffer.
    return std::string(buffer);
}

bool FlagFromText(Reader reader, const std::string& name, std::string_view text)
{
    // Flag lookups pass false, so a name without its own row falls back to a flag rule.
    return flagByRule(lookup(reader, name, false), text);
}

// The same rule as ReadNumber, applied to the caller's text instead of the stored value.
int NumberFromText(Reader reader, const std::string& name, std::string_view text)
{
    return numberByRule(lookup(reader, name, true), text);
}

bool ReadFlag(Reader reader, const std::string& name)
{
    const Entry e = lookup(reader, name, false);
    if (e.where == Where::WebDword) {
        // The flag is seeded with the row's default before GetBoolRegKey; the call's result is not
        // checked.
        bool flag = e.number != 0;
        GetBoolRegKey(name, flag);
        return flag;
    }
    return flagByRule(e, ReadHiddenText(reader, name));
}

int ReadNumber(Reader reader, const std::string& name)
{
    const Entry e = lookup(reader, name, true);
    if (e.where == Where::WebDword)
        return numberFromDword(e, detail::readInt16(name));
    return numberByRule(e, ReadHiddenText(reader, name));
}

} // namespace quillo::settings
