/*
 * Tests the email list store against its file image. The image is an 8-byte header of two
 * little-endian words, then one 109-byte record per row: a 32-bit number, one kind byte, a
 * 100-byte UTF-16 address field and a 32-bit count. The tests check which adds and edits are
 * refused, that numbers and counts survive a save and reload, that long addresses are cut to 50
 * units, and that damaged files load as empty. A random-bytes test also runs the email, rule and
 * account loaders over junk files.
 */
#include "store_fixture.h"
#include "vorlan/TNWEmail.h"

namespace vorlan {
namespace {

using testing::field;
using testing::le32;
using testing::readBytes;
using testing::writeBytes;

class TNWEmailTest : public testing::StoreTest {
protected:
    TNWEmail list;
    void SetUp() override
    {
        StoreTest::SetUp();
        list.InitNerovaEmail(file("email.dat"));
    }
};

TEST_F(TNWEmailTest, RecordImageIsByteExact)
{
    EXPECT_EQ(list.AddEmailData("mom@hanmail.net", 1, 0), 0);
    EXPECT_EQ(list.AddEmailData("@spam.biz", 0, 3), 1);
    ASSERT_TRUE(list.SaveEmailFile());
    // The header is Reserved 0, then 2 with two rows. Each record is number, kind byte, address
    // field and count, so 4 + 1 + 100 + 4 = 109 bytes.
    const std::string expected = le32(0) + le32(2) + le32(1) + std::string(1, '\x01') +
                                 field(u"mom@hanmail.net", 100) + le32(0) + le32(2) + std::string(1, '\0') +
                                 field(u"@spam.biz", 100) + le32(3);
    EXPECT_EQ(readBytes(file("email.dat")), expected);
    EXPECT_EQ(expected.size(), 8u + 2 * 109u);
}

TEST_F(TNWEmailTest, RefusalsAndEdits)
{
    EXPECT_EQ(list.AddEmailData("a@b.c", 1, 0), 0);
    // Neither a repeat of the same address and kind nor a blank address adds a row, so RowCount is
    // 2 below.
    EXPECT_EQ(list.AddEmailData("a@b.c", 1, 0), 0);
    EXPECT_EQ(list.AddEmailData("a@b.c", 0, 0), 1) << "a blocked sender beside a friend";
    EXPECT_EQ(list.AddEmailData(" ", 1, 0), 0);
    EXPECT_EQ(list.RowCount(), 2);

    EXPECT_FALSE(list.EditEmailDataByNumber(2, "x@y.z", 1, 0));
    EXPECT_FALSE(list.EditEmailDataByNumber(0, "", 1, 0));
    EXPECT_TRUE(list.DelEmailDataByNumber(1));
    EXPECT_FALSE(list.DelEmailDataByNumber(2));
    EXPECT_TRUE(list.EditEmailDataByIndex(2, "c@d.e", 0, 4));
    EXPECT_TRUE(list.EditEmailDataByNumber(0, "a2@b.c", 1, -1));
    list.MoveFirst();
    ASSERT_TRUE(list.GetNextData());
    EXPECT_EQ(list.Filter_Email, "a2@b.c");
    ASSERT_TRUE(list.GetNextData());
    EXPECT_EQ(list.Filter_Email, "c@d.e");
    EXPECT_FALSE(list.Filter_Del);
    EXPECT_EQ(list.Filter_Count, 4);
    list.AddCurrentCount();
    EXPECT_TRUE(list.SetCountByNumber(0, 9));
    ASSERT_TRUE(list.SaveEmailFile());

    TNWEmail again;
    again.InitNerovaEmail(file("email.dat"));
    again.LoadEmailFile();
    again.MoveFirst();
    std::vector<std::pair<std::string, std::int32_t>> rows;
    while (again.GetNextData())
        rows.emplace_back(again.Filter_Email, again.Filter_Count);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::int32_t>>{{"a2@b.c", 9}, {"c@d.e", 5}}));
    EXPECT_EQ(again.LastIndex(), 2);
}

TEST_F(TNWEmailTest, LongAddressAndBrokenFiles)
{
    std::string address(55, 'm');
    address += "@hanmail.net";
    list.AddEmailData(address, 1, 0);
    ASSERT_TRUE(list.SaveEmailFile());
    std::string bytes = readBytes(file("email.dat"));
    ASSERT_EQ(bytes.size(), 8u + 109u);
    // The address has 55 + 12 = 67 characters, but the field holds 50 UTF-16 units, so only 50
    // 'm's remain. Offset 13 is the 8-byte header plus the 4-byte number and the kind byte.
    EXPECT_EQ(bytes.substr(13, 100), testing::utf16le(std::u16string(50, u'm')));

    const std::string cases[] = {
        std::string("\x01\0\0\0", 4) + bytes.substr(4), // Reserved not 0
        bytes.substr(0, 7),                              // short header
        bytes.substr(0, 8 + 108),                        // cut record
    };
    for (const auto& image : cases) {
        writeBytes(file("email.dat"), image);
        TNWEmail l;
        l.InitNerovaEmail(file("email.dat"));
        l.LoadEmailFile();
        // A nonzero Reserved word, a header under 8 bytes or a record one byte short each leaves
        // the list empty.
        EXPECT_EQ(l.RowCount(), 0);
    }
}

} // namespace
} // namespace vorlan

#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWFilter.h"

#include <random>

namespace vorlan {
namespace {

class JunkFiles : public testing::StoreTest {};

// Random bytes, with and without a zero Reserved value, never crash a load, and no store holds
// more rows than whole records fit in the file.
TEST_F(JunkFiles, EveryStoreSurvivesRandomBytes)
{
    std::mt19937 rng(1234);
    const std::string path = file("junk.dat");
    for (int i = 0; i < 400; ++i) {
        std::string junk(rng() % 1400, '\0');
        for (auto& ch : junk)
            ch = static_cast<char>(rng() % 3 == 0 ? 0x0D : rng() & 0xFF);
        // Half the files start with Reserved 0, so the email loader does not refuse all of them at
        // the header.
        if (i % 2 == 0 && junk.size() >= 4)
            junk.replace(0, 4, le32(0));
        writeBytes(path, junk);
        auto fits = [&](std::size_t header, std::size_t record) {
            // Counts whole records after the header; for example, 1000 bytes with an 8-byte header
            // and 109-byte records give 9.
            return junk.size() >= header ? (junk.size() - header) / record : 0;
        };

        TNWEmail email;
        email.InitNerovaEmail(path);
        email.LoadEmailFile();
        EXPECT_LE(static_cast<std::size_t>(email.RowCount()), fits(8, 109));
        email.MoveFirst();
        while (email.GetNextData())
            EXPECT_LE(email.Filter_Email.size(), 50u * 3);

        TNWFilter rules;
        rules.InitNerovaFilter(path);
        rules.LoadFilterFile();
        EXPECT_LE(static_cast<std::size_t>(rules.RowCount()), fits(14, 439));
        rules.MoveFirst();
        while (rules.GetNextData())
            EXPECT_LE(rules.Filter_Word.size(), 60u * 3);

        BrisaAccount accounts;
        accounts.InitNerovaData(path);
        accounts.LoadDataFile();
        EXPECT_LE(static_cast<std::size_t>(accounts.GetAccountSize()), fits(8, 405));
        accounts.MoveFirst();
        while (accounts.GetNextData())
            EXPECT_LE(accounts.Filter_Pwd.size(), 40u * 3);
        EXPECT_EQ(readBytes(path), junk) << "loading never changes the file";
    }
}

} // namespace
} // namespace vorlan
