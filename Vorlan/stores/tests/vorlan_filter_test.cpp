/*
 * Exercises VorlanFilter, a list of numbered text rows kept in memory and stored as an 8-byte
 * header (a reserved zero word, then the last stored number given out) followed by 180-byte
 * records. The fixture points each list at bs.dat in a scratch folder without loading it. Tests
 * add, delete, edit and walk rows, save them, and read the raw bytes back to check the exact
 * image. Later tests damage the file, put links and folders in its place, lower limits and
 * permissions, or kill a saver midway, then check what a load or save keeps, drops and reports in
 * LastError.
 */
#include "store_fixture.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"
#include "vorlan/VorlanFilter.h"

#include "quillo/platform/file_io.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlan {
namespace {

using testing::at32;
using testing::field;
using testing::le32;
using testing::readBytes;
using testing::utf16le;
using testing::writeBytes;

// Fixture holding one list per test, plus helpers to walk that list and to build expected record
// images.
class VorlanFilterTest : public testing::StoreTest {
protected:
    VorlanFilter list;
    void SetUp() override
    {
        StoreTest::SetUp();
        // This only names the file and loads nothing, so each test starts with no rows and
        // LastIndex 0 unless it calls LoadDataFile.
        list.InitNerovaData(file("bs.dat"));
    }

    // One row as a walk sees it: position, stored number, first text and deleted mark. The
    // defaulted == lets a whole walk be compared with one expected vector.
    struct Row {
        std::int16_t number;
        std::int32_t index;
        std::string data;
        bool del;
        bool operator==(const Row&) const = default;
    };
    // Collects every row, deleted ones included, by resetting the cursor and reading until
    // GetNextData reports the end. It moves the list's cursor and overwrites its Filter_ fields as
    // it goes.
    static std::vector<Row> walk(VorlanFilter& l)
    {
        std::vector<Row> rows;
        l.MoveFirst();
        while (l.GetNextData())
            rows.push_back({l.Filter_Number, l.Filter_Index, l.Filter_Data, l.Filter_Del});
        return rows;
    }

