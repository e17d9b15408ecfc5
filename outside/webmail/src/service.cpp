/*
 * Turns each parsed request into a complete Reply over the accounts held in memory. handle checks
 * the method, decodes path and query, takes the mutex and routes by path and Host header to one
 * page builder. login maps a new random value to an account id in sessions_ and sets it as a
 * cookie, and later pages resolve that cookie back to an Account through sessionAccount. mailPage
 * and manage change the mails and bump changes_, which stateText and changes read under the same
 * mutex. Query values stay percent-encoded until codePageValue turns them from the code page into
 * UTF-8, and htmlReply converts each finished page back.
 */
#include "service.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/url.h"

#include <algorithm>
#include <random>

namespace ascii = quillo::ascii;
using nerova::htmlEscape;

namespace webmail {

namespace {

// login sets the session under this name and sessionAccount looks it up under the same name, so
// both stay in step through this one constant.
constexpr const char* kCookieName = "WMSESSION";
// Upper bound on the body bytes bodyPreview keeps; it counts bytes of the body before mailText
// decodes it.
constexpr std::size_t kPreviewBytes = 4000;

// Host header lowercased, with everything from the last colon removed, so "Mail.Example:8080"
// compares as "mail.example"; a request without Host gives an empty string, which matches only an
// empty wanted host.
std::string hostOf(const nerova::Request& request)
{
    const std::string* host = request.header("host");
    if (!host)
        return {};
    std::string h = ascii::lower(*host);
    if (const std::size_t colon = h.rfind(':'); colon != std::string::npos)
        h.erase(colon);
    return h;
}

std::string newSessionValue()
{
    // Each of the 32 characters takes the low four bits of one random_device draw, so a session
    // value is 128 bits written as lowercase hex.
    std::random_device random;
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        out.push_back(hex[random() & 15]);
    return out;
}

// Scans every header named exactly "cookie", splits its value on ';' and drops leading blanks from
// each part; the first part of the form name=value gives the value. For "a=1; WMSESSION=ab" the
// result is "ab", while "WMSESSION" alone or "WMSESSIONX=1" is skipped, and no match gives an
// empty string.
std::string cookieValue(const nerova::Request& request, std::string_view name)
{
    for (const auto& [key, value] : request.headers) {
        if (key != "cookie")
            continue;
        std::size_t pos = 0;
        while (pos < value.size()) {
            std::size_t end = value.find(';', pos);
            if (end == std::string::npos)
                end = value.size();
            std::string_view part = std::string_view(value).substr(pos, end - pos);
            while (!part.empty() && part.front() == ' ')
                part.remove_prefix(1);
            if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
                return std::string(part.substr(name.size() + 1));
            // Steps past the ';'; at the last part end equals the size, so pos goes beyond it and
            // the loop ends.
            pos = end + 1;
        }
    }
    return {};
}

// First value whose key matches in any letter case, still raw; an absent key and an empty value
// both give an empty string.
std::string firstValue(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key)
{
    for (const auto& [k, v] : query)
        if (ascii::equalsIgnoreCase(k, key))
            return v;
    return {};
}

// Decodes the raw value, then parses it; a missing, unparsable, zero or negative value becomes
// page 1, so "mpage=0" and "mpage=x" both show the first page.
int pageNumber(const std::string& raw)
{
    const auto n = quillo::parseInteger<int>(codePageValue(raw));
    return n && *n >= 1 ? *n : 1;
}

// Lowercased after decoding, so handle's lowercase comparisons match "/Mail-bin/..." as the links
// of this file write it.
std::string lowerPath(const nerova::Request& request) { return ascii::lower(nerova::percentDecode(request.path, false)); }

std::string mailLink(const std::string& prefix, const std::string& domain, const std::string& path)
{
    return "http://" + prefix + "." + domain + path;
}

// The sender as the list page shows it in its title attribute (single quotes around it).
std::string senderTitle(const Mail& mail)
{
    // Address goes inside &quot; and the name inside &lt; &gt;: address "a@b" and name "Kim" give
    // &quot;a@b&quot; &lt;Kim&gt;.
    return "&quot;" + htmlEscape(mail.fromAddress) + "&quot; &lt;" + htmlEscape(mail.fromName) + "&gt;";
}

// The text part of a message for the mail page: what follows the header, as text.
std::string bodyPreview(const std::string& bytes, bool utf8)
{
    // Tries the CRLF blank line first and a bare LF one only when that is absent; the body keeps
    // the separator bytes at its start, and a message with neither gets an empty preview.
    std::size_t start = bytes.find("\r\n\r\n");
    start = start == std::string::npos ? bytes.find("\n\n") : start;
    std::string body = start == std::string::npos ? std::string() : bytes.substr(start);
    if (body.size() > kPreviewBytes)
        body.resize(kPreviewBytes);
    return mailText(body, utf8);
}

} // namespace

// Only the title is escaped here; bodyHtml is used as given, so callers escape what they insert.
// The page is built as UTF-8 and converted to the Korean code page at the end, matching the
// charset named both in the header and in the meta tag.
Reply htmlReply(int status, const std::string& title, const std::string& bodyHtml)
{
    Reply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/html; charset=euc-kr");
    r.headers.emplace_back("Cache-Control", "no-store");
    const std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"
                             "<title>" + htmlEscape(title) + "</title></head>\n<body>\n" + bodyHtml + "\n</body></html>\n";
    r.body = quillo::platform::utf8ToCp949(page);
    return r;
}

// Splits on '&' and on the first '=' of each part; keys are percent-decoded with '+' as a blank,
// values stay raw for codePageValue. "a=1&&b" gives (a, "1") and (b, ""): empty parts are skipped
// and a key without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> rawQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // The <= lets an empty query, or one ending in '&', reach its last empty part, which is then
    // skipped.
    while (pos <= query.size()) {
        const std::size_t amp = query.find('&', pos);
        const std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            out.emplace_back(nerova::percentDecode(part.substr(0, eq), true),
                             std::string(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return out;
}

// Percent-decodes first, then reads the bytes in the Korean code page into UTF-8, and last strips
// ASCII control characters, so "%0D%0A" vanishes from a value.
std::string codePageValue(std::string_view raw)
{
    std::string text = quillo::platform::cp949ToUtf8(nerova::percentDecode(raw, true));
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return ascii::isControl(c); }), text.end());
    return text;
}

