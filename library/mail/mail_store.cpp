#include "mail/mail_store.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "vnlibrary/spam_store_layout.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Replaces a folder's index. It is written on every filing, so it is saved through a lasting spare
// beside it (no file made or deleted on each filing), with the same promise as savePrivately.
std::optional<quillo::platform::Replaced> saveIndexFile(const std::string& path, std::string_view bytes,
                                                        FolderSync sync = FolderSync::Now)
{
    auto saved = quillo::platform::replaceFileThroughSpare(path, bytes,
                                                           {.mode = 0600, .keepMode = false, .syncFolder = sync == FolderSync::Now});
    if (!saved)
        return std::nullopt;
    return *saved;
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


// What this process knows of the folders it filed into, while no other program changed them.
//
// The viewer, the launcher and the account dialog delete stored files without the library. So a
// folder's listing, index and head are only taken from here while an inotify watch on the folder
// has told of no change but the library's own renames: any other event on a mail or the index (a
// deletion, a rename, a write in place, a lost watch or a full event queue) drops what is known,
// and the next open lists and reconciles the folder again. Events reach the queue within the system
// call that made the change, so a change made before an open is always seen by it.
class FolderWatch {
public:
    struct Known {
        std::shared_ptr<std::vector<MailIndexEntry>> entries; // the index on disk
        std::string indexBytes;
        long highest = 0;                    // the highest message number present
    };

    FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    // What is known of the folder, when nothing changed it since.
    Known* known(const std::string& folder)
    {
        drain();
        const auto it = folders_.find(folder);
        return it != folders_.end() && it->second.known ? &*it->second.known : nullptr;
    }

    // Watches the folder from now on (what was known of it is dropped); false when it cannot be
    // watched. Called before the folder is listed.
    bool watch(const std::string& folder)
    {
        drain();
        if (!fd_)
            return false;
        // A write in place shows as a change of the file: the library itself writes only under
        // hidden names. (Closes are not watched: identical events in a row are merged, so they
        // could not be counted.)
        const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            folders_.erase(folder);
            return false;
        }
        Folder& f = folders_[folder];
        f.wd = wd;
        f.known.reset();
        f.expected.clear();
        f.expectedAway.clear();
        byWatch_[wd] = folder;
        return true;
    }

    // The folder's state after the library's own listing or filing.
    void remember(const std::string& folder, Known known)
    {
        const auto it = folders_.find(folder);
        if (it != folders_.end() && it->second.wd >= 0)
            it->second.known = std::move(known);
    }

    // The library renamed a file into the folder: its event is its own.
    void expectRename(const std::string& folder, const std::string& name)
    {
        const auto it = folders_.find(folder);
        if (it != folders_.end() && it->second.wd >= 0)
            ++it->second.expected[name];
    }

    // The library saved the index as it says: renamed into place, or exchanged with its spare (a
    // move of the old index away, under its spare's hidden name, and one of the new into place).
    void expectIndexSave(const std::string& folder, quillo::platform::Replaced how)
    {
        const std::string name(store::kIndexFileName);
        expectRename(folder, name);
        const auto it = folders_.find(folder);
        if (how == quillo::platform::Replaced::Exchanged && it != folders_.end() && it->second.wd >= 0)
            ++it->second.expectedAway[name];
    }

    void forget(const std::string& folder)
    {
        const auto it = folders_.find(folder);
        if (it != folders_.end())
            it->second.known.reset();
    }

private:
    struct Folder {
        int wd = -1;
        std::optional<Known> known;
        std::unordered_map<std::string, int> expected;     // renames of the library, events still to come
        std::unordered_map<std::string, int> expectedAway; // the index moved away by an exchange
    };

    void drain()
    {
        if (!fd_)
            return;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            for (auto& [path, f] : folders_)
                f.known.reset();
            return;
        }
        const auto at = byWatch_.find(event.wd);
        if (at == byWatch_.end())
            return;
        Folder& f = folders_[at->second];
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            f.known.reset();
            if (event.mask & IN_IGNORED) {
                f.wd = -1;
                byWatch_.erase(at);
            }
            return;
        }
        const std::string_view name(event.len ? event.name : "");
        // Hidden files (the saves' temporary files, the spam checker's record) and files that are
        // neither a mail nor the index (the viewer's copies) do not touch the store.
        if (name.empty() || name.front() == '.' ||
            (name != store::kIndexFileName && !store::IsMessageFileName(name)))
            return;
        // The library's own renames are expected (each has an event of its own); every other
        // event on a mail or the index is a change by another hand.
        if (event.mask & (IN_MOVED_TO | IN_MOVED_FROM)) {
            auto& owns = event.mask & IN_MOVED_TO ? f.expected : f.expectedAway;
            const auto own = owns.find(std::string(name));
            if (own != owns.end()) {
                if (--own->second == 0)
                    owns.erase(own);
                return;
            }
        }
        f.known.reset();
    }

    quillo::platform::UniqueFd fd_;
    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<int, std::string> byWatch_;
};

