/*
 * Tests the rule store. Its file is a header of a 10-byte version field and a 32-bit word, then
 * one 439-byte record per rule, written and read back field for field. The tests check that the
 * version is cut to five UTF-16 units, that adding refuses nothing, and which fields the two
 * sameness checks compare. They also cover how edits by index and by number, delete marks and
 * counts behave, and which cut files load as empty.
 */
#include "store_fixture.h"
#include "vorlan/TNWFilter.h"

namespace vorlan {
namespace {

using testing::field;
using testing::le32;
using testing::readBytes;
using testing::writeBytes;

// True is stored as the 16-bit value 0xFFFF and False as 0, as the record image below shows.
constexpr std::int16_t T = TNWFilter::True;
constexpr std::int16_t F = TNWFilter::False;

class TNWFilterTest : public testing::StoreTest {
protected:
    TNWFilter rules;
    void SetUp() override
    {
        StoreTest::SetUp();
        rules.InitNerovaFilter(file("online.dat"));
    }
    // A rule with the given sameness values; the others fixed.
    std::int16_t add(std::uint8_t filter, const std::string& word, std::int16_t expand = F,
                     const std::string& comment = "")
    {
        // Every value is fixed except the filter byte, word, expand and comment. Property "8,9"
        // and condition 1 are repeated by the sameness calls below.
        return rules.AddFilterData(filter, 0, "8,9", word, 1, "", "", 0, 1, "2", comment, T, T, expand, 0);
    }
};

TEST_F(TNWFilterTest, RecordAndHeaderImagesAreByteExact)
{
    rules.Filter_Version = "1.02";
    EXPECT_EQ(rules.AddFilterData(3, 1, "8", "(광고)", 1, "9", "수신거부", 4, 2, "2", "ad", T, F, T, -7), 0);
    ASSERT_TRUE(rules.SaveFilterFile());
    std::string expected = field(u"1.02", 10) + le32(1);
    // The record holds: number; filter and grade bytes; property (20 units) and word (60);
    // condition; property2 and word2; condition2 and process bytes; folder (30 units); comment (20
    // units); flag, use and expand as 16-bit values; then the count. That gives
    // 4+2+40+120+1+40+120+2+60+40+6+4 = 439 bytes.
    expected += le32(1) + "\x03\x01" + field(u"8", 40) + field(u"(광고)", 120) + "\x01" + field(u"9", 40) +
                field(u"수신거부", 120) + "\x04\x02" + field(u"2", 60) + field(u"ad", 40) +
                std::string("\xFF\xFF\x00\x00\xFF\xFF", 6) + le32(-7);
    ASSERT_EQ(expected.size(), 14u + 439u);
    EXPECT_EQ(readBytes(file("online.dat")), expected);
    // The version of four characters: eight bytes, then two bytes 0x0D.
    EXPECT_EQ(readBytes(file("online.dat")).substr(0, 10), std::string("1\0.\0" "0\0" "2\0\x0D\x0D", 10));

    TNWFilter again;
    again.InitNerovaFilter(file("online.dat"));
    again.LoadFilterFile();
    again.MoveFirst();
    ASSERT_TRUE(again.GetNextData());
    EXPECT_EQ(again.Filter_Version, "1.02");
    EXPECT_EQ(again.Filter_Filter, 3);
    EXPECT_EQ(again.Filter_Grade, 1);
    EXPECT_EQ(again.Filter_Property, "8");
    EXPECT_EQ(again.Filter_Word, "(광고)");
    EXPECT_EQ(again.Filter_Condition, 1);
    EXPECT_EQ(again.Filter_Property2, "9");
    EXPECT_EQ(again.Filter_Word2, "수신거부");
    EXPECT_EQ(again.Filter_Condition2, 4);
    EXPECT_EQ(again.Filter_Process, 2);
    EXPECT_EQ(again.Filter_Folder, "2");
    EXPECT_EQ(again.Filter_Comment, "ad");
    EXPECT_EQ(again.Filter_Flag, T);
    EXPECT_EQ(again.Filter_Use, F);
    EXPECT_EQ(again.Filter_Expand, T);
    EXPECT_EQ(again.Filter_Count, -7);
    EXPECT_FALSE(again.GetNextData());
}

TEST_F(TNWFilterTest, VersionIsCutToFiveCharacters)
{
    rules.Filter_Version = "2026.12";
    ASSERT_TRUE(rules.SaveFilterFile());
    // Only "2026." fits the five-unit field, and the header word 0 is followed by no rows.
    EXPECT_EQ(readBytes(file("online.dat")), testing::utf16le(u"2026.") + le32(0));
    rules.InitNerovaFilter(file("online.dat"));
    EXPECT_EQ(rules.Filter_Version, "2026.12") << "Init keeps the version";
    rules.LoadFilterFile();
    // The load replaces the held version with the cut value read back from the file.
    EXPECT_EQ(rules.Filter_Version, "2026.");
}

TEST_F(TNWFilterTest, AddAcceptsAnythingAndNumbersOn)
{
    // Empty words and exact repeats are both added, numbered 0 and 1, and LastIndex moves to 2.
    EXPECT_EQ(add(0, ""), 0);
    EXPECT_EQ(add(0, ""), 1);
    EXPECT_EQ(rules.LastIndex(), 2);
    EXPECT_TRUE(rules.CheckSameInsertFilter(0, "", "8,9", "", "", F, 1, 0));
}

TEST_F(TNWFilterTest, SamenessTests)
{
    add(0, "viagra", F, "first");
    add(0, "casino");
    add(1, "casino");
    // The rows are now 0 viagra (filter 0), 1 casino (filter 0, deleted) and 2 casino (filter 1).
    rules.DelFilterDataByNumber(1);

    struct Case {
        const char* what;
        std::uint8_t filter;
        std::string word;
        std::int16_t expand;
        bool same;
    };
    const Case insert[] = {
        {"same eight values", 0, "viagra", F, true},
        {"only the comment differs", 0, "viagra", F, true},
        {"letter case counts", 0, "Viagra", F, false},
        {"expand differs", 0, "viagra", T, false},
        {"deleted row", 0, "casino", F, false},
        {"other filter byte", 1, "casino", F, true},
    };
    // Each case is compared with those rows. The comment is not an argument, while letter case and
    // expand count. The deleted row 1 does not match, and filter 1 casino matches row 2.
    for (const auto& c : insert)
        EXPECT_EQ(rules.CheckSameInsertFilter(c.filter, c.word, "8,9", "", "", c.expand, 1, 0), c.same) << c.what;
    EXPECT_FALSE(rules.CheckSameInsertFilter(0, "viagra", "8", "", "", F, 1, 0)) << "property differs";
    EXPECT_FALSE(rules.CheckSameInsertFilter(0, "viagra", "8,9", "", "", F, 2, 0)) << "condition differs";

    // Row 0 is the only viagra, and the edit check skips the row being edited; once row 3 repeats
    // it, the check finds a match.
    EXPECT_FALSE(rules.CheckSameEditFilter(0, 0, "viagra", "8,9", "", "", F, 1, 0)) << "the edited row is left out";
    add(0, "viagra", F, "second");
    EXPECT_TRUE(rules.CheckSameEditFilter(0, 0, "viagra", "8,9", "", "", F, 1, 0));
}

TEST_F(TNWFilterTest, EditsWalksAndPositions)
{
    add(0, "a");
    add(0, "b");
    EXPECT_TRUE(rules.EditFilterDataByIndex(2, 5, 2, "1", "b2", 2, "", "", 0, 3, "3", "c", F, F, F, 11));
    EXPECT_TRUE(rules.EditFilterDataByIndex(77, 5, 2, "1", "zz", 2, "", "", 0, 3, "3", "c", F, F, F, 11));
    EXPECT_FALSE(rules.EditFilterDataByNumber(2, 5, 2, "1", "zz", 2, "", "", 0, 3, "3", "c", F, F, F, 11));
    // Index 1 marks row number 0 deleted, as Filter_Del shows in the walk below.
    EXPECT_TRUE(rules.DelFilterDataByIndex(1));
    EXPECT_TRUE(rules.EditFilterDataByNumber(0, 6, 0, "8", "a2", 1, "", "", 0, 1, "2", "", T, T, F, -1));

    rules.GetFilterByNumber(1);
    EXPECT_EQ(rules.Filter_Number, 1);
    EXPECT_EQ(rules.Filter_Word, "b2");
    EXPECT_EQ(rules.Filter_Count, 11);
    EXPECT_EQ(rules.Filter_Filter, 5);
    rules.GetFilterByNumber(5); // not held: nothing changes
    EXPECT_EQ(rules.Filter_Number, 1);

    rules.MoveFirst();
    ASSERT_TRUE(rules.GetNextData());
    EXPECT_EQ(rules.Filter_Number, 0);
    EXPECT_TRUE(rules.Filter_Del) << "edit keeps the mark";
    EXPECT_EQ(rules.Filter_Count, 0) << "-1 leaves the count";
    // Adds one to row 0, the row just read, which GetFilterByNumber(0) then shows as 1.
    rules.AddCurrentCount();
    ASSERT_TRUE(rules.GetNextData());
    EXPECT_EQ(rules.Filter_Number, 1);
    EXPECT_FALSE(rules.GetNextData());
    rules.GetFilterByNumber(0);
    EXPECT_EQ(rules.Filter_Count, 1);
    EXPECT_TRUE(rules.SetCountByNumber(1, 3));

    ASSERT_TRUE(rules.SaveFilterFile());
    // The saved file holds one record because the deleted row 0 is left out: 14 + 439 = 453 bytes.
    EXPECT_EQ(readBytes(file("online.dat")).size(), 14u + 439u);
}

TEST_F(TNWFilterTest, BrokenFiles)
{
    add(0, "a");
    ASSERT_TRUE(rules.SaveFilterFile());
    const std::string whole = readBytes(file("online.dat"));
    struct Case {
        std::size_t length;
        int rows;
    };
    // Lengths 0 and 13 miss the 14-byte header, 14 holds no record, and 14 + 438 cuts the record
    // one byte short; only the whole file gives its row.
    for (const Case c : {Case{0, 0}, Case{13, 0}, Case{14, 0}, Case{14 + 438, 0}, Case{whole.size(), 1}}) {
        writeBytes(file("online.dat"), whole.substr(0, c.length));
        TNWFilter l;
        l.InitNerovaFilter(file("online.dat"));
        l.LoadFilterFile();
        EXPECT_EQ(l.RowCount(), c.rows) << c.length;
    }
    // No Reserved test: a header whose first bytes are not 0 still loads.
    std::string other = whole;
    // The email store refuses a file with a nonzero first word, but this store loads it.
    other[0] = '\x01';
    writeBytes(file("online.dat"), other);
    TNWFilter l;
    l.InitNerovaFilter(file("online.dat"));
    l.LoadFilterFile();
    EXPECT_EQ(l.RowCount(), 1);
}

} // namespace
} // namespace vorlan
