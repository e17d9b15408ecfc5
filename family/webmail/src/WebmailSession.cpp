/*
 * Logs in by sending the encoded id and password to the login host, then reads the user's host
 * prefix out of the reply. MailPageUrl builds every later page address from that prefix.
 */
#include "quillo/webmail/WebmailSession.h"

#include "quillo/settings/SettingsStore.h"
#include "quillo/webmail/HanmailHttp.h"
#include "quillo/webmail/PageText.h"
#include "quillo/webmail/WebmailText.h"

namespace quillo::webmail {

WebmailSession::WebmailSession(HanmailHttp& http) : http_(http) {}

std::string WebmailSession::LoginUrl(const std::string& encodedId, const std::string& encodedPwd)
{
    return "http://" + settings::WebmailLoginHost() + "/Mail-bin/login.cgi?id=" + encodedId + "&pw=" + encodedPwd;
}

bool WebmailSession::LoginHanmail(const std::string& id, const std::string& pwd)
{
    const auto encodedId = LoginQueryValue(id);
    const auto encodedPwd = LoginQueryValue(pwd);
    // An id or password the code page cannot hold makes no request and leaves HostPrefix as it
    // was.
    if (!encodedId || !encodedPwd)
        return false;
    const std::string reply = http_.ExecuteUrlToBuffer(LoginUrl(*encodedId, *encodedPwd));
    // The HTTP class returns an empty text for every failed transfer, so this covers refusals,
    // timeouts and cancels.
    if (reply.empty())
        return false;
    auto prefix = HostPrefixFromLoginReply(reply, settings::WebmailMailDomain());
    if (!prefix)
        return false;
    // Set only on success; a failed login keeps the previous prefix.
    HostPrefix = std::move(*prefix);
    return true;
}

std::optional<std::string> WebmailSession::HostPrefixFromLoginReply(std::string_view reply, const std::string& mailDomain)
{
    const PageText page(reply);
    const int at = page.find("." + mailDomain + "/mail-bin/login_f.cgi", 1);
    if (at == 0)
        return std::nullopt;
    const int scheme = page.findLast("http://", at);
    if (scheme == 0)
        return std::nullopt;
    std::string prefix = page.mid(scheme + 7, at);
    if (!IsPlainHostPrefix(prefix))
        return std::nullopt;
    return prefix;
}

void WebmailSession::CancelSpamFilter()
{
    StopRequested = true;
    http_.SetCancel(true);
}

bool WebmailSession::StillExecuting() const { return http_.StillExecuting(); }

std::string WebmailSession::MailPageUrl(std::string_view pathAndQuery) const
{
    return "http://" + HostPrefix + "." + settings::WebmailMailDomain() + std::string(pathAndQuery);
}

} // namespace quillo::webmail
