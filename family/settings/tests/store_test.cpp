/*
 * Tests the low-level store: plain CP949 texts and DWORDs under kWebKey, and the per-character
 * hidden form under kWConfigKey in the machine and user hives, read by each reader program. The
 * store's setters write values, and the fixture's raw helpers write bytes as another program
 * might, so each read is checked against exact stored bytes. Size limits are checked at their
 * edges: the 200-byte read buffer, the tray agent's value sizes and the 127-character user write.
 * The last tests cover the admin probe through a writable machine hive, the Windows folder and the
 * run entry.
 */
#include "settings_fixture.h"

#include <cstdlib>
#include <cstring>

namespace quillo::settings::testing {
namespace {

using reg::Hive;

// Every reader program, including the viewer and the password reset, which the password tests
// leave out.
const std::vector<Reader> kAllReaders = {Reader::Manager, Reader::WebFilter, Reader::SpamChecker,
                                         Reader::TrayAgent, Reader::Updater, Reader::Viewer,
                                         Reader::PasswordReset};

TEST_F(SettingsTest, WebKeyTextsAreCp949BytesWithoutNul)
{
    EXPECT_EQ(GetStringRegKey("Option_User_Name"), ""); // no key at all
    ASSERT_TRUE(SetStringRegKey("Option_User_Name", "홍길동"));
    // Stored as CP949 bytes and read back as UTF-8; value names match without letter case.
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "Option_User_Name"), ansi("홍길동"));
    EXPECT_EQ(GetStringRegKey("option_user_name"), "홍길동");
    EXPECT_EQ(GetStringRegKey("Missing"), "");

    // The 200-byte read buffer: 199 bytes read, 200 or more read as empty.
    SetStringRegKey("Long", std::string(199, 'a'));
    EXPECT_EQ(GetStringRegKey("Long"), std::string(199, 'a'));
    SetStringRegKey("Long", std::string(200, 'a'));
    EXPECT_EQ(GetStringRegKey("Long"), "");
    // A NUL inside a stored text ends it.
    storeRaw(Hive::Machine, kWebKey, "Nul", std::string("ab\0cd", 5));
    EXPECT_EQ(GetStringRegKey("Nul"), "ab");
}

TEST_F(SettingsTest, WebKeyNumbersAndFlags)
{
    // The int is stored as a DWORD, so -5 appears as its two's complement, and a read into int16_t
    // gives -5 back.
    ASSERT_TRUE(SetIntRegKey("Option_Update_Term", -5));
    EXPECT_EQ(rawDword("Option_Update_Term"), 0xFFFFFFFBu); // sign-extended
    std::int16_t n = 0;
    GetIntRegKey("Option_Update_Term", n);
    EXPECT_EQ(n, -5);
    // Only the low 16 bits survive the read: 0x00012345 gives 0x2345.
    storeDword("Big", 0x00012345u);
    GetIntRegKey("Big", n);
    EXPECT_EQ(n, 0x2345); // the low 16 bits

    ASSERT_TRUE(SetBoolRegKey("Option_Notice_Popup", true));
    EXPECT_EQ(rawDword("Option_Notice_Popup"), 1u);
    ASSERT_TRUE(SetBoolRegKey("Option_Notice_Popup", false));
    EXPECT_EQ(rawDword("Option_Notice_Popup"), 0u);
    storeDword("Option_Notice_Popup", 7);
    bool flag = false;
    GetBoolRegKey("Option_Notice_Popup", flag);
    EXPECT_TRUE(flag); // any non-zero DWORD is on
}

TEST_F(SettingsTest, FailedReadsLeaveTheCallersValueUntouched)
{
    // No key, then the key without the value, then a value of the wrong size.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 1)
            SetStringRegKey("Other", "x");
        if (step == 2)
            storeRaw(Hive::Machine, kWebKey, "Flag", "abcdef");
        // Both starting values are tried, so a read that wrote a fixed default could not pass by
        // chance.
        for (bool start : {false, true}) {
            bool flag = start;
            GetBoolRegKey("Flag", flag);
            EXPECT_EQ(flag, start);
        }
        // The number read must also leave 1234 as it was when the value is missing or of the wrong
        // size.
        std::int16_t number = 1234;
        GetIntRegKey("Flag", number);
        EXPECT_EQ(number, 1234);
    }
}

// The hidden form puts "0" before each CP949 character; a syllable is two bytes, so each takes
// three stored bytes.
TEST_F(SettingsTest, HiddenFormIsStoredPerCharacter)
{
    struct Case {
        const char* plain;
        std::string stored;
    };
    const Case cases[] = {
        {"1", "01"},
        {"ab", "0a0b"},
        {"가나다", "0" + ansi("가") + "0" + ansi("나") + "0" + ansi("다")},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        ASSERT_TRUE(SetHiddenStringRegKey("Value", c.plain));
        EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "Value"), c.stored);
        ASSERT_TRUE(SetUserHiddenStringRegKey("Value", c.plain));
        EXPECT_EQ(raw(Hive::User, kWConfigKey, "Value"), c.stored);
        EXPECT_EQ(GetUserHiddenStringRegKey("Value"), c.plain);
    }
    // The loop ends by writing "", so the value exists and is empty; had it gone missing,
    // value_or("?") would give size 1.
    EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "Value").value_or("?").size(), 0u);
    // Three syllables: nine bytes.
    SetHiddenStringRegKey("Value", "가나다");
    EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "Value")->size(), 9u);
    // EncodeHidden and DecodeHidden work on CP949 bytes and round-trip mixed text.
    EXPECT_EQ(DecodeHidden(EncodeHidden(ansi("한글 text"))), ansi("한글 text"));
}