    // Builds one 180-byte record image: stored number (4 bytes), flag (1), condition (1), the
    // first text in a 120-byte field, the second in a 50-byte field, and the count (4).
    static std::string record(std::int32_t index, std::uint8_t flag, std::uint8_t condition, std::u16string_view data,
                              std::u16string_view data2, std::int32_t count)
    {
        return le32(index) + std::string(1, static_cast<char>(flag)) + std::string(1, static_cast<char>(condition)) +
               field(data, 120) + field(data2, 50) + le32(count);
    }
};

// With no rows and no number ever given out, a save still writes the header: reserved word 0 and
// last number 0.
TEST_F(VorlanFilterTest, EmptySaveIsTheEightByteHeader)
{
    ASSERT_TRUE(list.SaveDataFile());
    EXPECT_EQ(readBytes(file("bs.dat")), std::string(8, '\0'));
}

TEST_F(VorlanFilterTest, RecordImageIsByteExact)
{
    // Returns position 0. The row gets stored number 1, which the header's second word then holds.
    ASSERT_EQ(list.AddFilterData("ab", "가", 1, 4, -2), 0);
    ASSERT_TRUE(list.SaveDataFile());
    std::string bytes = readBytes(file("bs.dat"));
    // The 8-byte header plus one 180-byte record.
    ASSERT_EQ(bytes.size(), 8u + 180u);
    EXPECT_EQ(bytes, le32(0) + le32(1) + record(1, 1, 4, u"ab", u"가", -2));
    // Data: 61 00 62 00 then 116 bytes 0x0D.
    EXPECT_EQ(bytes.substr(8 + 6, 120), std::string("a\0b\0", 4) + std::string(116, '\x0D'));
}

TEST_F(VorlanFilterTest, AddRefusesBlankAndLiveDuplicatesOfTheSameFlag)
{
    // Each step gives the text, the flag, the expected return and the row count after the call.
    // Only the first text varies; the second stays empty.
    struct Step {
        const char* what;
        std::string data;
        std::uint8_t flag;
        int result;
        int size;
    };
    // Duplicates are matched on exact text and flag. "site" with flag 2 is new (position 1), and
    // "SITE" and "site " differ byte for byte (positions 2 and 3). The repeat, the all-space text
    // and the empty text add nothing and return 0.
    const Step steps[] = {
        {"first", "site", 1, 0, 1},
        {"same text and flag", "site", 1, 0, 1},
        {"same text, other flag", "site", 2, 1, 2},
        {"other letter case", "SITE", 1, 2, 3},
        {"trailing space is another text", "site ", 1, 3, 4},
        {"three spaces", "   ", 1, 0, 4},
        {"empty", "", 1, 0, 4},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(list.AddFilterData(s.data, "", s.flag, 1, 0), s.result) << s.what;
        EXPECT_EQ(list.GetFilterSize(), s.size) << s.what;
    }
    EXPECT_EQ(list.LastIndex(), 4); // refusals use up no number
    // Marks position 0 deleted without removing it, so the size stays 4 and the next add lands at
    // position 4.
    ASSERT_TRUE(list.DelFilterDataByNumber(0));
    EXPECT_EQ(list.AddFilterData("site", "", 1, 1, 0), 4) << "a deleted row is no duplicate";
}

TEST_F(VorlanFilterTest, NumbersSurviveDeleteSaveAndLoad)
{
    // Positions 0, 1 and 2 get stored numbers 1, 2 and 3.
    EXPECT_EQ(list.AddFilterData("a.com", "", 1, 1, 0), 0);
    EXPECT_EQ(list.AddFilterData("b.com", "", 1, 1, 0), 1);
    EXPECT_EQ(list.AddFilterData("c.com", "", 1, 1, 0), 2);
    // Deletes by stored number, so this marks b.com; number 9 was never given out and is refused.
    // The marked row stays in memory, which is why the size is still 3.
    EXPECT_TRUE(list.DelFilterDataByIndex(2));
    EXPECT_FALSE(list.DelFilterDataByIndex(9));
    EXPECT_EQ(list.GetFilterSize(), 3);
    // The save writes only live rows: two records, numbers 1 and 3. The header keeps 3 as the last
    // number, so 2 is not reused.
    ASSERT_TRUE(list.SaveDataFile());

    std::string bytes = readBytes(file("bs.dat"));
    ASSERT_EQ(bytes.size(), 8u + 2 * 180u);
    EXPECT_EQ(at32(bytes, 4), 3);
    EXPECT_EQ(at32(bytes, 8), 1);
    EXPECT_EQ(at32(bytes, 8 + 180), 3);

    // A second object loads the file and renumbers the positions 0 and 1. Its next add takes
    // position 2 and continues from stored number 4.
    VorlanFilter again;
    again.InitNerovaData(file("bs.dat"));
    again.LoadDataFile();
    EXPECT_EQ(again.LastIndex(), 3);
    EXPECT_EQ(again.AddFilterData("d.com", "", 1, 1, 0), 2);
    EXPECT_EQ(walk(again), (std::vector<Row>{{0, 1, "a.com", false}, {1, 3, "c.com", false}, {2, 4, "d.com", false}}));
}

TEST_F(VorlanFilterTest, ListEmptiedAndAddedAnewKeepsRaisingNumbers)
{
    // ClearAll empties the rows but not the number counter. Round one gives numbers 1 to 3 and
    // round two gives 4 to 6, and only the second round's rows end up in the file.
    for (int round = 0; round < 2; ++round) {
        list.ClearAll();
        for (const char* site : {"a.com", "b.com", "c.com"})
            list.AddFilterData(site, "", 1, 1, 0);
        ASSERT_TRUE(list.SaveDataFile());
    }
    std::string bytes = readBytes(file("bs.dat"));
    ASSERT_EQ(bytes.size(), 8u + 3 * 180u);
    EXPECT_EQ(at32(bytes, 4), 6);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(at32(bytes, 8 + 180 * static_cast<std::size_t>(i)), 4 + i);
}

TEST_F(VorlanFilterTest, WalkShowsDeletedRowsAndStopsWithoutTouchingFields)
{
    // On an empty list the very first read already reports the end.
    EXPECT_FALSE(list.GetNextData()) << "empty list";
    list.AddFilterData("a", "", 1, 1, 0);
    list.AddFilterData("b", "", 1, 1, 0);
    // A marked row still shows up in a walk, with Filter_Del true.
    list.DelFilterDataByNumber(0);
    EXPECT_EQ(walk(list), (std::vector<Row>{{0, 1, "a", true}, {1, 2, "b", false}}));
    // Once the end is reached, a further read returns false and leaves the fields exactly as the
    // caller set them.
    list.Filter_Data = "kept";
    EXPECT_FALSE(list.GetNextData());
    EXPECT_EQ(list.Filter_Data, "kept");
    EXPECT_EQ(list.GetFilterSize(), 2);
    // ClearAll drops marked and live rows alike but keeps LastIndex at 2.
    list.ClearAll();
    EXPECT_EQ(list.GetFilterSize(), 0);
    EXPECT_EQ(list.LastIndex(), 2);
}

TEST_F(VorlanFilterTest, CursorStartsAtZeroAndInitKeepsIt)
{
    for (const char* site : {"a", "b", "c"})
        list.AddFilterData(site, "", 1, 1, 0);
    ASSERT_TRUE(list.SaveDataFile());

    // A new object's cursor is 0: a walk without MoveFirst begins at position 1.
    VorlanFilter fresh;
    fresh.InitNerovaData(file("bs.dat"));
    fresh.LoadDataFile();
    ASSERT_TRUE(fresh.GetNextData());
    EXPECT_EQ(fresh.Filter_Number, 1);
    EXPECT_EQ(fresh.Filter_Data, "b");

    // Init empties the rows but leaves the cursor (here at 1) where it was.
    fresh.InitNerovaData(file("bs.dat"));
    // Init resets the number counter to 0 as well as dropping the rows.
    EXPECT_EQ(fresh.LastIndex(), 0);
    EXPECT_FALSE(fresh.GetNextData());
    fresh.LoadDataFile();
    ASSERT_TRUE(fresh.GetNextData());
    // The cursor, still at 1, moves to 2 after the reload, so the walk lands on the third row.
    EXPECT_EQ(fresh.Filter_Number, 2);
    EXPECT_EQ(fresh.Filter_Data, "c");
}

TEST_F(VorlanFilterTest, EditRules)
{
    // Row a is at position 0 with number 1 and count 7, then marked deleted. Row b is at position
    // 1 with number 2 and count 8.
    list.AddFilterData("a", "x", 1, 1, 7);
    list.AddFilterData("b", "y", 1, 1, 8);
    list.DelFilterDataByNumber(0);

    // Positions are checked against the row count, marked rows included, and texts made only of
    // spaces are refused by both edit forms.
    EXPECT_FALSE(list.EditFilterDataByNumber(2, "z", "", 1, 1, 0)) << "position == RowCount";
    EXPECT_FALSE(list.EditFilterDataByNumber(-1, "z", "", 1, 1, 0));
    EXPECT_FALSE(list.EditFilterDataByNumber(1, "  ", "", 1, 1, 0));
    EXPECT_FALSE(list.EditFilterDataByIndex(2, "", "", 1, 1, 0));
    EXPECT_TRUE(list.EditFilterDataByIndex(99, "z", "", 1, 1, 0)) << "no such number: True, nothing changed";

    // An edit by position sets both texts, the flag and the condition.
    EXPECT_TRUE(list.EditFilterDataByNumber(1, "b2", "y2", 2, 3, -1));
    EXPECT_TRUE(list.EditFilterDataByNumber(0, "a2", "", 1, 1, 5));
    list.MoveFirst();
    ASSERT_TRUE(list.GetNextData());
    EXPECT_TRUE(list.Filter_Del) << "edit by position keeps the mark";
    EXPECT_EQ(list.Filter_Count, 5);
    ASSERT_TRUE(list.GetNextData());
    EXPECT_EQ(list.Filter_Data, "b2");
    EXPECT_EQ(list.Filter_Flag, 2);
    EXPECT_EQ(list.Filter_Condition, 3);
    EXPECT_EQ(list.Filter_Count, 8) << "-1 leaves the count";

    // An edit by stored number 1 reaches the marked row, now holding a2, and revives it. A
    // negative count other than -1 is stored as given.
    EXPECT_TRUE(list.EditFilterDataByIndex(1, "a3", "", 1, 1, -4));
    list.MoveFirst();
    ASSERT_TRUE(list.GetNextData());
    EXPECT_FALSE(list.Filter_Del) << "edit by stored number clears the mark";
    EXPECT_EQ(list.Filter_Count, -4);
    EXPECT_EQ(list.Filter_Data, "a3");
}

TEST_F(VorlanFilterTest, CountMembers)
{
    list.AddFilterData("a", "", 1, 1, 0);
    list.AddFilterData("b", "", 1, 1, 0);
    // The positions run from 0 to 1, so 2 is out of range and refused.
    EXPECT_TRUE(list.SetCountByNumber(1, 5));
    EXPECT_FALSE(list.SetCountByNumber(2, 5));
    list.MoveFirst();
    list.AddCurrentCount(); // cursor before the first row: nothing
    list.GetNextData();
    list.GetNextData();
    // Adds one to the row at the cursor (position 1, count 5 becomes 6) but not to the
    // Filter_Count copy read before the call.
    list.AddCurrentCount();
    EXPECT_EQ(list.Filter_Count, 5) << "the field is not the row";
    list.MoveFirst();
    list.GetNextData();
    EXPECT_EQ(list.Filter_Count, 0);
    list.GetNextData();
    EXPECT_EQ(list.Filter_Count, 6);
}

TEST_F(VorlanFilterTest, LongAndKoreanTexts)
{
    // 70 ASCII letters: longer than the 60 code units a 120-byte field holds.
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back(static_cast<char>('a' + i % 26));
    const std::string korean = "\xEA\xB0\x8D\xEB\x8B\xA8"; // U+AC0D U+B2E8: a 0x0D byte in a code unit
    // In memory all 70 letters are kept, so the 60-letter prefix is a different text. The repeat
    // of all 70 letters is the duplicate and returns 0.
    EXPECT_EQ(list.AddFilterData(seventy, korean, 1, 1, 0), 0);
    EXPECT_EQ(list.AddFilterData(seventy.substr(0, 60), "", 1, 1, 0), 1) << "duplicates compare whole texts";
    EXPECT_EQ(list.AddFilterData(seventy, "", 1, 1, 0), 0);
    EXPECT_EQ(list.GetFilterSize(), 2);
    list.MoveFirst();
    list.GetNextData();
    EXPECT_EQ(list.Filter_Data, seventy);
    ASSERT_TRUE(list.SaveDataFile());

    std::string bytes = readBytes(file("bs.dat"));
    // On save both first texts are cut to 60 units, which fill the field exactly.
    EXPECT_EQ(bytes.substr(8 + 6, 120), utf16le(std::u16string(seventy.begin(), seventy.begin() + 60)))
        << "60 code units, no fill";
    // The Korean units are written low byte first. The 0x0D byte of U+AC0D is followed by 0xAC, so
    // the reader does not take it for fill.
    EXPECT_EQ(bytes.substr(8 + 126, 50), std::string("\x0D\xAC\xE8\xB2", 4) + std::string(46, '\x0D'));

    VorlanFilter again;
    again.InitNerovaData(file("bs.dat"));
    again.LoadDataFile();
    again.MoveFirst();
    ASSERT_TRUE(again.GetNextData());
    // After the reload both rows hold the same 60-letter text; the load keeps both rather than
    // merging them as duplicates.
    EXPECT_EQ(again.Filter_Data, seventy.substr(0, 60));
    EXPECT_EQ(again.Filter_Data2, korean);
    ASSERT_TRUE(again.GetNextData());
    EXPECT_EQ(again.Filter_Data, seventy.substr(0, 60));
    EXPECT_EQ(again.Filter_Data2, "");
}

TEST_F(VorlanFilterTest, MissingFileLoadsEmptyAndIsLeftBehindEmpty)
{
    // Loading a file that does not exist creates it with no bytes, not even a header.
    list.InitNerovaData(file("website.dat"));
    list.LoadDataFile();
    EXPECT_EQ(list.GetFilterSize(), 0);
    ASSERT_TRUE(std::filesystem::exists(file("website.dat")));
    EXPECT_EQ(std::filesystem::file_size(file("website.dat")), 0u);

    // When the folder is missing, the load quietly yields nothing, but a save there fails and sets
    // LastError.
    list.InitNerovaData(file("nofolder/website.dat"));
    list.LoadDataFile();
    EXPECT_EQ(list.GetFilterSize(), 0);
    EXPECT_EQ(list.LastError(), "") << "a list not made yet is no damage";
    EXPECT_FALSE(list.SaveDataFile());
    EXPECT_FALSE(list.LastError().empty());
}

TEST_F(VorlanFilterTest, ReservedNotZeroLoadsEmptyAndKeepsTheFile)
{
    // The reserved word is 1 instead of 0, followed by one otherwise valid record.
    const std::string image = std::string("\x01\0\0\0", 4) + le32(9) + record(1, 1, 1, u"a", u"", 0);
    writeBytes(file("bs.dat"), image);
    // This gives LastIndex 1 before the rows are cleared, to show that the refused load leaves the
    // counter alone.
    list.AddFilterData("x", "", 1, 1, 0);
    list.ClearAll();
    list.LoadDataFile();
    EXPECT_EQ(list.GetFilterSize(), 0);
    EXPECT_EQ(list.LastIndex(), 1) << "LastIndex stays as it was";
    // The refused file is left byte for byte; it is neither truncated nor rewritten.
    EXPECT_EQ(readBytes(file("bs.dat")), image);
}

TEST_F(VorlanFilterTest, ShortAndBrokenFilesNeverReadPastTheirEnd)
{
    // A header with last number 2 and two records: 368 bytes in all.
    const std::string full = le32(0) + le32(2) + record(1, 1, 1, u"a", u"", 0) + record(2, 2, 1, u"b", u"", 0);
    // What was dropped is told in LastError (naming the file); a whole or new file tells nothing.
    struct Case {
        const char* what;
        std::string image;
        int rows;
        const char* told;
    };
    // Records are read in whole 180-byte steps after the header. 12 bytes leave a 4-byte tail, and
    // 8 + 270 leave one record and a 90-byte tail. The 14 bytes of text after a whole file count
    // as one cut record, and a file whose first word is not 0 is refused entirely.
    const Case cases[] = {
        {"empty", "", 0, ""},
        {"half a header", full.substr(0, 5), 0, "is cut in its header (5 bytes); no row read"},
        {"header only", full.substr(0, 8), 0, ""},
        {"stored number only", full.substr(0, 12), 0, "a record cut short at its end (4 bytes) dropped"},
        {"one and a half records", full.substr(0, 8 + 270), 1, "a record cut short at its end (90 bytes) dropped"},
        {"whole", full, 2, ""},
        {"garbage before the rows", "\x7f\x45LF" + full.substr(4), 0, "does not begin as a list; none of its 368 bytes read"},
        {"garbage after the rows", full + "\r\n-- junk --\r\n", 2, "a record cut short at its end (14 bytes) dropped"},
    };
    for (const auto& c : cases) {
        writeBytes(file("bs.dat"), c.image);
        VorlanFilter l;
        l.InitNerovaData(file("bs.dat"));
        l.LoadDataFile();
        EXPECT_EQ(l.GetFilterSize(), c.rows) << c.what;
        // Empty and whole images must leave LastError empty; every other image must name both the
        // damage and the file.
        if (*c.told == '\0') {
            EXPECT_EQ(l.LastError(), "") << c.what;
        } else {
            EXPECT_NE(l.LastError().find(c.told), std::string::npos) << c.what << ": " << l.LastError();
            EXPECT_NE(l.LastError().find(file("bs.dat")), std::string::npos) << c.what << ": " << l.LastError();
        }
        // A load that finds the file whole again tells nothing any more.
        writeBytes(file("bs.dat"), full);
        // The same object is reused: ClearAll and then a load of the whole file must clear the
        // earlier message.
        l.ClearAll();
        l.LoadDataFile();
        EXPECT_EQ(l.LastError(), "") << c.what;
    }

    // A folder where the file should be: no row, and told.
    std::filesystem::remove(file("bs.dat"));
    std::filesystem::create_directory(file("bs.dat"));
    VorlanFilter folderInItsPlace;
    folderInItsPlace.InitNerovaData(file("bs.dat"));
    folderInItsPlace.LoadDataFile();
    EXPECT_EQ(folderInItsPlace.GetFilterSize(), 0);
    EXPECT_NE(folderInItsPlace.LastError().find("cannot read the list"), std::string::npos) << folderInItsPlace.LastError();
    std::filesystem::remove(file("bs.dat"));

    // A link in the file's place that leads to no file: no row, told like any damaged list, and
    // never followed to make a file where it points.
    const std::string links[] = {file("gone.dat"), file("no-folder/bs.dat"), file("bs.dat")};
    for (const std::string& target : links) {
        std::filesystem::create_symlink(target, file("bs.dat"));
        VorlanFilter linked;
        linked.InitNerovaData(file("bs.dat"));
        linked.LoadDataFile();
        EXPECT_EQ(linked.GetFilterSize(), 0) << target;
        EXPECT_NE(linked.LastError().find("the list " + file("bs.dat") + " is a link to " + target + " that leads to no file"),
                  std::string::npos)
            << linked.LastError();
        // An append through such a link writes nothing, returns 0 and reports the same damage.
        EXPECT_EQ(linked.AppendFilterData("a", "b", 1, 0, 0), 0);
        EXPECT_NE(linked.LastError().find("leads to no file"), std::string::npos) << linked.LastError();
        // The link itself is kept, and no file is created at its target.
        EXPECT_TRUE(std::filesystem::is_symlink(file("bs.dat"))) << target;
        EXPECT_FALSE(std::filesystem::exists(file("gone.dat"))) << target;
        std::filesystem::remove(file("bs.dat"));
    }
    // A link to a list is read through.
    writeBytes(file("real.dat"), full);
    std::filesystem::create_symlink(file("real.dat"), file("bs.dat"));
    VorlanFilter throughLink;
    throughLink.InitNerovaData(file("bs.dat"));
    throughLink.LoadDataFile();
    EXPECT_EQ(throughLink.GetFilterSize(), 2);
    EXPECT_EQ(throughLink.LastError(), "");
    std::filesystem::remove(file("bs.dat"));

    // Random bytes of every length up to a few records: no crash, no row beyond what fits.
    std::mt19937 rng(42);
    // The fixed seed makes the 300 images the same on every run. Lengths run from 0 to 699 and
    // about a quarter of the bytes are zero. Every second image of at least 4 bytes gets a zero
    // reserved word, so its records are parsed.
    for (int i = 0; i < 300; ++i) {
        std::string junk(rng() % 700, '\0');
        for (auto& ch : junk)
            ch = static_cast<char>(rng() % 4 == 0 ? 0 : rng() & 0xFF);
        if (i % 2 == 0 && junk.size() >= 4)
            junk.replace(0, 4, le32(0));
        writeBytes(file("bs.dat"), junk);
        VorlanFilter l;
        l.InitNerovaData(file("bs.dat"));
        l.LoadDataFile();
        // At most one row per whole record: 699 bytes allow (699 - 8) / 180 = 3 rows.
        std::size_t fits = junk.size() >= 8 ? (junk.size() - 8) / 180 : 0;
        EXPECT_LE(static_cast<std::size_t>(l.GetFilterSize()), fits);
        l.MoveFirst();
        while (l.GetNextData()) {
            // 60 code units become at most 180 UTF-8 bytes: 3 per unit, or 4 per surrogate pair of
            // two units.
            EXPECT_LE(l.Filter_Data.size(), 60u * 3);
        }
    }
}

TEST_F(VorlanFilterTest, LoadAppendsToTheRowsHeld)
{
    // Loading does not clear the rows already held: the one added row plus the one read back make
    // 2.
    list.AddFilterData("a", "", 1, 1, 0);
    ASSERT_TRUE(list.SaveDataFile());
    list.LoadDataFile();
    EXPECT_EQ(list.GetFilterSize(), 2);
}

TEST_F(VorlanFilterTest, TableHoldsAtMost32761Rows)
{
    // A file of 32765 records loads as 32761 rows.
    std::string image = le32(0) + le32(40000);
    // The same text 32765 times. The header's last number, 40000, is higher than any stored
    // number.
    const std::string rec = record(7, 1, 1, u"same", u"", 0);
    for (int i = 0; i < 32765; ++i)
        image += rec;
    writeBytes(file("bs.dat"), image);
    // The first 32761 records load, and the remaining 4 are dropped with a message.
    list.LoadDataFile();
    EXPECT_EQ(list.GetFilterSize(), 32761);
    EXPECT_NE(list.LastError().find("4 records past the limit of 32761 rows dropped"), std::string::npos)
        << list.LastError();
    // A full table refuses the add with -1, yet the add still takes number 40001, unlike a refusal
    // of a blank or duplicate text.
    EXPECT_EQ(list.AddFilterData("new", "", 2, 1, 0), -1);
    EXPECT_EQ(list.LastIndex(), 40001) << "the number is used up";
    EXPECT_EQ(list.GetFilterSize(), 32761);

    // With 32760 rows the 32761st can be added, the 32762nd cannot.
    writeBytes(file("bs.dat"), image.substr(0, 8 + 32760 * 180));
    // Init clears the rows before the shorter file is loaded.
    list.InitNerovaData(file("bs.dat"));
    list.LoadDataFile();
    // Position 32760 is the last one that fits.
    EXPECT_EQ(list.AddFilterData("new", "", 2, 1, 0), 32760);
    EXPECT_EQ(list.AddFilterData("newer", "", 2, 1, 0), -1);
    list.MoveFirst();
    int walked = 0;
    while (list.GetNextData())
        ++walked;
    EXPECT_EQ(walked, 32761);
    // The walk's last row is the added one at position 32760.
    EXPECT_EQ(list.Filter_Number, 32760);
}

TEST_F(VorlanFilterTest, FailedSaveLeavesTheOldFileWhole)
{
    list.AddFilterData("old.com", "", 1, 1, 0);
    ASSERT_TRUE(list.SaveDataFile());
    const std::string before = readBytes(file("bs.dat"));
    // Two rows make the new image 8 + 2 × 180 = 368 bytes.
    list.AddFilterData("new.com", "", 1, 1, 0);

    bool saved = true;
    {
        testing::FileSizeLimit limit(200); // the new file (368 bytes) cannot be written whole
        saved = list.SaveDataFile();
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(list.LastError().empty());
    EXPECT_EQ(readBytes(file("bs.dat")), before);
    EXPECT_EQ(testing::countEntries(data_), 1) << "no temporary file is left";

    if (::geteuid() != 0) { // folder permissions do not bind root
        // A folder without write permission stops the save. The mode is restored before the checks
        // so that the closing save below can write there.
        ASSERT_EQ(::chmod(data_.c_str(), 0500), 0);
        saved = list.SaveDataFile();
        ::chmod(data_.c_str(), 0755);
        EXPECT_FALSE(saved);
        EXPECT_EQ(readBytes(file("bs.dat")), before);
    }

    // With the limits lifted, the save goes through and writes both rows.
    EXPECT_TRUE(list.SaveDataFile());
    EXPECT_EQ(readBytes(file("bs.dat")).size(), 8u + 2 * 180u);
}

TEST_F(VorlanFilterTest, TemporaryFilesOfAKilledSaveGoAtTheNextLoadOrSave)
{
    list.AddFilterData("kept.com", "", 1, 1, 0);
    ASSERT_TRUE(list.SaveDataFile());
    const std::string saved = readBytes(file("bs.dat"));
    // Both a load and a save must clear the leftovers and still succeed.
    const struct {
        const char* what;
        bool (*next)(VorlanFilter&);
    } cases[] = {
        {"load", [](VorlanFilter& l) { l.ClearAll(); l.LoadDataFile(); return l.GetFilterSize() == 1; }},
        {"save", [](VorlanFilter& l) { return l.SaveDataFile(); }},
    };
    for (const auto& c : cases) {
        writeBytes(file(".bs.dat.Ab12Cd"), saved.substr(0, 100)); // left by a killed save
        writeBytes(file(".bs.dat.zZ09yY"), "");
        writeBytes(file(".ws.dat.Ab12Cd"), "another list's"); // not this file's: stays
        writeBytes(file(".bs.dat.running"), "");               // not a temporary name: stays
        // A save running in another process holds its temporary file locked: it stays.
        writeBytes(file(".bs.dat.Lk34Mn"), "");
        // flock locks belong to the open file description, so while this lock is held an exclusive
        // flock through any other open of the same file fails, even within this process.
        quillo::platform::UniqueFd running(::open(file(".bs.dat.Lk34Mn").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);

        EXPECT_TRUE(c.next(list)) << c.what << ": " << list.LastError();
        // This file's leftovers with six-character suffixes are removed. Another list's leftover,
        // the longer suffix and the locked file all stay.
        for (const auto& [name, stays] : std::vector<std::pair<std::string, bool>>{
                 {".bs.dat.Ab12Cd", false}, {".bs.dat.zZ09yY", false}, {".ws.dat.Ab12Cd", true},
                 {".bs.dat.running", true}, {".bs.dat.Lk34Mn", true}})
            EXPECT_EQ(std::filesystem::exists(file(name)), stays) << c.what << ": " << name;
        EXPECT_EQ(readBytes(file("bs.dat")), saved) << c.what;
        // These are removed by hand so the next case starts from the same set of files.
        for (const char* name : {".ws.dat.Ab12Cd", ".bs.dat.running", ".bs.dat.Lk34Mn"})
            std::filesystem::remove(file(name));
    }
}

TEST_F(VorlanFilterTest, SaveKilledMidwayLeavesAWholeFileAndItsLeftoverGoesAtTheNextLoad)
{
    constexpr int kRows = 20000; // 3.6 MB: a save takes long enough to be cut
    std::string image = le32(0) + le32(kRows);
    for (int i = 0; i < kRows; ++i)
        image += record(i + 1, 1, 1, u"site.example", u"", i);
    writeBytes(file("bs.dat"), image);
    list.LoadDataFile();
    ASSERT_EQ(list.GetFilterSize(), kRows);
    // Counts the folder's entries that isTemporaryOf takes for temporary files of bs.dat.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(data_))
            n += quillo::platform::isTemporaryOf(file("bs.dat"), e.path().filename().string());
        return n;
    };
    // The saver is killed as soon as its temporary file is seen (it may still finish that save
    // before the signal lands: then it is tried again).
    bool cut = false;
    for (int attempt = 0; attempt < 50 && !cut; ++attempt) {
        // The child inherits the 20000 loaded rows and saves them in a loop until it is killed; it
        // never returns to the test.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                list.SaveDataFile();
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Busy-waits until a temporary file appears or 20 seconds pass.
        while (leftovers() == 0 && std::chrono::steady_clock::now() < end)
            ;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Only a kill that leaves a temporary file behind counts as a cut save.
        cut = leftovers() > 0;
    }
    ASSERT_TRUE(cut) << "no save was cut in 50 tries";

    VorlanFilter next;
    next.InitNerovaData(file("bs.dat"));
    // The interrupted save never replaced bs.dat, so the whole old list loads, and the load
    // removes the leftover.
    next.LoadDataFile();
    EXPECT_EQ(next.GetFilterSize(), kRows);
    EXPECT_EQ(next.LastError(), "");
    EXPECT_EQ(leftovers(), 0);
}

// The family's lists and logs are their user's own, whichever store makes them and however.
TEST_F(VorlanFilterTest, DataFilesAreMadePrivate)
{
    // Under umask 022 a plain create gives 0644, so each store must set 0600 itself.
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"ws.dat (loaded)", [](const std::string& f) { VorlanFilter s; s.InitNerovaData(f); s.LoadDataFile(); }},
        {"bs.dat (saved)", [](const std::string& f) { VorlanFilter s; s.InitNerovaData(f); s.SaveDataFile(); }},
        {"log(20261214).dat (appended)",
         [](const std::string& f) { VorlanFilter s; s.InitNerovaData(f); s.AppendFilterData("a", "b", 0, 0, 0); }},
        {"email.dat (loaded)", [](const std::string& f) { TNWEmail s; s.InitNerovaEmail(f); s.LoadEmailFile(); }},
        {"email2.dat (saved)", [](const std::string& f) { TNWEmail s; s.InitNerovaEmail(f); s.SaveEmailFile(); }},
        {"webfilter.dat (loaded)", [](const std::string& f) { TNWFilter s; s.InitNerovaFilter(f); s.LoadFilterFile(); }},
        {"webfilter2.dat (saved)", [](const std::string& f) { TNWFilter s; s.InitNerovaFilter(f); s.SaveFilterFile(); }},
    };
    for (const Case& c : cases) {
        // The file name is the case name up to its first space.
        const std::string name = std::string(c.name).substr(0, std::string(c.name).find(' '));
        c.make(file(name));
        struct stat st {};
        ASSERT_EQ(::stat(file(name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
    ::umask(oldMask);
}

TEST_F(VorlanFilterTest, SaveKeepsTheFileMode)
{
    // A newly made file gets 0600.
    ASSERT_TRUE(list.SaveDataFile());
    struct stat st {};
    ASSERT_EQ(::stat(file("bs.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(file("bs.dat").c_str(), 0640);
    ASSERT_TRUE(list.SaveDataFile());
    ASSERT_EQ(::stat(file("bs.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(VorlanFilterTest, AppendFilterDataWritesBehindTheFileOnly)
{
    // Points the list at a file that does not exist yet.
    list.InitNerovaData(file("log.dat"));
    // An append to a missing file only creates it; with no header there, no record is written.
    EXPECT_EQ(list.AppendFilterData("a", "", 1, 1, 0), 0);
    EXPECT_EQ(std::filesystem::file_size(file("log.dat")), 0u) << "created empty and left empty";

    list.AddFilterData("kept", "", 1, 1, 0);
    ASSERT_TRUE(list.SaveDataFile());
    // An append behind a saved file adds one record after the existing ones, with stored number 0.
    // Neither the rows in memory nor LastIndex change.
    EXPECT_EQ(list.AppendFilterData("b", "c", 2, 3, 4), 0);
    std::string bytes = readBytes(file("log.dat"));
    ASSERT_EQ(bytes.size(), 8u + 2 * 180u);
    EXPECT_EQ(bytes.substr(8 + 180), record(0, 2, 3, u"b", u"c", 4));
    EXPECT_EQ(list.GetFilterSize(), 1);
    EXPECT_EQ(list.LastIndex(), 1);
}

} // namespace
} // namespace vorlan
