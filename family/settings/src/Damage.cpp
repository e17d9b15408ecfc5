// What is damaged in the store, how it is told to the user, and its repair.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/secret.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::settings {

namespace reg = quillo::platform::registry;

namespace {

constexpr const char* kRepairCommand = "QuilloSetup --repair";
constexpr const char* kResetProgram = "QOFind";

std::string hiveFile(reg::Hive hive) { return reg::hivePath(hive); }

DamagedPart hivePart(reg::Hive hive)
{
    return hive == reg::Hive::Machine ? DamagedPart::MachineHive : DamagedPart::UserHive;
}

// "registry hive /x/machine.db: file is not a database" -> "file is not a database".
std::string causeAfter(const std::string& message, const std::string& file)
{
    const std::string at = file + ": ";
    const auto pos = message.find(at);
    return pos == std::string::npos ? message : message.substr(pos + at.size());
}

const char* plainName(DamagedPart part)
{
    switch (part) {
    case DamagedPart::MachineHive: return "the machine settings";
    case DamagedPart::UserHive: return "the user's settings";
    case DamagedPart::InstallationKey: return "the installation key";
    case DamagedPart::ParentPassword: return "the parent password";
    }
    return "?";
}

std::string koreanLine(const Damage& d)
{
    switch (d.part) {
    case DamagedPart::MachineHive: return "컴퓨터 설정 파일을 읽을 수 없습니다 (" + d.file + ").";
    case DamagedPart::UserHive: return "사용자 설정 파일을 읽을 수 없습니다 (" + d.file + ").";
    case DamagedPart::InstallationKey: return "비밀번호를 보호하는 설치 키가 없거나 손상되었습니다 (" + d.file + ").";
    case DamagedPart::ParentPassword: return "저장된 부모 비밀번호를 읽을 수 없습니다.";
    }
    return {};
}

// Whether the set-up's repair is needed (a hive or the key), and whether the password reset is.
bool needsRepair(const DamageReport& r)
{
    return r.has(DamagedPart::MachineHive) || r.has(DamagedPart::UserHive) || r.has(DamagedPart::InstallationKey);
}
bool needsReset(const DamageReport& r)
{
    // A hive or key repaired may lose the password with it; then the reset gives a new one.
    return r.has(DamagedPart::ParentPassword) || r.has(DamagedPart::MachineHive) ||
           r.has(DamagedPart::InstallationKey);
}

Damage keyDamage(const std::string& cause)
{
    const std::string file = quillo::platform::installationKeyFile().string();
    return Damage{DamagedPart::InstallationKey, file, causeAfter(cause, file)};
}

// Every damage the check finds; the key's and the hives' causes come from reading them whole.
void checkHives(DamageReport& report)
{
    for (reg::Hive hive : {reg::Hive::Machine, reg::Hive::User}) {
        auto checked = reg::checkHive(hive);
        if (!checked)
            report.damages.push_back(Damage{hivePart(hive), hiveFile(hive), causeAfter(checked.error().message, hiveFile(hive))});
    }
}

void checkKey(DamageReport& report)
{
    auto key = quillo::platform::checkInstallationKey();
    if (!key)
        report.damages.push_back(keyDamage(key.error().message));
    else if (!*key)
        report.damages.push_back(keyDamage("missing (the set-up makes it)"));
}

} // namespace

