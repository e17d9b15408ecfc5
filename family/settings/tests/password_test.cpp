// The parent password OMP: protected form, old plain values, tampering, every reader.
#include "settings_fixture.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"

#include <cstring>
#include <filesystem>

namespace quillo::settings::testing {
namespace {

using reg::Hive;

// The programs that read OMP (the password reset never does).
const Reader kPasswordReaders[] = {Reader::Manager, Reader::WebFilter, Reader::SpamChecker,
                                   Reader::TrayAgent, Reader::Updater};

// Twenty Hangul syllables in UTF-8; in CP949 each is two bytes, so the plain password is 40 bytes.
std::string twentySyllables()
{
    std::string pw;
    for (const char* s : {"가", "나", "다", "라", "마", "바", "사", "아", "자", "차",
                          "카", "타", "파", "하", "한", "글", "비", "밀", "번", "호"})
        pw += s;
    return pw;
}

TEST_F(SettingsTest, EmptyPasswordMeansTheDefaultInEveryProgram)
{
    // With OMP missing, each reader gets the default, and an empty typed password never matches.
    for (Reader r : kPasswordReaders) {
        SCOPED_TRACE(ReaderName(r));
        EXPECT_EQ(PasswordInForce(r), std::optional<std::string>("6179"));
        EXPECT_TRUE(CheckPassword("6179", PasswordCase::Exact, r));
        EXPECT_FALSE(CheckPassword("", PasswordCase::IgnoreCase, r));
    }
    // An empty stored value behaves as a missing one.
    SetHiddenStringRegKey("OMP", "");
    EXPECT_EQ(PasswordInForce(), std::optional<std::string>("6179"));
    // The default is a setting.
    SetStringRegKey(kDefaultManagerPasswordName, "0000");
    // The stored default is what each reader falls back to, so the old default stops opening.
    EXPECT_EQ(PasswordInForce(Reader::TrayAgent), std::optional<std::string>("0000"));
    EXPECT_FALSE(CheckPassword("6179", PasswordCase::IgnoreCase));
}

TEST_F(SettingsTest, KoreanPasswordOfTwentySyllablesRoundTripsProtected)
{
    const std::string pw = twentySyllables();
    // WriteParentPassword stores a protected form, so the plain syllables must not appear in the
    // raw bytes.
    ASSERT_TRUE(WriteParentPassword(pw));
    const std::string stored = *raw(Hive::Machine, kWConfigKey, "OMP");
    EXPECT_LT(stored.size(), kReadBufferSize); // fits the manager's 200-byte buffer
    EXPECT_EQ(stored.find(ansi("가나다")), std::string::npos); // not in the clear
    // Decoding the hidden form yields the protected text, not the password, and
    // IsProtectedPassword recognises it.
    const std::string plainForm = GetHiddenStringRegKey("OMP");
    EXPECT_TRUE(IsProtectedPassword(plainForm)) << plainForm;
    for (Reader r : kPasswordReaders) {
        SCOPED_TRACE(ReaderName(r));
        EXPECT_EQ(PasswordInForce(r), std::optional<std::string>(pw));
        EXPECT_TRUE(CheckPassword(pw, PasswordCase::Exact, r));
        // Dropping the last three bytes removes the last syllable, and the shorter text must fail.
        EXPECT_FALSE(CheckPassword(pw.substr(0, pw.size() - 3), PasswordCase::Exact, r));
    }
    // The tray agent's value size for every other value (100) would not hold it: its password
    // read uses a larger one.
    EXPECT_GT(stored.size(), kTrayValueSize);
    char buffer[kTrayPasswordBufferSize] = {};
    // The last argument caps the stored size accepted, apart from the buffer size.
    EXPECT_FALSE(ReadHiddenValue("OMP", buffer, sizeof buffer, kTrayValueSize));
    EXPECT_TRUE(ReadHiddenValue("OMP", buffer, sizeof buffer, kTrayPasswordValueSize));
}

TEST_F(SettingsTest, LetterCaseRules)
{
    // IgnoreCase folds ASCII letters only; Exact compares bytes.
    WriteParentPassword("Abc");
    EXPECT_TRUE(CheckPassword("aBC", PasswordCase::IgnoreCase));
    EXPECT_FALSE(CheckPassword("aBC", PasswordCase::Exact));
    EXPECT_TRUE(CheckPassword("Abc", PasswordCase::Exact, Reader::TrayAgent));
    EXPECT_FALSE(CheckPassword("Abcd", PasswordCase::IgnoreCase));
    // With no password in force, nothing matches, not even an empty typed text.
    EXPECT_FALSE(PasswordMatches(std::nullopt, "", PasswordCase::IgnoreCase));
    // Only the ASCII letters fold.
    EXPECT_FALSE(PasswordMatches(std::string("가"), "각", PasswordCase::IgnoreCase));
}

TEST_F(SettingsTest, OldPlainPasswordReadsAndIsProtectedAtTheNextSave)
{
    // A plain value in hidden form, left from before protection, is read as the password as it is.
    SetHiddenStringRegKey("OMP", "Abc한");
    for (Reader r : kPasswordReaders)
        EXPECT_EQ(PasswordInForce(r), std::optional<std::string>("Abc한")) << ReaderName(r);
    EXPECT_TRUE(CheckPassword("aBC한", PasswordCase::IgnoreCase));

    ManagerSettings settings;
    LoadSettings(settings);
    EXPECT_EQ(settings.password, std::optional<std::string>("Abc한"));
    // Saving the loaded settings rewrites the plain value in protected form; each reader then gets
    // the same password.
    SaveSettings(settings);
    EXPECT_TRUE(IsProtectedPassword(GetHiddenStringRegKey("OMP")));
    for (Reader r : kPasswordReaders)
        EXPECT_EQ(PasswordInForce(r), std::optional<std::string>("Abc한")) << ReaderName(r);
}

TEST_F(SettingsTest, PasswordThatDoesNotOpenLetsNoPasswordIn)
{
    WriteParentPassword("secret1");
    const std::string sealed = GetHiddenStringRegKey("OMP");
    ASSERT_TRUE(IsProtectedPassword(sealed));

    std::string changed = sealed;
    // Flipping one character of the sealed text must make it fail to open rather than open to some
    // other password.
    changed[10] = changed[10] == 'A' ? 'B' : 'A';
    // One character changed, the last four cut off, the prefix with nothing after it, and a body
    // that is not base64.
    const std::string variants[] = {
        changed,
        sealed.substr(0, sealed.size() - 4),
        "{S1}",
        "{S1}not base64!",
    };
    for (const std::string& stored : variants) {
        SCOPED_TRACE(stored);
        SetHiddenStringRegKey("OMP", stored);
        for (Reader r : kPasswordReaders) {
            // A value that does not open gives no password at all, not the default, so the default
            // and the stored text itself are refused too.
            EXPECT_FALSE(PasswordInForce(r)) << ReaderName(r);
            for (const char* typed : {"secret1", "6179", "", stored.c_str()})
                EXPECT_FALSE(CheckPassword(typed, PasswordCase::IgnoreCase, r)) << typed;
        }
        // The manager keeps such a value as it is.
        ManagerSettings settings;
        // The load leaves password empty, and the save then keeps the stored bytes instead of
        // writing an empty value, which would bring back the default.
        LoadSettings(settings);
        EXPECT_FALSE(settings.password);
        SaveSettings(settings);
        EXPECT_EQ(GetHiddenStringRegKey("OMP"), stored);
    }
}

// A password box's check: right, wrong, and a store that lets no password in, which says why.
TEST_F(SettingsTest, TypedPasswordCheckTellsADamagedStoreFromAWrongPassword)
{
    ASSERT_TRUE(WriteParentPassword("Secret1"));
    for (Reader r : kPasswordReaders) {
        SCOPED_TRACE(ReaderName(r));
        EXPECT_TRUE(CheckTypedPassword("Secret1", PasswordCase::Exact, r).right);
        EXPECT_TRUE(CheckTypedPassword("secret1", PasswordCase::IgnoreCase, r).right);
        const TypedPassword wrong = CheckTypedPassword("secret1", PasswordCase::Exact, r);
        EXPECT_FALSE(wrong.right);
        // A wrong password on a sound store reports no damage, so the box can say the password is
        // wrong.
        EXPECT_TRUE(wrong.damage.sound()) << wrong.damage.logLine();
    }
    // Without the installation key file no sealed password opens; the result names the damaged
    // part and says passwords are locked.
    std::filesystem::remove(quillo::platform::installationKeyFile());
    for (Reader r : kPasswordReaders) {
        SCOPED_TRACE(ReaderName(r));
        for (const char* typed : {"Secret1", "6179", ""}) {
            const TypedPassword locked = CheckTypedPassword(typed, PasswordCase::IgnoreCase, r);
            EXPECT_FALSE(locked.right) << typed;
            EXPECT_TRUE(locked.damage.has(DamagedPart::InstallationKey)) << locked.damage.logLine();
            EXPECT_TRUE(locked.damage.locksPasswords());
        }
    }
}

TEST_F(SettingsTest, PasswordTooLongForTheReadBufferLetsNoPasswordIn)
{
    // Too long for the manager's programs (200 bytes) or even for the tray agent's read (300).
    for (std::size_t length : {200u, 300u}) {
        SCOPED_TRACE(length);
        // storeRaw bypasses the hidden form, so a text of n 'a's decodes as every second
        // character, n/2 of them.
        storeRaw(Hive::Machine, kWConfigKey, "OMP", std::string(length, 'a'));
        for (Reader r : kPasswordReaders) {
            // Where the length is within kTrayPasswordValueSize the tray agent reads the value;
            // otherwise it, like every other reader, has no password and refuses even the default.
            if (r == Reader::TrayAgent && length <= kTrayPasswordValueSize) {
                EXPECT_EQ(PasswordInForce(r), std::optional<std::string>(std::string(length / 2, 'a')));
                continue;
            }
            EXPECT_FALSE(PasswordInForce(r)) << ReaderName(r);
            EXPECT_FALSE(CheckPassword("6179", PasswordCase::IgnoreCase, r)) << ReaderName(r);
        }
    }
}

TEST_F(SettingsTest, PasswordOfAnotherInstallationDoesNotOpen)
{
    WriteParentPassword("secret1");
    // Without the keys folder the sealed password cannot be opened.
    std::filesystem::remove_all(quillo::platform::keysFolder());
    EXPECT_FALSE(PasswordInForce());
    EXPECT_FALSE(CheckPassword("secret1", PasswordCase::Exact));
    EXPECT_FALSE(WriteParentPassword("fresh")) << "only the set-up makes a key";
    // Once the set-up's repair made a new key, the reset's new password is sealed under it.
    ASSERT_TRUE(quillo::platform::createInstallationKey());
    // The new key does not open the value sealed under the old one.
    EXPECT_FALSE(PasswordInForce());
    ASSERT_TRUE(WriteParentPassword("fresh"));
    EXPECT_TRUE(CheckPassword("fresh", PasswordCase::Exact));
}

TEST_F(SettingsTest, EmptyNewPasswordIsWrittenEmpty)
{
    WriteParentPassword("old");
    // An empty password is stored as an empty value, not sealed, so readers fall back to the
    // default.
    ASSERT_TRUE(WriteParentPassword(""));
    EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "OMP"), "");
    EXPECT_EQ(PasswordInForce(Reader::SpamChecker), std::optional<std::string>("6179"));
    // A character the code page cannot hold is refused, not stored as '?'.
    EXPECT_FALSE(WriteParentPassword("pw\xF0\x9F\x98\x80"));
    // The refused write leaves the previous empty value in place.
    EXPECT_EQ(raw(Hive::Machine, kWConfigKey, "OMP"), "");
}

} // namespace
} // namespace quillo::settings::testing
