#pragma once
// The family's settings store: every program's read and write operations over the registry.
// Texts are UTF-8 here; the registry holds their CP949 bytes.
//
// Keys (registry.h):
//   Web key   machine hive  "Software\Quillo\Web"                                  plain REG_SZ / REG_DWORD
//   WConfig   machine hive  "SOFTWARE\Microsoft\Windows\CurrentVersion\WConfig"    hidden-string form
//   WConfig   user hive     (same path)                                            hidden-string form
//   Run key   machine hive  "Software\Microsoft\Windows\CurrentVersion\Run"        value "TNWeb"
//
// Hidden-string form: every character of the text (a CP949 double-byte character is one
// character) is stored with a "0" before it: "1" is stored as "01", "ab" as "0a0b".
#include "quillo/platform/installation.h"
#include "quillo/platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::settings {

using quillo::platform::installation::kWebKey; // the installation's key, named by the platform layer
inline constexpr const char* kWConfigKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WConfig";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAdminProbeKey = "SOFTWARE\\Microsoft\\TEMP2003";

// The read buffer of the programs built from the manager's code: a stored text must be shorter
// than this (at most 199 bytes) to be read; longer ones read as empty.
inline constexpr std::size_t kReadBufferSize = 200;

// ---------------------------------------------------------------------------------------------
// Web key (HKEY_LOCAL_MACHINE "Software\Quillo\Web"): plain REG_SZ and REG_DWORD values.
// Writers open the key for all access, else create it; false when neither works.
bool SetStringRegKey(const std::string& name, const std::string& text);
// Empty when the key or value is missing, or the stored text is 200 bytes or more.
std::string GetStringRegKey(const std::string& name);
bool SetBoolRegKey(const std::string& name, bool flag);
// Non-zero DWORD reads as on. Leaves `flag` untouched when the key or value is missing.
void GetBoolRegKey(const std::string& name, bool& flag);
// Written as a DWORD, sign-extended.
bool SetIntRegKey(const std::string& name, std::int16_t number);
// The DWORD's low 16 bits. Leaves `number` untouched when the key or value is missing.
void GetIntRegKey(const std::string& name, std::int16_t& number);

// WConfig (HKEY_LOCAL_MACHINE): hidden-string form.
bool SetHiddenStringRegKey(const std::string& name, const std::string& text);
std::string GetHiddenStringRegKey(const std::string& name);

// WConfig (HKEY_CURRENT_USER): hidden-string form; window handles and PGV.
bool SetUserHiddenStringRegKey(const std::string& name, const std::string& text);
std::string GetUserHiddenStringRegKey(const std::string& name);

// Creates and deletes SOFTWARE\Microsoft\TEMP2003 in the machine hive: true only when both work
// (false where the machine registry is not writable).
bool ProbeAdminRights();

// The Windows folder (<root>/windows), full length. The data folder is this + "/sysdata".
std::string GetWindowsFolder();

// The log-on entry: value "TNWeb" of the machine Run key = program folder + "/TNWeb".
bool WriteRunEntry();

// ---------------------------------------------------------------------------------------------
// The tray agent's operations over caller buffers.
//
// Read the stored text of WConfig (machine / current user) with the given value size: when the
// key or value is missing, or the stored text is longer than valueSize bytes, or its plain UTF-8
// text with a closing NUL would not fit bufferSize, the buffer is left as it was and the result is
// false. Else the plain text, NUL-terminated, is put into the buffer and the result is true.
inline constexpr std::uint32_t kTrayValueSize = 100;    // every value but the two below
inline constexpr std::uint32_t kTrayKmvValueSize = 10;  // KMV
// OMP: its protected form needs more than 100 bytes (a 20-syllable password takes 192).
inline constexpr std::uint32_t kTrayPasswordValueSize = 256;
inline constexpr std::size_t kTrayPasswordBufferSize = 256;
bool ReadHiddenValue(const std::string& name, char* buffer, std::size_t bufferSize,
                     std::uint32_t valueSize = kTrayValueSize);