TEST_F(SettingsTest, HiddenTextsReadTheSameInEveryProgram)
{
    struct Case {
        std::string stored;
        std::string plain;
    };
    // Decoding takes every second character from the second on, counting a two-byte syllable as
    // one, so "0a0" gives "a" and a lone "0" gives empty.
    const Case cases[] = {
        {"0" + ansi("가") + "0" + ansi("나") + "0" + ansi("다"), "가나다"},
        {"01", "1"},
        {"0a0b", "ab"},
        {"0", ""},  // one character
        {"", ""},   // none
        {"0a0", "a"},
        {"x" + ansi("한") + "y", "한"}, // the "0"s are not checked: every second character counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        storeRaw(Hive::Machine, kWConfigKey, "Name", c.stored);
        for (Reader r : kAllReaders)
            EXPECT_EQ(ReadHiddenText(r, "Name"), c.plain) << ReaderName(r);
        EXPECT_EQ(GetHiddenStringRegKey("Name"), c.plain);
        storeRaw(Hive::User, kWConfigKey, "Name", c.stored);
        EXPECT_EQ(GetUserHiddenStringRegKey("Name"), c.plain);
        char buffer[64];
        // Filling with 'z' shows the read writes a terminating NUL after the text.
        std::memset(buffer, 'z', sizeof buffer);
        ASSERT_TRUE(ReadUserHiddenValue("Name", buffer, sizeof buffer));
        EXPECT_EQ(std::string(buffer), c.plain);
    }
}

TEST_F(SettingsTest, LongStoredTextsReadAsEmpty)
{
    // 199 stored bytes still read in the manager's programs; 200 do not.
    std::string stored;
    // 99 pairs and a final "0" make 199 bytes, the most the 200-byte buffer holds with its NUL;
    // they decode to 99 'a's.
    for (int i = 0; i < 99; ++i)
        stored += "0a";
    storeRaw(Hive::Machine, kWConfigKey, "Name", stored + "0");
    EXPECT_EQ(GetHiddenStringRegKey("Name"), std::string(99, 'a'));
    storeRaw(Hive::Machine, kWConfigKey, "Name", std::string(200, 'a'));
    for (Reader r : {Reader::Manager, Reader::WebFilter, Reader::SpamChecker, Reader::Updater, Reader::Viewer})
        EXPECT_EQ(ReadHiddenText(r, "Name"), "") << ReaderName(r);
    EXPECT_EQ(GetHiddenStringRegKey("Name"), "");
    // The user read has the same limit, here exceeded with 250 bytes.
    storeRaw(Hive::User, kWConfigKey, "Name", std::string(250, 'a'));
    EXPECT_EQ(GetUserHiddenStringRegKey("Name"), "");

    // The tray agent: what does not fit its value size reads as empty.
    storeRaw(Hive::Machine, kWConfigKey, "Name", std::string(100, 'a'));
    EXPECT_EQ(ReadHiddenText(Reader::TrayAgent, "Name"), std::string(50, 'a'));
    storeRaw(Hive::Machine, kWConfigKey, "Name", std::string(101, 'a'));
    EXPECT_EQ(ReadHiddenText(Reader::TrayAgent, "Name"), "");
    storeRaw(Hive::Machine, kWConfigKey, "KMV", "00");
    EXPECT_EQ(ReadHiddenText(Reader::TrayAgent, "KMV"), "0");
    // The tray agent refuses 12 bytes for KMV, while the manager's 200-byte limit lets it decode
    // them.
    storeRaw(Hive::Machine, kWConfigKey, "KMV", "0a0b0c0d0e0f"); // 12 bytes, value size 10
    EXPECT_EQ(ReadHiddenText(Reader::TrayAgent, "KMV"), "");
    EXPECT_EQ(ReadHiddenText(Reader::Manager, "KMV"), "abcdef");
}

