/*
 * Tests BrisaAccount against its file: the 8-byte numbered header and 405-byte records, the sealed
 * password field and file mode, plain-text passwords that load and are sealed at the next save,
 * passwords that another installation's key cannot open, the 45-byte password limit, the row
 * members, failed saves, and files that are refused. Each test gets a fresh data folder from
 * StoreTest and an object bound to account.dat in it. reload() reads the saved file into a new
 * object to check what a later load sees.
 */
#include "password_field.h"
#include "store_fixture.h"
#include "vorlan/BrisaAccount.h"
#include "vorlan/text_field.h"

#include <sys/stat.h>

namespace vorlan {
namespace {

using testing::field;
using testing::le32;
using testing::readBytes;
using testing::utf16le;
using testing::writeBytes;

class BrisaAccountTest : public testing::StoreTest {
protected:
    BrisaAccount accounts;
    void SetUp() override
    {
        StoreTest::SetUp();
        accounts.InitNerovaData(file("account.dat"));
    }

    std::unique_ptr<BrisaAccount> reload()
    {
        auto a = std::make_unique<BrisaAccount>();
        a->InitNerovaData(file("account.dat"));
        a->LoadDataFile();
        return a;
    }

    // Builds an old record by hand: a 4-byte index, five 80-byte UTF-16 fields (display, account,
    // an empty third field, password, server) and one grade byte, 4 + 400 + 1 = 405 bytes.
    static std::string plainRecord(std::int32_t index, std::u16string_view account, std::u16string_view pwd,
                                   std::uint8_t grade)
    {
        return le32(index) + field(u"엄마", 80) + field(account, 80) + field(u"", 80) + field(pwd, 80) +
               field(u"hanmail.net", 80) + std::string(1, static_cast<char>(grade));
    }