// Rebuilds the query from rawQuery's pairs with each pw value, in any letter case, shown as ***:
// "/login.cgi?id=a&pw=x" becomes "/login.cgi?id=a&pw=***". Keys appear decoded and empty parts are
// dropped, so the logged query can differ from the one sent; nerova's own logSafeTarget then
// handles the result.
std::string logSafeTarget(std::string_view target)
{
    std::string masked;
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) {
        masked = target;
    } else {
        masked = std::string(target.substr(0, q + 1));
        bool first = true;
        for (const auto& [key, value] : rawQuery(target.substr(q + 1))) {
            masked += (first ? "" : "&") + key + "=" + (ascii::equalsIgnoreCase(key, "pw") ? "***" : value);
            first = false;
        }
    }
    return nerova::logSafeTarget(masked);
}

Service::Service(ServiceConfig config, std::map<std::string, Account> accounts)
    : config_(std::move(config)), accounts_(std::move(accounts))
{
}

bool Service::onHost(const nerova::Request& request, const std::string& wanted) const
{
    return hostOf(request) == ascii::lower(wanted);
}

// An absent cookie, an unknown value or a session whose id is no longer an account all give
// nullptr. handle calls it with mutex_ held, which sessions_ and accounts_ need since several
// connection threads share them.
Account* Service::sessionAccount(const nerova::Request& request)
{
    const std::string value = cookieValue(request, kCookieName);
    const auto session = sessions_.find(value);
    if (value.empty() || session == sessions_.end())
        return nullptr;
    const auto account = accounts_.find(session->second);
    return account == accounts_.end() ? nullptr : &account->second;
}

