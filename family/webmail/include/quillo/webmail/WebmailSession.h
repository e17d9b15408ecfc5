#pragma once
// The webmail members that the manager's friend import and the spam checker share: the login to
// the webmail service, the login state (host prefix, stop request), the cancel and the busy test.
// Each program's webmail class derives from WebmailSession and adds its own page readers; both use
// the text cutters of PageText.h.
//
// Hosts come from the settings store: WebmailLoginHost (the login page) and WebmailMailDomain (the
// mail pages, after the host prefix that the login reply names).
//
//   quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::Manager);
//   quillo::webmail::WebmailSession session(http);
//   if (session.LoginHanmail(id, pwd)) {
//       std::string page = http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/spam_except?page=1"));
//       ...
//   }
#include <optional>
#include <string>
#include <string_view>

namespace quillo::webmail {

class HanmailHttp;

class WebmailSession {
public:
    explicit WebmailSession(HanmailHttp& http);
    virtual ~WebmailSession() = default;
    WebmailSession(const WebmailSession&) = delete;
    WebmailSession& operator=(const WebmailSession&) = delete;

    // The per-user host text of the last successful login; every later page address is
    // "http://" + HostPrefix + "." + WebmailMailDomain + a page path.
    std::string HostPrefix;
    // Set by CancelSpamFilter; the owning program clears it when it begins a new account.
    bool StopRequested = false;

    // Logs in with the account's id and password (UTF-8). They go into the login query in the
    // system's code page, percent-encoded. True when the reply names the account's mail host (a
    // plain host prefix before "." + WebmailMailDomain + "/mail-bin/login_f.cgi"); HostPrefix is
    // then set. An empty or refused reply, a reply without that link or with a prefix that is not
    // a plain host name, and an id or password that the code page cannot hold fail.
    bool LoginHanmail(const std::string& id, const std::string& pwd);

    // Sets StopRequested and cancels the running transfer.
    void CancelSpamFilter();
    bool StillExecuting() const;

    // "http://" + HostPrefix + "." + WebmailMailDomain + pathAndQuery ("/Mail-bin/folder").
    std::string MailPageUrl(std::string_view pathAndQuery) const;
    // The address of the login request (the password is in it: never log it).
    static std::string LoginUrl(const std::string& encodedId, const std::string& encodedPwd);
    // The host prefix that a login reply names: the text between the "http://" before the first
    // "." + mailDomain + "/mail-bin/login_f.cgi" (letter case ignored) and that marker, when it is
    // a plain host prefix; nothing otherwise.
    static std::optional<std::string> HostPrefixFromLoginReply(std::string_view reply, const std::string& mailDomain);

    HanmailHttp& Http() { return http_; }

private:
    HanmailHttp& http_;
};

} // namespace quillo::webmail
