/*
 * Keeps three lists that a caller fills, sender entries (EmailList), blocked-sender entries
 * (BlackList) and online rules (FilterList), and matches a loaded message against them. Add, Edit
 * and Del calls find an entry by its number plus its flag or kind, and stored texts are cut to
 * fixed lengths. MatchEntryList and ApplyOnlineRules lower-case header texts in place, then
 * compare them; on the first hit they bump the entry's Count and fill the FilterResult.
 * CompareText is the one text test under every rule, and it caches a single compiled expression
 * between calls. CheckSubject runs the same lists against only a name, an address and a subject.
 */
#include "mail/mail_rules.h"

#include "quillo/platform/ascii.h"

#include <climits>
#include <cstring>
#include <exception>

#include "mail/mail_result.h"
#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"
#include "vnlibrary/sender_rule.h"

namespace vnlib::mail {

namespace {

constexpr std::size_t kEmailLimit = 202;
constexpr std::size_t kMatchTextFromEmail = 80;

// Any non-zero value becomes 1, so the stored flags are always 0 or 1.
std::uint8_t boolByte(std::int32_t v) noexcept { return v != 0 ? 1 : 0; }

// The CP949 names of the target mailboxes "1" to "4".
constexpr const char* kMailBoxInbox = "\xb9\xde\xc0\xba\x20\xc6\xed\xc1\xf6\xc7\xd4";   // 받은 편지함
constexpr const char* kMailBoxAds = "\xb1\xa4\xb0\xed\x20\xc6\xed\xc1\xf6\xc7\xd4";     // 광고 편지함
constexpr const char* kMailBoxAdult = "\xbc\xba\xc0\xce\x20\xc6\xed\xc1\xf6\xc7\xd4";   // 성인 편지함
constexpr const char* kMailBoxHarmful = "\xbe\xc7\xbc\xba\x20\xc6\xed\xc1\xf6\xc7\xd4"; // 악성 편지함

// Folder texts "1" to "4" map to the mailbox names above; any other folder text, including an
// empty one, is used as it stands.
std::string mailBoxOf(const std::string& folder)
{
    if (folder == "1")
        return kMailBoxInbox;
    if (folder == "2")
        return kMailBoxAds;
    if (folder == "3")
        return kMailBoxAdult;
    if (folder == "4")
        return kMailBoxHarmful;
    return folder;
}

// Whether test holds for one of the field numbers of a rule's comma-separated property.
template <class F>
bool anyField(std::string_view property, F&& test)
{
    // Splits the property at commas, so "8,9" tests field 8 and then field 9. Because s may reach
    // property.size(), a trailing comma yields an empty piece, which is read as field 0 and
    // matches no field case.
    if (property.empty())
        return false;
    std::size_t s = 0;
    while (s <= property.size()) {
        std::size_t e = property.find(',', s);
        if (e == std::string_view::npos)
            e = property.size();
        if (test(static_cast<int>(ReadRuleNumber(property.substr(s, e - s)))))
            return true;
        s = e + 1;
    }
    return false;
}

// Post-order walk: a part's children before the part.
template <class F>
bool anyNamedPart(const MimePart& part, F&& test)
{
    // The walk stops at the first hit, and the root part is tested as well.
    for (const auto& child : part.Children)
        if (anyNamedPart(*child, test))
            return true;
    return part.Header.HasName() && test(part.Header.GetAttachmentName());
}

} // namespace

std::int32_t ReadRuleNumber(std::string_view text) noexcept
{
    // Skips leading blanks, takes an optional sign, then reads digits up to the first non-digit:
    // "12abc" gives 12 and "" gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX + 1 lets "-2147483648" give INT_MIN, while "2147483648" or any
        // larger number ends as INT_MAX at the check below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<std::int32_t>(value);
}

bool CompareNumber(std::int32_t value, std::int32_t number, int op) noexcept
{
    // Operators 2, 5 and 6 compare value with number. Operators 7 to 11 test value against the
    // fixed 2, 1 or 0 and ignore number. Any other operator gives false.
    switch (op) {
    case 2: return value == number;
    case 5: return value >= number;
    case 6: return value <= number;
    case 7: return value == 2;
    case 8:
    case 10: return value == 1;
    case 9:
    case 11: return value == 0;
    default: return false;
    }
}

// ---- lists ---------------------------------------------------------------------------------------

void FilterManager::AddEmailFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count)
{
    // Appends without looking for an existing entry with the same number and flag; Edit and Del
    // act only on the first such entry.
    EmailList.push_back({number, flag, CutText(email, kEmailLimit), count});
}

