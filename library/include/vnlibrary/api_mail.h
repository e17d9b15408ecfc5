#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// Flags of the e-mail list's entries (AddEmailFilter) and of the black list's (AddBlackFilter); the
// rows of email.dat carry the first two.
inline constexpr std::uint8_t kEmailBlockedSender = 0;
inline constexpr std::uint8_t kEmailFriend = 1;
inline constexpr std::uint8_t kEmailBlackList = 2;
} // namespace vnlib

// Mail lists and online rules (InitVorlan first). An 8-bit argument takes a full 32-bit slot.
VNLIB_EXPORT std::int32_t VCClearEmailList();
VNLIB_EXPORT std::int32_t VCClearBlackList();
VNLIB_EXPORT std::int32_t VCClearFilterList();
VNLIB_EXPORT std::int32_t AddEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count);
VNLIB_EXPORT std::int32_t EditEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                          std::int32_t count);
VNLIB_EXPORT std::int32_t DelEmailFilter(std::int32_t number, std::int32_t flag);
VNLIB_EXPORT std::int32_t AddBlackFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count);
VNLIB_EXPORT std::int32_t AddSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                        const char* word, std::int32_t condition, const char* property2,
                                        std::int32_t condition2, const char* word2, std::int32_t process,
                                        const char* folder, const char* comment, std::int32_t flag,
                                        std::int32_t use, std::int32_t expand, std::int32_t count,
                                        std::int32_t kind);
VNLIB_EXPORT std::int32_t EditSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                         const char* word, std::int32_t condition, const char* property2,
                                         std::int32_t condition2, const char* word2, std::int32_t process,
                                         const char* folder, const char* comment, std::int32_t flag,
                                         std::int32_t use, std::int32_t expand, std::int32_t count,
                                         std::int32_t kind);
VNLIB_EXPORT std::int32_t DelSpamFilter(std::int32_t number, std::int32_t kind);

// Mail judgement and filing (InitVorlan first).
// 0 nothing decided, 2 friend, 3 spam.
VNLIB_EXPORT std::int32_t CheckFilteringSubject(const char* name, const char* email, const char* subject);
// 0 no file, 1 undecided, 2 trusted sender, 3 spam.
VNLIB_EXPORT std::int32_t CheckFilteringEmail(const char* messageFile, const char* id, std::int32_t passCafe);
// 1 filed in the set-aside store under folderName, 0 not filed (keep the mail on the server).
VNLIB_EXPORT std::int32_t SendSpamFolder(const char* messageFile, const char* folderName);

// Header of a stored mail into caller buffers (no InitVorlan needed): 1 written, 0 not.
VNLIB_EXPORT std::int32_t GetMailHeaderInfo(const char* messageFile, char* name, std::int32_t nameSize,
                                            char* email, std::int32_t emailSize, char* subject,
                                            std::int32_t subjectSize, char* date, std::int32_t dateSize);
