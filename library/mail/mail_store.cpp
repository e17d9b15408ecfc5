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
#include <unordered_map>

#include "mail/mail_text.h"
#include "src/library_app.h"

namespace vnlib::mail {

namespace {

// Replaces a set-aside mail or an index through a temporary file in its folder; they are the
// family's private files. The bytes are always synced before the rename, so no crash leaves a
// half-written file under the name. A filing leaves the sync of the folder, which makes the new
// names durable, to its caller (SendSpamFolder's caller syncs the account's folder before it relies
// on the copies, that is before it deletes the mails on the server): a lost name only means a mail
// not filed, or an index that the next open repairs.
enum class FolderSync { Now, ByTheCaller };
bool savePrivately(const std::string& path, std::string_view bytes, FolderSync sync = FolderSync::Now)
{
    return quillo::platform::replaceFileAtomically(
               path, bytes, {.mode = 0600, .keepMode = false, .syncFolder = sync == FolderSync::Now})
        .ok();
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

long highestNumber(const std::vector<std::string>& names) noexcept
{
    long highest = 0;
    for (const auto& n : names)
        highest = std::max(highest, messageNumberOf(n));
    return highest;
}

// "mesg%08ld.msg" of the number after `highest`; nothing when eight digits are used up.
std::optional<std::string> nameAfter(long highest)
{
    if (highest >= kMaxMessageNumber)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "mesg%08ld.msg", highest + 1);
    return std::string(text);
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
        if (!vnlib::store::IsMessageFileName(d->d_name) || d->d_type == DT_DIR)
            continue;
        // The listing tells most types; a link, or a file system that does not say, is looked at.
        if (d->d_type != DT_REG) {
            struct stat st {};
            const std::string full = folderPath + "/" + d->d_name;
            if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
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
    return nameAfter(highestNumber(names));
}

bool SpamMailStore::LoadIndex(const std::string& indexPath)
{
    std::lock_guard lock(StoreLock());
    const std::optional<std::string> read = bytesOf(indexPath);
    return read && loadIndexBytes(*read);
}

bool SpamMailStore::loadIndexBytes(const std::string& bytes)
{
    Entries.clear();
    if (bytes.size() < kIndexHeadSize)
        return false;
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
    return savePrivately(indexPath(), indexBytes(lastSequence));
}

std::string SpamMailStore::indexBytes(std::int32_t lastSequence) const
{
    std::string bytes = sixDigits(lastSequence);
    bytes.reserve(kIndexHeadSize + Entries.size() * kIndexEntrySize);
    for (const auto& e : Entries)
        bytes += entryBytes(e);
    return bytes;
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
    Entries.push_back(newEntry(fileName, *sequence, static_cast<std::int32_t>(Entries.size()) + 1, flags));
    return Entries.back();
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
    listed_ = Listed{folderName, highestNumber(files)};

    // The index as it is: a missing or short one counts as a head of six zero digits.
    const std::optional<std::string> before = bytesOf(indexPath());
    std::int32_t head = 0;
    if (before && loadIndexBytes(*before))
        head = decimalOf(before->data(), kIndexHeadSize);
    reconcile(files, head);

    // Rewritten with the present head and the entries that survived, unless it already says that.
    const std::string after = indexBytes(head);
    if (!before || *before != after)
        savePrivately(indexPath(), after);
}

void SpamMailStore::reconcile(const std::vector<std::string>& files, std::int32_t& head)
{
    // Each file takes the first entry of its name (letter case ignored) that no file took yet; a
    // file without one gets a new entry and the next sequence number.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < Entries.size(); ++i)
        byName[quillo::ascii::lower(Entries[i].FileName)].push_back(i);
    std::unordered_map<std::string, std::size_t> taken;
    std::vector<std::string> unindexed;
    for (const auto& file : files) {
        const std::string key = quillo::ascii::lower(file);
        const auto it = byName.find(key);
        std::size_t& count = taken[key];
        if (it != byName.end() && count < it->second.size())
            ++count;
        else
            unindexed.push_back(file);
    }
    // Each entry left over (its file is gone) removes the first entry of its name: of each name
    // the first ones go, as many as were left over, and the last ones taken stay.
    std::vector<bool> removed(Entries.size(), false);
    for (const auto& [key, positions] : byName) {
        const auto it = taken.find(key);
        const std::size_t kept = it == taken.end() ? 0 : it->second;
        for (std::size_t k = 0; k < positions.size() - kept; ++k)
            removed[positions[k]] = true;
    }
    std::vector<MailIndexEntry> survivors;
    survivors.reserve(Entries.size() + unindexed.size());
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (!removed[i])
            survivors.push_back(std::move(Entries[i]));
    const auto position = static_cast<std::int32_t>(Entries.size());
    Entries = std::move(survivors);
    for (std::size_t k = 0; k < unindexed.size() && head < kMaxSequence; ++k)
        Entries.push_back(newEntry(unindexed[k], ++head, position + static_cast<std::int32_t>(k) + 1, kFlagF6));
}

MailIndexEntry SpamMailStore::newEntry(const std::string& fileName, std::int32_t sequence, std::int32_t position,
                                       std::uint8_t flags)
{
    MailIndexEntry entry;
    entry.Sequence = sequence;
    entry.Position = position;
    char name[20];
    CopyBounded(name, fileName.c_str(), sizeof name);
    entry.FileName = name;
    entry.Flags = flags;
    return entry;
}

bool SpamMailStore::AddMail(const std::string& folderName, const char* messageFile, std::uint8_t flags)
{
    std::lock_guard lock(StoreLock());
    FolderName = folderName;
    const std::string folder = folderPath();
    // The folder as OpenFolder listed it just before, else as it is now.
    const std::optional<std::string> name = listed_ && listed_->folderName == folderName
                                                ? nameAfter(listed_->highest)
                                                : NextMessageFileName(folder);
    if (!name || messageFile == nullptr)
        return false;
    const std::string target = folder + "/" + *name;

    // Copied through a hidden temporary file, then renamed into place.
    const std::optional<std::string> bytes = bytesOf(messageFile);
    if (!bytes || !savePrivately(target, *bytes, FolderSync::ByTheCaller))
        return false;

    // Indexed with the next sequence number: the new head and the entry at the end, in one
    // replace of the index. A mail that cannot be indexed is taken out again, so it counts as not
    // filed.
    std::string index = bytesOf(indexPath()).value_or(""); // a missing index is created
    if (index.size() < kIndexHeadSize)
        index.resize(kIndexHeadSize, '0');
    const std::int32_t last = decimalOf(index.data(), kIndexHeadSize);
    if (last >= kMaxSequence) { // six digits are used up
        ::unlink(target.c_str());
        return false;
    }
    const MailIndexEntry entry = newEntry(*name, last + 1, static_cast<std::int32_t>(Entries.size()) + 1, flags);
    index.replace(0, kIndexHeadSize, sixDigits(entry.Sequence));
    index += entryBytes(entry);
    if (!savePrivately(indexPath(), index, FolderSync::ByTheCaller)) {
        ::unlink(target.c_str());
        return false;
    }
    Entries.push_back(entry);
    if (listed_ && listed_->folderName == folderName)
        listed_->highest = messageNumberOf(*name);
    return true;
}

} // namespace vnlib::mail