Reply Service::handle(const nerova::Request& request)
{
    // HEAD is routed exactly like GET from here on.
    if (request.method != "GET" && request.method != "HEAD")
        return htmlReply(405, "허용되지 않는 요청", "<p>GET 요청만 받습니다.</p>");
    const std::string path = lowerPath(request);
    const auto query = rawQuery(request.query);
    // Taken after the string parsing; every builder below runs under it, so login, mailPage and
    // manage change sessions_, the mails and changes_ without locks of their own.
    std::lock_guard lock(mutex_);

    // Login is answered only on the login host and needs no session.
    if (path == "/mail-bin/login.cgi") {
        if (!onHost(request, config_.loginHost))
            return htmlReply(404, "없는 페이지", "<p>로그인은 " + htmlEscape(config_.loginHost) + "에서 합니다.</p>");
        return login(request, query);
    }
    if (path == "/" && onHost(request, config_.loginHost))
        return htmlReply(200, "Daum 메일 로그인", "<h3>Daum 메일</h3><p>아이디와 비밀번호로 로그인하세요.</p>");

    // Every path below needs a session, unknown paths too, which get 403 rather than 404 without
    // one.
    Account* account = sessionAccount(request);
    if (!account)
        return htmlReply(403, "로그인이 필요합니다",
                         "<p>로그인이 필요합니다. <a href=\"http://" + htmlEscape(config_.loginHost) +
                             "/\">로그인</a></p>");
    const bool onMailHost = onHost(request, account->prefix + "." + config_.mailDomain);
    // Checked before the mail-host test because the source page lives on the source domain; with
    // both domains equal, one host serves both.
    if (path == "/mail-bin/view_submsg.cgi") {
        if (!onHost(request, account->prefix + "." + config_.sourceDomain))
            return htmlReply(404, "없는 페이지", "<p>이 계정의 메일 서버가 아닙니다.</p>");
        return sourcePage(*account, codePageValue(firstValue(query, "MSGID")));
    }
    if (!onMailHost)
        return htmlReply(404, "없는 페이지", "<p>이 계정의 메일 서버가 아닙니다.</p>");
    if (path == "/mail-bin/login_f.cgi")
        return startPage(*account);
    if (path == "/mail-bin/folder")
        return folderPage(*account);
    if (path == "/mail-bin/mail_list")
        return listPage(*account, codePageValue(firstValue(query, "FOLDER")), pageNumber(firstValue(query, "mpage")));
    if (path == "/mail-bin/view_mail")
        return mailPage(*account, codePageValue(firstValue(query, "MSGID")));
    if (path == "/mail-bin/mail_manage")
        return manage(*account, query);
    if (path == "/mail-bin/spam_except")
        return acceptedPage(*account, pageNumber(firstValue(query, "page")));
    return htmlReply(404, "없는 페이지", "<p>페이지를 찾을 수 없습니다.</p>");
}

// A wrong id or password gets status 200 with an error text, not an error status. On success each
// login adds a new random value for the id to sessions_, and the page refreshes at once to the
// start page on the account's mail host.
Reply Service::login(const nerova::Request&, const std::vector<std::pair<std::string, std::string>>& query)
{
    const std::string id = codePageValue(firstValue(query, "id"));
    const std::string pw = codePageValue(firstValue(query, "pw"));
    const auto found = accounts_.find(id);
    if (found == accounts_.end() || found->second.password != pw)
        return htmlReply(200, "Daum 메일 로그인",
                         "<p>아이디 또는 비밀번호가 맞지 않습니다.</p><p><a href=\"http://" +
                             htmlEscape(config_.loginHost) + "/\">다시 로그인</a></p>");
    const std::string session = newSessionValue();
    sessions_[session] = id;
    const std::string start = mailLink(found->second.prefix, config_.mailDomain, "/Mail-bin/login_f.cgi");
    Reply r = htmlReply(200, "Daum 메일",
                        "<meta http-equiv=\"refresh\" content=\"0; url=" + start + "\">\n<p>" + htmlEscape(id) +
                            "님, 메일함으로 이동합니다. <a href=\"" + start + "\">메일함</a></p>");
    // One cookie per distinct domain, so when the source domain differs its host also receives the
    // session and view_submsg.cgi passes sessionAccount.
    std::vector<std::string> domains = {config_.mailDomain};
    if (config_.sourceDomain != config_.mailDomain)
        domains.push_back(config_.sourceDomain);
    for (const std::string& domain : domains)
        r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + session + "; Domain=" + domain + "; Path=/; HttpOnly");
    return r;
}

// Each folder gets its unread and total counts and a link to its first list page; the name is
// converted to the code page before percent-encoding, so codePageValue decodes the link back to
// the same name.
Reply Service::startPage(const Account& account) const
{
    std::string html = "<h3>" + htmlEscape(account.id) + "님의 메일</h3>\n<ul>\n";
    for (const Folder& f : account.folders) {
        int unread = static_cast<int>(std::count_if(f.mails.begin(), f.mails.end(), [](const Mail& m) { return !m.read; }));
        html += "<li><a href=\"/Mail-bin/mail_list?FOLDER=" + quillo::platform::percentEncode(quillo::platform::utf8ToCp949(f.name)) +
                "&mpage=1\">" + htmlEscape(f.name) + "</a> (" + std::to_string(unread) + "/" +
                std::to_string(f.mails.size()) + ")</li>\n";
    }
    return htmlReply(200, "Daum 메일", html + "</ul>\n<p><a href=\"/Mail-bin/folder\">편지함 관리</a></p>");
}

