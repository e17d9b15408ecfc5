/*
 * Answers each parsed request for the loopback site. handleRequest refuses methods other than GET
 * and HEAD, resolves the path under site.root with resolveContentPath, and then picks a reply by
 * the decoded path and the file. Two fixed paths get generated plain-text replies: update
 * information and the password reset. Directories redirect or fall back to index.html, and .jsp
 * files are rendered through renderTemplate with the query's values. Other files are returned as a
 * path and size for the caller to stream. errorResponse builds the HTML page used for every
 * refusal, and loadResetConfig reads the settings that resetReply checks later.
 */
#include "site.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/url.h"

#include <sstream>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace nerova {

namespace {

// Only kQuilloDir reaches a reply, inside NOTICE_PAGE. The other paths are compared with the
// percent-decoded request path, so an encoded spelling of them matches too.
constexpr std::string_view kQuilloDir = "/nerova/nerova20/quillo/";
constexpr std::string_view kUpdateInfoPath = "/nerova/nerova20/quillo/UpdateInfo.jsp";
constexpr std::string_view kFindPath = "/nerova/nerova20/quillo/Find.jsp";
constexpr std::string_view kReportPath = "/nerova/html/help/singo.jsp";
constexpr std::string_view kReportResultPath = "/nerova/html/help/singo_1.jsp";
// Caps the size of .jsp templates and of the report form that is read back. A template that cannot
// be read gives 500.
constexpr std::uintmax_t kMaxTemplateBytes = 1024 * 1024;

// Generated replies are marked no-store, so each request reads the files again.
Response textReply(int status, std::string body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain; charset=us-ascii");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Turns readWholeFile's error into an empty optional; callers only learn that the file could not
// be used.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t limit)
{
    auto text = quillo::platform::readWholeFile(file, static_cast<std::size_t>(limit));
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

std::string trimmed(std::string_view s)
{
    return std::string(quillo::ascii::trim(s, " \t\r\n"));
}

// Update information: the notice id from notice.id and the stamp of the published update list, so the
// two stamps can never disagree.
Response updateInfo(const SiteConfig& site)
{
    fs::path quillo = site.root / "nerova" / "nerova20" / "quillo";
    auto list = readSmallFile(quillo / "update" / "update.dat", 1024 * 1024);
    auto notice = readSmallFile(quillo / "notice.id", 4096);
    if (!list || !notice)
        return textReply(503, "update information unavailable\r\n");
    std::string_view text = *list;
    // The list must begin with exactly these bytes, CRLF included. A list that starts with
    // "[NEROVA]\n" is refused as malformed.
    constexpr std::string_view head = "[NEROVA]\r\n";
    if (text.substr(0, head.size()) != head)
        return textReply(503, "update list malformed\r\n");
    std::string_view rest = text.substr(head.size());
    // Without a second CRLF, end is npos and the stamp is the whole remainder of the list.
    std::size_t end = rest.find("\r\n");
    std::string stamp(rest.substr(0, end));
    // Only the first line of notice.id is used, with blanks trimmed: "  42 \n" gives the id "42".
    std::string id = trimmed(notice->substr(0, notice->find('\n')));
    // A bare CR or LF inside the stamp line, as in "[NEROVA]\r\nA\nB\r\n", is refused so it cannot
    // split the reply's lines.
    if (stamp.find_first_of("\r\n") != std::string::npos)
        return textReply(503, "update list malformed\r\n");
    // With stamp "A" and id "42", the body is
    // "[NEROVA]\r\nMEMBER_NOTICE=42\r\nNOTICE_PAGE=/nerova/nerova20/quillo/notice.html\r\nQUILLO
    // =A\r\n".
    return textReply(200, "[NEROVA]\r\nMEMBER_NOTICE=" + id + "\r\nNOTICE_PAGE=" + std::string(kQuilloDir)
                              + "notice.html\r\nQUILLO =" + stamp + "\r\n");
}

// Password reset: the reset code goes only to a request that carries the configured access word.
Response resetReply(const Request& request, const SiteConfig& site)
{
    if (!site.reset)
        return textReply(503, "password reset is not configured\r\n");
    // The word is matched on the query as it was sent, byte for byte: a key or value with a control
    // byte (or "%00") in it refuses the request rather than being read past.
    const auto query = parseQueryExact(request.query);
    if (!query)
        return errorResponse(400, "control character in the query");
    const std::string* word = nullptr;
    // Only the first "Command" key counts; any later one is ignored.
    for (const auto& [k, v] : *query)
        if (k == "Command") {
            word = &v;
            break;
        }
    // A missing word and a wrong word both get the same 403.
    if (!word || !constantTimeEquals(*word, site.reset->accessWord))
        return textReply(403, "access denied\r\n");
    return textReply(200, "[NEROVA]\r\n" + site.reset->code + "\r\n");
}

// The report form sends its fields to singo.jsp with "send"; the result page address carries the
// reported site as its last key, "url=http://...", which the web filter watches for.
Response reportRedirect(const std::vector<std::pair<std::string, std::string>>& query, const fs::path& formFile)
{
    std::string url = trimmed(queryValue(query, "URL").value_or(""));
    // Any kind other than "1" or "2", including a missing one, becomes "1".
    std::string kind = queryValue(query, "kind").value_or("1");
    if (kind != "1" && kind != "2")
        kind = "1";
    // Without an address, the form is rendered again with an Error value inserted before the
    // client's own values.
    if (url.empty()) {
        auto values = query;
        values.insert(values.begin(), {"Error", "신고할 사이트 주소를 입력해 주세요."});
        auto tmpl = readSmallFile(formFile, kMaxTemplateBytes);
        if (!tmpl)
            return errorResponse(500);
        Response r;
        r.body = renderTemplate(*tmpl, values);
        r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }
    if (!quillo::ascii::startsWithIgnoreCase(url, "http://") && !quillo::ascii::startsWithIgnoreCase(url, "https://"))
        url = "http://" + url;
    // Keep the address readable (":" and "/" stay) but let nothing end the query or the header.
    const std::string safe = quillo::platform::percentEncode(url, [](unsigned char c) {
        // The predicate returns true for bytes that must be encoded. Unreserved bytes and the
        // listed punctuation pass through, while "&", "#", spaces, CR, LF and non-ASCII bytes are
        // escaped.
        return !quillo::platform::isUnreserved(static_cast<char>(c)) &&
               std::string_view(":/?=@!$'()*+,;%").find(static_cast<char>(c)) == std::string_view::npos;
    });
    Response r;
    r.status = 303;
    r.headers.emplace_back("Location", std::string(kReportResultPath) + "?kind=" + kind + "&url=" + safe);
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-store");
    // headers.front() is the Location just added, so the link repeats the redirect target,
    // HTML-escaped.
    r.body = "<!DOCTYPE html><html><body><a href=\"" + htmlEscape(r.headers.front().second)
             + "\">신고 결과 보기</a></body></html>";
    return r;
}

// Only Reason values 1, 2, 4, 5 and 6 have their own text; any other value, 3 included, gets the
// last, general text.
std::string reasonText(const std::string& reason)
{
    if (reason == "1")
        return "차단사이트 목록에 등록된 사이트입니다.";
    if (reason == "2")
        return "유해한 단어가 포함된 페이지입니다.";
    if (reason == "4")
        return "허락된 사이트만 접근할 수 있도록 설정되어 있습니다.";
    if (reason == "5")
        return "음란한 이미지가 포함된 페이지입니다.";
    if (reason == "6")
        return "프로그램이 변경되어 모든 사이트를 차단하고 있습니다.";
    return "유해 사이트로 판단되었습니다.";
}

} // namespace

std::string renderTemplate(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string out;
    out.reserve(tmpl.size());
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        // A "{{" with no "}}" after it, and all text after it, is copied literally.
        std::size_t open = tmpl.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        std::size_t close = tmpl.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        std::string_view tag = tmpl.substr(open + 2, close - open - 2);
        pos = close + 2;
        // A section ends at the first matching end tag, so an inner section of the same name
        // closes the outer one early.
        if (!tag.empty() && (tag.front() == '#' || tag.front() == '^')) {
            // A section: {{#Key}}...{{/Key}} shows its inside when Key has a value, {{^Key}} when not.
            bool wantValue = tag.front() == '#';
            std::string key(tag.substr(1));
            std::string endTag = "{{/" + key + "}}";
            std::size_t endPos = tmpl.find(endTag, pos);
            if (endPos == std::string_view::npos)
                continue; // an unclosed section shows its inside
            bool hasValue;
            // "{{#kind=2}}" tests for an exact value. A plain key tests for a non-empty value, and
            // a missing key counts as empty.
            if (std::size_t eq = key.find('='); eq != std::string::npos)
                hasValue = queryValue(values, key.substr(0, eq)).value_or("") == key.substr(eq + 1);
            else
                hasValue = !queryValue(values, key).value_or("").empty();
            if (hasValue == wantValue)
                out += renderTemplate(tmpl.substr(pos, endPos - pos), values);
            pos = endPos + endTag.size();
            continue;
        }
        if (!tag.empty() && tag.front() == '/')
            continue; // a stray section end
        bool asUrl = false;
        // The size test keeps a tag that is only "|url" as an ordinary key. "{{URL|url}}"
        // percent-encodes the value of URL, and every other tag is HTML-escaped. An unknown key
        // renders as nothing.
        if (tag.size() > 4 && tag.substr(tag.size() - 4) == "|url") {
            asUrl = true;
            tag.remove_suffix(4);
        }
        std::string value = queryValue(values, tag).value_or("");
        out += asUrl ? quillo::platform::percentEncode(value) : htmlEscape(value);
    }
    return out;
}

Response errorResponse(int status, const std::string& detail)
{
    Response r;
    r.status = status;
    std::string title = std::to_string(status) + " " + statusText(status);
    std::string message;
    // The message is picked by status. Other codes fall back by class: 500 and above get the
    // server error text, and everything below gets the bad request text.
    switch (status) {
    case 301: message = "요청하신 페이지는 다른 주소에 있습니다."; break;
    case 404: message = "요청하신 페이지를 찾을 수 없습니다."; break;
    case 405: message = "허용되지 않는 요청 방식입니다."; break;
    case 403: message = "접근 권한이 없습니다."; break;
    case 503: message = "서비스를 일시적으로 사용할 수 없습니다."; break;
    default: message = status >= 500 ? "서버에서 오류가 발생했습니다." : "잘못된 요청입니다."; break;
    }
    r.body = "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>" + title
             + "</title></head>\n<body style=\"font-family:sans-serif;background:#cee4ff;color:#123\">"
               "<h1 style=\"font-size:18px\">"
             + title + "</h1><p>" + message + "</p>"
             + (detail.empty() ? std::string() : "<p><small>" + htmlEscape(detail) + "</small></p>")
             + "<p><a href=\"/\">Nerova 홈으로</a></p></body></html>\n";
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-store");
    // Redirects get their Location from the caller; only 405 adds a header here.
    if (status == 405)
        r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
}

Response handleRequest(const Request& request, const SiteConfig& site)
{
    if (request.method != "GET" && request.method != "HEAD")
        return errorResponse(405);

    int refusal = 0;
    // Even the two generated paths must resolve under the root first. A nonzero refusal becomes
    // the status; otherwise the reply is 404.
    auto file = resolveContentPath(site.root, request.path, &refusal);
    if (!file)
        return errorResponse(refusal ? refusal : 404);
    std::string decodedPath = percentDecode(request.path, false);

    if (decodedPath == kUpdateInfoPath)
        return updateInfo(site);
    if (decodedPath == kFindPath)
        return resetReply(request, site);

    std::error_code ec;
    if (fs::is_directory(*file, ec)) {
        // The redirect keeps the raw, undecoded path. "//a/b" becomes "/a/b/" after the loop drops
        // the extra leading slashes.
        if (decodedPath.back() != '/') {
            // "//name" would read as another host: the address keeps one leading slash.
            std::string_view path = request.path;
            while (path.size() > 1 && path[1] == '/')
                path.remove_prefix(1);
            Response r = errorResponse(301);
            r.headers.emplace_back("Location", std::string(path) + "/");
            return r;
        }
        *file /= "index.html";
    }
    // A directory without index.html ends here as 404.
    if (!fs::is_regular_file(*file, ec))
        return errorResponse(404);

    if (file->extension() == ".jsp") {
        auto query = parseQuery(request.query);
        if (decodedPath == kReportPath && queryValue(query, "send"))
            return reportRedirect(query, *file);
        auto tmpl = readSmallFile(*file, kMaxTemplateBytes);
        if (!tmpl)
            return errorResponse(500);
        // Both inserts go to the front, so the values start with an empty Error, then ReasonText
        // when Reason was sent, then the query. This lets {{^Error}} sections show on an ordinary
        // page.
        auto values = query;
        if (auto reason = queryValue(query, "Reason"))
            values.insert(values.begin(), {"ReasonText", reasonText(*reason)});
        values.insert(values.begin(), {"Error", ""});
        Response r;
        r.body = renderTemplate(*tmpl, values);
        r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }

    Response r;
    // The body is left empty here. The server streams the file using this path and fileSize.
    r.file = *file;
    // A file_size failure is answered as 404, like a missing file.
    r.fileSize = fs::file_size(*file, ec);
    if (ec)
        return errorResponse(404);
    r.headers.emplace_back("Content-Type", contentTypeFor(*file));
    return r;
}

std::optional<ResetConfig> loadResetConfig(const fs::path& file, std::string* error)
{
    auto failWith = [&](std::string why) -> std::optional<ResetConfig> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    // stat follows the path. The file must be a regular file with no group or other permission
    // bits: mode 640 fails, 600 passes.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return failWith("cannot read " + file.string());
    if (!S_ISREG(st.st_mode))
        return failWith(file.string() + " is not a file");
    if (st.st_mode & 077)
        return failWith(file.string() + " holds the reset code and must not be open to group or others (chmod 600)");
    auto text = readSmallFile(file, 64 * 1024);
    if (!text)
        return failWith("cannot read " + file.string());
    ResetConfig config;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // A line splits at its first "=", so the value may itself hold "=". A repeated key keeps
        // its last value. A line without "=" or an unknown key fails the whole file.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return failWith("malformed line in " + file.string());
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (key == "access")
            config.accessWord = value;
        else if (key == "code")
            config.code = value;
        else
            return failWith("unknown key '" + key + "' in " + file.string());
    }
    if (config.accessWord.empty() || config.code.empty())
        return failWith(file.string() + " needs both access= and code=");
    // The code is sent as a body line in resetReply's reply, so bytes below 0x20 are refused here.
    for (char c : config.code)
        if (static_cast<unsigned char>(c) < 0x20)
            return failWith("the reset code holds a control character");
    return config;
}

} // namespace nerova
