/*
 * Reads text values of the machine-wide web key from the registry, each cut at its first NUL. It
 * also gives the SMTP sender, converted from CP949 to UTF-8, or the factory sender when none is
 * stored.
 */
#include "quillo/platform/installation.h"

#include "quillo/platform/cp949.h"
#include "quillo/platform/registry.h"

namespace quillo::platform::installation {

namespace registry = quillo::platform::registry;

namespace {
// Values of the key are short texts: host names, addresses, a path.
constexpr std::size_t kMaxTextBytes = 4096;
} // namespace

std::string webKeyText(const char* name)
{
    registry::Key key;
    std::string text;
    if (registry::openKey(registry::Hive::Machine, kWebKey, registry::Access::Query, key) != registry::Outcome::Success ||
        key.getString(name, text, kMaxTextBytes) != registry::Outcome::Success)
        return {};
    // Only the bytes before the first NUL are returned.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

std::string smtpSender()
{
    const std::string stored = webKeyText(kSmtpSenderName);
    return stored.empty() ? std::string(kFactorySmtpSender) : cp949ToUtf8(stored);
}

} // namespace quillo::platform::installation
