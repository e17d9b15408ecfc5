#pragma once
// The library's mail functions: the lists and online rules that the spam checker fills, the
// judgement of one mail (by its list row, or by its stored message file), the filing of a child's
// spam in the set-aside store and the header reading of the viewer of set-aside mails.
//
// Conventions of every function below:
//   - Texts are NUL-terminated CP949 bytes; the caller converts its own strings before the call. A
//     null text counts as an empty one unless the function says otherwise.
//   - The caller owns every argument; the library copies what it keeps (list entries, rules) and
//     holds no pointer after the call returns. Output buffers are the caller's, sized by the caller.
//   - An 8-bit argument (a Flag, a Condition, a Kind, a Process) takes a full 32-bit slot; only its
//     low byte counts.
//   - Calls come from one thread of the host. No fault reaches the host: a failure inside a
//     function gives that function's failure value, named under "Result".
//   - "Needs InitVorlan": the function works on the lists of the classifier that InitVorlan made
//     (api_frame.h); before it, the function does nothing and gives its failure value. A further
//     InitVorlan starts again with empty lists.
//
// Each function is described in one form:
//   Arguments:  what each argument is;
//   Result:     each value by name;
//   Ownership:  what the library keeps, what the caller keeps;
//   Needs:      what must come first.
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// Flags of the e-mail list's entries (AddEmailFilter) and of the black list's (AddBlackFilter); the
// rows of email.dat carry the first two.
inline constexpr std::uint8_t kEmailBlockedSender = 0;
inline constexpr std::uint8_t kEmailFriend = 1;
inline constexpr std::uint8_t kEmailBlackList = 2;

// The judgement functions' results.
inline constexpr std::int32_t kVerdictNone = 0;      // nothing decided (a list row), or no file to judge
inline constexpr std::int32_t kVerdictUndecided = 1; // the mail was read and no step decided
inline constexpr std::int32_t kVerdictTrusted = 2;   // a friend's mail (or the portal's cafe mail)
inline constexpr std::int32_t kVerdictSpam = 3;      // a blocked or black-listed sender, or a rule hit
} // namespace vnlib

// ---- lists and online rules --------------------------------------------------------------------

// VCClearEmailList, VCClearBlackList, VCClearFilterList: empty the e-mail list (friends and blocked
// senders), the black list, or the online rules.
//   Arguments:  none.
//   Result:     1 always (also before InitVorlan, when there is nothing to empty).
//   Ownership:  the entries are released.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t VCClearEmailList();
VNLIB_EXPORT std::int32_t VCClearBlackList();
VNLIB_EXPORT std::int32_t VCClearFilterList();

// AddEmailFilter: appends an entry to the e-mail list.
//   Arguments:  number, the entry's number (with flag, its key); flag, kEmailBlockedSender or
//               kEmailFriend; email, the entry's text: an address, "@" and a domain, or an address,
//               a comma and a name (cut to 202 bytes); count, its hit count.
//   Result:     1 added; 0 before InitVorlan.
//   Ownership:  the library keeps a copy of email.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t AddEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count);

// EditEmailFilter: replaces the text and hit count of the first e-mail list entry with this number
// and flag.
//   Arguments:  as AddEmailFilter.
//   Result:     1 found and changed; 0 no such entry, or before InitVorlan.
//   Ownership:  the library keeps a copy of email.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t EditEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                          std::int32_t count);

// DelEmailFilter: removes the first e-mail list entry with this number and flag.
//   Arguments:  number and flag, the entry's key.
//   Result:     1 removed; 0 no such entry, or before InitVorlan.
//   Ownership:  the entry is released.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t DelEmailFilter(std::int32_t number, std::int32_t flag);

// AddBlackFilter: appends an entry to the black list.
//   Arguments:  number, the entry's number; flag, kEmailBlackList (the only flag the judgement
//               reads); email, an address or "@" and a domain (cut to 202 bytes); count, its hit
//               count.
//   Result:     1 added; 0 before InitVorlan.
//   Ownership:  the library keeps a copy of email.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t AddBlackFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count);

// AddSpamFilter: appends an online rule.
//   Arguments:  number, the rule's number (with kind, its key); grade, the rule's grade (0 and 1
//               are applied); property, the fields tested, numbers joined by commas (cut to 49
//               bytes); word, the text or number tested for (lower-cased, cut to 199 bytes);
//               condition, a Compare mode of api_frame.h or a number operator; property2, word2
//               (cut to 119 bytes) and condition2, the second test, consulted when expand is not
//               0; process, the code recorded on a hit; folder, the mailbox of the rule's spam
//               (cut to 254 bytes); comment (cut to 119 bytes); flag, use, expand, kept as 0 or 1
//               (any other value is 1); count, the hit count; kind, 2 for the rules the
//               judgement applies.
//   Result:     1 added; 0 before InitVorlan.
//   Ownership:  the library keeps copies of the texts; a null text is stored empty.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t AddSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                        const char* word, std::int32_t condition, const char* property2,
                                        std::int32_t condition2, const char* word2, std::int32_t process,
                                        const char* folder, const char* comment, std::int32_t flag,
                                        std::int32_t use, std::int32_t expand, std::int32_t count,
                                        std::int32_t kind);