// Same counts as startPage, one row with a folder checkbox per folder and no links.
Reply Service::folderPage(const Account& account) const
{
    std::string html = "<form name=folderform><table>\n<tr><th></th><th>편지함</th><th>안읽은 편지</th><th>전체</th></tr>\n";
    for (const Folder& f : account.folders) {
        int unread = static_cast<int>(std::count_if(f.mails.begin(), f.mails.end(), [](const Mail& m) { return !m.read; }));
        html += "<tr><td><input type=checkbox name=folder value=\"" + htmlEscape(f.name) + "\"></td><td>" +
                htmlEscape(f.name) + "</td><td>" + std::to_string(unread) + "</td><td>" + std::to_string(f.mails.size()) +
                "</td></tr>\n";
    }
    return htmlReply(200, "편지함 목록", html + "</table></form>");
}

Reply Service::listPage(const Account& account, const std::string& folderName, int page) const
{
    const Folder* folder = account.folder(folderName);
    if (!folder)
        return htmlReply(404, "없는 편지함", "<p>편지함이 없습니다: " + htmlEscape(folderName) + "</p>");
    const int total = static_cast<int>(folder->mails.size());
    // A pageSize below 1 is used as 1, so the divisions below never divide by zero.
    const int size = std::max(config_.pageSize, 1);
    const std::string encoded = quillo::platform::percentEncode(quillo::platform::utf8ToCp949(folder->name));
    std::string html = "<h3>" + htmlEscape(folder->name) + "</h3>\n<form name=listform><table>\n";
    // Newest first: page 1 holds the last `size` mails.
    for (int k = (page - 1) * size; k < std::min(page * size, total); ++k) {
        // Mails are stored oldest first, so index total-1-k reverses them: with 45 mails and size
        // 20, page 1 shows indexes 44 to 25, page 3 shows 4 to 0 and page 4 shows nothing.
        const Mail& mail = folder->mails[static_cast<std::size_t>(total - 1 - k)];
        const std::string name = htmlEscape(mail.fromName.empty() ? mail.fromAddress : mail.fromName);
        // Size is rounded up to whole KB: 0 bytes show 0KB, 1 byte 1KB, 1025 bytes 2KB.
        html += "<tr><td><input type=checkbox name=\"checkid\" value=\"" + mail.id + "\"></td>"
                "<td class=from title='" + senderTitle(mail) + "'>" + (mail.read ? name : "<b>" + name + "</b>") +
                "</td><td class=subject><a href=\"/Mail-bin/view_mail?MSGID=" + mail.id + "\">" +
                htmlEscape(mail.subject.empty() ? "(제목 없음)" : mail.subject) + "</a></td><td class=size>" +
                std::to_string((mail.bytes.size() + 1023) / 1024) + "KB</td></tr>\n";
    }
    html += "</table></form>\n<p>";
    if (page > 1)
        html += "<a href=\"/Mail-bin/mail_list?FOLDER=" + encoded + "&mpage=" + std::to_string(page - 1) + "\">이전</a> ";
    // At least one page is counted, so an empty folder shows "1 / 1"; 45 mails at 20 a page show 3
    // pages, and the next link appears only while mails remain after this page.
    html += std::to_string(page) + " / " + std::to_string(std::max(1, (total + size - 1) / size));
    if (page * size < total)
        html += " <a href=\"/Mail-bin/mail_list?FOLDER=" + encoded + "&mpage=" + std::to_string(page + 1) + "\">다음</a>";
    return htmlReply(200, folder->name, html + "</p>");
}

Reply Service::mailPage(Account& account, const std::string& id)
{
    const auto found = account.findMail(id);
    if (!found)
        return htmlReply(404, "없는 편지", "<p>편지를 찾을 수 없습니다.</p>");
    Mail& mail = found->first->mails[found->second];
    // Only the first visit marks the mail read and counts a change; later visits change nothing.
    if (!mail.read) {
        mail.read = true;
        ++changes_;
    }
    // Points at the source domain host, which login's cookie also covers.
    const std::string source =
        mailLink(account.prefix, config_.sourceDomain, "/Mail-bin/view_submsg.cgi?MSGID=" + mail.id);
    const std::string html = "<h3>" + htmlEscape(mail.subject) + "</h3>\n<p>보낸사람: " + htmlEscape(mail.fromName) +
                             " &lt;" + htmlEscape(mail.fromAddress) + "&gt;<br>날짜: " + htmlEscape(mail.date) +
                             "</p>\n<p><a href=\"" + source + "\">원문 보기</a></p>\n<pre>" +
                             htmlEscape(bodyPreview(mail.bytes, mail.utf8)) + "</pre>";
    return htmlReply(200, mail.subject, html);
}

