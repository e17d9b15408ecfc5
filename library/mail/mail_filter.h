#pragma once
// The library's mail classifier: the judgement of one stored mail over the lists and online rules,
// the check of a mail-list row, the filing of spam in the set-aside store and the header reading
// of the viewer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mail/mail_result.h"
#include "mail/mail_rules.h"

namespace vnlib::mail {

// Files of more than this many bytes are neither read nor judged.
inline constexpr long kMaxMessageFileSize = 307200;
inline constexpr std::size_t kBodyTextSize = 618496;
inline constexpr std::size_t kLinkTextSize = 10240;
inline constexpr std::size_t kLinkTextLimit = 9216;
// The header reader sees the lines that begin in the first 4096 bytes.
inline constexpr long kHeaderInfoRange = 4096;

// The reason texts (CP949).
inline constexpr const char* kReasonBlockedSender = "\xbd\xba\xc6\xd0\xb8\xd3\xb8\xf1\xb7\xcf"; // 스패머목록
inline constexpr const char* kReasonFriend = "\xc4\xa3\xb1\xb8\xb8\xf1\xb7\xcf";                // 친구목록
inline constexpr const char* kReasonCafe = "\xb4\xd9\xc0\xbd\xc4\xab\xc6\xe4";                  // 다음카페
inline constexpr const char* kReasonBlackList = "\xba\xed\xb7\xa2\xb8\xae\xbd\xba\xc6\xae";     // 블랙리스트
inline constexpr const char* kReasonOnlineRule = "\xbf\xc2\xb6\xf3\xc0\xce\xc7\xca\xc5\xcd";    // 온라인필터

// Tag-free text and links of a body text (letter case kept).
void ExtractTextAndLinks(std::string_view body, std::string& tagFreeText, std::string& linkText,
                         std::size_t linkLimit = kLinkTextLimit);

class MailFilter {
public:
    explicit MailFilter(std::string dataDir);

    // 0 no file, 1 undecided, 2 trusted, 3 spam.
    int CheckMessageFile(const char* messageFile, std::int32_t passCafe);
    // Judges a parsed message; true when a step decided.
    bool Classify(FilterResult& result, MimePart& message, std::int32_t passCafe);
    // 0 nothing decided, 2 friend, 3 spam.
    int CheckListRow(const char* name, const char* email, const char* subject) const;
    // 1 filed, 0 not.
    int FileSpamMail(const char* messageFile, const char* folderName);

    FilterManager& manager() noexcept { return Manager; }
    const FilterResult& result() const noexcept { return Result; }
    const std::string& userFolder() const noexcept { return UserFolder; }

private:
    FilterResult Result;
    std::int32_t FixedNumber = 1000;
    std::string UserFolder; // the data folder followed by "/user/", at most 511 bytes
    FilterManager Manager;
};

// The header reading of a stored mail into caller buffers: 1 written, 0 not.
int ReadHeaderInfo(const char* messageFile, char* name, std::int32_t nameSize, char* email,
                   std::int32_t emailSize, char* subject, std::int32_t subjectSize, char* date,
                   std::int32_t dateSize);

// The library's one classifier, made by InitVorlan.
MailFilter* CurrentMailFilter() noexcept;
// Releases the classifier with its lists and makes a new one on dataDir; creates its user folder.
void ResetMailFilter(const char* dataDir);

} // namespace vnlib::mail
