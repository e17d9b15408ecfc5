#pragma once
// The layout of the set-aside mail store on disk. The library writes the store (SendSpamFolder);
// the viewer, the manager, the launcher's clean-up and the spam checker find its folders and files
// by these names and rules, and by no others. Header only, so that a program uses it without
// reaching into the library.
//
//   <data folder>/user/                  the store's user folder
//   <data folder>/user/<account>/        one folder per webmail account (AccountFolderName: the
//                                        account id in CP949), only for a safe name (IsSafeFolderName)
//       mesg00000001.msg ...             the filed mails: "mesg", eight digits, ".msg"
//       mail.vsm                         the folder's index
//       .mail.vsm.spare                  the index's spare: each change is written into it and
//                                        then exchanged with the index (hidden, the earlier index)
//       .filed-ids                       the spam checker's record of the mails it filed
//       mesg00000001.msg.eml ...         the viewer's copies of the mails it shows
#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vnlib::store {

inline constexpr std::string_view kUserFolderName = "user";
inline constexpr std::string_view kIndexFileName = "mail.vsm";
inline constexpr std::string_view kMessagePrefix = "mesg";
inline constexpr std::string_view kMessageSuffix = ".msg";
inline constexpr std::size_t kMessageDigits = 8;
inline constexpr std::size_t kMessageNameLength = kMessagePrefix.size() + kMessageDigits + kMessageSuffix.size();
inline constexpr std::string_view kViewCopySuffix = ".eml";
// The spam checker's record, in an account's folder, of the mails it filed but has not yet
// deleted on the server.
inline constexpr std::string_view kFiledRecordName = ".filed-ids";

// Whether a name may name an account's folder in the user folder: not empty, not "." or "..", no
// "/" or "\", no control character (so that no account id names a place outside it).
constexpr bool IsSafeFolderName(std::string_view name) noexcept
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || quillo::ascii::isControl(c))
            return false;
    return true;
}

// The folder name of an account (its id, UTF-8) as the library takes and files it: the id in CP949,
// a character that CP949 lacks becoming "?".
inline std::string AccountFolderName(std::string_view accountId)
{
    return quillo::platform::utf8ToCp949(accountId);
}

// Whether a file name is a filed mail's: "mesg????????.msg", letter case ignored (the eight places
// are read as the mail's number, up to the first that is no digit).
constexpr bool IsMessageFileName(std::string_view name) noexcept
{
    return name.size() == kMessageNameLength && quillo::ascii::startsWithIgnoreCase(name, kMessagePrefix) &&
           quillo::ascii::endsWithIgnoreCase(name, kMessageSuffix);
}

// Whether a file name is a filed mail's or one of its copies beside it ("mesg*", letter case
// ignored): what the clean-up of old mails removes.
constexpr bool IsMessageOrCopyName(std::string_view name) noexcept
{
    return quillo::ascii::startsWithIgnoreCase(name, kMessagePrefix);
}

// Whether a file name is one of the viewer's copies (".eml", letter case ignored).
constexpr bool IsViewCopyName(std::string_view name) noexcept
{
    return quillo::ascii::endsWithIgnoreCase(name, kViewCopySuffix);
}

// The store's user folder below a data folder.
inline std::filesystem::path UserFolder(const std::filesystem::path& dataFolder)
{
    return dataFolder / kUserFolderName;
}

// An account's folder in a user folder, given the folder name as the library takes it.
inline std::filesystem::path AccountFolderIn(const std::filesystem::path& userFolder, std::string_view folderName)
{
    return userFolder / folderName;
}

// An account's folder below a data folder, given the folder name as the library takes it.
inline std::filesystem::path AccountFolder(const std::filesystem::path& dataFolder, std::string_view folderName)
{
    return AccountFolderIn(UserFolder(dataFolder), folderName);
}

// An account's folder below a data folder, by the account's id; empty when the id cannot name a
// folder there.
inline std::filesystem::path AccountFolderOfId(const std::filesystem::path& dataFolder, std::string_view accountId)
{
    const std::string name = AccountFolderName(accountId);
    return IsSafeFolderName(name) ? AccountFolder(dataFolder, name) : std::filesystem::path();
}

} // namespace vnlib::store
