/*
 * Parses the server update list and the installed lists, writes and stores the installed list, and
 * applies the version rule that decides which server entries are fetched. readServerList refuses
 * the whole list on the first bad entry line: too few fields, a control character, or an unsafe
 * file name or folder. readInstalledList is lenient and simply stops at the first line it cannot
 * read. markFetches weighs each server entry against the installed list of its destination, and
 * targetPath turns the entry's folder into a path under the program or Windows folder.
 * loadInstalledList and saveInstalledList convert between UTF-8 and CP949 at the file boundary.
 */
#include "UpdateLists.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace tnwupdate {

namespace platform = quillo::platform;
using quillo::fail;

namespace {

// The installed list is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMaxInstalledListBytes = 1 << 20;

// Gives n+1 parts for n separators, so an empty text gives one empty part and a trailing separator
// gives a final empty part ("a/b/" at "/" gives "a", "b", ""). readServerList relies on there
// always being a first part.
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(pos));
            return parts;
        }
        parts.push_back(text.substr(pos, end - pos));
        // Skipping the whole separator keeps the "\n" of a "\r\n" separator out of the next part.
        pos = end + separator.size();
    }
}

bool isComment(std::string_view line)
{
    // Only spaces count as blanks here, so a line of tabs is taken as an entry and then fails the
    // field count.
    return line.find_first_not_of(' ') == std::string_view::npos || line.substr(0, 2) == "//";
}

// Used on the whole line, so a control character in any field, even one past the fourth, refuses
// the list.
bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), quillo::ascii::isControl);
}

// A name stays one file name in its folder: no separator of either system, no parent step.
bool isSafeName(std::string_view name)
{
    // Any ".." inside the name is refused, so "a..b" fails too, not only the parent step itself.
    return !name.empty() && name != "." && name.find("..") == std::string_view::npos &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// The folder below its base: "\" taken as "/", and for "%WIN%" folders the rest after the mark.
std::string relativeFolder(std::string_view folder, bool* belowWindows)
{
    *belowWindows = folder.substr(0, std::char_traits<char>::length(kWindowsFolderMark)) == kWindowsFolderMark;
    // The mark is matched as an exact, case-sensitive prefix, so "%win%x" is taken as a folder
    // "%win%x" below the program folder.
    if (*belowWindows)
        folder.remove_prefix(std::char_traits<char>::length(kWindowsFolderMark));
    std::string rest(folder);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return rest;
}

bool isSafeFolder(std::string_view folder)
{
    bool belowWindows = false;
    const std::string rest = relativeFolder(folder, &belowWindows);
    // For "%WIN%" folders a leading "/" is allowed: "%WIN%\sys" gives the rest "/sys", and
    // targetPath drops the empty first part, giving <windows folder>/sys.
    if (!belowWindows) {
        // "\x" or "C:\x" name a place of their own, not one below the program folder.
        if (!rest.empty() && rest.front() == '/')
            return false;
        // Any second character ':' is refused, so "C:x" fails as well as "C:\x".
        if (rest.size() >= 2 && rest[1] == ':')
            return false;
    }
    // Only whole ".." parts are refused ("a/../b" fails, "a..b" passes); empty and "." parts pass
    // and are skipped later by targetPath.
    for (std::string_view part : splitAt(rest, "/"))
        if (part == "..")
            return false;
    return true;
}

} // namespace

quillo::Result<ServerList> readServerList(std::string_view text)
{
    // Checked first so an empty text gets its own message instead of failing the mark check on its
    // one empty line.
    if (text.empty())
        return fail("the update list is empty");
    const std::vector<std::string_view> lines = splitAt(text, "\r\n");
    // The first line must match the mark exactly; any extra character, such as a trailing blank,
    // refuses the list.
    if (lines[0] != kListMark)
        return fail("the update list does not begin with [NEROVA]");
    // "[NEROVA]" with no CR LF splits into one line; "[NEROVA]\r\n" gives two lines and is
    // accepted with an empty stamp.
    if (lines.size() < 2)
        return fail("the update list has no stamp");
    ServerList list;
    list.stamp = std::string(lines[1]);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (isComment(line))
            continue;
        const std::string where = "line " + std::to_string(i + 1) + " of the update list";
        const std::vector<std::string_view> fields = splitAt(line, "/");
        if (fields.size() < 3)
            return fail(where + " has fewer than three fields");
        // Tested before the new entry is added and after comments are skipped, so 31 entries pass,
        // a 32nd entry line fails, and comment lines never count.
        if (static_cast<int>(list.entries.size()) == kMaxEntries)
            return fail("the update list has more than " + std::to_string(kMaxEntries) + " entries");
        if (hasControlCharacter(line))
            return fail(where + " holds a control character");
        // Fields past the fourth are dropped, Run is empty when absent, and fetch stays false
        // until markFetches sets it.
        UpdateEntry entry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                          fields.size() > 3 ? std::string(fields[3]) : std::string(), false};
        if (!isSafeName(entry.name))
            return fail(where + " names no plain file name");
        if (!isSafeFolder(entry.folder))
            return fail(where + " names a folder outside the program's folders");
        list.entries.push_back(std::move(entry));
    }
    return list;
}