namespace detail {

Damage hiveDamage(reg::Hive hive, std::string cause)
{
    const std::string file = hiveFile(hive);
    auto checked = reg::checkHive(hive);
    if (!checked)
        cause = checked.error().message;
    return Damage{hivePart(hive), file, causeAfter(cause, file)};
}

Damage parentPasswordDamage(std::string cause)
{
    return Damage{DamagedPart::ParentPassword, hiveFile(reg::Hive::Machine), std::move(cause)};
}

std::string passwordSetMarkFile() { return (quillo::platform::keysFolder() / "password.set").string(); }

bool passwordWasSet()
{
    struct stat st {};
    return ::lstat(passwordSetMarkFile().c_str(), &st) == 0;
}

bool markPasswordSet()
{
    if (passwordWasSet())
        return true;
    if (!quillo::platform::ensureFolder(quillo::platform::keysFolder(), 0700))
        return false;
    quillo::platform::UniqueFd fd(
        ::open(passwordSetMarkFile().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    return fd.valid() && quillo::platform::syncFolder(quillo::platform::keysFolder()).ok();
}

namespace {

// The lists of the data folder begin with an 8-byte header: a longer one holds a row.
constexpr std::uintmax_t kListHeaderBytes = 8;

// Files of the data folder that the family's use writes (the set-up copies only the site lists,
// the keyword list, the rules and the black list): webmail accounts with their sealed passwords,
// the personal lists, friends and blocked senders, and the visit logs.
bool isFamilyList(const std::string& name)
{
    for (const char* list : {"account.dat", "ws.dat", "bs.dat", "email.dat"})
        if (name == list)
            return true;
    return name.starts_with("log(") && name.ends_with(").dat");
}

std::optional<std::string> dataFolderTrace()
{
    namespace fs = std::filesystem;
    const fs::path data = quillo::platform::dataFolder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "user") {
            if (entry.is_directory(ec) && !fs::is_empty(entry.path(), ec))
                return "set-aside mails in " + entry.path().string();
        } else if (isFamilyList(name) && entry.is_regular_file(ec) && entry.file_size(ec) > kListHeaderBytes && !ec) {
            return entry.path().string();
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> familyTrace()
{
    if (passwordWasSet())
        return "the mark that a parent password was set, " + passwordSetMarkFile();
    std::error_code ec;
    const std::string userHive = hiveFile(reg::Hive::User);
    if (std::filesystem::exists(std::filesystem::symlink_status(userHive, ec)))
        return "the user's settings " + userHive;
    return dataFolderTrace();
}

std::optional<Damage> removedHiveDamage()
{
    if (MachineHiveSetUp())
        return std::nullopt;
    const std::string file = hiveFile(reg::Hive::Machine);
    std::error_code ec;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
    // Without a key, only a root that holds nothing of the family is new: the set-up makes both.
    const auto key = quillo::platform::checkInstallationKey();
    if (key.ok() && !*key) {
        const auto trace = familyTrace();
        if (!trace)
            return std::nullopt;
        return Damage{DamagedPart::MachineHive, file,
                      std::string(there ? "it holds none of the set-up's settings" : "it is missing") +
                          " though the root holds the family's data (" + *trace + "): it was removed with the installation key"};
    }
    return Damage{DamagedPart::MachineHive, file,
                  there ? "it holds none of the set-up's settings though the installation key is there (it was removed and made anew)"
                        : "it is missing though the installation key is there (it was removed)"};
}

} // namespace detail

bool DamageReport::has(DamagedPart part) const
{
    return std::any_of(damages.begin(), damages.end(), [part](const Damage& d) { return d.part == part; });
}

bool DamageReport::locksPasswords() const
{
    return has(DamagedPart::MachineHive) || has(DamagedPart::ParentPassword);
}

std::string DamageReport::messageText() const
{
    if (sound())
        return {};
    std::string text = locksPasswords() ? "Quillo 설정이 손상되어 지금은 어떤 비밀번호도 받아들이지 않습니다.\n\n"
                                        : "Quillo 설정의 일부가 손상되었습니다.\n\n";
    text += "손상된 곳:\n";
    for (const Damage& d : damages)
        text += "- " + koreanLine(d) + "\n";
    text += "\n복구 방법:\n";
    int step = 1;
    if (needsRepair(*this))
        text += std::to_string(step++) + ". 터미널에서 \"" + kRepairCommand +
                "\"를 실행하세요. 아직 읽을 수 있는 설정은 그대로 남습니다.\n";
    if (needsReset(*this))
        text += std::to_string(step++) + ". 비밀번호 찾기(" + kResetProgram + ")로 부모 비밀번호를 새로 받으세요.\n";
    text.pop_back();
    return text;
}

std::string DamageReport::logLine() const
{
    if (sound())
        return "settings store sound";
    std::string line = "settings store damaged: ";
    for (std::size_t i = 0; i < damages.size(); ++i) {
        const Damage& d = damages[i];
        line += (i ? "; " : "") + std::string(plainName(d.part)) + " (" +
                (d.part == DamagedPart::ParentPassword ? "OMP in " : "") + d.file + "): " + d.cause;
    }
    line += locksPasswords() ? ". No password is accepted until it is repaired" : ". Repair it";
    if (needsRepair(*this))
        line += std::string(": run \"") + kRepairCommand + "\"";
    if (needsReset(*this))
        line += std::string(needsRepair(*this) ? ", then" : ":") + " reset the parent password with " + kResetProgram;
    line += ".";
    // One line: whatever a cause held, no line break ends up in a log.
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

DamageReport CheckStore(Reader reader)
{
    DamageReport report;
    checkHives(report);
    if (!report.has(DamagedPart::MachineHive))
        if (auto removed = detail::removedHiveDamage())
            report.damages.push_back(*removed);
    checkKey(report);
    if (!report.has(DamagedPart::MachineHive)) {
        auto password = detail::passwordInForce(reader);
        if (auto* damage = std::get_if<Damage>(&password))
            report.damages.push_back(*damage);
    }
    return report;
}

namespace {

// A damaged hive moved aside and made anew with what can still be read from it.
quillo::Status repairHive(reg::Hive hive, RepairReport& report)
{
    auto checked = reg::checkHive(hive);
    if (checked)
        return {};
    if (checked.error().sysErrno == EBUSY)
        return quillo::fail(checked.error().message + "; end the family's programs and try again");
    auto aside = reg::setHiveAside(hive);
    if (!aside)
        return aside.error();
    const reg::Salvage salvage = reg::salvageHive(*aside);
    if (!salvage.values.empty() || !salvage.keys.empty()) {
        if (const reg::Outcome restored = reg::restoreHive(hive, salvage); restored != reg::Outcome::Success)
            return quillo::fail("cannot write the new " + hiveFile(hive) + ": " + reg::statusText(restored));
    }
    report.done.push_back(std::string(plainName(hivePart(hive))) + ": " + hiveFile(hive) + " (" +
                          causeAfter(checked.error().message, hiveFile(hive)) + ") moved aside to " + *aside +
                          " and made anew with the " + std::to_string(salvage.values.size()) +
                          " value(s) that could still be read");
    return {};
}

// A damaged key moved aside; a missing one made. True in `made` when a new key was made.
quillo::Status repairKey(RepairReport& report, bool& made)
{
    made = false;
    const auto file = quillo::platform::installationKeyFile();
    auto key = quillo::platform::checkInstallationKey();
    if (key && *key)
        return {};
    if (!key) {
        auto aside = quillo::platform::moveAside(file, "damaged");
        if (!aside)
            return aside.error();
        report.done.push_back("the installation key (" + causeAfter(key.error().message, file.string()) +
                              ") moved aside to " + aside->string());
    }
    if (auto created = quillo::platform::createInstallationKey(); !created)
        return created;
    made = true;
    report.done.push_back("a new installation key made: " + file.string());
    return {};
}

} // namespace

namespace {

// A machine hive removed beside its key: made anew with the factory settings and the set-up's mark.
// Whatever password a program's write may have left in it since does not count.
quillo::Status remakeRemovedHive(RepairReport& report, bool& passwordLost)
{
    const auto removed = detail::removedHiveDamage();
    if (!removed)
        return {};
    if (!ApplyFactorySettings())
        return quillo::fail("cannot write the new " + removed->file);
    detail::MarkPasswordLost();
    passwordLost = true;
    report.done.push_back(std::string(plainName(DamagedPart::MachineHive)) + ": " + removed->file + " (" +
                          removed->cause + ") made anew with the factory settings");
    return {};
}

} // namespace

quillo::Result<RepairReport> RepairStore()
{
    RepairReport report;
    const bool machineDamaged = !reg::checkHive(reg::Hive::Machine).ok();
    // Recorded before a new key is made, which would make the root look as if none was ever set.
    (void)detail::removedPasswordDamage();
    for (reg::Hive hive : {reg::Hive::Machine, reg::Hive::User})
        if (auto repaired = repairHive(hive, report); !repaired)
            return repaired.error();
    // Told before a new key is made: without a key, a removed hive shows only beside the family's data.
    const bool hiveRemoved = detail::removedHiveDamage().has_value();
    bool newKey = false;
    if (auto repaired = repairKey(report, newKey); !repaired)
        return repaired.error();
    bool passwordLost = false;
    if (!newKey || hiveRemoved)
        if (auto remade = remakeRemovedHive(report, passwordLost); !remade)
            return remade.error();

    // The password: kept when it still reads; else nothing lets a password in until the reset.
    auto stored = detail::readRaw(reg::Hive::Machine, kWConfigKey, "OMP", kReadBufferSize - 1);
    const SealedPassword seal = StoredPasswordSeal();
    if (passwordLost) {
        report.done.push_back("the parent password was lost with the machine settings: marked lost");
    } else if (machineDamaged && !stored) {
        detail::MarkPasswordLost();
        report.done.push_back("the parent password could not be read from the damaged settings: marked lost");
    } else if (seal.sealed && newKey) {
        report.done.push_back("the parent password was sealed under the old installation key and no longer opens");
    } else if (seal.sealed && !seal.opens) {
        report.done.push_back("the parent password was sealed under another installation key than " +
                              quillo::platform::installationKeyFile().string() + " and does not open under it");
    }
    report.passwordNeedsReset = std::holds_alternative<Damage>(detail::passwordInForce(Reader::Manager));
    return report;
}

} // namespace quillo::settings
