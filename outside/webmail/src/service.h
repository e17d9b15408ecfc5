#pragma once
// What webmail-server answers: the webmail service's pages over the mailboxes in memory. Pure
// request-in, reply-out (no sockets), so the tests can drive it directly; safe to call from several
// connection threads at once.
//
// Hosts: the login page lives on the login host; every other page on "<prefix>.<mail domain>" of
// the logged-in account (the source of a mail on "<prefix>.<source domain>"). A login sets the
// session cookie WMSESSION for the mail domain; the other pages refuse a request without a valid
// session (403). Pages are HTML in the Korean code page (Content-Type charset euc-kr); query values
// are read in that code page too, as the service's clients send them.
//
//   /Mail-bin/login.cgi?id=ID&pw=PW            login; on success a page linking
//                                              http://<prefix>.<mail domain>/Mail-bin/login_f.cgi
//   /Mail-bin/login_f.cgi                      the account's start page
//   /Mail-bin/folder                           folder list: name=folder value="<name>" per folder
//   /Mail-bin/mail_list?FOLDER=F&mpage=N       one page of a folder, newest first: per mail
//                                              name="checkid" value="<id>", the sender as
//                                              title='&quot;<address>&quot; &lt;<name>&gt;', the
//                                              name in <b> while unread, and a link
//                                              /Mail-bin/view_mail?MSGID=<id> around the subject
//   /Mail-bin/view_mail?MSGID=ID               the mail (marks it read), with its source link
//                                              http://<prefix>.<source domain>/Mail-bin/view_submsg.cgi?MSGID=<id>
//   /Mail-bin/view_submsg.cgi?MSGID=ID         the message source, byte for byte
//   /Mail-bin/mail_manage?HOWTO=delete&orgfolder=F&CHECKID=ID&...
//                                              moves the mails into the trash (out of the trash:
//                                              deletes them)
//   /Mail-bin/mail_manage?HOWTO=empty&ORGFOLDER=휴지통&FOLDER=휴지통
//                                              empties the trash
//   /Mail-bin/spam_except?page=N               accepted senders: name=fromchkid value="<address>"
//                                              per sender, and a link to the next page when there is one
#include "mailbox.h"

#include "http.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace webmail {

struct ServiceConfig {
    std::string loginHost = "login.hanmail.net";
    std::string mailDomain = "hanmail.net";
    std::string sourceDomain = "hanmail.net";
    int pageSize = 20;          // mails per list page
    int acceptedPageSize = 20;  // senders per accepted-senders page
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Length and Connection
    std::string body;
};

class Service {
public:
    Service(ServiceConfig config, std::map<std::string, Account> accounts);

    Reply handle(const nerova::Request& request);

    // One line per mail: account, folder, id, "read" or "unread", the mail's file; accounts and
    // folders in order, mails oldest first.
    std::string stateText() const;
    // Counts every change of the mailboxes (a reader, a delete, an emptied trash).
    unsigned long changes() const;

private:
    Reply login(const nerova::Request& request, const std::vector<std::pair<std::string, std::string>>& query);
    Account* sessionAccount(const nerova::Request& request);
    bool onHost(const nerova::Request& request, const std::string& wanted) const;

    Reply startPage(const Account& account) const;
    Reply folderPage(const Account& account) const;
    Reply listPage(const Account& account, const std::string& folder, int page) const;
    Reply mailPage(Account& account, const std::string& id);
    Reply sourcePage(Account& account, const std::string& id) const;
    Reply manage(Account& account, const std::vector<std::pair<std::string, std::string>>& query);
    Reply acceptedPage(const Account& account, int page) const;

    ServiceConfig config_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> sessions_; // cookie value -> account id
    mutable std::mutex mutex_;
    unsigned long changes_ = 0;
};

// A page in the service's code page.
Reply htmlReply(int status, const std::string& title, const std::string& bodyHtml);

// The query's pairs with keys as ASCII text and values as raw (still percent-encoded) bytes.
std::vector<std::pair<std::string, std::string>> rawQuery(std::string_view query);
// A query value read as the service reads it: percent-decoded ('+' a blank), in the code page.
std::string codePageValue(std::string_view raw);

// The request target for one log line, with the value of every "pw" key shown as "***".
std::string logSafeTarget(std::string_view target);

} // namespace webmail
