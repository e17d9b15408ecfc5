#pragma once
// Writing the accounts' newest examined mail ids back into the account list.
//
// The manager may change the list while a check runs (a new password, a removed or added account).
// So the run does not write its own copy back: under the account-list lock it reads the file as it
// is then and writes into it only the new ids, each into the row of the same stored number and
// account id; a row that was removed or now names another account takes nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillo/settings/SettingsStore.h"
#include "vorlan/BrisaAccount.h"

namespace qospam {

struct NewestId {
    std::int32_t index = 0;  // the row's stored number
    std::string account;     // the account id the check ran for
    std::string mailId;      // the new last examined mail id
};

// The lock name shared by every writer of the account list (a lock file in the run folder).
inline constexpr std::string_view kAccountListLock = vorlan::BrisaAccount::WriterLock;

// Merges the ids into the file; false when it could not be written (the file then stays as it was).
// Waits up to lockWait for the lock and merges without it after that.
bool MergeNewestIds(const std::filesystem::path& file, const std::vector<NewestId>& ids,
                    std::chrono::milliseconds lockWait = std::chrono::seconds(10));

// What the checker tells of a damaged store: the settings store's report, and the accounts whose
// sealed passwords the installation's key does not open (the key was replaced, or the list came
// from another installation). Both texts are empty when nothing is damaged.
struct StoreDamage {
    std::string logLine;     // one line for stderr
    std::string messageText; // Korean text for a message box
};
StoreDamage DescribeDamage(const quillo::settings::DamageReport& store, const std::filesystem::path& accountFile,
                           const std::vector<std::string>& unreadableAccounts);

} // namespace qospam