bool ReadUserHiddenValue(const std::string& name, char* buffer, std::size_t bufferSize,
                         std::uint32_t valueSize = kTrayValueSize);
// Encodes the text (its first 127 characters) and writes it, only into an existing WConfig key of
// the current user: false and nothing written when that key does not exist.
bool WriteUserHiddenValue(const std::string& name, const std::string& text);

// The hidden-string form over CP949 bytes, per character.
std::string EncodeHidden(std::string_view cp949);
std::string DecodeHidden(std::string_view cp949);

// ---------------------------------------------------------------------------------------------
// How each program reads a value. The same stored text reads differently per program.
enum class Reader { Manager, WebFilter, SpamChecker, TrayAgent, Updater, Viewer, PasswordReset };

const char* ReaderName(Reader reader);

// The plain text of a machine WConfig value as the reader reads it (the tray agent through
// ReadHiddenValue with its value sizes, every other program through GetHiddenStringRegKey).
std::string ReadHiddenText(Reader reader, const std::string& name);

// A flag as the reader takes it:
//   WConfig flags OUS OOW OCI OUD OPC OUM OOF OUO OBC (texts "1"/"0"),
//   Web DWORD flags Option_Notice_Popup, Option_Check_Read, Option_Check_Again (off when missing).
// A (value, reader) pair the table does not list reads as on only when the text is "1".
bool ReadFlag(Reader reader, const std::string& name);
// A number as the reader takes it: OST (WConfig text), Option_Process_Form, Option_Update_Term
// (Web DWORDs). A pair the table does not list reads the text's leading digits (0 when none).
int ReadNumber(Reader reader, const std::string& name);

// The rules themselves, over a text already read (missing and empty read alike in WConfig).
bool FlagFromText(Reader reader, const std::string& name, std::string_view text);
int NumberFromText(Reader reader, const std::string& name, std::string_view text);

// ---------------------------------------------------------------------------------------------
// The parent password OMP. It is stored protected (sealed under the installation's key, written
// as "{S1}" + base64) inside the hidden-string form; an old plain value still reads.
enum class PasswordCase { IgnoreCase, Exact };
// The most characters a parent-password box takes, in every program of the family.
inline constexpr int kParentPasswordLength = 20;

// The password in force as the reader reads OMP: its plain text, or the default manager password
// while OMP is empty; an Error when no password may be let in: the machine hive cannot be read,
// OMP holds a protected value that does not open here, or a value too long for the reader. The
// Error's message is the damage report's log line (CheckStore gives the whole report).
quillo::Result<std::string> ReadPasswordInForce(Reader reader = Reader::Manager);
// ReadPasswordInForce as an optional: nothing when no password may be let in.
std::optional<std::string> PasswordInForce(Reader reader = Reader::Manager);
// Compares a typed password with a password in force (ASCII letters only fold when IgnoreCase).
// Never true when `inForce` is empty.
bool PasswordMatches(const std::optional<std::string>& inForce, const std::string& typed,
                     PasswordCase rule);
// PasswordInForce(reader) and PasswordMatches in one (CheckTypedPassword, below, also tells why a
// damaged store let the password not in).
bool CheckPassword(const std::string& typed, PasswordCase rule, Reader reader = Reader::Manager);
// Writes OMP in its protected form (an empty password is written empty: the default then holds).
// False, and nothing written, when it cannot be sealed or the key cannot be opened or created.
bool WriteParentPassword(const std::string& plain);
// Whether a stored OMP text (plain, after the hidden form) is in the protected form.
bool IsProtectedPassword(std::string_view stored);

