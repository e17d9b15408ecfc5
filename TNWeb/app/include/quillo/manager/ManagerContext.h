#pragma once
// The running manager as its windows and dialogs see it: the settings in memory, the family's
// lists loaded in manager mode, the change marks, the picture store and the parent's login.
//
// How a dialog plugs into the settings window
// -------------------------------------------
// The settings window (MainForm) opens every dialog modally, as its child, on the one
// ManagerContext of the process. A dialog:
//   * works on the list objects of `lists` (loaded when manager mode starts, see Lists below) and
//     never names or loads their files itself;
//   * checks what the parent typed with the entry checks below before it stores it, and says why
//     it refuses an entry;
//   * saves a list through `saveList` (or the list's own save, followed by the same handling):
//     only when it changed, by temporary file and rename; a failed save shows an error and the
//     dialog stays open with the parent's edits;
//   * marks what it changed with `mark(ChangeKind)`; "닫기" of the settings window then tells the
//     site blocker (`MSG_SITE_LISTS_CHANGED`, `MSG_SITE_OPTIONS_CHANGED`, `MSG_SPAM_LISTS_CHANGED`,
//     `MSG_SPAM_OPTIONS_CHANGED`, in that order) and the tray agent.
// Dialogs that other parts of the manager build (accounts, friends, blocked senders, spam
// options, friend import, the manual update check) register an opener with `registerDialog` in
// src/PluggedDialogs.cpp; the settings window's item for a dialog that has no opener says that
// the function is not ready yet.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/result.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/qoresource.h"
#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWEmail.h"
#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"
#include "vorlan/VorlanFilter.h"

class QWidget;

namespace quillo::manager {

enum class Mode {
    Launcher, // at log-on: tidy, start the site blocker and the tray agent, end
    Manager,  // "/manager": the settings window behind the parent login
};

// The four kinds of change the settings window tells the site blocker about.
enum class ChangeKind { SiteLists, SiteOptions, SpamLists, SpamOptions };

// Flags and conditions of the list rows the manager writes, as the lists and the library name them.
inline constexpr std::uint8_t kBlockFlag = vorlan::rowflag::kSiteBlock;      // personal block list (bs.dat)
inline constexpr std::uint8_t kAllowFlag = vorlan::rowflag::kSiteAllow;      // personal allow list (ws.dat), recommended sites
inline constexpr std::uint8_t kContainsCondition = vnlib::kCompareSubstring; // the address head contains the text
inline constexpr std::uint8_t kFriendFlag = vnlib::kEmailFriend;             // e-mail list: friend
inline constexpr std::uint8_t kBlockedSenderFlag = vnlib::kEmailBlockedSender; // e-mail list: blocked sender
using vorlan::kRecommendedOff;
using vorlan::kRecommendedOn;

// The data files of the data folder that the manager holds.
inline constexpr char kBlockSitesFile[] = "bs.dat";
inline constexpr char kAllowSitesFile[] = "ws.dat";
inline constexpr char kRecommendedFile[] = "webwhite.dat";
inline constexpr char kAccountsFile[] = "account.dat";
inline constexpr char kEmailFile[] = "email.dat";

// The lists of manager mode (the visit-log list exists in both modes).
struct Lists {
    vorlan::VorlanFilter blockSites;  // bs.dat
    vorlan::VorlanFilter allowSites;  // ws.dat
    vorlan::VorlanFilter recommended; // webwhite.dat
    vorlan::BrisaAccount accounts;    // account.dat
    vorlan::TNWEmail emails;          // email.dat (friends Flag 1, blocked senders Flag 0)
    vorlan::VorlanFilter visitLog;    // the visit log of one day
    // Set when a list changed in memory outside a dialog's own save (a site added from the hidden
    // window): the manager's end writes it then.
    bool allowSitesChanged = false;
    bool blockSitesChanged = false;
};

// What became of a password change.
enum class PasswordChange { Changed, OldDiffers, ConfirmDiffers, NotSaved };

class ManagerContext {
public:
    ManagerContext(Mode mode, std::filesystem::path windowsFolder);

