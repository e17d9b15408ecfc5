#pragma once
// The mailboxes of webmail-server: accounts with their folders of mails, read from a mailbox
// folder at start and then kept in memory (deleting, emptying the trash and reading change only the
// server's copy, never the folder).
//
// Mailbox folder:
//   <mailbox>/<account id>/account.conf      "password=<password>" and "prefix=<host prefix>"
//                                            (the prefix defaults to "mail"); '#' starts a comment
//   <mailbox>/<account id>/accepted.txt      accepted senders, one address a line (optional)
//   <mailbox>/<account id>/<folder>/<name>.eml   a mail, served byte for byte
//   <mailbox>/<account id>/<folder>/<name>.txt   a mail written as UTF-8 text, stored in the Korean
//                                                code page (CP949) as the service keeps mails
// A name ending in ".read.eml" or ".read.txt" is a mail already read. Every account has the four
// standard folders ("받은편지보관함", "보낸편지보관함", "임시보관함", "스팸편지보관함") and the
// trash ("휴지통"), made empty when the folder lacks them; other folders follow them in name order.
//
// Mail ids are ten decimal digits, given per account in the order of the mails' file names (the
// folder order breaks ties), so a later file name is a newer mail; the list pages show the newest
// first.
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webmail {

inline constexpr const char* kInbox = "받은편지보관함";
inline constexpr const char* kSent = "보낸편지보관함";
inline constexpr const char* kDrafts = "임시보관함";
inline constexpr const char* kSpamBox = "스팸편지보관함";
inline constexpr const char* kTrash = "휴지통";

struct Mail {
    std::string id;
    std::string bytes;        // the message as stored (CP949 for text mails)
    bool read = false;
    std::string fromName;     // UTF-8, for the pages
    std::string fromAddress;
    std::string subject;
    std::string date;         // the Date line as written
    bool utf8 = false;        // the mail declares UTF-8 text (else its 8-bit text is CP949)
    std::string file;         // the file it came from
};

struct Folder {
    std::string name;         // UTF-8
    std::vector<Mail> mails;  // oldest first; pages show them newest first
};

struct Account {
    std::string id;
    std::string password;
    std::string prefix = "mail";
    std::vector<Folder> folders;
    std::vector<std::string> accepted;

    Folder* folder(const std::string& name);
    const Folder* folder(const std::string& name) const;
    // The folder and place of a mail by id; nothing when no folder holds it.
    std::optional<std::pair<Folder*, std::size_t>> findMail(const std::string& mailId);
};

// Reads a mailbox folder, or says why it cannot be served.
quillo::Result<std::map<std::string, Account>> loadMailbox(const std::filesystem::path& folder);

// The display name, address, subject and date of a message's header (encoded words decoded; other
// 8-bit bytes read as CP949 unless the mail's Content-Type names UTF-8).
struct HeaderSummary {
    std::string fromName;
    std::string fromAddress;
    std::string subject;
    std::string date;
    bool utf8 = false;
};
HeaderSummary summarizeHeader(const std::string& message);

// A mail's 8-bit bytes as UTF-8 text: read as UTF-8 when the mail says so (and they are), else as CP949.
std::string mailText(const std::string& bytes, bool utf8);

} // namespace webmail
