// Settings of the installation in the Web key, each with its factory value.
#include "quillo/settings/SettingsStore.h"

#include "StoreInternal.h"
#include "quillo/stand_in_update_key.h"

namespace quillo::settings {

namespace reg = quillo::platform::registry;

namespace {

// A missing or empty value gives the factory text; the value is not otherwise checked.
std::string textOr(const char* name, const char* factory)
{
    std::string text = GetStringRegKey(name);
    return text.empty() ? std::string(factory) : text;
}

// Any value that fails IsPlainHost, including an empty one, gives the factory host rather than an
// error.
std::string hostOr(const char* name, const char* factory)
{
    std::string text = GetStringRegKey(name);
    return IsPlainHost(text) ? text : std::string(factory);
}

} // namespace

// Nothing that could change what an address built from the host points at (no '/', '@', '?', blanks).
bool IsPlainHost(std::string_view text)
{
    // The 253-character cap covers the whole text, port included.
    if (text.empty() || text.size() > 253)
        return false;
    const auto colon = text.find(':');
    // The text splits at the first colon. With no colon, substr(0, npos) keeps the whole text as
    // the host, and a second colon falls into the port, where the digit check rejects it.
    const std::string_view host = text.substr(0, colon);
    // Letters, digits, '-' and '.' are allowed, but a leading '.' or '-' is not.
    if (host.empty() || host.front() == '.' || host.front() == '-')
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        // At most five digits, so n cannot overflow an unsigned before the range check.
        if (port.empty() || port.size() > 5)
            return false;
        unsigned n = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        // Port 0 and values such as 99999 are rejected; 1 to 65535 pass.
        if (n == 0 || n > 65535)
            return false;
    }
    return true;
}

std::string ServerHost() { return hostOr(kServerHostName, kFactoryServerHost); }
std::string WebmailLoginHost() { return hostOr(kWebmailLoginHostName, kFactoryWebmailLoginHost); }
std::string WebmailMailDomain() { return hostOr(kWebmailMailDomainName, kFactoryWebmailMailDomain); }
std::string WebmailSourceDomain() { return hostOr(kWebmailSourceDomainName, kFactoryWebmailSourceDomain); }
std::string SmtpRelayHost() { return hostOr(kSmtpRelayHostName, kFactorySmtpRelayHost); }

int SmtpRelayPort()
{
    // A missing DWORD, a zero, or anything above 65535 gives the factory port.
    auto v = detail::readDword(kSmtpRelayPortName);
    if (!v || *v == 0 || *v > 65535)
        return kFactorySmtpRelayPort;
    return static_cast<int>(*v);
}

bool SetSmtpRelay(const std::string& host, int port)
{
    // The port is stored as its own DWORD, so a host carrying ":port" is refused. Nothing is
    // written when the host or port is invalid.
    if (!IsPlainHost(host) || host.find(':') != std::string::npos || port < 1 || port > 65535)
        return false;
    reg::Key key;
    if (!detail::openOrCreate(reg::Hive::Machine, kWebKey, key))
        return false;
    // The port is written only if the host write succeeded, because && short-circuits.
    return key.setString(kSmtpRelayHostName, host) == reg::Outcome::Success &&
           key.setDword(kSmtpRelayPortName, static_cast<std::uint32_t>(port)) == reg::Outcome::Success;
}

// Passwords and access words get only the empty check, not the host check.
std::string DefaultManagerPassword() { return textOr(kDefaultManagerPasswordName, kFactoryDefaultManagerPassword); }
std::string ResetAccessWord() { return textOr(kResetAccessWordName, kFactoryResetAccessWord); }
std::string PortalPersonalHost() { return hostOr(kPortalPersonalHostName, kFactoryPortalPersonalHost); }
std::string PortalDomain() { return hostOr(kPortalDomainName, kFactoryPortalDomain); }

const char* const kStandInUpdatePublicKey = QUILLO_STAND_IN_UPDATE_KEY;

// Whatever the value holds, no key is put in its place: the updater trusts nothing rather than a key
// it was not given.
std::string UpdatePublicKey() { return GetStringRegKey(kUpdatePublicKeyName); }

bool MachineHiveSetUp()
{
    reg::Key key;
    // The key is opened for query only, so a missing key reports false instead of being created.
    if (reg::openKey(reg::Hive::Machine, kWebKey, reg::Access::Query, key) != reg::Outcome::Success)
        return false;
    // The machine hive counts as set up when either the set-up mark or a server host value exists.
    return key.hasValue(kSetUpMarkName) || key.hasValue(kServerHostName);
}

bool ApplyFactorySettings()
{
    reg::Key key;
    if (!detail::openOrCreate(reg::Hive::Machine, kWebKey, key))
        return false;
    bool ok = true;
    const std::pair<const char*, const char*> texts[] = {
        {kServerHostName, kFactoryServerHost},
        {kWebmailLoginHostName, kFactoryWebmailLoginHost},
        {kWebmailMailDomainName, kFactoryWebmailMailDomain},
        {kWebmailSourceDomainName, kFactoryWebmailSourceDomain},
        {kSmtpRelayHostName, kFactorySmtpRelayHost},
        {kSmtpSenderName, kFactorySmtpSender},
        {kDefaultManagerPasswordName, kFactoryDefaultManagerPassword},
        {kResetAccessWordName, kFactoryResetAccessWord},
        {kPortalPersonalHostName, kFactoryPortalPersonalHost},
        {kPortalDomainName, kFactoryPortalDomain},
    };
    for (const auto& [name, value] : texts) {
        // Only absent values are written, so existing settings are never overwritten. The write
        // comes before "&& ok", so every missing value is still tried after an earlier failure.
        if (!key.hasValue(name))
            ok = key.setString(name, value) == reg::Outcome::Success && ok; // factory texts are ASCII
    }
    // This is the mark MachineHiveSetUp looks for.
    if (!key.hasValue(kSetUpMarkName))
        ok = key.setString(kSetUpMarkName, "1") == reg::Outcome::Success && ok;
    // The port is stored as a DWORD, the form SmtpRelayPort reads with readDword.
    if (!key.hasValue(kSmtpRelayPortName))
        ok = key.setDword(kSmtpRelayPortName, static_cast<std::uint32_t>(kFactorySmtpRelayPort)) ==
                 reg::Outcome::Success && ok;
    // False when any write failed, even though the other writes have already taken effect.
    return ok;
}

} // namespace quillo::settings