FolderWatch& folderWatch()
{
    static FolderWatch watch; // used under the store lock
    return watch;
}
} // namespace

std::recursive_mutex& StoreLock() { return LibraryApp::instance().storeLock(); }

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

std::vector<MailIndexEntry>& SpamMailStore::ownEntries()
{
    if (Entries.use_count() > 1)
        Entries = std::make_shared<std::vector<MailIndexEntry>>(*Entries);
    return *Entries;
}

bool SpamMailStore::loadIndexBytes(const std::string& bytes)
{
    Entries = std::make_shared<std::vector<MailIndexEntry>>();
    std::vector<MailIndexEntry>& entries = *Entries;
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
        entry.Position = static_cast<std::int32_t>(entries.size()) + 1;
        entries.push_back(std::move(entry));
    }
    return true;
}

bool SpamMailStore::SaveIndex(std::int32_t lastSequence)
{
    std::lock_guard lock(StoreLock());
    return saveIndexFile(indexPath(), indexBytes(lastSequence)).has_value();
}

std::string SpamMailStore::indexBytes(std::int32_t lastSequence) const
{
    std::string bytes = sixDigits(lastSequence);
    bytes.reserve(kIndexHeadSize + Entries->size() * kIndexEntrySize);
    for (const auto& e : *Entries)
        bytes += entryBytes(e);
    return bytes;
}

bool SpamMailStore::AppendIndexEntry(const MailIndexEntry& entry)
{
    std::lock_guard lock(StoreLock());
    std::string bytes = bytesOf(indexPath()).value_or(""); // a missing index is created
    bytes += entryBytes(entry);
    return saveIndexFile(indexPath(), bytes).has_value();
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
    return saveIndexFile(indexPath, bytes).has_value();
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
    std::vector<MailIndexEntry>& entries = ownEntries();
    entries.push_back(newEntry(fileName, *sequence, static_cast<std::int32_t>(entries.size()) + 1, flags));
    return entries.back();
}

void SpamMailStore::RemoveEntry(const std::string& fileName)
{
    std::lock_guard lock(StoreLock());
    std::vector<MailIndexEntry>& entries = ownEntries();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const MailIndexEntry& e) { return quillo::ascii::equalsIgnoreCase(e.FileName, fileName); });
    if (it != entries.end())
        entries.erase(it);
}

void SpamMailStore::OpenFolder(const std::string& folderName)
{
    std::lock_guard lock(StoreLock());
    Entries = std::make_shared<std::vector<MailIndexEntry>>();
    FolderName = folderName;
    const std::string folder = folderPath();
    FolderWatch& watch = folderWatch();
    if (const FolderWatch::Known* known = watch.known(folder)) {
        // Nothing but this library changed the folder since it was last reconciled.
        Entries = known->entries;
        listed_ = Listed{folderName, known->highest};
        return;
    }
    const bool watched = watch.watch(folder); // before the listing: a later change shows
    std::vector<std::string> files;
    ListMessageFiles(folder, files);
    listed_ = Listed{folderName, highestNumber(files)};

    // The index as it is: a missing or short one counts as a head of six zero digits.
    const std::optional<std::string> before = bytesOf(indexPath());
    std::int32_t head = 0;
    if (before && loadIndexBytes(*before))
        head = decimalOf(before->data(), kIndexHeadSize);
    reconcile(files, head);

    // Rewritten with the present head and the entries that survived, unless it already says that.
    std::string after = indexBytes(head);
    const bool same = before && *before == after;
    if (!same) {
        const auto saved = saveIndexFile(indexPath(), after);
        if (!saved)
            return; // the index on disk is not what was reconciled: nothing is known of it
        watch.expectIndexSave(folder, *saved);
    }
    if (watched)
        watch.remember(folder, {Entries, std::move(after), listed_->highest});
}

