#include "mail/mail_store.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "vnlibrary/spam_store_layout.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mail/mail_text.h"
#include "src/library_app.h"

namespace vnlib::mail {

namespace {

// Replaces a set-aside mail or an index through a temporary file in its folder; they are the
// family's private files.
bool savePrivately(const std::string& path, std::string_view bytes)
{
    return quillo::platform::replaceFileAtomically(path, bytes, {.mode = 0600, .keepMode = false}).ok();
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> bytesOf(const std::string& path)
{
    auto read = quillo::platform::readWholeFile(path);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

long messageNumberOf(const std::string& name) noexcept
{
    // The decimal value of the digits after "mesg", up to ".msg".
    long value = 0;
    for (std::size_t i = vnlib::store::kMessagePrefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        value = value * 10 + (name[i] - '0');
    return value;
}

std::int32_t decimalOf(const char* bytes, std::size_t n) noexcept
{
    const int v = quillo::leadingInt(std::string_view(bytes, n));
    return std::clamp(v, 0, static_cast<int>(kMaxSequence));
}

std::string sixDigits(std::int32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06ld", static_cast<long>(n));
    return std::string(text, 6);
}

std::string entryBytes(const MailIndexEntry& e)
{
    std::string bytes = sixDigits(e.Sequence);
    std::string name = e.FileName.substr(0, 16);
    name.resize(16, '\0');
    bytes += name;
    bytes.push_back(static_cast<char>(e.Flags)); // kept as read
    return bytes;
}

} // namespace

std::recursive_mutex& StoreLock() { return LibraryApp::instance().storeLock(); }

bool IsSafeFolderName(const char* name) noexcept
{
    if (name == nullptr || name[0] == '\0')
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

SpamMailStore::SpamMailStore(std::string basePath) : BasePath(std::move(basePath))
{
    if (BasePath.size() > kMaxBasePath)
        BasePath.resize(kMaxBasePath);
}

bool SpamMailStore::ListMessageFiles(const std::string& folderPath, std::vector<std::string>& names)
{
    std::lock_guard lock(StoreLock());
    names.clear();
    DIR* dir = ::opendir(folderPath.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        if (!vnlib::store::IsMessageFileName(d->d_name))
            continue;
        struct stat st {};
        const std::string full = folderPath + "/" + d->d_name;
        if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    // Reported in name order, as the platform's file search gives them.
    std::sort(names.begin(), names.end());
    return !names.empty();
}

std::optional<std::string> SpamMailStore::NextMessageFileName(const std::string& folderPath)
{
    std::lock_guard lock(StoreLock());
    std::vector<std::string> names;
    ListMessageFiles(folderPath, names);
    long highest = 0;
    for (const auto& n : names)
        highest = std::max(highest, messageNumberOf(n));
    if (highest >= kMaxMessageNumber)
        return std::nullopt; // eight digits are used up
    char text[32];
    std::snprintf(text, sizeof text, "mesg%08ld.msg", highest + 1);
    return std::string(text);
}

bool SpamMailStore::LoadIndex(const std::string& indexPath)
{
    std::lock_guard lock(StoreLock());
    Entries.clear();
    const std::optional<std::string> read = bytesOf(indexPath);
    if (!read || read->size() < kIndexHeadSize)
        return false;
    const std::string& bytes = *read;
    std::size_t pos = kIndexHeadSize;
    while (pos + kIndexEntrySize <= bytes.size()) {
        const char* e = bytes.data() + pos;
        pos += kIndexEntrySize;
        MailIndexEntry entry;
        entry.Sequence = decimalOf(e, 6);
        if (entry.Sequence == 0)
            continue;
        const char* name = e + 6;
        entry.FileName.assign(name, strnlen(name, 16));
        entry.Flags = static_cast<std::uint8_t>(e[22]);
        entry.Position = static_cast<std::int32_t>(Entries.size()) + 1;
        Entries.push_back(std::move(entry));
    }
    return true;
}

bool SpamMailStore::SaveIndex(std::int32_t lastSequence)
{
    std::lock_guard lock(StoreLock());
    std::string bytes = sixDigits(lastSequence);
    for (const auto& e : Entries)
        bytes += entryBytes(e);
    return savePrivately(indexPath(), bytes);
}

bool SpamMailStore::AppendIndexEntry(const MailIndexEntry& entry)
{
    std::lock_guard lock(StoreLock());
    std::string bytes = bytesOf(indexPath()).value_or(""); // a missing index is created
    bytes += entryBytes(entry);
    return savePrivately(indexPath(), bytes);
}

std::int32_t SpamMailStore::ReadLastSequence(const std::string& indexPath)
{
    std::lock_guard lock(StoreLock());
    const std::optional<std::string> bytes = bytesOf(indexPath);
    if (!bytes || bytes->size() < kIndexHeadSize)
        return 0;
    return decimalOf(bytes->data(), kIndexHeadSize);
}

bool SpamMailStore::WriteLastSequence(const std::string& indexPath, std::int32_t number)
{
    std::lock_guard lock(StoreLock());
    std::string bytes = bytesOf(indexPath).value_or("");
    if (bytes.size() < kIndexHeadSize)
        bytes.resize(kIndexHeadSize, '0');
    bytes.replace(0, kIndexHeadSize, sixDigits(number));
    return savePrivately(indexPath, bytes);
}

std::optional<std::int32_t> SpamMailStore::NextSequence()
{
    std::lock_guard lock(StoreLock());
    const std::int32_t last = ReadLastSequence(indexPath());
    if (last >= kMaxSequence)
        return std::nullopt; // six digits are used up
    if (!WriteLastSequence(indexPath(), last + 1))
        return std::nullopt;
    return last + 1;
}

std::optional<MailIndexEntry> SpamMailStore::AddEntry(const std::string& fileName, std::uint8_t flags)
{
    std::lock_guard lock(StoreLock());
    const std::optional<std::int32_t> sequence = NextSequence();
    if (!sequence)
        return std::nullopt;
    MailIndexEntry entry;
    entry.Sequence = *sequence;
    entry.Position = static_cast<std::int32_t>(Entries.size()) + 1;
    char name[20];
    CopyBounded(name, fileName.c_str(), sizeof name);
    entry.FileName = name;
    entry.Flags = flags;
    Entries.push_back(entry);
    return entry;
}

void SpamMailStore::RemoveEntry(const std::string& fileName)
{
    std::lock_guard lock(StoreLock());
    const auto it = std::find_if(Entries.begin(), Entries.end(),
                                 [&](const MailIndexEntry& e) { return quillo::ascii::equalsIgnoreCase(e.FileName, fileName); });
    if (it != Entries.end())
        Entries.erase(it);
}

void SpamMailStore::OpenFolder(const std::string& folderName)
{
    std::lock_guard lock(StoreLock());
    Entries.clear();
    FolderName = folderName;
    std::vector<std::string> files;
    ListMessageFiles(folderPath(), files);
    const std::string index = indexPath();
    if (!LoadIndex(index))
        WriteLastSequence(index, 0);

    std::vector<MailIndexEntry> work = Entries;
    for (const auto& file : files) {
        const auto it = std::find_if(work.begin(), work.end(),
                                     [&](const MailIndexEntry& e) { return quillo::ascii::equalsIgnoreCase(e.FileName, file); });
        if (it != work.end())
            work.erase(it);
        else
            AddEntry(file, kFlagF6);
    }
    for (const auto& gone : work)
        RemoveEntry(gone.FileName);
    SaveIndex(ReadLastSequence(index));
}

bool SpamMailStore::AddMail(const std::string& folderName, const char* messageFile, std::uint8_t flags)
{
    std::lock_guard lock(StoreLock());
    FolderName = folderName;
    const std::string folder = folderPath();
    const std::optional<std::string> name = NextMessageFileName(folder);
    if (!name || messageFile == nullptr)
        return false;
    const std::string target = folder + "/" + *name;

    // Copied through a hidden temporary file, then renamed into place.
    const std::optional<std::string> bytes = bytesOf(messageFile);
    if (!bytes || !savePrivately(target, *bytes))
        return false;

    // Index it; a mail that cannot be indexed is taken out again, so it counts as not filed.
    const std::optional<MailIndexEntry> entry = AddEntry(*name, flags);
    if (!entry || !AppendIndexEntry(*entry)) {
        if (entry)
            Entries.pop_back();
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

} // namespace vnlib::mail