bool FilterManager::EditEmailFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count)
{
    for (auto& e : EmailList) {
        if (e.Number == number && e.Flag == flag) {
            e.Email = CutText(email, kEmailLimit);
            e.Count = count;
            return true;
        }
    }
    return false;
}

bool FilterManager::DelEmailFilter(std::int32_t number, std::uint8_t flag)
{
    for (auto it = EmailList.begin(); it != EmailList.end(); ++it) {
        if (it->Number == number && it->Flag == flag) {
            EmailList.erase(it);
            return true;
        }
    }
    return false;
}

void FilterManager::AddBlackFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count)
{
    BlackList.push_back({number, flag, CutText(email, kEmailLimit), count});
}

namespace {

void assignRule(SpamFilterEntry& r, const SpamFilterArgs& a, bool keepMissing)
{
    auto text = [&](std::string& field, const char* value, std::size_t limit, bool lower) {
        // On an edit, a null text leaves the stored field as it was. On an add, every text is
        // assigned.
        if (value == nullptr && keepMissing)
            return;
        field = lower ? CutLower(value, limit) : CutText(value, limit);
    };
    // Number and Kind are always assigned. Kind is masked exactly as the key in EditSpamFilter, so
    // an edited entry can still be found by the same pair.
    r.Number = a.Number;
    // A value wider than a byte keeps only its low 8 bits: a Grade of 258 is stored as 2.
    r.Grade = static_cast<std::uint8_t>(a.Grade & 0xFF);
    text(r.Property, a.Property, 49, false);
    // Both words are stored lower-case, because substring comparison is case-sensitive and the
    // message texts are lower-cased before rules run.
    text(r.Word, a.Word, 199, true);
    r.Condition = static_cast<std::uint8_t>(a.Condition & 0xFF);
    text(r.Property2, a.Property2, 49, false);
    r.Condition2 = static_cast<std::uint8_t>(a.Condition2 & 0xFF);
    text(r.Word2, a.Word2, 119, true);
    r.Process = static_cast<std::uint8_t>(a.Process & 0xFF);
    text(r.Folder, a.Folder, 254, false);
    text(r.Comment, a.Comment, 119, false);
    r.Flag = boolByte(a.Flag);
    r.Use = boolByte(a.Use);
    r.Expand = boolByte(a.Expand);
    r.Count = a.Count;
    r.Kind = static_cast<std::uint8_t>(a.Kind & 0xFF);
}

} // namespace

void FilterManager::AddSpamFilter(const SpamFilterArgs& args)
{
    SpamFilterEntry rule;
    assignRule(rule, args, false);
    FilterList.push_back(std::move(rule));
}

bool FilterManager::EditSpamFilter(const SpamFilterArgs& args)
{
    const auto kind = static_cast<std::uint8_t>(args.Kind & 0xFF);
    for (auto& rule : FilterList) {
        if (rule.Number == args.Number && rule.Kind == kind) {
            assignRule(rule, args, true);
            return true;
        }
    }
    return false;
}

bool FilterManager::DelSpamFilter(std::int32_t number, std::uint8_t kind)
{
    for (auto it = FilterList.begin(); it != FilterList.end(); ++it) {
        if (it->Number == number && it->Kind == kind) {
            FilterList.erase(it);
            return true;
        }
    }
    return false;
}

// ---- comparison ----------------------------------------------------------------------------------