    Mode mode() const { return mode_; }
    const std::filesystem::path& windowsFolder() const { return windowsFolder_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    std::string dataFile(std::string_view name) const { return (dataFolder_ / std::string(name)).string(); }

    // The administrator probe's result at start (the manual update check consults it).
    bool administrator = false;
    // Set by a correct parent password, cleared by a wrong one and by logging out.
    bool loggedIn = false;

    settings::ManagerSettings settings;
    // Reads OMP anew into settings.password and gives it: every password check and the reminder
    // take the password in force at that moment (another program may have changed it since the
    // manager started). Nothing when the store lets no password in.
    const std::optional<std::string>& RefreshPassword();
    // The password change: the old text against the password in force now (letter case ignored),
    // the new text against its confirmation (exactly); a change is written at once.
    PasswordChange ChangePassword(const std::string& oldText, const std::string& newText, const std::string& confirm);
    Lists lists;
    messages::ChangeMarks marks;
    void mark(ChangeKind kind);

    // The picture store: the windows' pictures by key ("LEFT", "SMALLHEAD", ...).
    ui::QOResourceClass& pictures() { return pictures_; }

private:
    Mode mode_;
    std::filesystem::path windowsFolder_;
    std::filesystem::path dataFolder_;
    ui::QOResourceClass pictures_;
};

// ---- entry checks ---------------------------------------------------------------------------------
// What the parent types before it is stored: an empty text optional when it is fine, else why it
// is refused (a Korean sentence for the message box).
inline constexpr int kSiteFieldLength = 60;  // Data of a list row, in UTF-16 code units
inline constexpr int kEmailFieldLength = 50; // Email of an e-mail row
std::string CheckSiteEntry(std::string_view utf8);
std::string CheckEmailEntry(std::string_view utf8);
// A webmail account's id and password as typed into the account dialog: at most 20 characters,
// no control character; the id must be able to name the account's folder of set-aside mails (no
// slash, not "." or ".."), the password must fit the account list's protected field. Empty ones
// are stored as typed.
inline constexpr int kAccountEntryLength = 20;
std::string CheckAccountIdEntry(std::string_view utf8);
std::string CheckPasswordEntry(std::string_view utf8);

// ---- list saving ----------------------------------------------------------------------------------
// Writes a site list with the rows (Data) of one Flag, the way the list dialogs save: nothing is
// written when the list already holds exactly these live rows of that Flag and no other row;
// otherwise the list is emptied, filled (Condition 1, Count 0) and written by temporary file and
// rename. When the write fails the list gets its old rows back and the error is given.
enum class SaveOutcome { Unchanged, Saved };
quillo::Result<SaveOutcome> SaveSiteRows(vorlan::VorlanFilter& list, std::uint8_t flag,
                                         const std::vector<std::string>& rows);

// ---- dialogs of other parts -------------------------------------------------------------------------
enum class PluggedDialog {
    Accounts,      // "메일계정등록": AccountForm
    FriendEmails,  // "친구이메일관리": FriendEmailForm
    BlockedEmails, // "차단할이메일관리": SpammerEmailForm
    SpamOptions,   // "추가 옵션 설정": SpamOptionForm
    UpdateCheck,   // "업데이트 확인": the manual update check
};
using DialogOpener = std::function<void(ManagerContext& context, QWidget* parent)>;
void registerDialog(PluggedDialog dialog, DialogOpener opener);
// The opener registered for a dialog; empty when none is.
const DialogOpener& dialogOpener(PluggedDialog dialog);
// Registers the dialogs of the other parts that are built (src/PluggedDialogs.cpp).
void installPluggedDialogs();

// A step of launcher mode that other parts supply: the update and notice check, run after the
// Run entry is written and before the settings are written back. None by default.
using LauncherStep = std::function<void(ManagerContext& context)>;
void setUpdateAndNoticeCheck(LauncherStep step);
const LauncherStep& updateAndNoticeCheck();

} // namespace quillo::manager
