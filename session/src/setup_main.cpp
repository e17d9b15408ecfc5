// QuilloSetup: prepares a root for the family's programs (what the Windows installer did).
//   QuilloSetup [--server-host HOST[:PORT]] [--browser simulated|chromium] [--update-key KEY]
//               [--user-name NAME] [--user-email ADDRESS] [--smtp-relay HOST[:PORT]]
//               [--autostart] [--repair]
// Makes the Windows folder and its data folder, copies the starter data files of
// "<program folder>/data" into the data folder where they are missing, writes the factory
// settings that are missing, points the product server's host at HOST when given, sets the browser
// that the web filter watches (BrowserKind) when given, the public key that updates must be signed
// with (UpdatePublicKey, base64 of an Ed25519 key) when given, the parent's name and mail address
// (Option_User_Name in the Web key, Option_User_Email hidden in WConfig: the block page shows them and
// the password reminder goes to the address) when given, the relay that the password reminder is
// mailed through (SmtpRelayHost, and SmtpRelayPort when a port is given) when given, writes the
// log-on Run entry and, with --autostart, the desktop session's autostart entry. It makes the
// installation's key that seals the passwords when there is none (nothing else makes it).
// A damaged store (a hive that cannot be read, a damaged key) stops the set-up with what is damaged;
// --repair first moves the damaged parts aside and makes them anew with what can still be read.
#include "logon.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/signature.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/settings/SettingsStore.h"
#include "vorlan/BrisaAccount.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Copies every "*.dat" of `from` into `to` that `to` lacks (through a temporary file and a
// rename, so a program never meets half a file). Returns how many were copied, -1 on an error.
int copyMissingDataFiles(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return 0;
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dat")
            continue;
        fs::path target = to / entry.path().filename();
        if (fs::exists(target, ec))
            continue;
        auto bytes = quillo::platform::readWholeFile(entry.path());
        quillo::Status saved = bytes ? quillo::platform::replaceFileAtomically(target, *bytes, {.mode = 0600, .keepMode = false})
                                     : quillo::Status(bytes.error());
        if (!saved) {
            std::fprintf(stderr, "QuilloSetup: cannot copy %s: %s\n", entry.path().c_str(), saved.error().message.c_str());
            return -1;
        }
        ++copied;
    }
    return copied;
}

// A root made by an earlier release may be open to others: its folders, the registry's files and the
// data folder's files are made the user's own (a new root is made private from the start).
void makeRootPrivate()
{
    namespace q = quillo::platform;
    auto tighten = [](const fs::path& p, mode_t mode) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(p.c_str(), mode);
    };
    for (const fs::path& folder : {q::rootFolder(), q::windowsFolder(), q::dataFolder(), q::registryFolder(),
                                   q::keysFolder(), q::rootFolder() / "run"})
        tighten(folder, 0700);
    std::error_code ec;
    for (const fs::path& folder : {q::registryFolder(), q::dataFolder()})
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec))
                tighten(entry.path(), 0600);
}

// A name the store can hold: the system's code page has every character, no control character, and
// it fits the readers' buffer.
bool isStorableName(const std::string& name)
{
    bool ok = true;
    const std::string ansi = quillo::platform::utf8ToCp949(name, &ok);
    return ok && ansi.size() < quillo::settings::kReadBufferSize &&
           std::none_of(name.begin(), name.end(), [](char c) { return quillo::ascii::isControl(c); });
}

// A plain mail address: printable ASCII without blanks, one '@' with something on each side, and
// short enough for its hidden form (two bytes a character) to fit the readers' buffer. Nothing that
// could end a mail header line or add a recipient.
bool isMailAddress(const std::string& address)
{
    const auto at = address.find('@');
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != ',' && c != ';' && c != '<' && c != '>' && c != '"';
    });
    return printable && at != std::string::npos && at > 0 && at + 1 < address.size() &&
           address.find('@', at + 1) == std::string::npos && 2 * address.size() < quillo::settings::kReadBufferSize;
}

