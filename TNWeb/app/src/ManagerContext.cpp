/*
 * Holds the manager's shared state and the checks made on it: the data folder under the Windows
 * folder, the password in force, the change marks, the checks on typed entries, and saving a site
 * list with a rollback. Entry checks return an empty string for acceptable text and a message
 * otherwise. SaveSiteRows replaces a list's rows, compares what the store kept with the earlier
 * rows, and writes the file only when they differ, restoring the earlier rows if nothing changed
 * or the write failed. Two function-local tables, one of plugged dialog openers and one of the
 * launcher's update step, are filled by registration calls and read later.
 */
#include "quillo/manager/ManagerContext.h"

#include <QString>

#include <map>

#include "quillo/platform/cp949.h"

namespace quillo::manager {

// dataFolder_ is built from the member, not the moved-from parameter, so windowsFolder_ must stay
// declared before dataFolder_.
ManagerContext::ManagerContext(Mode mode, std::filesystem::path windowsFolder)
    : mode_(mode), windowsFolder_(std::move(windowsFolder)), dataFolder_(windowsFolder_ / "sysdata")
{
}

const std::optional<std::string>& ManagerContext::RefreshPassword()
{
    settings.password = settings::PasswordInForce(settings::Reader::Manager);
    return settings.password;
}

PasswordChange ManagerContext::ChangePassword(const std::string& oldText, const std::string& newText,
                                              const std::string& confirm)
{
    // The old password is compared with one freshly read from the store, ignoring letter case.
    if (!settings::PasswordMatches(RefreshPassword(), oldText, settings::PasswordCase::IgnoreCase))
        return PasswordChange::OldDiffers;
    // The confirmation must match exactly, including letter case.
    if (newText != confirm)
        return PasswordChange::ConfirmDiffers;
    // The store is written first; the cached password and the settings change only after that
    // succeeds, so NotSaved leaves both as they were.
    if (!settings::WriteParentPassword(newText))
        return PasswordChange::NotSaved;
    settings.password = newText;
    settings::SaveSettings(settings);
    return PasswordChange::Changed;
}

void ManagerContext::mark(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::SiteLists: marks.siteLists = true; break;
    case ChangeKind::SiteOptions: marks.siteOptions = true; break;
    case ChangeKind::SpamLists: marks.spamLists = true; break;
    case ChangeKind::SpamOptions: marks.spamOptions = true; break;
    }
}

namespace {

// Why a typed text cannot be stored in a text field of `limit` code units, or empty.
std::string checkEntry(std::string_view utf8, int limit, const char* what)
{
    // Bad UTF-8 is refused before conversion, because fromUtf8 would otherwise replace the bad
    // bytes silently.
    if (!platform::isValidUtf8(utf8))
        return std::string(what) + "에 쓸 수 없는 문자가 들어 있습니다.";
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return std::string(what) + "에 제어 문자는 쓸 수 없습니다.";
    // The limit counts UTF-16 code units, so a character outside the BMP counts as two: with a
    // limit of 10, nine Hangul syllables plus one emoji make 11 and are refused.
    if (text.size() > limit)
        return std::string(what) + "는 " + std::to_string(limit) + "자까지 입력할 수 있습니다.";
    return {};
}

} // namespace

std::string CheckSiteEntry(std::string_view utf8) { return checkEntry(utf8, kSiteFieldLength, "사이트 주소"); }

std::string CheckEmailEntry(std::string_view utf8)
{
    // Empty text and text of only spaces or tabs are refused here, because checkEntry accepts
    // empty text.
    if (utf8.find_first_not_of(" \t") == std::string_view::npos)
        return "이메일 주소를 입력해 주세요.";
    return checkEntry(utf8, kEmailFieldLength, "이메일 주소");
}

std::string CheckAccountIdEntry(std::string_view utf8)
{
    if (utf8 == "." || utf8 == ".." || utf8.find_first_of("/\\") != std::string_view::npos)
        return "아이디에 쓸 수 없는 문자가 들어 있습니다.";
    return checkEntry(utf8, kAccountEntryLength, "아이디");
}

