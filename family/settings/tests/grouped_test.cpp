// The manager's grouped loads and saves, and the installation's settings.
#include "settings_fixture.h"

namespace quillo::settings::testing {
namespace {

using reg::Hive;
using namespace std::chrono;

// Every value of the manager's settings against what it should be.
void expectSettings(const ManagerSettings& got, const ManagerSettings& want)
{
    // Compares field by field so that a failure names the one field that differs; a field added to
    // ManagerSettings goes unchecked here until a line is added for it.
    EXPECT_EQ(got.notice, want.notice);
    EXPECT_EQ(got.update, want.update);
    EXPECT_EQ(got.updateCheck, want.updateCheck);
    EXPECT_EQ(got.updateTerm, want.updateTerm);
    EXPECT_EQ(got.noticePopup, want.noticePopup);
    EXPECT_EQ(got.updatePopup, want.updatePopup);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.userName, want.userName);
    EXPECT_EQ(got.userEmail, want.userEmail);
    EXPECT_EQ(got.site.siteBlocking, want.site.siteBlocking);
    EXPECT_EQ(got.site.onlyAllowed, want.site.onlyAllowed);
    EXPECT_EQ(got.site.imageCheck, want.site.imageCheck);
    EXPECT_EQ(got.spam.progressForm, want.spam.progressForm);
    EXPECT_EQ(got.spam.startOnWebmail, want.spam.startOnWebmail);
    EXPECT_EQ(got.spam.passCafeMail, want.spam.passCafeMail);
    EXPECT_EQ(got.spam.periodicCheck, want.spam.periodicCheck);
    EXPECT_EQ(got.spam.intervalMinutes, want.spam.intervalMinutes);
    EXPECT_EQ(got.spam.managerKept, want.spam.managerKept);
}

TEST_F(SettingsTest, FreshStoreLoadsTheDefaults)
{
    // Every value set below differs from its default, so the expectation after LoadSettings proves
    // the load overwrote each one rather than leaving the caller's value in place.
    ManagerSettings s;
    s.site = {false, true, false};
    s.spam = {3, false, false, false, 9, false};
    s.updateTerm = 7;
    s.noticePopup = true;
    s.updatePopup = false;
    LoadSettings(s);
    // On an empty store the update check date reads as two days before Today(), the same fallback
    // the bad-date test below expects.
    expectSettings(s, {.notice = "",
                       .update = "",
                       .updateCheck = Today() - days(2),
                       .updateTerm = 1,
                       .noticePopup = false,
                       .updatePopup = true,
                       .password = "6179",
                       .userName = "",
                       .userEmail = "",
                       .site = {.siteBlocking = true, .onlyAllowed = false, .imageCheck = true},
                       .spam = {.progressForm = 1,
                                .startOnWebmail = true,
                                .passCafeMail = true,
                                .periodicCheck = true,
                                .intervalMinutes = 30,
                                .managerKept = true}});
}

TEST_F(SettingsTest, SaveWritesEveryValueInItsStoredForm)
{
    // Loading first gives s the defaults, so the fields not changed below (notice, update, user
    // name and email, update popup) are saved with their default values.
    ManagerSettings s;
    LoadSettings(s);
    s.updateCheck = sys_days(year(2026) / 3 / 5);
    s.updateTerm = 5;
    s.noticePopup = true;
    s.password = "새비번";
    s.site = {false, true, false};
    s.spam = {3, false, true, false, 45, false};
    // Flags and the interval go to kWConfigKey in the hidden form, where each character is
    // preceded by "0" ("1" becomes "01"); the process form, popups and term go to kWebKey as
    // DWORDs.
    SaveSettings(s);

    // Reads the raw stored bytes, so the expectations below see the hidden form and not the
    // decoded text.
    const auto hidden = [&](const char* name) { return raw(Hive::Machine, kWConfigKey, name); };
    EXPECT_EQ(hidden("OUS"), "00");
    EXPECT_EQ(hidden("OOW"), "01");
    EXPECT_EQ(hidden("OCI"), "00");
    EXPECT_EQ(hidden("OUD"), "00");
    EXPECT_EQ(hidden("OPC"), "01");
    EXPECT_EQ(hidden("OUM"), "00");
    // The interval 45 is stored as the text "45" in hidden form, with "0" before each digit,
    // giving "0405".
    EXPECT_EQ(hidden("OST"), "0405");
    EXPECT_EQ(hidden("OOF"), "00");
    EXPECT_EQ(rawDword("Option_Process_Form"), 3u);
    EXPECT_EQ(rawDword("Option_Notice_Popup"), 1u);
    // Still 1 because s was loaded with the default true and never changed.
    EXPECT_EQ(rawDword("Option_Update_Popup"), 1u);
    EXPECT_EQ(rawDword("Option_Update_Term"), 5u);
    // The date is stored as text under kWebKey in the year-month-day dash form.
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "Option_Update_Check"), "2026-03-05");

    // Notice and Update are written directly with padding, which checks that loading trims
    // whitespace: "  12 " reads back as "12".
    SetStringRegKey("Notice", "  12 ");
    SetStringRegKey("Update", "\t20260301 ");
    SetStringRegKey("Option_User_Name", "홍길동");
    // The email goes in hidden form, while the user name is a plain kWebKey text.
    SetHiddenStringRegKey("Option_User_Email", "parent@example.com");
    ManagerSettings back;
    LoadSettings(back);
    // The password comes back as plain text even though it is stored protected.
    expectSettings(back, {.notice = "12",
                          .update = "20260301",
                          .updateCheck = s.updateCheck,
                          .updateTerm = 5,
                          .noticePopup = true,
                          .updatePopup = true,
                          .password = "새비번",
                          .userName = "홍길동",
                          .userEmail = "parent@example.com",
                          .site = {.siteBlocking = false, .onlyAllowed = true, .imageCheck = false},
                          .spam = {.progressForm = 3,
                                   .startOnWebmail = false,
                                   .passCafeMail = true,
                                   .periodicCheck = false,
                                   .intervalMinutes = 45,
                                   .managerKept = false}});
}