// ---------------------------------------------------------------------------------------------
// Damage. A store that cannot be read lets no password in, and every program says what is damaged
// and how to repair it: in a message box when it has windows, else in a line on stderr and in its
// log. A program checks the store when it starts; a failed ReadPasswordInForce says the same.
//
//   const auto report = quillo::settings::CheckStore(quillo::settings::Reader::TrayAgent);
//   if (!report.sound()) {
//       std::fprintf(stderr, "TNTray: %s\n", report.logLine().c_str());   // and the program's log
//       quillo::platform::showError("Quillo", QString::fromStdString(report.messageText()));
//   }
enum class DamagedPart {
    MachineHive,     // <root>/registry/machine.db cannot be read as a registry
    UserHive,        // <root>/registry/user-<uid>.db cannot be read as a registry
    InstallationKey, // <root>/keys/install.key is missing or damaged
    ParentPassword,  // OMP cannot be read, does not open, or was lost in a repair
};

struct Damage {
    DamagedPart part;
    std::string file;  // the file concerned
    std::string cause; // what was met, in plain words (never a secret)
};

struct DamageReport {
    std::vector<Damage> damages;

    bool sound() const { return damages.empty(); }
    bool has(DamagedPart part) const;
    // Whether the damage keeps every password out (the machine hive or the parent password).
    bool locksPasswords() const;
    // Korean text for a message box: what is damaged, that no password is accepted meanwhile,
    // and how to repair it ("QuilloSetup --repair", then the password reset "QOFind").
    std::string messageText() const;
    // One line in plain words for stderr and the program's log.
    std::string logLine() const;
};

// Checks both hives (each read whole), the installation's key and the parent password as `reader`
// reads it. A hive or a key that does not exist yet is damage only where a program needs it: a
// missing key always is (the set-up makes it); a missing user hive never (nothing was stored yet);
// the machine hive is damaged when the installation key is there but the hive is missing or holds
// no mark of the set-up (it was removed, and perhaps made anew by a program's write since): the
// set-up makes the key and the hive together, so such a root is damaged, not new.
DamageReport CheckStore(Reader reader = Reader::Manager);

// A parent-password box's check: the typed text against the password in force as `reader` reads
// it at this moment. When the store let no password in, `damage` says what is damaged (it is sound
// when the password was simply wrong). Both passwords' copies are wiped before it returns.
struct TypedPassword {
    bool right = false;
    DamageReport damage;
};
TypedPassword CheckTypedPassword(std::string typed, PasswordCase rule, Reader reader);

// Whether the machine hive was made by the set-up: it holds the set-up's mark, or the product
// server's host that every set-up has written.
bool MachineHiveSetUp();

// The repair of QuilloSetup --repair, step by step:
//  - each hive that is damaged is moved aside as "<hive>.damaged-<time>" (kept for a later look)
//    and made anew with every key and value that can still be read from it;
//  - a machine hive that is missing (or made anew by a program) beside the installation key gets
//    the factory settings and the set-up's mark again, and its password is marked lost;
//  - a damaged installation key is moved aside the same way, and a missing one made anew;
//  - when the parent password was lost with its hive, or was sealed under a key that is gone, OMP
//    is marked lost: no password is let in until the password reset writes a new one (a repair
//    never falls back to the factory password).
//  - a parent password sealed under another key (the key is whole but does not open it) is told.
// A hive locked by a running program is left alone (an Error: end the programs and try again).
struct RepairReport {
    std::vector<std::string> done; // what was repaired, one line each in plain words
    bool passwordNeedsReset = false;
};
quillo::Result<RepairReport> RepairStore();

// ---------------------------------------------------------------------------------------------
// The manager's settings in memory and its grouped loads and saves. Every step goes on with the
// next value when one fails; a value that cannot be read keeps what the struct held. A WConfig flag
// is named in code as its constant below names it (siteBlocking for kSiteBlockingFlag, "OUS"), here
// and in the web filter's options alike.
struct SiteOptions {
    bool siteBlocking = true; // OUS
    bool onlyAllowed = false; // OOW
    bool imageCheck = true;   // OCI
};

// Option_Process_Form: how the spam check shows its progress window.
inline constexpr std::int16_t kProgressShown = 1;
inline constexpr std::int16_t kProgressShownAndClosed = 2;
inline constexpr std::int16_t kProgressHidden = 3;

