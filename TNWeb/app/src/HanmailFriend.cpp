/*
 * Reads one account's accepted-sender pages. GetFriendListFromHanmail logs in, then GetEMailList
 * walks the pages from 1 through GetEMailListPage. That method fetches a page and hands it to the
 * static ReadPage, which pulls out the addresses and tells whether page + 1 is linked. Each
 * address goes to onAddress as soon as its page is read, so a later failure keeps what came
 * before. morePages_ and pageFetchFailed_ carry the last page's state up to GetEMailList and then
 * to the outcome.
 */
#include "HanmailFriend.h"

#include <QCoreApplication>

#include <string_view>

#include "quillo/platform/ascii.h"
#include "quillo/platform/numbers.h"
#include "quillo/webmail/HanmailHttp.h"
#include "quillo/webmail/PageText.h"

namespace quillo::manager {

namespace {

// The address of a page of accepted senders on the account's mail host.
std::string pagePath(int page) { return "/Mail-bin/spam_except?page=" + std::to_string(page); }

// The text of an attribute value with its markup entities read (&amp; &lt; &gt; &quot; &#39; and
// the numeric forms of ASCII characters); an entity it does not know stays as it stands.
std::string readEntities(std::string_view value)
{
    // Named entities are tried first; a numeric one such as &#39; goes through the branch below.
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out.push_back(value[i++]);
            continue;
        }
        bool read = false;
        for (const auto& [entity, c] : kNamed)
            if (value.substr(i, entity.size()) == entity) {
                out.push_back(c);
                i += entity.size();
                read = true;
                break;
            }
        if (!read && value.substr(i, 2) == "&#") {
            const std::size_t end = value.find(';', i);
            // At most five characters may lie from '&' to ';', so "&#" takes up to three digits:
            // "&#39;" spans 4 and becomes an apostrophe, while "&#1234;" is too long. A value that
            // does not parse or lies outside 1..127 leaves the '&' copied as text, and reading
            // goes on after it.
            if (end != std::string_view::npos && end - i <= 5) {
                const auto code = quillo::parseInteger<int>(value.substr(i + 2, end - i - 2));
                if (code && *code > 0 && *code < 0x80) {
                    out.push_back(static_cast<char>(*code));
                    i = end + 1;
                    read = true;
                }
            }
        }
        if (!read)
            out.push_back(value[i++]);
    }
    return out;
}

// Whether the page holds the address `target` (not as the head of a longer page number).
bool linksTo(std::string_view page, std::string_view target)
{
    // A hit followed by a digit is the head of a longer number. When looking for "page=2", a link
    // to "page=21" is skipped and the search resumes one character later.
    for (std::size_t at = page.find(target); at != std::string_view::npos; at = page.find(target, at + 1)) {
        const std::size_t end = at + target.size();
        if (end == page.size() || !ascii::isDigit(page[end]))
            return true;
    }
    return false;
}

} // namespace

HanmailFriend::HanmailFriend(webmail::HanmailHttp& http) : WebmailSession(http) {}

void HanmailFriend::setText(const QString& text)
{
    if (onText)
        onText(text);
}

HanmailFriend::Outcome HanmailFriend::GetFriendListFromHanmail(const std::string& id, const std::string& pwd)
{
    // Cleared for each account, so a stop during an earlier account does not cancel this one.
    StopRequested = false;
    setText(QString::fromStdString(id) + QStringLiteral(" 계정에 로그인 합니다."));
    if (!LoginHanmail(id, pwd) || StopRequested) {
        setText(QStringLiteral("로그인 하는데 실패했습니다."));
        return StopRequested ? Outcome::Cancelled : Outcome::LoginFailed;
    }
    const bool read = GetEMailList();
    if (StopRequested)
        return Outcome::Cancelled;
    // A false from GetEMailList with no fetch failure means a page held no address, which counts
    // as read. For example, page 1 gives three addresses and links page 2, then page 2 comes back
    // empty: the outcome is PageFailed, and the three addresses were already given.
    return read || !pageFetchFailed_ ? Outcome::Read : Outcome::PageFailed;
}

bool HanmailFriend::GetEMailList()
{
    pageFetchFailed_ = false;
    for (int page = 1; page <= kMaxPages; ++page) {
        if (!GetEMailListPage(page))
            return false;
        if (!morePages_ || StopRequested)
            break;
        // Lets the window's queued events run between pages; StopRequested is read after each
        // page.
        QCoreApplication::processEvents();
    }
    return true;
}

HanmailFriend::PageAddresses HanmailFriend::ReadPage(const std::string& page, int number)
{
    PageAddresses found;
    const webmail::PageText text(page);
    int start = 1;
    int from = 0;
    int to = 0;
    while (webmail::GetString3Part(text, start, "name=fromchkid", "value=\"", "\"", from, to)) {
        found.addresses.push_back(readEntities(text.mid(from, to)));
        start = to + 1;
    }
    found.morePages = linksTo(page, pagePath(number + 1));
    return found;
}

bool HanmailFriend::GetEMailListPage(int page)
{
    morePages_ = false;
    const std::string reply = Http().ExecuteUrlToBuffer(MailPageUrl(pagePath(page)));
    if (reply.empty()) {
        pageFetchFailed_ = true;
        return false;
    }
    const PageAddresses found = ReadPage(reply, page);
    for (const std::string& address : found.addresses)
        if (onAddress)
            onAddress(address);
    morePages_ = found.morePages;
    return !found.addresses.empty();
}

} // namespace quillo::manager
