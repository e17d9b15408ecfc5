/*
 * Maps each family program to its file name and turns the named starters into StartProgram calls
 * with fixed argument lists. Finding the program folder and starting the process are left to the
 * platform layer. The page and document openers and StartProgramFile check their input first and
 * return false before anything runs. Each single-instance claim keys its lock by the program's
 * file name. The tray agent instead decides by a window title and its first argument.
 */
#include "quillo/messages/ProgramLauncher.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/window_messages.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillo::messages {

namespace platform = quillo::platform;

const char* ProgramFileName(FamilyProgram program)
{
    switch (program) {
    case FamilyProgram::Manager: return "TNWeb";
    case FamilyProgram::TrayAgent: return "TNTray";
    case FamilyProgram::SpamChecker: return "QOSpam";
    case FamilyProgram::Updater: return "TNWUpdate";
    case FamilyProgram::Viewer: return "JunkLens";
    case FamilyProgram::PasswordReset: return "QOFind";
    case FamilyProgram::SiteBlocker: return "Pellam";
    }
    // This is reached only for a value outside the enumeration.
    return "";
}

bool StartProgram(FamilyProgram program, const std::vector<std::string>& args)
{
    return platform::startFamilyProgram(ProgramFileName(program), args).has_value();
}

bool StartSiteBlocker() { return StartProgram(FamilyProgram::SiteBlocker, {"/start"}); }
bool StartTrayAgent() { return StartProgram(FamilyProgram::TrayAgent, {"/start"}); }
bool StartUpdater() { return StartProgram(FamilyProgram::Updater); }

bool StartManager(ManagerMode mode)
{
    if (mode == ManagerMode::Manager)
        return StartProgram(FamilyProgram::Manager, {"/manager"});
    return StartProgram(FamilyProgram::Manager);
}

bool StartSpamChecker(SpamCheckMode mode)
{
    // Manual maps to "/start" and Automatic to "/auto", so the spam checker is never started
    // without an argument.
    return StartProgram(FamilyProgram::SpamChecker, {mode == SpamCheckMode::Automatic ? "/auto" : "/start"});
}

bool StartViewer() { return StartProgram(FamilyProgram::Viewer); }

bool OpenPage(std::string_view url)
{
    if (!quillo::ascii::startsWithIgnoreCase(url, "http://") && !quillo::ascii::startsWithIgnoreCase(url, "https://"))
        return false;
    // Bytes are read as unsigned, so control bytes and DEL are refused, while UTF-8 bytes of 0x80
    // and above pass.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F)
            return false;
    return platform::openWithOpener(url);
}

bool OpenDocument(const fs::path& file)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    if (!file.is_absolute() || !fs::is_regular_file(file, ec))
        return false;
    return platform::openWithOpener(file.string());
}

bool StartProgramFile(const fs::path& file, const std::vector<std::string>& args)
{
    std::error_code ec;
    // access with X_OK asks whether this process may execute the file, so a plain text file fails
    // here.
    if (!file.is_absolute() || !fs::is_regular_file(file, ec) || ::access(file.c_str(), X_OK) != 0)
        return false;
    return platform::startProgram(file, args).has_value();
}

quillo::Result<std::optional<InstanceLock>> ClaimInstance(FamilyProgram program)
{
    return InstanceLock::acquire(ProgramFileName(program));
}

std::optional<InstanceLock> ClaimManagerInstance() { return InstanceLock::tryAcquire(ProgramFileName(FamilyProgram::Manager)); }
std::optional<InstanceLock> ClaimViewerInstance() { return InstanceLock::tryAcquire(ProgramFileName(FamilyProgram::Viewer)); }
std::optional<InstanceLock> ClaimSiteBlockerInstance() { return InstanceLock::tryAcquire(ProgramFileName(FamilyProgram::SiteBlocker)); }
std::optional<InstanceLock> ClaimSpamCheckerInstance() { return InstanceLock::tryAcquire(ProgramFileName(FamilyProgram::SpamChecker)); }

// The size test turns the prefix test into equality that ignores case: "/START" passes, and
// "/starts", with seven characters, fails.
bool IsStartArgument(std::string_view arg) { return arg.size() == 6 && quillo::ascii::startsWithIgnoreCase(arg, "/start"); }

bool TrayAgentMayRun(const std::vector<std::string>& args)
{
    // The window test comes first, so a running agent stops a new one even when the new one is
    // given "/start".
    if (platform::findWindowByTitle(TRAY_AGENT_TITLE))
        return false;
    if (args.empty())
        return false;
    // Only the first argument counts; any later ones are ignored.
    return IsStartArgument(args.front());
}

} // namespace quillo::messages