struct SpamOptions {
    std::int16_t progressForm = kProgressShown; // Option_Process_Form
    bool startOnWebmail = true;     // OUD
    bool passCafeMail = true;       // OPC
    bool periodicCheck = true;      // OUM
    std::int16_t intervalMinutes = 30; // OST
    bool managerKept = true;        // OOF: loaded and saved back, no other use
};

struct ManagerSettings {
    std::string notice;  // Notice (trimmed)
    std::string update;  // Update (trimmed)
    std::chrono::sys_days updateCheck{}; // Option_Update_Check
    std::int16_t updateTerm = 1;         // Option_Update_Term
    bool noticePopup = false;            // Option_Notice_Popup
    bool updatePopup = true;             // Option_Update_Popup (never read, always on)
    // The password in force; empty optional when OMP does not open (SaveSettings then leaves OMP
    // as it is).
    std::optional<std::string> password;
    std::string userName;  // Option_User_Name
    std::string userEmail; // Option_User_Email
    SiteOptions site;
    SpamOptions spam;
};

void LoadSiteOptions(SiteOptions& options);
void SaveSiteOptions(const SiteOptions& options);
void LoadSpamOptions(SpamOptions& options);
void SaveSpamOptions(const SpamOptions& options);
void LoadSettings(ManagerSettings& settings);
// A Web key text with its leading and trailing blanks (spaces, tabs) removed, as Notice and Update
// are read.
std::string ReadTrimmedString(const std::string& name);
void SaveSettings(const ManagerSettings& settings);

// The short date form of Option_Update_Check: "yyyy-MM-dd". ParseShortDate also takes '/' and
// '.' as separators; empty optional when the text is not a date.
std::string FormatShortDate(std::chrono::sys_days day);
std::optional<std::chrono::sys_days> ParseShortDate(std::string_view text);
std::chrono::sys_days Today();

// ---------------------------------------------------------------------------------------------
// Settings of the installation in the Web key, each with its factory value when missing or empty
// (hosts that are not plain host names, and ports outside 1..65535, read as the factory value).
inline constexpr const char* kServerHostName = "ServerHost";
inline constexpr const char* kWebmailLoginHostName = "WebmailLoginHost";
inline constexpr const char* kWebmailMailDomainName = "WebmailMailDomain";
inline constexpr const char* kWebmailSourceDomainName = "WebmailSourceDomain";
inline constexpr const char* kSmtpRelayHostName = "SmtpRelayHost";
inline constexpr const char* kSmtpRelayPortName = "SmtpRelayPort";
inline constexpr const char* kDefaultManagerPasswordName = "DefaultManagerPassword";
inline constexpr const char* kResetAccessWordName = "ResetAccessWord";
inline constexpr const char* kPortalPersonalHostName = "PortalPersonalHost";
inline constexpr const char* kPortalDomainName = "PortalDomain";

inline constexpr const char* kFactoryServerHost = "www.nerova.co.kr";
inline constexpr const char* kFactoryWebmailLoginHost = "login.hanmail.net";
inline constexpr const char* kFactoryWebmailMailDomain = "hanmail.net";
inline constexpr const char* kFactoryWebmailSourceDomain = "hanmail.net";
inline constexpr const char* kFactorySmtpRelayHost = "mail.nerova.co.kr";
inline constexpr int kFactorySmtpRelayPort = 30;
inline constexpr const char* kFactoryDefaultManagerPassword = "6179";
inline constexpr const char* kFactoryResetAccessWord = "Hollyvane5827";
inline constexpr const char* kFactoryPortalPersonalHost = "www.daum.net";
inline constexpr const char* kFactoryPortalDomain = "daum.net";

