// The manager's grouped loads and saves.
#include "quillo/settings/SettingsStore.h"

#include "quillo/platform/ascii.h"

#include <cstdio>
#include <ctime>

namespace quillo::settings {

namespace {

const char* flagText(bool on) { return on ? "1" : "0"; }

} // namespace

// Only spaces and tabs are trimmed; other whitespace in the stored text is kept.
std::string ReadTrimmedString(const std::string& name)
{
    return std::string(quillo::ascii::trim(GetStringRegKey(name), " \t"));
}

std::chrono::sys_days Today()
{
    // The local calendar date from localtime_r is used, not the UTC one, so near midnight it can
    // differ from the UTC date by one day.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 before building the
    // calendar date.
    return std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                                 std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                                 std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

std::string FormatShortDate(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd(day);
    char text[16];
    // Gives a four-digit year with two-digit month and day, joined by '-'. That is 10 characters
    // plus the terminator, well inside the 16-byte buffer, and ParseShortDate accepts the result.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::optional<std::chrono::sys_days> ParseShortDate(std::string_view text)
{
    // year, separator, month, the same separator, day; nothing else.
    int part[3] = {0, 0, 0};
    // digits counts the digits seen in each part, so a year can be held to four digits and a month
    // or day to two.
    int digits[3] = {0, 0, 0};
    char separator = 0;
    int index = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // A fifth year digit or a third month or day digit rejects the whole text at once.
            if (++digits[index] > (index == 0 ? 4 : 2))
                return std::nullopt;
            part[index] = part[index] * 10 + (c - '0');
        } else if (c == '-' || c == '/' || c == '.') {
            // Rejected here: a separator with no digits before it (such as a leading '-'), a third
            // separator, or a separator that differs from the first one.
            if (index == 2 || digits[index] == 0 || (separator && c != separator))
                return std::nullopt;
            separator = c;
            ++index;
        } else {
            return std::nullopt;
        }
    }
    // A full date needs exactly two separators, exactly four year digits and at least one day
    // digit. The month's digits were already checked at the second separator, and empty text fails
    // because index stays 0.
    if (index != 2 || digits[0] != 4 || digits[2] == 0)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(part[0]),
                                         std::chrono::month(static_cast<unsigned>(part[1])),
                                         std::chrono::day(static_cast<unsigned>(part[2]))};
    // ok() rejects month 0, day 0 and days past the month's end, such as day 31 in month 4.
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days(ymd);
}

void LoadSiteOptions(SiteOptions& options)
{
    // These go through the manager's rows in ReadFlag's table. Site blocking and image check read
    // as on when the text is "1" or empty; only-allowed is on only for "1".
    options.siteBlocking = ReadFlag(Reader::Manager, kSiteBlockingFlag);
    options.onlyAllowed = ReadFlag(Reader::Manager, kOnlyAllowedFlag);
    options.imageCheck = ReadFlag(Reader::Manager, kImageCheckFlag);
}

void SaveSiteOptions(const SiteOptions& options)
{
    // flagText writes "0" rather than nothing, because an empty text reads as on under the
    // manager's one-or-empty rule.
    SetHiddenStringRegKey(kSiteBlockingFlag, flagText(options.siteBlocking));
    SetHiddenStringRegKey(kOnlyAllowedFlag, flagText(options.onlyAllowed));
    SetHiddenStringRegKey(kImageCheckFlag, flagText(options.imageCheck));
}

void LoadSpamOptions(SpamOptions& options)
{
    options.progressForm = static_cast<std::int16_t>(ReadNumber(Reader::Manager, kProgressFormName));
    options.startOnWebmail = ReadFlag(Reader::Manager, kStartOnWebmailFlag);
    options.passCafeMail = ReadFlag(Reader::Manager, kPassCafeMailFlag);
    options.periodicCheck = ReadFlag(Reader::Manager, kPeriodicCheckFlag);
    // Under the manager's rule the interval must be a strict 16-bit number, else it is 30.
    // SaveSpamOptions writes it as decimal text, which that rule reads back.
    options.intervalMinutes = static_cast<std::int16_t>(ReadNumber(Reader::Manager, kCheckIntervalName));
    options.managerKept = ReadFlag(Reader::Manager, kManagerKeptFlag);
}

void SaveSpamOptions(const SpamOptions& options)
{
    SetIntRegKey(kProgressFormName, options.progressForm);
    SetHiddenStringRegKey(kPeriodicCheckFlag, flagText(options.periodicCheck));
    SetHiddenStringRegKey(kPassCafeMailFlag, flagText(options.passCafeMail));
    SetHiddenStringRegKey(kCheckIntervalName, std::to_string(options.intervalMinutes));
    SetHiddenStringRegKey(kManagerKeptFlag, flagText(options.managerKept));
    SetHiddenStringRegKey(kStartOnWebmailFlag, flagText(options.startOnWebmail));
}

void LoadSettings(ManagerSettings& settings)
{
    settings.notice = ReadTrimmedString("Notice");
    settings.update = ReadTrimmedString(kInstalledUpdateName);
    // The date is parsed from the raw stored text without trimming. A missing or malformed date
    // falls back to two days before today.
    const auto check = ParseShortDate(GetStringRegKey("Option_Update_Check"));
    settings.updateCheck = check ? *check : Today() - std::chrono::days(2);
    settings.updateTerm = static_cast<std::int16_t>(ReadNumber(Reader::Manager, "Option_Update_Term"));
    settings.noticePopup = ReadFlag(Reader::Manager, "Option_Notice_Popup");
    // The stored update-popup value is not read: it is always loaded as true, and SaveSettings
    // writes that back.
    settings.updatePopup = true;
    // This is nullopt when the password store is damaged, and SaveSettings then leaves the stored
    // password untouched.
    settings.password = PasswordInForce(Reader::Manager);
    settings.userName = GetStringRegKey(kUserNameName);
    settings.userEmail = GetHiddenStringRegKey(kUserEmailName);
    LoadSiteOptions(settings.site);
    LoadSpamOptions(settings.spam);
}

void SaveSettings(const ManagerSettings& settings)
{
    // A stored password that does not open here stays as it is: it is never replaced by a guess.
    if (settings.password)
        WriteParentPassword(*settings.password);
    // Written as a DWORD; ReadFlag reads Option_Notice_Popup through its Web DWORD flag row.
    SetBoolRegKey("Option_Notice_Popup", settings.noticePopup);
    SetBoolRegKey("Option_Update_Popup", settings.updatePopup);
    SetStringRegKey("Option_Update_Check", FormatShortDate(settings.updateCheck));
    SetIntRegKey("Option_Update_Term", settings.updateTerm);
    SaveSiteOptions(settings.site);
    SaveSpamOptions(settings.spam);
}

} // namespace quillo::settings
