#pragma once
// The in-library lists (friends and blocked senders, the black list) and the online rules, with the
// match of a sender against a list and the table of message fields a rule can test.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_message.h"
#include "src/regex.h"

namespace vnlib::mail {

struct FilterResult;

struct EmailFilterEntry {
    std::int32_t Number = 0;
    std::uint8_t Flag = 0; // 0 blocked sender, 1 friend, 2 black list
    std::string Email;     // at most 202 bytes
    std::int32_t Count = 0;
};

struct SpamFilterEntry {
    std::int32_t Number = 0;
    std::uint8_t Grade = 0;
    std::string Property; // at most 49 bytes
    std::string Word;     // at most 199 bytes, lower-case
    std::uint8_t Condition = 0;
    std::string Property2; // at most 49 bytes
    std::uint8_t Condition2 = 0;
    std::string Word2; // at most 119 bytes, lower-case
    std::uint8_t Process = 0;
    std::string Folder;  // at most 254 bytes
    std::string Comment; // at most 119 bytes
    std::uint8_t Flag = 0;
    std::uint8_t Use = 0;
    std::uint8_t Expand = 0;
    std::int32_t Count = 0;
    std::uint8_t Kind = 0;
};

// The 16 rule arguments as the exports receive them; a null text is a missing argument.
struct SpamFilterArgs {
    std::int32_t Number = 0;
    std::int32_t Grade = 0;
    const char* Property = nullptr;
    const char* Word = nullptr;
    std::int32_t Condition = 0;
    const char* Property2 = nullptr;
    std::int32_t Condition2 = 0;
    const char* Word2 = nullptr;
    std::int32_t Process = 0;
    const char* Folder = nullptr;
    const char* Comment = nullptr;
    std::int32_t Flag = 0;
    std::int32_t Use = 0;
    std::int32_t Expand = 0;
    std::int32_t Count = 0;
    std::int32_t Kind = 0;
};

// The texts of one classification that the rules read besides the message itself.
struct RuleTexts {
    std::string_view BodyText; // lower-case
    std::string_view TagFreeText;
    std::string_view LinkText;
    std::int32_t FixedNumber = 1000;
};

// Reads a decimal number as the rules do: leading blanks skipped, an optional sign, digits up to the
// first other byte; no digits read 0. Saturates at the 32-bit range.
std::int32_t ReadRuleNumber(std::string_view text) noexcept;

// Signed comparison of a message number with a rule's number by the rule's operator.
bool CompareNumber(std::int32_t value, std::int32_t number, int op) noexcept;

class FilterManager {
public:
    // The lists.
    void ClearEmailList() { EmailList.clear(); }
    void ClearBlackList() { BlackList.clear(); }
    void ClearFilterList() { FilterList.clear(); }
    void AddEmailFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count);
    bool EditEmailFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count);
    bool DelEmailFilter(std::int32_t number, std::uint8_t flag);
    void AddBlackFilter(std::int32_t number, std::uint8_t flag, const char* email, std::int32_t count);
    void AddSpamFilter(const SpamFilterArgs& args);
    bool EditSpamFilter(const SpamFilterArgs& args);
    bool DelSpamFilter(std::int32_t number, std::uint8_t kind);

    const std::vector<EmailFilterEntry>& emailList() const noexcept { return EmailList; }
    const std::vector<SpamFilterEntry>& filterList() const noexcept { return FilterList; }

    // The comparison of the lists and rules: 1 substring (exact case), 2 equal (ASCII case
    // ignored), 3 empty text, 4 regular expression; texts are not changed.
    bool CompareText(std::string_view text, std::string_view pattern, int mode) const;

    // True when pattern matches the sender's display name or address.
    bool MatchSender(std::string_view name, std::string_view address, std::string_view pattern) const;

    // List match of the message's sender against the entries of one Flag; lower-cases the sender's
    // name and address in the header; records a hit in result.
    bool MatchEntryList(std::vector<EmailFilterEntry>& list, std::uint8_t flag, FilterResult& result,
                        MimeHeader& header);
    bool MatchEmailList(std::uint8_t flag, FilterResult& result, MimeHeader& header)
    {
        return MatchEntryList(EmailList, flag, result, header);
    }
    bool MatchBlackList(std::uint8_t flag, FilterResult& result, MimeHeader& header)
    {
        return MatchEntryList(BlackList, flag, result, header);
    }

    // The online rules over a parsed message; records the first rule that hits.
    bool ApplyOnlineRules(FilterResult& result, MimePart& message, const RuleTexts& texts);

    // One condition's test of one field.
    bool MatchRuleField(int field, std::string_view word, int condition, const MimePart& message,
                        const RuleTexts& texts) const;
    bool MatchAttachmentName(const MimePart& message, std::string_view word, int condition) const;

    // The list-row check: 0 nothing decided, 2 friend, 3 spam. Texts already cut and lower-cased.
    int CheckSubject(std::string_view name, std::string_view email, std::string_view subject) const;

private:
    bool conditionHolds(std::string_view property, std::string_view word, int condition,
                        const MimePart& message, const RuleTexts& texts) const;

    std::vector<SpamFilterEntry> FilterList;
    std::vector<EmailFilterEntry> EmailList;
    std::vector<EmailFilterEntry> BlackList;
    // The manager's own expression for mode 4, and the pattern it holds (a pattern equal to the
    // held one is not compiled again: the result would be the same).
    mutable RegularExpression Expression;
    mutable std::string ExpressionPattern;
    mutable bool ExpressionTried = false;
};

} // namespace vnlib::mail