void SpamMailStore::reconcile(const std::vector<std::string>& files, std::int32_t& head)
{
    std::vector<MailIndexEntry>& entries = ownEntries();
    // Each file takes the first entry of its name (letter case ignored) that no file took yet; a
    // file without one gets a new entry and the next sequence number.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < entries.size(); ++i)
        byName[quillo::ascii::lower(entries[i].FileName)].push_back(i);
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
    std::vector<bool> removed(entries.size(), false);
    for (const auto& [key, positions] : byName) {
        const auto it = taken.find(key);
        const std::size_t kept = it == taken.end() ? 0 : it->second;
        for (std::size_t k = 0; k < positions.size() - kept; ++k)
            removed[positions[k]] = true;
    }
    std::vector<MailIndexEntry> survivors;
    survivors.reserve(entries.size() + unindexed.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!removed[i])
            survivors.push_back(std::move(entries[i]));
    const auto position = static_cast<std::int32_t>(entries.size());
    entries = std::move(survivors);
    for (std::size_t k = 0; k < unindexed.size() && head < kMaxSequence; ++k)
        entries.push_back(newEntry(unindexed[k], ++head, position + static_cast<std::int32_t>(k) + 1, kFlagF6));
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
    FolderWatch& watch = folderWatch();
    FolderWatch::Known* known = watch.known(folder);
    // The folder as it is known unchanged, or as OpenFolder listed it just before, else as it is now.
    const std::optional<std::string> name = known ? nameAfter(known->highest)
                                            : listed_ && listed_->folderName == folderName ? nameAfter(listed_->highest)
                                                                                            : NextMessageFileName(folder);
    if (!name || messageFile == nullptr)
        return false;
    const std::string target = folder + "/" + *name;

    // Copied through a hidden temporary file, then renamed into place.
    const std::optional<std::string> bytes = bytesOf(messageFile);
    watch.expectRename(folder, *name);
    if (!bytes || !savePrivately(target, *bytes, FolderSync::ByTheCaller)) {
        watch.forget(folder);
        return false;
    }

    // Indexed with the next sequence number: the new head and the entry at the end, in one
    // replace of the index. A mail that cannot be indexed is taken out again, so it counts as not
    // filed.
    std::string index = known ? known->indexBytes : bytesOf(indexPath()).value_or(""); // a missing one is made
    if (index.size() < kIndexHeadSize)
        index.resize(kIndexHeadSize, '0');
    const std::int32_t last = decimalOf(index.data(), kIndexHeadSize);
    const MailIndexEntry entry = newEntry(*name, last + 1, static_cast<std::int32_t>(Entries->size()) + 1, flags);
    index.replace(0, kIndexHeadSize, sixDigits(entry.Sequence));
    index += entryBytes(entry);
    // Six digits used up, or an index that cannot be written.
    const auto saved = last >= kMaxSequence ? std::nullopt : saveIndexFile(indexPath(), index, FolderSync::ByTheCaller);
    if (!saved) {
        ::unlink(target.c_str());
        watch.forget(folder);
        return false;
    }
    watch.expectIndexSave(folder, *saved);
    // Entries shared with what is known take the entry once for both.
    const bool shared = known && known->entries == Entries;
    (shared ? *Entries : ownEntries()).push_back(entry);
    if (listed_ && listed_->folderName == folderName)
        listed_->highest = messageNumberOf(*name);
    if (known) {
        if (!shared)
            known->entries->push_back(entry);
        known->indexBytes = std::move(index);
        known->highest = messageNumberOf(*name);
    }
    return true;
}

} // namespace vnlib::mail
