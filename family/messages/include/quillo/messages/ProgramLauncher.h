#pragma once
// Every program start of the family, and the single-instance rule of every program.
//
// Programs are named without ".exe" and started from the program folder with an argument list
// (never through a shell); a start that fails gives false, which most starters ignore. Pages and
// documents open through the desktop's opener (where the Windows programs started "explorer").
#include "quillo/platform/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::messages {

enum class FamilyProgram {
    Manager,       // TNWeb
    TrayAgent,     // TNTray
    SpamChecker,   // QOSpam
    Updater,       // TNWUpdate
    Viewer,        // JunkLens
    PasswordReset, // QOFind
    SiteBlocker,   // Pellam (outside the system)
};

// The program's file name in the program folder: "TNWeb", "TNTray", ...
const char* ProgramFileName(FamilyProgram program);

// Starts a program of the family with its arguments.
bool StartProgram(FamilyProgram program, const std::vector<std::string>& args = {});

// The launcher's starts at the end of launcher mode: "Pellam.exe /start", "TNTray.exe /start".
bool StartSiteBlocker();
bool StartTrayAgent();
// The updater (launcher mode on a newer stamp; the update window's button).
bool StartUpdater();
// The manager: launcher mode without argument (updater's finish), or "/manager" (tray agent).
enum class ManagerMode { Launcher, Manager };
bool StartManager(ManagerMode mode);
// The spam checker: "/start" shows the dialog of a check by hand first; "/auto" checks at once.
enum class SpamCheckMode { Manual, Automatic };
bool StartSpamChecker(SpamCheckMode mode);
// The viewer of set-aside mails.
bool StartViewer();

// Opens a page in the browser ("explorer <address>"). Only http and https addresses open.
bool OpenPage(std::string_view url);
// Opens a document with the program the desktop gives it ("open" of a saved ".eml" copy). The
// path must name an existing regular file by an absolute path.
bool OpenDocument(const std::filesystem::path& file);
// Starts a program file by its absolute path (the updater's files marked to be run): only an
// existing executable regular file starts.
bool StartProgramFile(const std::filesystem::path& file, const std::vector<std::string>& args = {});

// --- single instance -----------------------------------------------------------------------------

using InstanceLock = quillo::platform::SingleInstanceLock;

// The window title by which a second tray agent finds the first.
inline constexpr char TRAY_AGENT_TITLE[] = "QuilloTrayDialog";

// A family program's single-instance lock: the lock (hold it for the program's life); nothing when
// another copy holds it (this one ends at once, quietly); an Error when the lock cannot be taken at
// all (the run folder is unusable): the program says so and ends with a non-zero status.
quillo::Result<std::optional<InstanceLock>> ClaimInstance(FamilyProgram program);

// Manager: a second copy ends at once in either mode. Hold the result for the program's life;
// nothing means another copy runs and this one must end.
std::optional<InstanceLock> ClaimManagerInstance();
// Viewer: the same rule.
std::optional<InstanceLock> ClaimViewerInstance();
// Site blocker: a second start of a running copy ends at once and does no harm.
std::optional<InstanceLock> ClaimSiteBlockerInstance();
// Spam checker: one copy per program file; its command-line rule is its own.
std::optional<InstanceLock> ClaimSpamCheckerInstance();

// Tray agent: false (end at once) when a window titled "QuilloTrayDialog" exists, else when there
// is no argument, else when the first argument is not "/start" (letter case ignored), tested in
// that order. `args` are the arguments without the program name.
bool TrayAgentMayRun(const std::vector<std::string>& args);

// Whether `arg` is "/start" with letter case ignored.
bool IsStartArgument(std::string_view arg);

} // namespace quillo::messages
