// The update lists, the version rule, where entries land, and the window's byte figures.
#include "UpdateForm.h"
#include "UpdateLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tnwupdate {
namespace {

namespace fs = std::filesystem;

// Builds a server list text with CRLF after every line: the list mark, then the stamp, then each
// entry line as given. For example, list({"a.dat/1/."}) ends "20261215\r\na.dat/1/.\r\n".
std::string list(const std::vector<std::string>& entryLines, const std::string& stamp = "20261215")
{
    // CRLF is needed, because the reader refuses a list whose lines end in LF alone (see the
    // "lines ended by LF alone" case below).
    std::string text = std::string(kListMark) + "\r\n" + stamp + "\r\n";
    for (const std::string& line : entryLines)
        text += line + "\r\n";
    return text;
}

// One faulty line refuses the whole list, not just that entry. A list of 31 entries is read, but
// 32 are refused. Comments, blank lines and fields past the fourth are skipped rather than
// refused.
TEST(ServerList, ReadsEntriesAndRefusesWholeListsOnAnyFault)
{
    struct Case {
        const char* name;
        std::string text;
        // -1 means readServerList must refuse the text; any other value is the number of entries
        // it must return.
        int entries; // -1: refused
    } cases[] = {
        {"header only", list({}), 0},
        {"mark and an empty stamp", "[NEROVA]\r\n", 0},
        {"comments and blank lines skipped", list({"// old/1/.", "   ", "", "a.dat/1/."}), 1},
        {"four fields and more", list({"a.exe/2/./exe/ignored/too"}), 1},
        {"31 entries", list(std::vector<std::string>(31, "a.dat/1/.")), 31},
        {"empty reply", "", -1},
        {"mark only, no stamp line", "[NEROVA]", -1},
        {"mark with a trailing blank", "[NEROVA] \r\n1\r\n", -1},
        {"mark in other letter case", "[nerova]\r\n1\r\n", -1},
        {"lines ended by LF alone", "[NEROVA]\n1\na/1/.\n", -1},
        {"an entry of two fields among good ones", list({"a.dat/1/.", "b.dat/1", "c.dat/1/."}), -1},
        {"32 entries", list(std::vector<std::string>(32, "a.dat/1/.")), -1},
        // Names and folders never leave the program's folders.
        {"parent step as a name", list({"../1/."}), -1},
        {"two dots inside a name", list({"a..b/1/."}), -1},
        {"backslash in a name", list({"..\\evil/1/."}), -1},
        {"empty name", list({"/1/."}), -1},
        {"absolute folder", list({"a/1/\\etc"}), -1},
        {"drive folder", list({"a/1/C:\\Windows"}), -1},
        {"parent step in a folder", list({"a/1/data\\..\\.."}), -1},
        {"parent step below the Windows folder", list({"a/1/%WIN%\\..\\x"}), -1},
        {"control character in a field", list({"a/1\x07/."}), -1},
        {"tab in a name", list({"a\tb/1/."}), -1},
    };
    // Each case checks only whether the read succeeded and how many entries it gave, not the
    // entries' contents.
    for (const Case& c : cases) {
        auto read = readServerList(c.text);
        EXPECT_EQ(read.ok(), c.entries >= 0) << c.name;
        // A refused read has no entries to count, so the count is checked only when the read
        // succeeded.
        if (read.ok()) {
            EXPECT_EQ(static_cast<int>(read->entries.size()), c.entries) << c.name;
        }
    }

    // Fields are taken as they stand: blanks belong to them, the stamp is the whole second line.
    auto read = readServerList(list({" a.dat / 1.2 /%WIN%\\sysdata/EXE"}, "2026 12 15 "));
    // ASSERT rather than EXPECT, so the dereferences below never touch a refused result.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stamp, "2026 12 15 ");
    const UpdateEntry& e = read->entries.at(0);
    EXPECT_EQ(e.name, " a.dat ");
    EXPECT_EQ(e.version, " 1.2 ");
    // The folder field ends at the next slash, so "/EXE" becomes the fourth field, which is the
    // run mark.
    EXPECT_EQ(e.folder, "%WIN%\\sysdata");
    EXPECT_TRUE(isMarkedToRun(e)) << "the run mark ignores letter case";
    EXPECT_TRUE(isBelowWindowsFolder(e));
    // The fields are name, version, folder, run mark and fetch flag. A folder without the %WIN%
    // mark is not below the Windows folder.
    EXPECT_FALSE(isBelowWindowsFolder(UpdateEntry{"b.dat", "1", "sysdata", "", false}));
}

// Reading stops at the first line that has no slash, and an empty line counts as one. Only the
// name and version are kept, and at most 31 entries.
TEST(InstalledList, ReadsUntilALineWithoutSlashAndAtMost31Entries)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<InstalledEntry> entries;
    } cases[] = {
        {"missing or empty", "", {}},
        {"two lines", "a.dat/1\r\nb.exe/2.0\r\n", {{"a.dat", "1"}, {"b.exe", "2.0"}}},
        {"no line break at the end", "a.dat/1", {{"a.dat", "1"}}},
        {"a third field is dropped", "a.dat/1/./exe\r\n", {{"a.dat", "1"}}},
        {"an empty line ends it", "a.dat/1\r\n\r\nb.dat/2\r\n", {{"a.dat", "1"}}},
        {"a line without slash ends it", "a.dat/1\r\nnoise\r\nb.dat/2\r\n", {{"a.dat", "1"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readInstalledList(c.text), c.entries) << c.name;

    // Forty well-formed lines, f0 through f39, to test the cap.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "f" + std::to_string(i) + "/1\r\n";
    const auto read = readInstalledList(many);
    // Only indices 0 to 30 are kept, so the last entry is f30.
    ASSERT_EQ(read.size(), 31u);
    EXPECT_EQ(read.back().name, "f30");
    // Writing the parsed entries gives back the same CRLF text, so a read and write leave a plain
    // list unchanged.
    EXPECT_EQ(writeInstalledList(readInstalledList("a.dat/1\r\nb.exe/2.0\r\n")), "a.dat/1\r\nb.exe/2.0\r\n");
}

// A file is fetched only when it is not installed or when its installed version is smaller as a
// byte-wise text. For example, "1.10" against "1.9" compares '1' with '9' at index 2, so it is not
// fetched and the new list keeps "1.9".
TEST(VersionRule, FetchesOnlyWhatIsMissingOrOlderByTextComparison)
{
    struct Case {
        const char* name;
        std::vector<InstalledEntry> installed;
        std::string offered;
        bool fetch;
        std::string kept; // the version the new installed list holds
    } cases[] = {
        {"not installed", {}, "1", true, "1"},
        {"older installed", {{"a.dat", "20261201"}}, "20261215", true, "20261215"},
        {"equal", {{"a.dat", "20261215"}}, "20261215", false, "20261215"},
        {"1.10 is smaller than 1.9", {{"a.dat", "1.9"}}, "1.10", false, "1.9"},
        {"10 is smaller than 9", {{"a.dat", "9"}}, "10", false, "9"},
        {"letter case counts", {{"a.dat", "b"}}, "B", false, "b"},
        {"a longer text is greater", {{"a.dat", "1.0"}}, "1.0a", true, "1.0a"},
        {"named twice, the equal one stops it", {{"a.dat", "1"}, {"a.dat", "3"}}, "3", false, "3"},
        {"named twice, both older", {{"a.dat", "1"}, {"a.dat", "2"}}, "3", true, "3"},
        {"another name's version does not count", {{"A.dat", "9"}}, "1", true, "1"},
    };
    // Each case offers one server entry named a.dat, so exactly one fetch or none is counted, and
    // the new installed list has one entry.
    for (const Case& c : cases) {
        std::vector<UpdateEntry> server = {{"a.dat", c.offered, ".", "", false}};
        const Marking marking = markFetches(server, c.installed);
        EXPECT_EQ(server[0].fetch, c.fetch) << c.name;
        EXPECT_EQ(marking.toFetch, c.fetch ? 1 : 0) << c.name;
        ASSERT_EQ(marking.newInstalled.size(), 1u) << c.name;
        EXPECT_EQ(marking.newInstalled[0], (InstalledEntry{"a.dat", c.kept})) << c.name;
    }

    // The new installed list follows the server's order and drops what the server no longer names.
    std::vector<UpdateEntry> server = {{"b.exe", "2", ".", "exe", false}, {"a.dat", "5", ".", "", false}};
    // b.exe is fetched because "1" is less than "2". a.dat keeps its newer "7" over the offered
    // "5". gone.txt is dropped because the server no longer names it, which leaves toFetch at 1.
    const Marking marking = markFetches(server, {{"a.dat", "7"}, {"gone.txt", "1"}, {"b.exe", "1"}});
    EXPECT_EQ(marking.newInstalled, (std::vector<InstalledEntry>{{"b.exe", "2"}, {"a.dat", "7"}}));
    EXPECT_EQ(marking.toFetch, 1);
}

// Two roots run from one program folder: a file below the Windows folder is weighed against the
// root's own list, a program file against the program folder's, even when both bear one name.
TEST(VersionRule, EachFileIsWeighedAgainstTheListOfItsPlace)
{
    // programs is the program folder's installed list and windows is the root's own list. The two
    // flags are the expected fetch marks of QOFind and of website.dat.
    struct Case {
        const char* name;
        std::vector<InstalledEntry> programs, windows;
        bool fetchProgram, fetchList;
    } cases[] = {
        {"another root installed both", {{"QOFind", "2"}, {"website.dat", "2"}}, {}, false, true},
        {"this root installed both", {{"QOFind", "2"}, {"website.dat", "2"}}, {{"website.dat", "2"}}, false, false},
        {"this root's list is older", {{"QOFind", "2"}, {"website.dat", "2"}}, {{"website.dat", "1"}}, false, true},
        {"only the root's list names it", {}, {{"website.dat", "2"}, {"QOFind", "2"}}, true, false},
        {"a name counts only in its own place's list", {{"website.dat", "2"}}, {{"QOFind", "2"}}, true, true},
    };
    for (const Case& c : cases) {
        std::vector<UpdateEntry> server = {{"QOFind", "2", ".", "exe", false}, {"website.dat", "2", "%WIN%\\sysdata", "", false}};
        // The three-argument form weighs an entry with a %WIN% folder only against the windows
        // list and any other entry only against the programs list.
        const Marking marking = markFetches(server, c.programs, c.windows);
        EXPECT_EQ(server[0].fetch, c.fetchProgram) << c.name;
        EXPECT_EQ(server[1].fetch, c.fetchList) << c.name;
        EXPECT_EQ(marking.toFetch, int(c.fetchProgram) + int(c.fetchList)) << c.name;
        // The new lists are the same in every case: they hold the server's versions, and the list
        // below the Windows folder names only website.dat.
        EXPECT_EQ(marking.newInstalled, (std::vector<InstalledEntry>{{"QOFind", "2"}, {"website.dat", "2"}})) << c.name;
        EXPECT_EQ(marking.newInstalledBelowWindows, (std::vector<InstalledEntry>{{"website.dat", "2"}})) << c.name;
    }
}

// "." and an empty folder both mean the program folder, and backslashes become path separators. A
// leading "./" and a trailing slash add no step.
TEST(UpdateTarget, ProgramFolderOrBelowTheWindowsFolder)
{
    const fs::path programs = "/opt/quillo/bin";
    const fs::path windows = "/home/x/.local/share/quillo/windows";
    struct Case {
        std::string folder;
        fs::path target;
    } cases[] = {
        {".", programs / "f.dat"},
        {"", programs / "f.dat"},
        {"data\\lists", programs / "data/lists/f.dat"},
        {"./data/", programs / "data/f.dat"},
        {"%WIN%\\sysdata", windows / "sysdata/f.dat"},
        {"%WIN%", windows / "f.dat"},
        {"%win%\\sysdata", programs / "%win%/sysdata/f.dat"}, // the mark's letter case counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(targetPath({"f.dat", "1", c.folder, "", true}, programs, windows), c.target) << c.folder;
}

// Digits are grouped by three from the right, and a minus sign stays in front of the groups. Zero
// gives an empty text, so a byte figure of zero shows as nothing.
TEST(UpdateFigures, GroupDigitsByThreeAndShowNothingForZero)
{
    struct Case {
        std::int64_t value;
        const char* shown;
    } cases[] = {
        {0, ""}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"}, {123456, "123,456"},
        {4194304, "4,194,304"}, {2147483647, "2,147,483,647"}, {-1234, "-1,234"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateForm::FormatFigure(c.value), QString::fromUtf8(c.shown)) << c.value;
}

} // namespace
} // namespace tnwupdate