// The hidden flags of the WConfig key (texts "1" or "0"), by name, for the programs that read
// and write them (how each reader reads each flag: the table in Readers.cpp).
inline constexpr const char* kSiteBlockingFlag = "OUS";   // the list and page judges run
inline constexpr const char* kOnlyAllowedFlag = "OOW";    // only the allowed sites may be visited
inline constexpr const char* kImageCheckFlag = "OCI";     // the picture test of pages
inline constexpr const char* kStartOnWebmailFlag = "OUD"; // the spam check starts on the webmail pages
inline constexpr const char* kPassCafeMailFlag = "OPC";   // mails from the portal's cafes pass
inline constexpr const char* kPeriodicCheckFlag = "OUM";  // the spam checker checks now and then
inline constexpr const char* kManagerKeptFlag = "OOF";    // loaded and saved by the manager, no other use
inline constexpr const char* kFilterListsFlag = "OUO";    // the web filter uses its site and keyword lists
inline constexpr const char* kFilterKeptFlag = "OBC";     // loaded and saved back by the web filter, no other use

// Values that more than one program reads or writes, by name.
inline constexpr const char* kCheckIntervalName = "OST";               // WConfig: minutes between spam checks
inline constexpr const char* kProgressFormName = "Option_Process_Form"; // Web: how the spam check shows its progress
inline constexpr const char* kUserNameName = "Option_User_Name";        // Web: the child's name, sent on the block page
inline constexpr const char* kUserEmailName = "Option_User_Email";      // Web, hidden: the parent's mail address
inline constexpr const char* kInstalledUpdateName = "Update";          // Web: the stamp of the installed update list

// A host name (letters, digits, '-', '.') with an optional ":port" (1..65535) and nothing else: the
// only form a host setting takes.
bool IsPlainHost(std::string_view text);

std::string ServerHost();           // product web server (host[:port])
std::string WebmailLoginHost();     // host of the webmail login page
std::string WebmailMailDomain();    // domain after the per-user host prefix (mail pages)
std::string WebmailSourceDomain();  // domain after the host prefix (message source)
std::string SmtpRelayHost();        // relay of the password reminder
int SmtpRelayPort();
// Writes the relay's host (a plain host without a port) and its port (1..65535); false for any
// other value or when the store cannot be written.
bool SetSmtpRelay(const std::string& host, int port);
// The sender address of the reminder is read by the platform layer (the library sends with it too).
using quillo::platform::installation::kFactorySmtpSender;
using quillo::platform::installation::kSmtpSenderName;
inline std::string SmtpSender() { return quillo::platform::installation::smtpSender(); }
std::string DefaultManagerPassword(); // password in force while OMP is empty
std::string ResetAccessWord();      // "Command" of the password reset request
std::string PortalPersonalHost();   // host of the portal's personal page (its visit starts the spam check)
std::string PortalDomain();         // the portal's domain: its webmail welcome page starts the spam check,
                                    // and the allow-list hints show it as their example

// The public key that update files must be signed with: base64 of an Ed25519 public key (32 bytes).
// It has no factory value: a missing or empty value is no key, and the updater then installs
// nothing. The set-up writes it (QuilloSetup --update-key); a root prepared for the product server
// stand-in gets the stand-in's public key, which the build makes (kStandInUpdatePublicKey, for the
// tests; no program takes it in place of the setting).
inline constexpr const char* kUpdatePublicKeyName = "UpdatePublicKey";
extern const char* const kStandInUpdatePublicKey;
std::string UpdatePublicKey();

// Writes every one of the settings above that is missing, with its factory value, and the set-up's
// mark (the set-up step; nothing else calls it). The update key has none.
bool ApplyFactorySettings();
// The Web key's value that marks a machine hive made by the set-up.
inline constexpr const char* kSetUpMarkName = "Installed";

// Whether OMP holds a sealed password (not the mark of one lost in a repair), and whether it opens
// under the installation key: what the set-up looks at before it makes a key.
struct SealedPassword {
    bool sealed = false;
    bool opens = false;
};
SealedPassword StoredPasswordSeal();

} // namespace quillo::settings