    static std::u16string pwdUnits(const std::string& bytes, std::size_t record)
    {
        // The password field starts 244 bytes into a record (a 4-byte index plus three 80-byte
        // fields), after the 8-byte header.
        const std::size_t at = 8 + record * 405 + 244;
        return readTextField(reinterpret_cast<const unsigned char*>(bytes.data() + at), 80);
    }
};

TEST_F(BrisaAccountTest, RecordLayoutAndProtectedPassword)
{
    EXPECT_EQ(accounts.AddAccountData("아빠", "dad01", "", "s3cret!pw", "hanmail.net", 1), 0);
    ASSERT_TRUE(accounts.SaveDataFile());
    const std::string bytes = readBytes(file("account.dat"));
    ASSERT_EQ(bytes.size(), 8u + 405u);
    // The header is a zero word, then the last stored number, 1, since one number was taken.
    EXPECT_EQ(bytes.substr(0, 8), le32(0) + le32(1));
    EXPECT_EQ(bytes.substr(8, 4), le32(1));
    EXPECT_EQ(bytes.substr(12, 80), field(u"아빠", 80));
    EXPECT_EQ(bytes.substr(92, 80), field(u"dad01", 80));
    EXPECT_EQ(bytes.substr(172, 80), field(u"", 80));
    EXPECT_EQ(bytes.substr(332, 80), field(u"hanmail.net", 80));
    // The grade is the record's last byte: 8 + 404 = 412.
    EXPECT_EQ(bytes.at(412), '\x01');

    // No readable copy of the password, in either encoding.
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(bytes.find(utf16le(u"s3cret")), std::string::npos);
    std::u16string units = pwdUnits(bytes, 0);
    ASSERT_FALSE(units.empty());
    // "s3cret!pw" is 9 bytes, so the sealed form is 9 + 28 = 37 bytes and the mark unit is 0xE000
    // + 37.
    EXPECT_EQ(units[0], detail::kPwdMarkBase + 9 + detail::kSealedOverhead);

    struct stat st {};
    ASSERT_EQ(::stat(file("account.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = reload();
    again->MoveFirst();
    ASSERT_TRUE(again->GetNextData());
    EXPECT_EQ(again->Filter_Pwd, "s3cret!pw");
    EXPECT_EQ(again->Filter_Display, "아빠");
    EXPECT_EQ(again->Filter_Account, "dad01");
    EXPECT_EQ(again->Filter_Server, "hanmail.net");
    EXPECT_EQ(again->Filter_Grade, 1);
}

TEST_F(BrisaAccountTest, PlainFileLoadsAndIsProtectedAtTheNextSave)
{
    // Two records stored in plain text, the second with an empty password.
    writeBytes(file("account.dat"), le32(0) + le32(2) + plainRecord(1, u"kid1", u"plainpw", 2) +
                                        plainRecord(2, u"kid2", u"", 2));
    accounts.LoadDataFile();
    ASSERT_TRUE(accounts.GotoDataByNumber(0));
    EXPECT_EQ(accounts.Filter_Pwd, "plainpw");
    ASSERT_TRUE(accounts.GotoDataByNumber(1));
    EXPECT_EQ(accounts.Filter_Pwd, "");
    ASSERT_TRUE(accounts.SaveDataFile());

    const std::string bytes = readBytes(file("account.dat"));
    EXPECT_EQ(bytes.find(utf16le(u"plainpw")), std::string::npos);
    EXPECT_TRUE(detail::unpackSealed(pwdUnits(bytes, 0)).has_value());
    // An empty password still seals to 28 bytes, so it also takes the protected shape.
    EXPECT_TRUE(detail::unpackSealed(pwdUnits(bytes, 1)).has_value()) << "an empty password is sealed too";
    auto again = reload();
    ASSERT_TRUE(again->GotoDataByNumber(0));
    EXPECT_EQ(again->Filter_Pwd, "plainpw");
    ASSERT_TRUE(again->GotoDataByNumber(1));
    EXPECT_EQ(again->Filter_Pwd, "");
}

TEST_F(BrisaAccountTest, AnotherInstallationCannotOpenThePassword)
{
    accounts.AddAccountData("엄마", "mom", "", "mompass", "", 1);
    ASSERT_TRUE(accounts.SaveDataFile());
    const std::string original = readBytes(file("account.dat"));
    const std::string path = file("account.dat");
    {
        // While `other` lives, the store works under a different key, so the sealed password
        // cannot be opened.
        quillo::testing::TestRoot other; // another installation: another key
        BrisaAccount foreign;
        foreign.InitNerovaData(path);
        foreign.LoadDataFile();
        ASSERT_TRUE(foreign.GotoDataByNumber(0));
        EXPECT_EQ(foreign.Filter_Pwd, "") << "no garbage for a password it cannot open";
        EXPECT_TRUE(foreign.Filter_PwdUnreadable) << "an unreadable password is told from an empty one";
        EXPECT_EQ(foreign.Filter_Account, "mom");

        // The spam checker writes the newest mail id back with the values it read.
        EXPECT_TRUE(foreign.EditAccountByNumber(0, foreign.Filter_Display, foreign.Filter_Account, "m42",
                                                foreign.Filter_Pwd, foreign.Filter_Server, foreign.Filter_Grade));
        ASSERT_TRUE(foreign.SaveDataFile());
        EXPECT_EQ(pwdUnits(readBytes(path), 0), pwdUnits(original, 0)) << "the sealed field is kept as it stands";
    }
    auto again = reload();
    ASSERT_TRUE(again->GotoDataByNumber(0));
    // Under the first key again, both the original password and the mail id written by the other
    // installation come through.
    EXPECT_EQ(again->Filter_Pwd, "mompass");
    EXPECT_FALSE(again->Filter_PwdUnreadable);
    EXPECT_EQ(again->Filter_MailID, "m42");

    {
        quillo::testing::TestRoot other;
        BrisaAccount foreign;
        foreign.InitNerovaData(path);
        foreign.LoadDataFile();
        // A non-empty password given under the other key replaces the field it could not open.
        EXPECT_TRUE(foreign.EditAccountByNumber(0, "엄마", "mom", "m42", "newpass", "", 1));
        ASSERT_TRUE(foreign.GotoDataByNumber(0));
        EXPECT_FALSE(foreign.Filter_PwdUnreadable) << "a new password was given";
        ASSERT_TRUE(foreign.SaveDataFile());
        auto mine = std::make_unique<BrisaAccount>();
        mine->InitNerovaData(path);
        mine->LoadDataFile();
        ASSERT_TRUE(mine->GotoDataByNumber(0));
        EXPECT_EQ(mine->Filter_Pwd, "newpass") << "a new password replaces the one it could not open";
    }
}

TEST_F(BrisaAccountTest, LongestPasswordThatFits)
{
    struct Case {
        const char* what;
        std::string pwd;
        bool fits;
    };
    std::string hangul15;
    for (int i = 0; i < 15; ++i)
        hangul15 += "가";
    const Case cases[] = {
        {"45 ASCII", std::string(45, 'p'), true},
        {"46 ASCII", std::string(46, 'p'), false},
        {"15 Hangul (45 bytes)", hangul15, true},
        {"16 Hangul", hangul15 + "가", false},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrisaAccount::PasswordFits(c.pwd), c.fits) << c.what;
        BrisaAccount a;
        a.InitNerovaData(file("account.dat"));
        std::int16_t at = a.AddAccountData("d", "acct", "", c.pwd, "", 1);
        if (!c.fits) {
            // A refused add gives -1 and an error that names the limit, and takes neither a row
            // nor a stored number.
            EXPECT_EQ(at, -1) << c.what;
            EXPECT_NE(a.LastError().find("45"), std::string::npos) << c.what;
            EXPECT_EQ(a.GetAccountSize(), 0) << c.what;
            EXPECT_EQ(a.LastIndex(), 0) << c.what;
            continue;
        }
        ASSERT_EQ(at, 0) << c.what;
        // Both edit routes refuse an over-long password; index 1 is the row just added.
        EXPECT_FALSE(a.EditAccountByNumber(0, "d", "acct", "", c.pwd + std::string(46, 'x'), "", 1));
        EXPECT_FALSE(a.EditAccountByIndex(1, "d", "acct", "", std::string(46, 'x'), "", 1));
        ASSERT_TRUE(a.SaveDataFile()) << c.what;
        auto again = reload();
        ASSERT_TRUE(again->GotoDataByNumber(0));
        EXPECT_EQ(again->Filter_Pwd, c.pwd) << c.what;
    }
}

TEST_F(BrisaAccountTest, PlainPasswordTooLongToProtectFailsTheSaveAndKeepsTheFile)
{
    // 40 Hangul units fill the 80-byte field, but in UTF-8 they are 120 bytes, too many to seal.
    const std::u16string longPwd(40, u'비');
    const std::string image = le32(0) + le32(1) + plainRecord(1, u"kid", longPwd, 2);
    writeBytes(file("account.dat"), image);
    accounts.LoadDataFile();
    ASSERT_TRUE(accounts.GotoDataByNumber(0));
    EXPECT_EQ(accounts.Filter_Pwd, toUtf8(longPwd));
    // The save fails, names the account in the error, and leaves the file byte for byte as it was.
    EXPECT_FALSE(accounts.SaveDataFile());
    EXPECT_NE(accounts.LastError().find("kid"), std::string::npos);
    EXPECT_EQ(readBytes(file("account.dat")), image);
}

TEST_F(BrisaAccountTest, FrameMembers)
{
    // A 45-character display name is accepted here; the saved field below keeps only 40 units.
    EXPECT_EQ(accounts.AddAccountData(std::string(45, 'D'), "a1", "", "p", "", 1), 0);
    // A second row with the same account name is accepted.
    EXPECT_EQ(accounts.AddAccountData("two", "a1", "", "p", "", 2), 1) << "no value is tested";
    // Deleting only marks the row, so the count stays 2.
    EXPECT_TRUE(accounts.DelAccounByNumber(1));
    EXPECT_FALSE(accounts.DelAccountByIndex(5));
    EXPECT_EQ(accounts.GetAccountSize(), 2);

    accounts.MoveFirst();
    ASSERT_TRUE(accounts.GetNextData());
    EXPECT_EQ(accounts.Filter_Display, std::string(45, 'D'));
    // A position past the end fails and leaves the Filter_ values of the last row read.
    EXPECT_FALSE(accounts.GotoDataByNumber(2));
    EXPECT_EQ(accounts.Filter_Number, 0) << "fields unchanged";
    ASSERT_TRUE(accounts.GetNextData()) << "cursor unchanged by GotoDataByNumber";
    EXPECT_EQ(accounts.Filter_Number, 1);
    EXPECT_TRUE(accounts.Filter_Del);

    // Stored number 2 is the second row, which is still marked deleted.
    EXPECT_TRUE(accounts.EditAccountByIndex(2, "two", "a2", "", "q", "", 2));
    EXPECT_FALSE(accounts.EditAccountByNumber(2, "x", "x", "", "", "", 1));
    ASSERT_TRUE(accounts.GotoDataByNumber(1));
    EXPECT_TRUE(accounts.Filter_Del) << "edit keeps the mark";
    EXPECT_EQ(accounts.Filter_Account, "a2");

    ASSERT_TRUE(accounts.SaveDataFile());
    const std::string bytes = readBytes(file("account.dat"));
    // Only one record is written, because the deleted row is skipped, yet the header keeps last
    // number 2.
    ASSERT_EQ(bytes.size(), 8u + 405u);
    EXPECT_EQ(bytes.substr(12, 80), testing::utf16le(std::u16string(40, u'D')));
    EXPECT_EQ(testing::at32(bytes, 4), 2);
}

TEST_F(BrisaAccountTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    accounts.AddAccountData("a", "a", "", "p", "", 1);
    ASSERT_TRUE(accounts.SaveDataFile());
    const std::string before = readBytes(file("account.dat"));
    accounts.AddAccountData("b", "b", "", "q", "", 2);
    bool saved = true;
    {
        // Two records need 8 + 2 × 405 = 818 bytes, above the 500-byte limit, so writing the new
        // file fails.
        testing::FileSizeLimit limit(500);
        saved = accounts.SaveDataFile();
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(accounts.LastError().empty());
    EXPECT_EQ(readBytes(file("account.dat")), before);
    // Only account.dat remains in the folder.
    EXPECT_EQ(testing::countEntries(data_), 1) << "no temporary file is left";
}

TEST_F(BrisaAccountTest, ReservedAndShortFiles)
{
    const std::string record = plainRecord(1, u"kid", u"pw", 2);
    // A header whose first word is not zero, a file cut in its header, and a record one byte
    // short: each loads no rows.
    const std::string cases[] = {
        std::string("\x01\0\0\0", 4) + le32(1) + record,
        le32(0),
        le32(0) + le32(1) + record.substr(0, 404),
    };
    for (const auto& image : cases) {
        writeBytes(file("account.dat"), image);
        auto a = reload();
        EXPECT_EQ(a->GetAccountSize(), 0);
    }
}

} // namespace
} // namespace vorlan