TEST_F(SettingsTest, BadStoredValuesAreMendedByTheNextSave)
{
    // Each value is unusable: "abc" has no number, a process form of 0 reads as the default 1, and
    // the date does not parse.
    SetHiddenStringRegKey("OST", "abc");
    storeDword("Option_Process_Form", 0);
    SetStringRegKey("Option_Update_Check", "not a date");
    ManagerSettings s;
    LoadSettings(s);
    // The defaults replace the bad values in memory only; the store keeps the bad values until the
    // save.
    EXPECT_EQ(s.spam.intervalMinutes, 30);
    EXPECT_EQ(s.spam.progressForm, 1);
    EXPECT_EQ(s.updateCheck, Today() - days(2));
    // The tray agent reads the letters as 0 until the manager saves.
    EXPECT_EQ(ReadNumber(Reader::TrayAgent, "OST"), 0);
    // The save writes the mended values back, so every program reads the same numbers afterwards.
    SaveSettings(s);
    EXPECT_EQ(GetHiddenStringRegKey("OST"), "30");
    EXPECT_EQ(ReadNumber(Reader::TrayAgent, "OST"), 30);
    EXPECT_EQ(rawDword("Option_Process_Form"), 1u);
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "Option_Update_Check"), FormatShortDate(Today() - days(2)));
}

TEST_F(SettingsTest, GroupsGoOnWhenTheStoreCannotBeWritten)
{
    ManagerSettings s;
    LoadSettings(s);
    // The first save creates the keys, so the read-only state below covers an existing store and
    // not a missing one.
    SaveSettings(s);
    // Removes write permission from the hive file and the registry folder through their file
    // modes.
    machineHiveReadOnly(true);
    ManagerSettings changed = s;
    changed.site.siteBlocking = false;
    changed.spam.intervalMinutes = 10;
    SaveSettings(changed); // nothing written, nothing thrown
    ManagerSettings back;
    LoadSettings(back); // reads still work
    // The loaded values are those of the first save, showing that the failed save changed none of
    // them.
    EXPECT_TRUE(back.site.siteBlocking);
    EXPECT_EQ(back.spam.intervalMinutes, 30);
    EXPECT_EQ(back.password, std::optional<std::string>("6179"));
    // Restores the modes so the root is writable again.
    machineHiveReadOnly(false);
}

