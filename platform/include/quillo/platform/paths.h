#pragma once
// Where things live on this machine.
//
// Everything the family's programs keep lies below one root folder: $QUILLO_ROOT, or
// $XDG_DATA_HOME/quillo (~/.local/share/quillo when XDG_DATA_HOME is unset). The root is private to
// its user: its folders are made 0700 and its files 0600.
//   <root>/windows            the "Windows folder"
//   <root>/windows/sysdata    the data folder (made by the set-up step, never by the programs)
//   <root>/registry           the registry hives
//   <root>/keys               the per-installation secret key (0700 folder, 0600 file)
//   <root>/run/<uid>          per-user run folder: window endpoints, titles, locks (0700)
#include <filesystem>
#include <string>

namespace quillo::platform {

std::filesystem::path rootFolder();
std::filesystem::path windowsFolder();
std::filesystem::path dataFolder();
std::filesystem::path registryFolder();
std::filesystem::path keysFolder();

// The per-user run folder, created with mode 0700 when missing.
std::filesystem::path runFolder();

// The folder of the running executable (/proc/self/exe). QUILLO_PROGRAM_DIR overrides it, so that
// test programs, which live apart from the programs, start and load from the program folder.
std::filesystem::path programFolder();

// The user's home folder: $HOME when it is an absolute path, else the home of the user's entry in
// the password database; empty when neither names one.
std::filesystem::path homeFolder();
// The user's data folder of the desktop's base directories: $XDG_DATA_HOME when it is an absolute
// path (a relative one is ignored, as the base directories say), else <home>/.local/share; empty
// without a home.
std::filesystem::path userDataFolder();

// Creates a folder with the given mode when missing, and its missing parents with mode 0700 (the
// root and everything in it is private to its user); true when it exists afterwards.
bool ensureFolder(const std::filesystem::path& folder, unsigned mode = 0700);

} // namespace quillo::platform
