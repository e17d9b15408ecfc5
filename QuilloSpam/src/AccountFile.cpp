/*
 * Writes the newest examined mail ids back into the account list and builds the checker's text
 * about a damaged store. MergeNewestIds waits for the shared writer lock, reads the file as it is
 * at that moment, and edits only rows whose stored number and account both match. It saves only
 * when an edit changed something. DescribeDamage starts from the settings store's report and
 * appends the unreadable accounts to both the log line and the Korean message.
 */
#include "AccountFile.h"

#include "quillo/platform/process.h"
#include "quillo/platform/secret.h"
#include "vorlan/BrisaAccount.h"

#include <thread>

namespace qospam {

bool MergeNewestIds(const std::filesystem::path& file, const std::vector<NewestId>& ids,
                    std::chrono::milliseconds lockWait)
{
    // With nothing to merge, the file is neither locked nor read.
    if (ids.empty())
        return true;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + lockWait;
    std::optional<quillo::platform::SingleInstanceLock> lock;
    // The lock is polled every 50 ms until lockWait runs out; with the default 10 s, that is about
    // 200 tries. After that, lock stays empty and the merge goes on without it.
    while (!(lock = quillo::platform::SingleInstanceLock::tryAcquire(kAccountListLock)) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData(file.string());
    accounts.LoadDataFile();
    bool changed = false;
    for (const NewestId& id : ids) {
        accounts.MoveFirst();
        while (accounts.GetNextData()) {
            // Rows marked deleted and rows whose number or account differ are passed over, so a
            // removed or reassigned row takes no id.
            if (accounts.Filter_Del || accounts.Filter_Index != id.index || accounts.Filter_Account != id.account)
                continue;
            // The row's other values stay as the file has them now (an unreadable password too).
            changed |= accounts.EditAccountByNumber(accounts.Filter_Number, accounts.Filter_Display, accounts.Filter_Account,
                                                    id.mailId, accounts.Filter_Pwd, accounts.Filter_Server,
                                                    accounts.Filter_Grade);
            // Only the first matching row takes the id, and the next id starts again from the
            // first row.
            break;
        }
    }
    // When no row changed, the result is true without any save, and the file is left untouched.
    return !changed || accounts.SaveDataFile();
}

StoreDamage DescribeDamage(const quillo::settings::DamageReport& store, const std::filesystem::path& accountFile,
                           const std::vector<std::string>& unreadableAccounts)
{
    StoreDamage out;
    // Only a report that is not sound contributes its texts; a sound store leaves both texts empty
    // so far.
    if (!store.sound()) {
        out.logLine = store.logLine();
        out.messageText = store.messageText();
    }
    if (unreadableAccounts.empty())
        return out;
    std::string names;
    for (const std::string& account : unreadableAccounts)
        names += (names.empty() ? "" : ", ") + account;
    const std::string key = quillo::platform::installationKeyFile().string();
    // A space or blank lines separate this from the store's text only when that text is not empty,
    // so a lone account report starts without a separator.
    out.logLine += (out.logLine.empty() ? "" : " ") + std::string("account list damaged: the sealed webmail passwords of ") +
                   names + " (" + accountFile.string() + ") do not open with the installation key (" + key +
                   "). Those accounts are not checked: enter their passwords again in the manager's mail accounts.";
    out.messageText += (out.messageText.empty() ? "" : "\n\n") +
                       std::string("저장된 메일 계정 비밀번호를 이 설치의 키로 열 수 없습니다.\n\n손상된 곳:\n- 계정 ") +
                       names + "의 비밀번호 (" + accountFile.string() + ", 설치 키 " + key +
                       ")\n\n이 계정은 검사하지 않습니다.\n\n복구 방법:\n관리자 프로그램의 메일 계정 설정에서 "
                       "비밀번호를 다시 입력하세요.";
    return out;
}

} // namespace qospam
