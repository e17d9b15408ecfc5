#pragma once
// The set-aside mail store as the viewer sees it: one folder per webmail account below the data
// folder's "user" folder, each holding the filed mails "mesg*.msg", the index "mail.vsm" and, while
// the viewer shows a mail, its ".eml" copy. The viewer reads and deletes these files directly.
#include "quillo/platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace junklens {

// <Windows folder>/sysdata/user
std::filesystem::path SpamRootFolder();

// The account folders below the root (real folders only, no links), by name.
std::vector<std::filesystem::path> AccountFolders(const std::filesystem::path& root);

// The filed mails of a folder: regular files named as the store names them (letter case ignored),
// by name.
std::vector<std::filesystem::path> MailFiles(const std::filesystem::path& folder);

// Sender, address, subject and date ("YYYYMMDD") of a filed mail, as UTF-8.
struct MailHeader {
    std::string name;
    std::string email;
    std::string subject;
    std::string date;
};

// Buffer sizes of the header texts, each with its closing NUL: a longer text gives no header.
inline constexpr int kNameSize = 50;
inline constexpr int kEmailSize = 80;
inline constexpr int kSubjectSize = 1000;
inline constexpr int kDateSize = 50;

// Reads the header through the library; nothing when the file cannot be read or a text does not fit.
std::optional<MailHeader> ReadMailHeader(const std::filesystem::path& mail);

// The copy that the desktop's mail program opens: the mail's path followed by ".eml", private to
// the user (0600). An existing file or link of that name is replaced, never written through.
quillo::Result<std::filesystem::path> MakeViewCopy(const std::filesystem::path& mail);

// Deletes every file of an account folder (mails, index, copies); sub-folders stay. Failures are
// passed over.
void EmptyAccountFolder(const std::filesystem::path& folder);

// Deletes the ".eml" copies (letter case ignored) in every account folder below the root.
void RemoveViewCopies(const std::filesystem::path& root);

} // namespace junklens
