/*
 * Reads and changes the set-aside mail store on disk: it lists account folders and mail files,
 * reads a mail's header through the loaded mail library, writes the private ".eml" copy a mail
 * program opens, and deletes files. Every listing goes through entries(), which uses error_code
 * overloads so an unreadable folder or entry is skipped instead of throwing. It judges each entry
 * by its symlink_status, so a link is never taken for the folder or file it points at. Results
 * come back sorted by name.
 */
#include "SpamFolders.h"

#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "quillo/settings/SettingsStore.h"
#include "vnlibrary/loader.h"
#include "vnlibrary/spam_store_layout.h"

#include <algorithm>
#include <system_error>

namespace junklens {

namespace fs = std::filesystem;

namespace {

// A filed mail is far smaller (the spam checker downloads whole messages of ordinary size).
constexpr std::size_t kMaxMailBytes = std::size_t(64) << 20;

// The entries of a folder that pass `keep`, by name; an unreadable folder gives none.
template <class Keep>
std::vector<fs::path> entries(const fs::path& folder, Keep keep)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status does not follow links, so a link to a directory fails is_directory and a
        // link to a file fails is_regular_file.
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            continue;
        if (keep(it->path(), status))
            found.push_back(it->path());
    }
    // Sorting gives the name order the tree and list show, for example "emptykid", "kidsong",
    // "minji99".
    std::sort(found.begin(), found.end());
    return found;
}

// Header bytes may be CP949 or UTF-8; both come out as UTF-8 for QString::fromStdString.
std::string textOf(const char* buffer) { return quillo::platform::cp949OrUtf8ToUtf8(buffer); }

} // namespace

fs::path SpamRootFolder() { return vnlib::store::UserFolder(fs::path(quillo::settings::GetWindowsFolder()) / "sysdata"); }

std::vector<fs::path> AccountFolders(const fs::path& root)
{
    return entries(root, [](const fs::path&, const fs::file_status& status) { return fs::is_directory(status); });
}

std::vector<fs::path> MailFiles(const fs::path& folder)
{
    return entries(folder, [](const fs::path& path, const fs::file_status& status) {
        return fs::is_regular_file(status) && vnlib::store::IsMessageFileName(path.filename().string());
    });
}

std::optional<MailHeader> ReadMailHeader(const fs::path& mail)
{
    char name[kNameSize] = {};
    char email[kEmailSize] = {};
    char subject[kSubjectSize] = {};
    char date[kDateSize] = {};
    const std::int32_t got = vnlib::loader::call<decltype(::GetMailHeaderInfo)>(
        "GetMailHeaderInfo", 0, mail.c_str(), name, kNameSize, email, kEmailSize, subject, kSubjectSize, date,
        kDateSize);
    // A result of zero or less means no header: the mail cannot be read or a text does not fit its
    // buffer.
    if (got <= 0)
        return std::nullopt;
    // Each text ends at its first NUL; the last byte of each buffer stays NUL.
    name[kNameSize - 1] = email[kEmailSize - 1] = subject[kSubjectSize - 1] = date[kDateSize - 1] = '\0';
    return MailHeader{textOf(name), textOf(email), textOf(subject), textOf(date)};
}

quillo::Result<fs::path> MakeViewCopy(const fs::path& mail)
{
    std::error_code ec;
    // symlink_status refuses a link at the mail's path as well as a missing or non-regular file.
    if (!fs::is_regular_file(fs::symlink_status(mail, ec)))
        return quillo::fail(mail.string() + " is not a filed mail");
    // The read is capped at kMaxMailBytes (64 MiB); a larger file fails here instead of being
    // copied.
    auto bytes = quillo::platform::readWholeFile(mail, kMaxMailBytes);
    if (!bytes)
        return bytes.error();
    fs::path copy = mail;
    // The suffix is appended to the whole name, so "mesg00000002.msg" gets "mesg00000002.msg.eml"
    // beside it.
    copy += vnlib::store::kViewCopySuffix;
    quillo::platform::ReplaceOptions options;
    options.mode = 0600;
    // keepMode false makes the new copy take 0600 instead of the mode of any file it replaces.
    options.keepMode = false;
    if (auto written = quillo::platform::replaceFileAtomically(copy, *bytes, options); !written)
        return written.error();
    return copy;
}

void EmptyAccountFolder(const fs::path& folder)
{
    std::error_code ec;
    // Everything that is not a directory is removed, including links and files of any name.
    for (const fs::path& file : entries(folder, [](const fs::path&, const fs::file_status& status) {
             return !fs::is_directory(status);
         }))
        fs::remove(file, ec);
}

void RemoveViewCopies(const fs::path& root)
{
    std::error_code ec;
    // Only entries directly inside each account folder are checked; files in the root itself or
    // deeper sub-folders stay.
    for (const fs::path& folder : AccountFolders(root))
        for (const fs::path& copy : entries(folder, [](const fs::path& path, const fs::file_status& status) {
                 return !fs::is_directory(status) && vnlib::store::IsViewCopyName(path.filename().string());
             }))
            fs::remove(copy, ec);
}

} // namespace junklens