std::vector<InstalledEntry> readInstalledList(std::string_view text)
{
    std::vector<InstalledEntry> entries;
    // Splitting at LF and dropping a trailing CR reads files with either LF or CR LF endings.
    for (std::string_view line : splitAt(text, "\n")) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t slash = line.find('/');
        // The first line without a slash ends the list: an empty line, or the empty part after the
        // final line break, so entries after a blank line are lost.
        if (slash == std::string_view::npos)
            break;
        const std::string_view rest = line.substr(slash + 1);
        // The version is the text between the first and second slash; anything after a second
        // slash is dropped.
        entries.push_back({std::string(line.substr(0, slash)), std::string(rest.substr(0, rest.find('/')))});
        // Lines after the 31st entry are ignored rather than refused.
        if (static_cast<int>(entries.size()) == kMaxEntries)
            break;
    }
    return entries;
}

std::string writeInstalledList(const std::vector<InstalledEntry>& entries)
{
    std::string text;
    for (const InstalledEntry& entry : entries)
        text += entry.name + "/" + entry.version + "\r\n";
    return text;
}

std::vector<InstalledEntry> loadInstalledList(const fs::path& folder)
{
    auto bytes = platform::readWholeFile(folder / kListFileName, kMaxInstalledListBytes);
    // When no bytes are read, the list is empty, and markFetches then marks every server entry of
    // that place to be fetched.
    if (!bytes)
        return {};
    return readInstalledList(platform::cp949ToUtf8(*bytes));
}

quillo::Status saveInstalledList(const fs::path& folder, const std::vector<InstalledEntry>& entries, unsigned mode)
{
    return platform::replaceFileAtomically(folder / kListFileName, platform::utf8ToCp949(writeInstalledList(entries)),
                                           {mode, true});
}

bool versionGreater(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

Marking markFetches(std::vector<UpdateEntry>& server, const std::vector<InstalledEntry>& installed,
                    const std::vector<InstalledEntry>& installedBelowWindows)
{
    Marking marking;
    for (UpdateEntry& entry : server) {
        // Each entry starts as a fetch; only a matching installed entry turns it off.
        entry.fetch = true;
        const bool belowWindows = isBelowWindowsFolder(entry);
        const InstalledEntry* stopped = nullptr;
        for (const InstalledEntry& have : belowWindows ? installedBelowWindows : installed) {
            // Names match with case counting. Equal versions are not greater, so they are not
            // fetched. Example: installed "a/2" against server "a/3" fetches, since "3" > "2";
            // against server "a/1" it does not, and the installed "a/2" is kept.
            if (have.name == entry.name && !versionGreater(entry.version, have.version)) {
                entry.fetch = false;
                stopped = &have;
                break;
            }
        }
        // stopped is set whenever fetch is false, since the loop clears fetch and sets it
        // together; an entry not fetched keeps its installed version in the new list.
        const InstalledEntry now = entry.fetch ? InstalledEntry{entry.name, entry.version} : *stopped;
        marking.newInstalled.push_back(now);
        // "%WIN%" entries go into both new lists, so the program folder's list still has one entry
        // per server entry.
        if (belowWindows)
            marking.newInstalledBelowWindows.push_back(now);
        marking.toFetch += entry.fetch ? 1 : 0;
    }
    return marking;
}

fs::path targetPath(const UpdateEntry& entry, const fs::path& programFolder, const fs::path& windowsFolder)
{
    bool belowWindows = false;
    const std::string rest = relativeFolder(entry.folder, &belowWindows);
    fs::path target = belowWindows ? windowsFolder : programFolder;
    // Empty and "." parts are skipped ("sub//x/./" gives <program folder>/sub/x). There is no ".."
    // check here, so this relies on readServerList having passed the folder through isSafeFolder.
    for (std::string_view part : splitAt(rest, "/"))
        if (!part.empty() && part != ".")
            target /= std::string(part);
    return target / entry.name;
}

bool isBelowWindowsFolder(const UpdateEntry& entry)
{
    bool belowWindows = false;
    // The relative folder is thrown away; only the flag is wanted.
    relativeFolder(entry.folder, &belowWindows);
    return belowWindows;
}

// Case is ignored, so "EXE" or "Exe" also runs the entry; an empty Run field never matches.
bool isMarkedToRun(const UpdateEntry& entry) { return quillo::ascii::equalsIgnoreCase(entry.run, kRunMark); }

} // namespace tnwupdate