TEST_F(SettingsTest, TrayReadsLeaveTheBufferAloneWhenNothingFits)
{
    char buffer[16];
    const auto fill = [&] { std::memset(buffer, 'z', sizeof buffer); };
    const auto untouched = [&] { return std::string(buffer, sizeof buffer) == std::string(sizeof buffer, 'z'); };

    fill();
    EXPECT_FALSE(ReadHiddenValue("OUS", buffer, sizeof buffer)); // no key
    EXPECT_TRUE(untouched());
    SetHiddenStringRegKey("Other", "1");
    EXPECT_FALSE(ReadHiddenValue("OUS", buffer, sizeof buffer)); // no value
    EXPECT_TRUE(untouched());
    SetHiddenStringRegKey("OUS", "12345");
    // "12345" is stored as 10 bytes, over the limit of 9.
    EXPECT_FALSE(ReadHiddenValue("OUS", buffer, sizeof buffer, 9)); // 10 stored bytes
    EXPECT_TRUE(untouched());
    EXPECT_FALSE(ReadHiddenValue("OUS", buffer, 5)); // 5 characters and a NUL do not fit 5
    EXPECT_TRUE(untouched());
    // A buffer size of 6 holds five characters and the NUL; the seventh byte shows nothing past it
    // was written.
    ASSERT_TRUE(ReadHiddenValue("OUS", buffer, 6, 10));
    EXPECT_EQ(std::string(buffer, 7), std::string("12345\0z", 7)); // NUL-terminated, nothing beyond
    fill();
    SetHiddenStringRegKey("OUS", "가");
    // "가" is stored in three bytes, so a limit of 3 admits it.
    ASSERT_TRUE(ReadHiddenValue("OUS", buffer, sizeof buffer, 3));
    EXPECT_STREQ(buffer, "가");
}

TEST_F(SettingsTest, TrayWritesOnlyIntoAnExistingUserKey)
{
    // A fresh profile: neither HWND3 nor PGV lands anywhere, and the key is not made.
    EXPECT_FALSE(WriteUserHiddenValue("HWND3", "12345"));
    EXPECT_FALSE(WriteUserHiddenValue("PGV", "1"));
    // The failed writes did not create the user key.
    EXPECT_FALSE(reg::keyExists(Hive::User, kWConfigKey)); // not created
    EXPECT_EQ(GetUserHiddenStringRegKey("HWND3"), "");

    ASSERT_TRUE(SetUserHiddenStringRegKey("PGV", "0")); // another program makes the key
    ASSERT_TRUE(WriteUserHiddenValue("HWND3", "12345"));
    // The hidden form of "12345".
    EXPECT_EQ(raw(Hive::User, kWConfigKey, "HWND3"), "0102030405");
    EXPECT_EQ(GetUserHiddenStringRegKey("HWND3"), "12345");

    // At most 127 characters are written.
    std::string longText;
    // 130 syllables are cut to 127, each stored as "0" and two CP949 bytes, 381 bytes in all.
    for (int i = 0; i < 130; ++i)
        longText += "가";
    ASSERT_TRUE(WriteUserHiddenValue("Long", longText));
    EXPECT_EQ(raw(Hive::User, kWConfigKey, "Long")->size(), 127u * 3);
}

TEST_F(SettingsTest, AdminProbeNeedsAWritableMachineRegistry)
{
    // The probe creates and deletes kAdminProbeKey, so success leaves no key behind and other keys
    // stay.
    EXPECT_TRUE(ProbeAdminRights());
    EXPECT_FALSE(reg::keyExists(Hive::Machine, kAdminProbeKey)); // deleted again
    EXPECT_TRUE(reg::keyExists(Hive::Machine, "SOFTWARE\\Microsoft"));

    machineHiveReadOnly(true);
    EXPECT_FALSE(ProbeAdminRights());
    // With the hive read-only, setters return false instead of failing silently.
    EXPECT_FALSE(SetStringRegKey("Notice", "1")); // writers fail too, and say so
    machineHiveReadOnly(false);
    EXPECT_TRUE(ProbeAdminRights());
}

TEST_F(SettingsTest, AdminProbeFailsWhereNoRegistryCanBeMade)
{
    // A bare root has no registry folder; with the root itself unwritable, the probe cannot make
    // one and reports no rights.
    quillo::testing::TestRoot bare{quillo::testing::TestRoot::Start::Bare}; // no registry folder yet
    ::chmod(bare.path().c_str(), 0555);
    EXPECT_FALSE(ProbeAdminRights());
    ::chmod(bare.path().c_str(), 0755);
}

TEST_F(SettingsTest, WindowsFolderAndRunEntry)
{
    EXPECT_EQ(GetWindowsFolder(), (root.path() / "windows").string());

    // The run entry TNWeb is the program folder and name, stored in CP949.
    quillo::testing::ScopedEnv programs("QUILLO_PROGRAM_DIR", "/opt/quillo/프로그램");
    ASSERT_TRUE(WriteRunEntry());
    EXPECT_EQ(raw(Hive::Machine, kRunKey, "TNWeb"), ansi("/opt/quillo/프로그램/TNWeb"));
    // A folder name the code page cannot hold is not written as a wrong path.
    ::setenv("QUILLO_PROGRAM_DIR", "/opt/\xF0\x9F\x98\x80", 1);
    EXPECT_FALSE(WriteRunEntry());
    EXPECT_EQ(raw(Hive::Machine, kRunKey, "TNWeb"), ansi("/opt/quillo/프로그램/TNWeb"));
}

} // namespace
} // namespace quillo::settings::testing
