#pragma once
// HanmailFriend: the friend import's reader of the webmail service. It logs in to one family account
// after another and reads the account's pages of accepted senders ("수신동의목록"), handing each
// address it finds to `onAddress` in the order found.
//
// A page is "/Mail-bin/spam_except?page=N" on the account's mail host. Its addresses are the values
// of the inputs named "fromchkid"; a page that links to the next page number has a further page. At
// most kMaxPages pages are read; the reading of an account stops at the first page that cannot be
// fetched or holds no address.
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "quillo/webmail/WebmailSession.h"

namespace quillo::manager {

class HanmailFriend : public webmail::WebmailSession {
public:
    static constexpr int kMaxPages = 100;

    // How the import of one account ended.
    enum class Outcome {
        Read,        // every page there was to read was read (an empty list reads as such)
        LoginFailed, // the login was refused or did not reach the service
        PageFailed,  // a page could not be fetched; the addresses of the pages before it were given
        Cancelled,   // CancelSpamFilter came during the import
    };

    explicit HanmailFriend(webmail::HanmailHttp& http);

    // Receives every address found (UTF-8, as the page names it, its markup entities read).
    std::function<void(const std::string& address)> onAddress;
    // Receives the progress texts ("<id> 계정에 로그인 합니다.", "로그인 하는데 실패했습니다.").
    std::function<void(const QString& text)> onText;

    // Imports the accepted senders of one account.
    Outcome GetFriendListFromHanmail(const std::string& id, const std::string& pwd);
    // Reads the pages of the logged-in account; false when a page could not be fetched.
    bool GetEMailList();
    // Reads one page; false when it could not be fetched or holds no address.
    bool GetEMailListPage(int page);

    // The addresses of one accepted-senders page, in order, and whether it links to page + 1.
    struct PageAddresses {
        std::vector<std::string> addresses;
        bool morePages = false;
    };
    static PageAddresses ReadPage(const std::string& page, int number);

private:
    void setText(const QString& text);

    bool morePages_ = false;
    bool pageFetchFailed_ = false;
};

} // namespace quillo::manager
