// How each program turns a stored value into a flag or a number: one table for the whole family.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/numbers.h"

#include <array>
#include <cstdint>
#include <optional>

namespace quillo::settings {

namespace {

// WConfig values are hidden texts read through readHiddenText; WebDword values are DWORDs read
// with GetBoolRegKey or readInt16.
enum class Where { WConfig, WebDword };

enum class Rule {
    OnWhenOneOrEmpty,          // flag text: on when "1" or empty (missing)
    OnOnlyWhenOne,             // flag text: on only when "1"
    DwordFlag,                 // Web DWORD flag: non-zero on; `number` (0/1) when missing
    Int16OrDefault,            // text: a 16-bit whole number, else `number`
    LeadingDigitsOrDefault,    // text: `number` when empty, else the leading digits (0 when none)
    DwordDefaultWhenZeroOrMissing,
    DwordDefaultWhenMissing,
};

// value is the stored value's name. number is the default that a rule falls back to when its own
// comment names `number`.
struct Entry {
    const char* value;
    Where where;
    Reader reader;
    Rule rule;
    int number;
};

using R = Reader;
// Rows are keyed by name and reader, so one value can be read differently by each program. For
// example, an empty site-blocking text is on for the manager and web filter but off for the tray
// agent.
constexpr std::array kTable{
    Entry{kSiteBlockingFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kSiteBlockingFlag, Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{kSiteBlockingFlag, Where::WConfig, R::TrayAgent, Rule::OnOnlyWhenOne, 0},
    Entry{kOnlyAllowedFlag, Where::WConfig, R::Manager, Rule::OnOnlyWhenOne, 0},
    Entry{kOnlyAllowedFlag, Where::WConfig, R::WebFilter, Rule::OnOnlyWhenOne, 0},
    Entry{kImageCheckFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kImageCheckFlag, Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{kStartOnWebmailFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kStartOnWebmailFlag, Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{kPassCafeMailFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kPassCafeMailFlag, Where::WConfig, R::SpamChecker, Rule::OnWhenOneOrEmpty, 0},
    Entry{kPeriodicCheckFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kPeriodicCheckFlag, Where::WConfig, R::SpamChecker, Rule::OnWhenOneOrEmpty, 0},
    Entry{kPeriodicCheckFlag, Where::WConfig, R::TrayAgent, Rule::OnOnlyWhenOne, 0},
    Entry{kManagerKeptFlag, Where::WConfig, R::Manager, Rule::OnWhenOneOrEmpty, 0},
    Entry{kFilterListsFlag, Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{kFilterKeptFlag, Where::WConfig, R::WebFilter, Rule::OnWhenOneOrEmpty, 0},
    Entry{kCheckIntervalName, Where::WConfig, R::Manager, Rule::Int16OrDefault, 30},
    Entry{kCheckIntervalName, Where::WConfig, R::SpamChecker, Rule::LeadingDigitsOrDefault, 1},
    Entry{kCheckIntervalName, Where::WConfig, R::TrayAgent, Rule::LeadingDigitsOrDefault, 20},
    Entry{"Option_Notice_Popup", Where::WebDword, R::Manager, Rule::DwordFlag, 0},
    Entry{"Option_Check_Read", Where::WebDword, R::SpamChecker, Rule::DwordFlag, 0},
    Entry{"Option_Check_Again", Where::WebDword, R::SpamChecker, Rule::DwordFlag, 0},
    Entry{kProgressFormName, Where::WebDword, R::Manager, Rule::DwordDefaultWhenZeroOrMissing, kProgressShown},
    Entry{kProgressFormName, Where::WebDword, R::SpamChecker, Rule::DwordDefaultWhenZeroOrMissing, kProgressShown},
    Entry{"Option_Update_Term", Where::WebDword, R::Manager, Rule::DwordDefaultWhenMissing, 1},
};

// Names match ignoring ASCII case, so a caller's casing never decides which row is used.
bool sameName(std::string_view a, std::string_view b) { return quillo::ascii::equalsIgnoreCase(a, b); }

// The reader's row, else a row built from where the value lives (or WConfig for unknown names).
Entry lookup(Reader reader, const std::string& name, bool number)
{
    // Each row with a matching name updates where. A name with no row at all stays in WConfig.
    Where where = Where::WConfig;
    for (const Entry& e : kTable) {
        if (!sameName(e.value, name))
            continue;
        where = e.where;
        if (e.reader == reader)
            return e;
    }
    // A known name with no row for this reader borrows the location but gets a fallback rule with
    // default 0. For example, the updater reading the check interval gets leading digits, with 0
    // when the text is empty.
    if (where == Where::WebDword)
        return Entry{"", where, reader, number ? Rule::DwordDefaultWhenMissing : Rule::DwordFlag, 0};
    return Entry{"", where, reader, number ? Rule::LeadingDigitsOrDefault : Rule::OnOnlyWhenOne, 0};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A whole number that fits 16 bits, blanks around it and a '+' before it allowed; nothing else.
std::optional<int> strictInt16(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // One '+' is dropped unless a '-' follows it, so "+-5" still fails to parse. " +42 " gives 42,
    // and "40000" gives nothing because it does not fit 16 bits.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    if (auto n = quillo::parseInteger<std::int16_t>(text))
        return *n;
    return std::nullopt;
}

bool flagByRule(const Entry& e, std::string_view text)
{
    switch (e.rule) {
    case Rule::OnWhenOneOrEmpty: return text.empty() || text == "1";
    case Rule::OnOnlyWhenOne: return text == "1";
    // With text present, a DWORD flag is on for any non-zero leading number; only empty text falls
    // back to the row's default.
    case Rule::DwordFlag: return text.empty() ? e.number != 0 : quillo::leadingInt(text) != 0;
    // Any number rule that reaches the flag path counts only "1" as on.
    default: return text == "1";
    }
}

int numberFromDword(const Entry& e, std::optional<std::int16_t> stored)
{
    switch (e.rule) {
    // Zero counts as missing only for this rule. A stored 0 progress form becomes kProgressShown,
    // while an update term of 0 stays 0.
    case Rule::DwordDefaultWhenZeroOrMissing: return (!stored || *stored == 0) ? e.number : *stored;
    default: return stored ? *stored : e.number;
    }
}

int numberByRule(const Entry& e, std::string_view text)
{
    switch (e.rule) {
    case Rule::Int16OrDefault: {
        auto n = strictInt16(text);
        // For the manager's interval, empty text, "abc" and "40000" all give 30.
        return (text.empty() || !n) ? e.number : *n;
    }
    // "15min" gives 15 through leadingInt, and text with no leading digits gives 0 rather than the
    // default.
    case Rule::LeadingDigitsOrDefault: return text.empty() ? e.number : quillo::leadingInt(text);
    case Rule::DwordDefaultWhenZeroOrMissing:
    case Rule::DwordDefaultWhenMissing:
        if (text.empty())
            return numberFromDword(e, std::nullopt);
        // Only the low 16 bits are kept, then read as signed. 65536 becomes 0, which this rule can
        // turn into the default, and 65535 becomes -1.
        return numberFromDword(e, static_cast<std::int16_t>(quillo::leadingInt(text) & 0xffff));
    default: return quillo::leadingInt(text);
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
    // Any value outside the listed readers is named "?".
    return "?";
}

namespace detail {

quillo::Result<std::string> readHiddenText(Reader reader, const std::string& name)
{
    namespace reg = quillo::platform::registry;
    if (reader != Reader::TrayAgent) {
        // Other readers allow up to kReadBufferSize-1 bytes. An absent value reads as empty; a
        // present one is un-hidden and then converted from CP949 to UTF-8.
        auto stored = readStored(reg::Hive::Machine, kWConfigKey, name, kReadBufferSize - 1);
        if (!stored)
            return stored.error();
        return *stored ? quillo::platform::cp949ToUtf8(DecodeHidden(**stored)) : std::string();
    }
    // The tray agent reads with its value sizes into a buffer it zeroed first.
    std::uint32_t valueSize = kTrayValueSize;
    // The tray agent's size limit depends on the name: KMV and OMP have their own sizes, and every
    // other name uses kTrayValueSize.
    if (sameName(name, "KMV"))
        valueSize = kTrayKmvValueSize;
    else if (sameName(name, "OMP"))
        valueSize = kTrayPasswordValueSize;
    auto stored = readStored(reg::Hive::Machine, kWConfigKey, name, valueSize);
    if (!stored)
        return stored.error();
    if (!*stored)
        return std::string();
    std::string plain = quillo::platform::cp949ToUtf8(DecodeHidden(**stored));
    // This applies to every name the tray agent reads: converted text longer than
    // kTrayPasswordBufferSize reads as empty, exactly like a missing value.
    if (plain.size() > kTrayPasswordBufferSize)
        return std::string(); // does not fit the buffer: left as it was, empty
    return plain;
}

} // namespace detail

std::string ReadHiddenText(Reader reader, const std::string& name)
{
    // Read errors collapse to an empty string, so under a one-or-empty rule a failed read comes
    // out as on.
    return detail::readHiddenText(reader, name).valueOr(std::string());
}

bool FlagFromText(Reader reader, const std::string& name, std::string_view text)
{
    // The caller supplies the text and nothing is read from the store; the same row lookup and
    // rule as ReadFlag apply.
    return flagByRule(lookup(reader, name, false), text);
}

int NumberFromText(Reader reader, const std::string& name, std::string_view text)
{
    return numberByRule(lookup(reader, name, true), text);
}

bool ReadFlag(Reader reader, const std::string& name)
{
    const Entry e = lookup(reader, name, false);
    if (e.where == Where::WebDword) {
        // The row's default is used unless GetBoolRegKey replaces it with the stored DWORD.
        bool flag = e.number != 0;
        GetBoolRegKey(name, flag);
        return flag;
    }
    return flagByRule(e, ReadHiddenText(reader, name));
}

int ReadNumber(Reader reader, const std::string& name)
{
    const Entry e = lookup(reader, name, true);
    // A failed or missing readInt16 arrives as nullopt, which numberFromDword turns into the row's
    // default.
    if (e.where == Where::WebDword)
        return numberFromDword(e, detail::readInt16(name));
    return numberByRule(e, ReadHiddenText(reader, name));
}

} // namespace quillo::settings
