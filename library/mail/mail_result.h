#pragma once
// The verdicts of the classifier and the record of its last classification of a mail.
#include <cstdint>
#include <string>
#include <string_view>

#include "vnlibrary/api_mail.h"

namespace vnlib::mail {

// Verdicts, as the exports give them.
inline constexpr int VERDICT_NONE = kVerdictNone;
inline constexpr int VERDICT_UNDECIDED = kVerdictUndecided;
inline constexpr int VERDICT_TRUSTED = kVerdictTrusted;
inline constexpr int VERDICT_SPAM = kVerdictSpam;

// The step of the classification that decided (FilterResult::ReasonCode); 0 when none did.
enum DecidingStep : std::int32_t {
    kReasonNone = 0,
    kReasonCodeBlockedSender = 1, // an e-mail list entry of a blocked sender
    kReasonCodeTrusted = 2,       // a friend's entry, or the portal's cafe mail
    kReasonCodeOnlineRule = 5,
    kReasonCodeBlackList = 6,
};

inline constexpr std::size_t kReasonTextLimit = 49;
inline constexpr std::size_t kMatchTextLimit = 119;
inline constexpr std::size_t kMailBoxLimit = 254;

struct FilterResult {
    std::string ReasonText; // at most kReasonTextLimit bytes
    std::string MatchText;  // at most kMatchTextLimit bytes
    std::string MailBox;    // at most kMailBoxLimit bytes
    bool Decided = false;
    std::int32_t ProcessCode = 0;
    bool IsSpam = false;
    bool IsTrusted = false;
    std::int32_t ReasonCode = 0;
    std::int32_t MatchCount = 0;
    std::int32_t MatchNumber = 0;

    void Reset() { *this = FilterResult(); }
    void setReasonText(std::string_view t) { ReasonText.assign(t.substr(0, kReasonTextLimit)); }
    void setMatchText(std::string_view t) { MatchText.assign(t.substr(0, kMatchTextLimit)); }
    void setMailBox(std::string_view t) { MailBox.assign(t.substr(0, kMailBoxLimit)); }
};

} // namespace vnlib::mail
