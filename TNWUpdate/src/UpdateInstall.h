#pragma once
// Putting downloaded files in place, all or none.
//
// Each file is written next to its target under a temporary name and renamed over it, so a running
// program keeps the file it was started from and a half-written file never takes a target's place.
// The file it replaces is kept (a second link, or a copy) until every file is in place; when one
// fails, every file already replaced gets its kept copy back, every new one is removed, and the
// error tells which file failed. Nothing makes a target folder: a missing folder fails the copy.
//
// An installation that is killed on the way is finished at the updater's next start from the
// root's journal (".targets" in the root's Windows folder), which names every target before the
// first is touched, whether a file was there before, and the digest of each new file:
//   replaces <sha-256 hex> <target>       a file was there; its kept copy is ".<name>.previous"
//   adds <sha-256 hex> <target>           no file was there
//   end                                   the list is whole (nothing was touched before it)
//   installed                             appended once every file is in place
// A journal that says "installed" is completed (the kept copies go); any other is rolled back (each
// kept copy goes back over its target, each new file that is still the one put there goes).
#include "quillo/platform/process.h"
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tnwupdate {

struct PlannedFile {
    std::filesystem::path source; // the verified file in the staging folder
    std::filesystem::path target;
    bool markedToRun = false;     // a new file marked "exe" becomes executable
    // The SHA-256 digest (hex) the bytes must have; checked on the very bytes that are written, so
    // nothing changed after the verification can take the target's place. Empty: not checked.
    std::string digest;
    // The target lies below the Windows folder, the family's private root: a new file there is its
    // user's alone (newFileMode).
    bool belowWindows = false;
};

struct InstallOptions {
    // The root's journal; empty: none is kept. A journal left by a killed installation is finished
    // first, within the two folders.
    std::filesystem::path journal;
    std::filesystem::path programFolder;
    std::filesystem::path windowsFolder;
    // Called after each change on disk (for a test that kills the installation between two).
    std::function<void()> afterChange;
};

// Installs every planned file or none. On failure *failedAt (when given) is the index of the file
// that could not be put in place. With a journal, only one installation of the root runs at a time.
quillo::Status installAll(const std::vector<PlannedFile>& files, std::size_t* failedAt = nullptr,
                          const InstallOptions& options = {});

// Finishes the installation that the journal records (completed or rolled back, as above) and
// removes the journal and the temporary files of its targets. A target whose real folder (links
// resolved) lies outside the program folder and the Windows folder is left alone, and so is a
// journal that is no regular file, or whose installation runs now. Gives how many files it
// removed or put back.
int finishInstallation(const std::filesystem::path& journal, const std::filesystem::path& programFolder,
                       const std::filesystem::path& windowsFolder);

// What an update that was killed leaves behind, cleared at the updater's next start: the root's
// installation is finished (finishInstallation on <Windows folder>/.targets); then the staging
// folder goes with its partial downloads, unless another update window holds it now (StagingLock).
// Gives how many files were removed or put back.
int removeStrayFiles(const std::filesystem::path& stagingFolder, const std::filesystem::path& programFolder,
                     const std::filesystem::path& windowsFolder);

// The update window's hold on its staging folder, from its load to its close.
class StagingLock {
public:
    // Takes the lock file of the folder (made when missing); held() is false when another holds it.
    explicit StagingLock(const std::filesystem::path& stagingFolder);
    bool held() const { return lock_.holds(); }

private:
    quillo::platform::SingleInstanceLock lock_;
};

inline constexpr char kJournalName[] = ".targets";
// Beside the journal: held while the root's installation runs.
inline constexpr char kJournalLockName[] = ".targets.lock";
inline constexpr char kStagingLockName[] = ".lock";

// The mode a new file gets: executable (0755) for a program (marked to run, or an ELF file or a
// script by its first bytes), else 0644; below the Windows folder the same without the group's and
// others' bits (0700, 0600), as every file of the root. A replaced file keeps its target's mode.
unsigned newFileMode(std::string_view firstBytes, bool markedToRun, bool belowWindows);

} // namespace tnwupdate
