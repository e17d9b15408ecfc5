#pragma once
// The record of the last classification of a mail.
#include <cstdint>
#include <string>
#include <string_view>

namespace vnlib::mail {

struct FilterResult {
    std::string ReasonText; // at most 49 bytes
    std::string MatchText;  // at most 119 bytes
    std::string MailBox;    // at most 254 bytes
    bool Decided = false;
    std::int32_t ProcessCode = 0;
    bool IsSpam = false;
    bool IsTrusted = false;
    std::int32_t ReasonCode = 0;
    std::int32_t MatchCount = 0;
    std::int32_t MatchNumber = 0;

    void Reset() { *this = FilterResult(); }
    void setReasonText(std::string_view t) { ReasonText.assign(t.substr(0, 49)); }
    void setMatchText(std::string_view t) { MatchText.assign(t.substr(0, 119)); }
    void setMailBox(std::string_view t) { MailBox.assign(t.substr(0, 254)); }
};

} // namespace vnlib::mail
