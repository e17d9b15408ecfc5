#pragma once
// The two update lists and the version rule.
//
// Server list ("update.dat" in the server's update folder), lines split at CR LF:
//   1       exactly "[NEROVA]"
//   2       the stamp (the same text the update information announces)
//   3 ...   Name "/" Version "/" Folder ["/" Run]; fields past the fourth are ignored; lines empty
//           after trimming blanks, or beginning with "//", are comments
// Installed lists, Name "/" Version per line: "update.dat" in the program folder, shared by every
// root that runs from it, with every entry of the last server list installed there, in its order;
// and "update.dat" in each root's Windows folder with the entries of that list whose files the root
// holds itself ("%WIN%" folders). Each entry is weighed against the list of the place its file goes
// to, so an update that one root installed still brings a second root its own files.
//
// Names and folders come from outside: a list whose entry could place a file outside the program
// folder (or the Windows folder for "%WIN%" folders) is refused whole, as is a control character in
// any field. Texts here are UTF-8; the files hold CP949.
#include "quillo/platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tnwupdate {

// Every list holds at most this many entries.
inline constexpr int kMaxEntries = 31;
inline constexpr char kListMark[] = "[NEROVA]";
inline constexpr char kListFileName[] = "update.dat";
// A Folder beginning with this (letter case counts) lies below the Windows folder.
inline constexpr char kWindowsFolderMark[] = "%WIN%";
// The Run value of an entry that is started after the update (letter case ignored).
inline constexpr char kRunMark[] = "exe";

struct UpdateEntry {
    std::string name;
    std::string version;
    std::string folder;
    std::string run;
    bool fetch = false; // set by the version rule
};

struct InstalledEntry {
    std::string name;
    std::string version;
    bool operator==(const InstalledEntry&) const = default;
};

struct ServerList {
    std::string stamp;
    std::vector<UpdateEntry> entries;
};

// Reads the server list; an error says why it is not a valid list.
quillo::Result<ServerList> readServerList(std::string_view text);

// Reads the installed list (never fails: what cannot be read ends the list).
std::vector<InstalledEntry> readInstalledList(std::string_view text);
// The installed list as its file holds it: Name "/" Version and CR LF per entry.
std::string writeInstalledList(const std::vector<InstalledEntry>& entries);

// The installed list of a folder, the program folder or a Windows folder (CP949 on disk); empty
// when the file is missing or is no regular file.
std::vector<InstalledEntry> loadInstalledList(const std::filesystem::path& folder);
// Replaces the folder's installed list (temporary file and rename) with the given mode.
quillo::Status saveInstalledList(const std::filesystem::path& folder, const std::vector<InstalledEntry>& entries,
                                 unsigned mode = 0644);

// Whether version `a` is greater than `b`: character codes compared one by one, letter case
// counting, a text greater than each of its beginnings ("1.10" < "1.9", "10" < "9").
bool versionGreater(std::string_view a, std::string_view b);

// The version rule: sets each server entry's fetch, weighing an entry of a "%WIN%" folder against
// the Windows folder's list and every other against the program folder's, and gives the new
// installed lists (the program folder's: one entry per server entry; the Windows folder's: one per
// "%WIN%" entry; both in server order) and how many entries are to be fetched.
struct Marking {
    std::vector<InstalledEntry> newInstalled;
    std::vector<InstalledEntry> newInstalledBelowWindows;
    int toFetch = 0;
};
Marking markFetches(std::vector<UpdateEntry>& server, const std::vector<InstalledEntry>& installed,
                    const std::vector<InstalledEntry>& installedBelowWindows = {});

// Where an entry is installed: <program folder>/<Folder>/<Name>, or for a Folder "%WIN%<rest>"
// <windows folder>/<rest>/<Name>. The folder's "\" separators count as "/".
std::filesystem::path targetPath(const UpdateEntry& entry, const std::filesystem::path& programFolder,
                                 const std::filesystem::path& windowsFolder);

// Whether the entry's Folder names a folder below the Windows folder ("%WIN%...").
bool isBelowWindowsFolder(const UpdateEntry& entry);
// Whether the entry is marked to be started after the update.
bool isMarkedToRun(const UpdateEntry& entry);

} // namespace tnwupdate
