#include "AccountFile.h"

#include "quillo/platform/process.h"
#include "vorlan/BrisaAccount.h"

#include <thread>

namespace qospam {

bool MergeNewestIds(const std::filesystem::path& file, const std::vector<NewestId>& ids,
                    std::chrono::milliseconds lockWait)
{
    if (ids.empty())
        return true;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + lockWait;
    std::optional<quillo::platform::SingleInstanceLock> lock;
    while (!(lock = quillo::platform::SingleInstanceLock::tryAcquire(kAccountListLock)) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData(file.string());
    accounts.LoadDataFile();
    bool changed = false;
    for (const NewestId& id : ids) {
        accounts.MoveFirst();
        while (accounts.GetNextData()) {
            if (accounts.Filter_Del || accounts.Filter_Index != id.index || accounts.Filter_Account != id.account)
                continue;
            // The row's other values stay as the file has them now (an unreadable password too).
            changed |= accounts.EditAccountByNumber(accounts.Filter_Number, accounts.Filter_Display, accounts.Filter_Account,
                                                    id.mailId, accounts.Filter_Pwd, accounts.Filter_Server,
                                                    accounts.Filter_Grade);
            break;
        }
    }
    return !changed || accounts.SaveDataFile();
}

} // namespace qospam
