#pragma once
// The log-on: what the desktop session runs at every log-on in place of Windows' Run key
// handling, and the autostart entry that makes the session run it.
#include "quillo/platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::logon {

inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// Splits one Run entry's command line (UTF-8) into the program and its arguments, without a shell.
// A program in double quotes is taken as it stands; an unquoted one is the longest run of words
// that names an existing file (paths may hold blanks). A program named with ".exe" that does not
// exist is taken without it. Arguments are split at blanks; double quotes group blanks into one
// argument. Nothing when the program is not an absolute path to an executable file.
// The error says why the line names no program.
quillo::Result<Command> parseCommand(std::string_view commandLine);

// The entries of the machine Run key: value name and command line (UTF-8), in name order.
std::vector<std::pair<std::string, std::string>> runEntries();

// Starts every entry; returns how many started. Each line of `report` tells one entry's outcome.
int startRunEntries(std::vector<std::string>* report = nullptr);

// The autostart entry: "$XDG_CONFIG_HOME/autostart/quillo-logon.desktop" (~/.config when unset).
std::filesystem::path autostartEntryPath();
// The entry's text: runs `logonProgram` with QUILLO_ROOT set to `root`.
std::string autostartEntryText(const std::filesystem::path& logonProgram, const std::filesystem::path& root);
// Writes the entry for the log-on program of the program folder and the current root.
quillo::Status installAutostart();
bool removeAutostart();

// One argument of a desktop entry's Exec line, quoted and escaped where needed.
std::string quoteExecArgument(std::string_view arg);

} // namespace quillo::logon
