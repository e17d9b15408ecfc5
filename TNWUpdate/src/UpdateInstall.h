#pragma once
// Putting downloaded files in place, all or none.
//
// Each file is written next to its target under a temporary name and renamed over it, so a running
// program keeps the file it was started from and a half-written file never takes a target's place.
// The file it replaces is kept (a second link, or a copy) until every file is in place; when one
// fails, every file already replaced gets its kept copy back, every new one is removed, and the
// error tells which file failed. Nothing makes a target folder: a missing folder fails the copy.
#include "quillo/platform/process.h"
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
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

// Installs every planned file or none. On failure *failedAt (when given) is the index of the file
// that could not be put in place. With a journal file, the targets are written into it first and
// it is removed at the end, so that the stray files of an installation that was killed can be found
// (removeStrayFiles).
quillo::Status installAll(const std::vector<PlannedFile>& files, std::size_t* failedAt = nullptr,
                          const std::filesystem::path& journal = {});

// The files an update that was killed leaves behind, removed at the updater's next start: beside
// each target the journal of `stagingFolder` names (below the program folder or the Windows folder),
// the temporary files of its replacement and of its kept copy, and the kept copy; then the staging
// folder with its partial downloads. Nothing is removed while another update window holds the
// staging folder (StagingLock). Gives how many files were removed.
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
inline constexpr char kStagingLockName[] = ".lock";

// The mode a new file gets: executable (0755) for a program (marked to run, or an ELF file or a
// script by its first bytes), else 0644; below the Windows folder the same without the group's and
// others' bits (0700, 0600), as every file of the root. A replaced file keeps its target's mode.
unsigned newFileMode(std::string_view firstBytes, bool markedToRun, bool belowWindows);

} // namespace tnwupdate