// EditSpamFilter: replaces the fields of the first rule with this number and kind.
//   Arguments:  as AddSpamFilter; a null text leaves that field as it was.
//   Result:     1 found and changed; 0 no such rule, or before InitVorlan.
//   Ownership:  the library keeps copies of the texts.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t EditSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                         const char* word, std::int32_t condition, const char* property2,
                                         std::int32_t condition2, const char* word2, std::int32_t process,
                                         const char* folder, const char* comment, std::int32_t flag,
                                         std::int32_t use, std::int32_t expand, std::int32_t count,
                                         std::int32_t kind);

// DelSpamFilter: removes the first rule with this number and kind.
//   Arguments:  number and kind, the rule's key.
//   Result:     1 (whether or not such a rule was there); 0 before InitVorlan.
//   Ownership:  the rule is released.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t DelSpamFilter(std::int32_t number, std::int32_t kind);

// ---- judgement and filing ----------------------------------------------------------------------

// CheckFilteringSubject: judges a mail by its row of a mail list, without its message: the e-mail
// list (the first entry that matches the name or the address decides; an empty entry ends the
// list's search), then the black list alike, then the subject against the first test of every
// rule whose fields include the subject (the rule's second test is not consulted).
//   Arguments:  name, the sender's display name (cut to 254 bytes); email, the sender's address (cut
//               to 254 bytes); subject (cut to 499 bytes).
//   Result:     kVerdictTrusted a friend's entry matched; kVerdictSpam a blocked sender's or a
//               black-list entry matched, or a rule's subject test held; kVerdictNone nothing
//               decided, a fault, or before InitVorlan.
//   Ownership:  nothing is kept; no hit count and no record of the last judgement changes.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t CheckFilteringSubject(const char* name, const char* email, const char* subject);

// CheckFilteringEmail: judges a stored mail: blocked senders, friends, the portal's cafe mail (with
// passCafe), the black list, then the online rules. Texts in another charset than CP949 (bodies,
// subjects, display names) are judged in CP949.
//   Arguments:  messageFile, the path of the message (an RFC 822 text with MIME parts); id, the
//               webmail account, not used; passCafe, not 0 to trust the portal's cafe mail.
//   Result:     kVerdictNone the file cannot be opened; kVerdictUndecided no step decided, the file
//               is larger than 307,200 bytes (not read), it could not be read or parsed, or before
//               InitVorlan; kVerdictTrusted a friend's or a cafe mail; kVerdictSpam spam.
//   Ownership:  the file is only read and is closed before the call returns; the record of this
//               judgement stays in the library until the next one.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t CheckFilteringEmail(const char* messageFile, const char* id, std::int32_t passCafe);

// SendSpamFolder: files a copy of a message in the set-aside store, in the folder folderName below
// the data folder's "user" folder (made when missing), with its index entry.
//   Arguments:  messageFile, the path of the message; folderName, the account's folder: one name,
//               without "/" or "\", control bytes, "." or "..".
//   Result:     1 filed; 0 not filed (an unsafe or too long name, a folder that cannot be made, a
//               message that cannot be copied, or before InitVorlan): keep the mail on the server.
//   Ownership:  the message file stays the caller's and unchanged; the copy belongs to the store.
//   Needs:      InitVorlan.
VNLIB_EXPORT std::int32_t SendSpamFolder(const char* messageFile, const char* folderName);

// GetMailHeaderInfo: reads the sender, subject and date of a stored message from its header block
// (the lines that begin in its first 4096 bytes).
//   Arguments:  messageFile, the path of the message; name, email, subject and date, the caller's
//               buffers, each followed by its size in bytes. The date is written as "YYYYMMDD":
//               "18991230" without a Date line, "-001-1-1" for a date that cannot be read.
//   Result:     1 the four texts were written (the date cut to its buffer); 0 nothing written:
//               the file cannot be opened, a buffer is missing, or the name, the address or the
//               subject does not fit its buffer with its NUL.
//   Ownership:  the buffers are the caller's; nothing is kept.
//   Needs:      nothing (works without InitVorlan).
VNLIB_EXPORT std::int32_t GetMailHeaderInfo(const char* messageFile, char* name, std::int32_t nameSize,
                                            char* email, std::int32_t emailSize, char* subject,
                                            std::int32_t subjectSize, char* date, std::int32_t dateSize);