bool FilterManager::CompareText(std::string_view text, std::string_view pattern, int mode) const
{
    try {
        // An empty pattern matches nothing, except in empty mode, which ignores the pattern. This
        // check also makes pattern[0] below safe to read.
        if (pattern.empty() && mode != kCompareEmpty)
            return false;
        switch (mode) {
        case kCompareSubstring:
            // Case-sensitive; callers lower-case both sides beforehand.
            return std::string_view(text).find(pattern) != std::string_view::npos;
        case kCompareEqual:
            return quillo::ascii::equalsIgnoreCase(text, pattern);
        case kCompareEmpty:
            return text.empty();
        case kCompareExpression: {
            // A pattern that begins with '*' never matches.
            if (pattern[0] == '*')
                return false;
            // Only the last pattern's compiled form is kept. ExpressionTried is cleared before
            // Compile, so if Compile throws, the next call compiles again. A compile that fails
            // without throwing stays cached, and every later search with that pattern gives false.
            if (!ExpressionTried || ExpressionPattern != pattern) {
                ExpressionTried = false;
                ExpressionPattern.assign(pattern);
                Expression.Compile(pattern);
                ExpressionTried = true;
            }
            return Expression.compiled() && Expression.Search(text);
        }
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool FilterManager::MatchSender(std::string_view name, std::string_view address, std::string_view pattern) const
{
    return sender::PatternNamesSender(pattern, name, address);
}

bool FilterManager::MatchEntryList(std::vector<EmailFilterEntry>& list, std::uint8_t flag,
                                   FilterResult& result, MimeHeader& header)
{
    // The lower-casing writes back into the header, so later readers of the From texts see them
    // lower-case.
    quillo::ascii::lowerInPlace(header.fromName());
    quillo::ascii::lowerInPlace(header.fromAddress());
    const std::string& name = header.fromName();
    const std::string& address = header.fromAddress();
    for (auto& entry : list) {
        // Returns instead of skipping, so entries after the first empty one are never examined.
        if (entry.Email.empty())
            return false; // an empty entry ends the search
        if (entry.Flag != flag)
            continue;
        // The stored entry's Count goes up, so repeated matches accumulate across calls.
        if (sender::EntryNamesSender(entry.Email, name, address)) {
            ++entry.Count;
            result.MatchNumber = entry.Number;
            result.MatchCount = entry.Count;
            // At most the first 80 bytes of the entry's text become the match text.
            result.setMatchText(std::string_view(entry.Email).substr(0, kMatchTextFromEmail));
            return true;
        }
    }
    return false;
}

// ---- online rules --------------------------------------------------------------------------------

bool FilterManager::MatchAttachmentName(const MimePart& message, std::string_view word, int condition) const
{
    return anyNamedPart(message, [&](const std::string& name) { return CompareText(name, word, condition); });
}

// Several field numbers share one test (1 to 3 test the From texts, 5 to 7 the To list), and a
// number not listed gives false. A list item matches on either its address or its name, and
// numeric fields parse word on every call.
bool FilterManager::MatchRuleField(int field, std::string_view word, int condition, const MimePart& message,
                                   const RuleTexts& texts) const
{
    const MimeHeader& h = message.Header;
    auto anyItem = [&](const std::vector<AddressItem>& list) {
        for (const auto& item : list)
            if (CompareText(item.RecipientAddress, word, condition) ||
                CompareText(item.RecipientName, word, condition))
                return true;
        return false;
    };
    auto number = [&](std::int32_t value) { return CompareNumber(value, ReadRuleNumber(word), condition); };
    switch (field) {
    case 1:
    case 2:
    case 3:
        return CompareText(h.GetFromName(), word, condition) || CompareText(h.GetFromAddress(), word, condition);
    case 4:
        return CompareText(h.GetReceived(), word, condition);
    case 5:
    case 6:
    case 7:
        return anyItem(h.toList());
    case 8:
        return CompareText(h.GetSubject(), word, condition);
    case 9:
        return CompareText(texts.BodyText, word, condition);
    case 10:
        for (const auto& line : h.GetRawLines())
            if (CompareText(line, word, condition))
                return true;
        return false;
    case 11:
        return number(texts.FixedNumber);
    case 12: {
        std::int32_t named = 0;
        // Counts named parts across the whole message tree, the root included.
        CountNamedParts(message, named);
        return number(named);
    }
    case 14:
        return MatchAttachmentName(message, word, condition);
    case 17:
        return anyItem(h.ccList());
    case 18:
        return anyItem(h.bccList());
    case 19:
        return number(h.GetCcCount());
    case 20:
        return number(h.GetBccCount());
    case 22:
        return number(h.GetToCount());
    case 23:
        return CompareText(texts.TagFreeText, word, condition);
    case 24:
        return CompareText(texts.LinkText, word, condition);
    default:
        return false;
    }
}

bool FilterManager::conditionHolds(std::string_view property, std::string_view word, int condition,
                                   const MimePart& message, const RuleTexts& texts) const
{
    try {
        // An exception from any field test makes the whole condition false, so the rule is
        // skipped.
        return anyField(property, [&](int field) { return MatchRuleField(field, word, condition, message, texts); });
    } catch (...) {
        return false;
    }
}

bool FilterManager::ApplyOnlineRules(FilterResult& result, MimePart& message, const RuleTexts& texts)
{
    MimeHeader& h = message.Header;
    // From name, From address, subject and every raw line are lower-cased in place, and the change
    // lasts on the header after this call.
    quillo::ascii::lowerInPlace(h.fromName());
    quillo::ascii::lowerInPlace(h.fromAddress());
    quillo::ascii::lowerInPlace(h.subject());
    for (auto& line : h.rawLines())
        quillo::ascii::lowerInPlace(line);

    for (auto& rule : FilterList) {
        // Only kind 2 rules with grade 0 or 1 are tried, and the first matching rule in list order
        // decides.
        if (rule.Kind != 2 || (rule.Grade != 0 && rule.Grade != 1))
            continue;
        if (!conditionHolds(rule.Property, rule.Word, rule.Condition, message, texts))
            continue;
        // With Expand set, the second condition must hold as well.
        if (rule.Expand != 0 && !conditionHolds(rule.Property2, rule.Word2, rule.Condition2, message, texts))
            continue;
        // Every matching rule marks the mail as spam, whatever its Process code, and its Folder
        // becomes the mailbox text through mailBoxOf.
        result.setMatchText(rule.Word);
        result.ProcessCode = rule.Process;
        result.MatchNumber = rule.Number;
        ++rule.Count;
        result.MatchCount = rule.Count;
        result.Decided = true;
        result.setMailBox(mailBoxOf(rule.Folder));
        result.IsSpam = true;
        return true;
    }
    return false;
}

int FilterManager::CheckSubject(std::string_view name, std::string_view email, std::string_view subject) const
{
    // The sender list is checked first: a friend entry gives TRUSTED and any other flag gives
    // SPAM. An empty entry ends the search of that list only.
    for (const auto& entry : EmailList) {
        if (entry.Email.empty())
            break;
        if (MatchSender(name, email, entry.Email))
            return entry.Flag == kEmailFriend ? VERDICT_TRUSTED : VERDICT_SPAM;
    }
    for (const auto& entry : BlackList) {
        if (entry.Email.empty())
            break;
        if (MatchSender(name, email, entry.Email))
            return VERDICT_SPAM;
    }
    // Every rule in FilterList is tried regardless of kind, grade or Expand; only its first
    // condition, and only field 8 in its property, matter here.
    for (const auto& rule : FilterList) {
        auto subjectHit = [&](int field) { return field == 8 && CompareText(subject, rule.Word, rule.Condition); };
        if (anyField(rule.Property, subjectHit))
            return VERDICT_SPAM;
    }
    return VERDICT_NONE;
}

} // namespace vnlib::mail