// HOST or HOST:PORT of the reminder's relay; without a port the relay's port setting stays as it is.
std::optional<std::pair<std::string, int>> smtpRelay(std::string_view text)
{
    if (!quillo::settings::IsPlainHost(text))
        return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::pair{std::string(text), 0};
    const auto port = quillo::parseInteger<int>(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    return std::pair{std::string(text.substr(0, colon)), *port};
}

struct Options {
    std::string serverHost;
    std::string browser;
    std::string updateKey;
    std::optional<std::string> userName;
    std::optional<std::string> userEmail;
    std::optional<std::pair<std::string, int>> smtpRelay; // host, port
    bool autostart = false;
    bool repair = false;
};

// The options, or the exit code of a wrong command line.
std::variant<Options, int> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--server-host") == 0 && i + 1 < argc) {
            options.serverHost = argv[++i];
            if (!quillo::settings::IsPlainHost(options.serverHost)) {
                std::fprintf(stderr, "QuilloSetup: not a host name: %s\n", options.serverHost.c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--browser") == 0 && i + 1 < argc) {
            options.browser = argv[++i];
            if (options.browser != "simulated" && options.browser != "chromium") {
                std::fprintf(stderr, "QuilloSetup: not a browser kind: %s\n", options.browser.c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--update-key") == 0 && i + 1 < argc) {
            options.updateKey = argv[++i];
            if (!quillo::platform::ed25519KeyFromBase64(options.updateKey)) {
                std::fprintf(stderr, "QuilloSetup: not an Ed25519 public key (base64): %s\n", options.updateKey.c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--user-name") == 0 && i + 1 < argc) {
            options.userName = argv[++i];
            if (!isStorableName(*options.userName)) {
                std::fprintf(stderr, "QuilloSetup: the name cannot be stored: %s\n", options.userName->c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--user-email") == 0 && i + 1 < argc) {
            options.userEmail = argv[++i];
            if (!isMailAddress(*options.userEmail)) {
                std::fprintf(stderr, "QuilloSetup: not a mail address: %s\n", options.userEmail->c_str());
                return 64;
            }
        } else if (std::strcmp(argv[i], "--smtp-relay") == 0 && i + 1 < argc) {
            options.smtpRelay = smtpRelay(argv[++i]);
            if (!options.smtpRelay) {
                std::fprintf(stderr, "QuilloSetup: not a relay host (HOST or HOST:PORT): %s\n", argv[i]);
                return 64;
            }
        } else if (std::strcmp(argv[i], "--autostart") == 0) {
            options.autostart = true;
        } else if (std::strcmp(argv[i], "--repair") == 0) {
            options.repair = true;
        } else {
            std::fprintf(stderr, "usage: QuilloSetup [--server-host HOST[:PORT]] [--browser simulated|chromium] "
                                 "[--update-key KEY] [--user-name NAME] [--user-email ADDRESS] [--smtp-relay HOST[:PORT]] "
                                 "[--autostart] [--repair]\n");
            return 64;
        }
    }
    return options;
}

// The values sealed under the installation's key: the parent password and the webmail passwords
// of the account list, and how many of them open under the key in place.
struct SealedValues {
    int sealed = 0;
    int opening = 0;
    int unopenedAccounts = 0;
    std::string accountFile;
};

SealedValues sealedValues()
{
    SealedValues values;
    const auto password = quillo::settings::StoredPasswordSeal();
    values.sealed += password.sealed;
    values.opening += password.opens;
    values.accountFile = (quillo::platform::dataFolder() / "account.dat").string();
    std::error_code ec;
    if (!fs::exists(values.accountFile, ec))
        return values;
    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData(values.accountFile);
    accounts.LoadDataFile();
    accounts.MoveFirst();
    while (accounts.GetNextData()) {
        if (accounts.Filter_Del)
            continue;
        if (accounts.Filter_PwdUnreadable) {
            ++values.sealed;
            ++values.unopenedAccounts;
        } else if (!accounts.Filter_Pwd.empty()) {
            // Sealed and opened, or an older file's plain text: either way not lost.
            ++values.opening;
        }
        quillo::platform::wipeSecret(accounts.Filter_Pwd);
    }
    return values;
}

// After a repair: the sealed values that the key in place does not open.
void tellUnopenedValues(const SealedValues& values)
{
    if (values.unopenedAccounts > 0)
        std::printf("QuilloSetup: %d webmail password(s) in %s do not open under the installation key: enter them "
                    "again in the manager\n",
                    values.unopenedAccounts, values.accountFile.c_str());
    if (values.sealed > 0 && values.opening == 0)
        std::printf("QuilloSetup: the installation key %s opens none of the %d sealed value(s): they were sealed "
                    "under another key (put that key back to keep them)\n",
                    quillo::platform::installationKeyFile().c_str(), values.sealed);
}

// --repair: the damaged hives and key moved aside and made anew; false when it could not be done.
bool repairStore()
{
    auto repaired = quillo::settings::RepairStore();
    if (!repaired) {
        std::fprintf(stderr, "QuilloSetup: cannot repair: %s\n", repaired.error().message.c_str());
        return false;
    }
    for (const std::string& line : repaired->done)
        std::printf("QuilloSetup: repaired %s\n", line.c_str());
    const SealedValues values = sealedValues();
    if (repaired->done.empty() && values.unopenedAccounts == 0)
        std::printf("QuilloSetup: nothing to repair\n");
    tellUnopenedValues(values);
    if (repaired->passwordNeedsReset)
        std::printf("QuilloSetup: no parent password is accepted until the password reset (QOFind) gives a new one\n");
    return true;
}

// Without --repair, a damaged hive or key stops the set-up before it writes anything over it.
bool storeFitForSetUp()
{
    using quillo::settings::DamagedPart;
    const auto report = quillo::settings::CheckStore();
    const bool damagedKey = !quillo::platform::checkInstallationKey();
    if (report.has(DamagedPart::MachineHive) || report.has(DamagedPart::UserHive) || damagedKey) {
        std::fprintf(stderr, "QuilloSetup: %s\n", report.logLine().c_str());
        return false;
    }
    // A new key would silently lose every value sealed under the missing one.
    if (report.has(DamagedPart::InstallationKey)) {
        if (const SealedValues values = sealedValues(); values.sealed > 0) {
            std::fprintf(stderr,
                         "QuilloSetup: the installation key %s is missing, but %d value(s) sealed under it are stored "
                         "(the parent password, webmail passwords): put the key back, or run \"QuilloSetup --repair\" "
                         "to make a new one (the parent password is then renewed with QOFind and the webmail "
                         "passwords entered again)\n",
                         quillo::platform::installationKeyFile().c_str(), values.sealed);
            return false;
        }
    }
    if (!report.sound() && !report.has(DamagedPart::InstallationKey))
        std::fprintf(stderr, "QuilloSetup: %s\n", report.logLine().c_str()); // the password needs its reset
    return true;
}

// The starter data files, the factory settings, the product server's host and the Run entry.
bool fillRoot(const Options& options, int& copied)
{
    using namespace quillo;
    copied = copyMissingDataFiles(platform::programFolder() / "data", platform::dataFolder());
    if (copied < 0)
        return false;
    bool ok = settings::ApplyFactorySettings();
    if (!options.serverHost.empty())
        ok = settings::SetStringRegKey(settings::kServerHostName, options.serverHost) && ok;
    if (!options.browser.empty())
        ok = settings::SetStringRegKey("BrowserKind", options.browser) && ok;
    if (!options.updateKey.empty())
        ok = settings::SetStringRegKey(settings::kUpdatePublicKeyName, options.updateKey) && ok;
    if (options.userName)
        ok = settings::SetStringRegKey(settings::kUserNameName, *options.userName) && ok;
    if (options.userEmail)
        ok = settings::SetHiddenStringRegKey(settings::kUserEmailName, *options.userEmail) && ok;
    if (options.smtpRelay) {
        const auto& [host, port] = *options.smtpRelay;
        ok = settings::SetSmtpRelay(host, port != 0 ? port : settings::SmtpRelayPort()) && ok;
    }
    ok = settings::WriteRunEntry() && ok;
    if (!ok)
        std::fprintf(stderr, "QuilloSetup: the machine registry of %s cannot be written\n", platform::rootFolder().c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseOptions(argc, argv);
    if (const int* code = std::get_if<int>(&parsed))
        return *code;
    const Options& options = std::get<Options>(parsed);

    using namespace quillo;
    if (!platform::ensureFolder(platform::windowsFolder(), 0700) || !platform::ensureFolder(platform::dataFolder(), 0700)) {
        std::fprintf(stderr, "QuilloSetup: cannot make %s\n", platform::dataFolder().c_str());
        return 1;
    }
    makeRootPrivate();
    if (options.repair ? !repairStore() : !storeFitForSetUp())
        return 1;
    // The settings before the key: a set-up cut short between them leaves a root without a key,
    // which the next set-up completes, never a key beside a missing hive, which is a damaged root.
    int copied = 0;
    if (!fillRoot(options, copied))
        return 1;
    if (auto key = platform::createInstallationKey(); !key) {
        std::fprintf(stderr, "QuilloSetup: %s\n", key.error().message.c_str());
        return 1;
    }
    if (options.autostart) {
        if (const auto installed = logon::installAutostart(); !installed) {
            std::fprintf(stderr, "QuilloSetup: %s\n", installed.error().message.c_str());
            return 1;
        }
    }
    std::printf("QuilloSetup: root %s ready (%d data file(s) copied%s)\n", platform::rootFolder().c_str(), copied,
                options.autostart ? ", autostart entry written" : "");
    return 0;
}