// Accepted: a four-digit year, then month and day split by '-', '/' or '.', the same separator
// both times, one-digit parts allowed and the whole text used; dates that do not exist, like 29
// February 2023, are refused.
TEST(ShortDateTest, ParsesOnlyWholeDates)
{
    struct Case {
        const char* text;
        std::optional<sys_days> day;
    };
    const Case cases[] = {
        {"2026-03-05", sys_days(year(2026) / 3 / 5)},
        {"2025/1/2", sys_days(year(2025) / 1 / 2)},
        {"2024.02.29", sys_days(year(2024) / 2 / 29)},
        {"2023-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-03", std::nullopt},
        {"2026-03-05x", std::nullopt},
        {"2026-03/05", std::nullopt},
        {"26-03-05", std::nullopt},
        {"", std::nullopt},
        {"--", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseShortDate(c.text), c.day) << c.text;
    // Month and day come out as two digits with dashes, the form the save writes.
    EXPECT_EQ(FormatShortDate(sys_days(year(2026) / 12 / 31)), "2026-12-31");
}

TEST_F(SettingsTest, InstallationSettingsHaveFactoryValues)
{
    // With nothing stored, each installation setting reads its factory value.
    EXPECT_EQ(ServerHost(), "www.nerova.co.kr");
    EXPECT_EQ(WebmailLoginHost(), "login.hanmail.net");
    EXPECT_EQ(WebmailMailDomain(), "hanmail.net");
    EXPECT_EQ(WebmailSourceDomain(), "hanmail.net");
    EXPECT_EQ(SmtpRelayHost(), "mail.nerova.co.kr");
    EXPECT_EQ(SmtpRelayPort(), 30);
    EXPECT_EQ(SmtpSender(), "quillo@nerova.co.kr");
    EXPECT_EQ(DefaultManagerPassword(), "6179");
    EXPECT_EQ(ResetAccessWord(), "Hollyvane5827");
    EXPECT_EQ(PortalPersonalHost(), "www.daum.net");
    EXPECT_EQ(PortalDomain(), "daum.net");

    SetStringRegKey(kServerHostName, "127.0.0.1:8080");
    SetStringRegKey(kWebmailLoginHostName, "login.test");
    // An empty stored text counts as missing, not as an empty setting.
    SetStringRegKey(kSmtpSenderName, "");
    SetStringRegKey(kResetAccessWordName, "Otherword1234");
    storeDword(kSmtpRelayPortName, 2525);
    EXPECT_EQ(ServerHost(), "127.0.0.1:8080");
    EXPECT_EQ(WebmailLoginHost(), "login.test");
    EXPECT_EQ(SmtpSender(), "quillo@nerova.co.kr"); // empty reads as the factory value
    EXPECT_EQ(ResetAccessWord(), "Otherword1234");
    EXPECT_EQ(SmtpRelayPort(), 2525);

    // A host that would change what an address points at is not taken.
    for (const char* bad : {"evil.test/path", "user@evil.test", "a b", "host:0", "host:99999", "host:", ".x"}) {
        // Each bad text breaks a rule: a path, a user part, a space, a port of 0 or 99999, an
        // empty port, or a leading dot; each falls back to the factory value.
        SetStringRegKey(kServerHostName, bad);
        EXPECT_EQ(ServerHost(), "www.nerova.co.kr") << bad;
        SetStringRegKey(kPortalPersonalHostName, bad);
        EXPECT_EQ(PortalPersonalHost(), "www.daum.net") << bad;
        SetStringRegKey(kPortalDomainName, bad);
        EXPECT_EQ(PortalDomain(), "daum.net") << bad;
    }
    // Port 0 and numbers above the 16-bit range fall back to the factory port.
    for (std::uint32_t bad : {0u, 70000u, 0xFFFFFFFFu}) {
        storeDword(kSmtpRelayPortName, bad);
        EXPECT_EQ(SmtpRelayPort(), 30) << bad;
    }
}

TEST_F(SettingsTest, FactorySettingsFillOnlyWhatIsMissing)
{
    // A value already present before ApplyFactorySettings must survive it.
    SetStringRegKey(kServerHostName, "127.0.0.1:8080");
    // Writes only the installation values that are missing; returns false when the store cannot be
    // written.
    ASSERT_TRUE(ApplyFactorySettings());
    EXPECT_EQ(raw(Hive::Machine, kWebKey, kServerHostName), "127.0.0.1:8080");
    EXPECT_EQ(raw(Hive::Machine, kWebKey, kResetAccessWordName), "Hollyvane5827");
    EXPECT_EQ(raw(Hive::Machine, kWebKey, kDefaultManagerPasswordName), "6179");
    EXPECT_EQ(raw(Hive::Machine, kWebKey, kWebmailSourceDomainName), "hanmail.net");
    EXPECT_EQ(rawDword(kSmtpRelayPortName), 30u);
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "PortalPersonalHost"), "www.daum.net");
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "PortalDomain"), "daum.net");
    // A value set after the first apply is kept as well, so repeated applies only fill gaps.
    SetStringRegKey("PortalPersonalHost", "my.portal.example");
    ASSERT_TRUE(ApplyFactorySettings());
    EXPECT_EQ(raw(Hive::Machine, kWebKey, "PortalPersonalHost"), "my.portal.example"); // kept
    machineHiveReadOnly(true);
    // With the hive read-only, the apply reports failure.
    EXPECT_FALSE(ApplyFactorySettings());
    machineHiveReadOnly(false);
}

} // namespace
} // namespace quillo::settings::testing
