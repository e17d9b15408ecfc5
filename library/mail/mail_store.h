#pragma once
// The set-aside mail store: a copy of each filed spam mail in the account's folder below the
// library's user folder, and the folder's index "mail.vsm". The index is brought back in line with
// the message files present each time a folder is opened, because the viewer and the manager delete
// files without the library.
//
// Writes are crash-safe: a message is copied to a hidden temporary file and renamed into place
// before it is indexed, and every change of "mail.vsm" is written whole into its hidden spare
// ".mail.vsm.spare" and exchanged with the index in one rename (the old index becomes the next
// spare), so a crash never leaves an entry without its file or a half-written index. The bytes
// of each file are on disk before its rename; the folder itself (the new names) is synced by the
// caller of a filing before it relies on the copy (SendSpamFolder's caller, the spam checker, syncs
// the account's folder before it deletes the mails on the server).
//
// A filing costs the same in a folder of a few mails and of thousands: the folder is listed once
// per filing without a look at each file (only entries whose type the listing does not tell are
// looked at), the index is matched to the files through a table of names, an index that already
// matches is not written again, and the filing's new head and entry go into the index in one write.
// No file is deleted on a filing (the index's old content stays as the spare): on a file system that
// looks past recently freed files when it makes one, each deletion would slow the next filings.
#include "vnlibrary/spam_store_layout.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vnlib::mail {

struct MailIndexEntry {
    std::int32_t Position = 0; // 1-based place when loaded or made; never written
    std::int32_t Sequence = 0;
    std::string FileName;     // at most 19 characters
    std::uint8_t Flags = 0x01; // F1 bit 5 ... F6 bit 0
};

// Flag bits of an index entry.
inline constexpr std::uint8_t kFlagF1 = 0x20;
inline constexpr std::uint8_t kFlagF6 = 0x01;

inline constexpr std::size_t kIndexHeadSize = 6;
inline constexpr std::size_t kIndexEntrySize = 23;
inline constexpr std::int32_t kMaxSequence = 999999;
inline constexpr long kMaxMessageNumber = 99999999;
inline constexpr std::size_t kMaxBasePath = 254;
inline constexpr std::size_t kMaxFolderPath = 255;

// The store lock of this process (recursive: an operation that calls another takes it again).
std::recursive_mutex& StoreLock();

class SpamMailStore {
public:
    explicit SpamMailStore(std::string basePath);

    void OpenFolder(const std::string& folderName);
    bool AddMail(const std::string& folderName, const char* messageFile, std::uint8_t flags);

    static std::optional<std::string> NextMessageFileName(const std::string& folderPath);
    static bool ListMessageFiles(const std::string& folderPath, std::vector<std::string>& names);
    bool LoadIndex(const std::string& indexPath);
    bool SaveIndex(std::int32_t lastSequence);
    bool AppendIndexEntry(const MailIndexEntry& entry);
    std::optional<std::int32_t> NextSequence();
    static std::int32_t ReadLastSequence(const std::string& indexPath);
    static bool WriteLastSequence(const std::string& indexPath, std::int32_t number);
    std::optional<MailIndexEntry> AddEntry(const std::string& fileName, std::uint8_t flags);
    void RemoveEntry(const std::string& fileName);

    const std::vector<MailIndexEntry>& entries() const noexcept { return *Entries; }
    const std::string& basePath() const noexcept { return BasePath; }
    std::string folderPath() const { return store::AccountFolderIn(BasePath, FolderName).string(); }
    std::string indexPath() const { return folderPath() + "/" + std::string(store::kIndexFileName); }

private:
    bool loadIndexBytes(const std::string& bytes);
    std::string indexBytes(std::int32_t lastSequence) const;
    std::vector<MailIndexEntry>& ownEntries();
    void reconcile(const std::vector<std::string>& files, std::int32_t& head);
    static MailIndexEntry newEntry(const std::string& fileName, std::int32_t sequence, std::int32_t position,
                                   std::uint8_t flags);

    // The highest message number that OpenFolder found in the folder: AddMail names the next
    // message from it instead of listing the folder again.
    struct Listed {
        std::string folderName;
        long highest = 0;
    };

    // The entries, shared with what the process knows of the folder while nothing but filings
    // changed it (a filing appends to both at once); copied before any other change.
    std::shared_ptr<std::vector<MailIndexEntry>> Entries = std::make_shared<std::vector<MailIndexEntry>>();
    std::string FolderName;
    std::string BasePath;
    std::optional<Listed> listed_;
};

} // namespace vnlib::mail