Reply Service::sourcePage(Account& account, const std::string& id) const
{
    const auto found = account.findMail(id);
    if (!found)
        return htmlReply(404, "없는 편지", "<p>편지를 찾을 수 없습니다.</p>");
    Reply r;
    // Raw stored bytes with no code page conversion, unlike htmlReply; a missing id still gets an
    // HTML 404 page.
    r.headers.emplace_back("Content-Type", "message/rfc822");
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = found->first->mails[found->second].bytes;
    return r;
}

Reply Service::manage(Account& account, const std::vector<std::pair<std::string, std::string>>& query)
{
    // HOWTO is compared after lowercasing: "empty" clears the trash, "delete" moves checked mails
    // out of orgfolder.
    const std::string how = ascii::lower(codePageValue(firstValue(query, "HOWTO")));
    Folder* trash = account.folder(kTrash);
    if (how == "empty") {
        if (codePageValue(firstValue(query, "FOLDER")) != kTrash)
            return htmlReply(400, "잘못된 요청", "<p>휴지통만 비울 수 있습니다.</p>");
        // Emptying counts as a change even when the trash was already empty.
        const std::size_t n = trash->mails.size();
        trash->mails.clear();
        ++changes_;
        return htmlReply(200, "휴지통 비우기", "<p>휴지통의 편지 " + std::to_string(n) + "통을 지웠습니다.</p>");
    }
    if (how != "delete")
        return htmlReply(400, "잘못된 요청", "<p>알 수 없는 요청입니다.</p>");
    const std::string folderName = codePageValue(firstValue(query, "orgfolder"));
    Folder* folder = account.folder(folderName);
    if (!folder)
        return htmlReply(404, "없는 편지함", "<p>편지함이 없습니다: " + htmlEscape(folderName) + "</p>");
    int moved = 0;
    // Keys match CHECKID in any letter case and are handled in query order; an id not in the
    // folder, or given again after its first move, is skipped.
    for (const auto& [key, raw] : query) {
        if (!ascii::equalsIgnoreCase(key, "CHECKID"))
            continue;
        const std::string id = codePageValue(raw);
        const auto at = std::find_if(folder->mails.begin(), folder->mails.end(), [&](const Mail& m) { return m.id == id; });
        if (at == folder->mails.end())
            continue;
        Mail mail = std::move(*at);
        folder->mails.erase(at);
        // Deleting from the trash itself drops the mail from every folder.
        if (folder != trash) {
            // The trash keeps mails in id order, like every folder.
            const auto place = std::find_if(trash->mails.begin(), trash->mails.end(), [&](const Mail& m) { return m.id > mail.id; });
            trash->mails.insert(place, std::move(mail));
        }
        ++moved;
    }
    // A request that moved nothing leaves changes_ alone.
    if (moved > 0)
        ++changes_;
    return htmlReply(200, "편지 삭제",
                     "<p>" + std::to_string(moved) + "통의 편지를 " +
                         (folder == trash ? std::string("지웠습니다.") : std::string("휴지통으로 옮겼습니다.")) + "</p>");
}

// Pages account.accepted in stored order, not reversed like listPage; only a next link is written,
// and a page past the end shows an empty table.
Reply Service::acceptedPage(const Account& account, int page) const
{
    const int total = static_cast<int>(account.accepted.size());
    const int size = std::max(config_.acceptedPageSize, 1);
    std::string html = "<h3>수신동의목록</h3>\n<form name=exceptform><table>\n";
    for (int k = (page - 1) * size; k < std::min(page * size, total); ++k) {
        const std::string& address = account.accepted[static_cast<std::size_t>(k)];
        html += "<tr><td><input type=checkbox name=fromchkid value=\"" + htmlEscape(address) + "\"></td><td>" +
                htmlEscape(address) + "</td></tr>\n";
    }
    html += "</table></form>\n";
    if (page * size < total)
        html += "<p><a class=next href=\"/Mail-bin/spam_except?page=" + std::to_string(page + 1) + "\">다음</a></p>";
    return htmlReply(200, "수신동의목록", html);
}

std::string Service::stateText() const
{
    // Takes the lock itself because it is called outside handle; accounts come in key order of the
    // map and mails in stored order.
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [id, account] : accounts_)
        for (const Folder& f : account.folders)
            for (const Mail& m : f.mails)
                out += account.id + "\t" + f.name + "\t" + m.id + "\t" + (m.read ? "read" : "unread") + "\t" + m.file + "\n";
    return out;
}

unsigned long Service::changes() const
{
    // Read under the lock, so comparing two readings shows whether any handled request changed a
    // mailbox in between.
    std::lock_guard lock(mutex_);
    return changes_;
}

} // namespace webmail