std::string CheckPasswordEntry(std::string_view utf8)
{
    if (std::string why = checkEntry(utf8, kAccountEntryLength, "패스워드"); !why.empty())
        return why;
    // PasswordFits is a second limit on top of the field length; its message states the limit in
    // Hangul characters.
    if (!vorlan::BrisaAccount::PasswordFits(std::string(utf8)))
        return "패스워드가 너무 길어 저장할 수 없습니다. 한글은 15자까지 입력할 수 있습니다.";
    return {};
}

namespace {

struct RowCopy {
    std::string data, data2;
    std::uint8_t flag, condition;
    std::int32_t count;
};

std::vector<RowCopy> liveRows(vorlan::VorlanFilter& list)
{
    std::vector<RowCopy> rows;
    list.MoveFirst();
    // Rows marked Filter_Del are skipped, so the copy holds only live rows, in store order.
    while (list.GetNextData())
        if (!list.Filter_Del)
            rows.push_back({list.Filter_Data, list.Filter_Data2, list.Filter_Flag, list.Filter_Condition,
                            list.Filter_Count});
    return rows;
}

void putRows(vorlan::VorlanFilter& list, const std::vector<RowCopy>& rows)
{
    list.ClearAll();
    for (const RowCopy& r : rows)
        list.AddFilterData(r.data, r.data2, r.flag, r.condition, r.count);
}

} // namespace

quillo::Result<SaveOutcome> SaveSiteRows(vorlan::VorlanFilter& list, std::uint8_t flag,
                                         const std::vector<std::string>& rows)
{
    const std::vector<RowCopy> before = liveRows(list);
    std::vector<RowCopy> after;
    for (const std::string& data : rows)
        after.push_back({data, std::string(), flag, kContainsCondition, 0});
    putRows(list, after);
    // What the store keeps of the new rows (blank ones and repeats are refused by the store).
    const std::vector<RowCopy> kept = liveRows(list);
    const auto same = [](const RowCopy& a, const RowCopy& b) {
        return a.data == b.data && a.data2 == b.data2 && a.flag == b.flag && a.condition == b.condition &&
               a.count == b.count;
    };
    // The comparison is element by element and in order. For example, with earlier rows "a","b"
    // (same flag, contains condition, count 0) and new rows "a","","b", the store keeps "a","b",
    // so the result is Unchanged.
    if (std::equal(kept.begin(), kept.end(), before.begin(), before.end(), same)) {
        // Restoring the earlier rows also restores their counts, which the rewrite had reset to 0.
        putRows(list, before);
        return SaveOutcome::Unchanged;
    }
    if (!list.SaveDataFile()) {
        const std::string why = list.LastError();
        // After a failed write, the rows in memory are put back, so they still match the file on
        // disk.
        putRows(list, before);
        return quillo::fail(why.empty() ? "the list file could not be written" : why);
    }
    return SaveOutcome::Saved;
}

namespace {

std::map<PluggedDialog, DialogOpener>& openers()
{
    // Built on first use, so registration works from any point in start-up.
    static std::map<PluggedDialog, DialogOpener> table;
    return table;
}

LauncherStep& updateStep()
{
    static LauncherStep step;
    return step;
}

} // namespace

// A second registration for the same dialog replaces the first.
void registerDialog(PluggedDialog dialog, DialogOpener opener) { openers()[dialog] = std::move(opener); }

const DialogOpener& dialogOpener(PluggedDialog dialog)
{
    // An unknown dialog gets a reference to an empty opener, so callers must test it before
    // calling.
    static const DialogOpener none;
    const auto it = openers().find(dialog);
    return it == openers().end() ? none : it->second;
}

void setUpdateAndNoticeCheck(LauncherStep step) { updateStep() = std::move(step); }
const LauncherStep& updateAndNoticeCheck() { return updateStep(); }

} // namespace quillo::manager
