/*
 * Parses an HTTP/1.x request head into a Request, or refuses it with a status and a reason, and
 * supplies the helpers that use such requests: query splitting and decoding, HTML escaping,
 * mapping a path onto the content folder, log masking, status texts, content types and a
 * comparison whose time does not depend on where the texts differ. parseRequestHead runs
 * splitLines, then parseRequestLine (which ends in parseTarget), parseHeaderLines and checkFraming
 * in that order; the first Refusal stops the chain and becomes the result through fail().
 * splitQuery yields views into the caller's query text, and parseQuery, parseQueryExact and
 * logSafeTarget build on it, so that text must outlive the parts.
 */
#include "http.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace nerova {

namespace {

using quillo::ascii::lower;

// Only blanks and tabs are stripped, from both ends; other whitespace stays.
std::string_view trimOws(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The token characters of HTTP: letters, digits and the listed marks. Method and header names must
// consist of these alone.
bool isTokenChar(char c)
{
    return quillo::ascii::isAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A request that is refused: the status to answer with and why.
struct Refusal {
    int status;
    std::string reason;
};
using Refused = std::optional<Refusal>;

// The result's request stays default-constructed; a nonzero status is what marks the result as a
// refusal.
ParseResult fail(Refusal refusal)
{
    ParseResult r;
    r.status = refusal.status;
    r.reason = std::move(refusal.reason);
    return r;
}

// The head's lines, split at LF with one CR before each LF dropped.
std::vector<std::string_view> splitLines(std::string_view head)
{
    // Example: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives "GET / HTTP/1.1", "Host: a" and "", with
    // no piece after the final LF. A last piece without an LF keeps any CR it ends in.
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        const std::size_t nl = head.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(head.substr(pos));
            break;
        }
        std::string_view line = head.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// The target's path and query ("#..." cut off); absolute form ("http://host/path") is taken as
// well as origin form ("/path").
Refused parseTarget(std::string_view target, Request& req)
{
    if (target.size() >= 7 && lower(target.substr(0, 7)) == "http://") {
        const std::size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target.front() != '/')
        return Refusal{400, "malformed request target"};
    // Bytes below 0x21 (the blank included) and DEL are refused; bytes from 0x80 up pass
    // unchanged.
    for (char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            return Refusal{400, "control character in request target"};
    // target keeps any '#' part; only path and query have it cut off.
    req.target = std::string(target);
    const std::size_t q = target.find('?');
    std::string_view pathPart = target.substr(0, q);
    req.path = std::string(pathPart.substr(0, pathPart.find('#')));
    // A target with no '?' and one ending in a bare '?' both leave query empty.
    if (q != std::string_view::npos) {
        const std::string_view query = target.substr(q + 1);
        req.query = std::string(query.substr(0, query.find('#')));
    }
    return std::nullopt;
}

// "METHOD target HTTP/1.x".
Refused parseRequestLine(std::string_view line, Request& req)
{
    // The length check comes first, so an overlong line is answered with 414 even when it is also
    // malformed.
    if (line.size() > kMaxRequestLine)
        return Refusal{414, "request line too long"};
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
        return Refusal{400, "control character in request line"};
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two blanks are allowed. "GET  / HTTP/1.1" has blanks at 3, 4 and 6, so the
    // third-blank check refuses it.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Refusal{400, "malformed request line"};
    req.method = std::string(line.substr(0, sp1));
    const std::string_view version = line.substr(sp2 + 1);
    if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), isTokenChar))
        return Refusal{400, "malformed method"};
    // The version must be exactly "HTTP/d.d"; "HTTP/1.10" fails here on its length.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !quillo::ascii::isDigit(version[5]) ||
        version[6] != '.' || !quillo::ascii::isDigit(version[7]))
        return Refusal{400, "malformed version"};
    // A well-formed version with a major digit other than 1 (for instance "HTTP/2.0") gets 505,
    // not 400.
    if (version[5] != '1')
        return Refusal{505, "unsupported HTTP version"};
    // Any minor digit is taken, so "HTTP/1.9" gives 9 and is treated like HTTP/1.1 by checkFraming
    // and keepsAlive.
    req.versionMinor = version[7] - '0';
    // The target is checked last, so refusals of the method or version come before target errors.
    return parseTarget(line.substr(sp1 + 1, sp2 - sp1 - 1), req);
}

// The header lines after the request line, up to the empty line that ends the head.
Refused parseHeaderLines(const std::vector<std::string_view>& lines, std::size_t from, Request& req)
{
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The first empty line ends the head successfully; any lines after it are ignored.
        if (line.empty())
            return std::nullopt;
        if (line.front() == ' ' || line.front() == '\t')
            return Refusal{400, "folded header line"};
        const std::size_t colon = line.find(':');
        // A colon at position 0 means an empty name. "Host : a" fails the name check instead,
        // since its name holds a blank.
        if (colon == std::string_view::npos || colon == 0)
            return Refusal{400, "malformed header line"};
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return Refusal{400, "malformed header name"};
        const std::string_view value = trimOws(line.substr(colon + 1));
        // The tab is the only control byte allowed in a value; bytes from 0x80 up are kept.
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return Refusal{400, "control character in header value"};
        // Checked before adding, so at most kMaxHeaders lines are stored and the next one brings
        // 431.
        if (req.headers.size() >= kMaxHeaders)
            return Refusal{431, "too many header lines"};
        // Names are lower-cased and duplicates are kept in arrival order; header() returns the
        // first.
        req.headers.emplace_back(lower(name), std::string(value));
    }
    // Reached when the lines run out before an empty line.
    return Refusal{400, "request head not terminated"};
}

// Requests carry no body: a body announced in any way, or lengths that disagree (which two
// servers on one path could read as two different requests), are refused.
Refused checkFraming(const Request& req)
{
    // HTTP/1.0 requests may leave out Host.
    if (req.versionMinor >= 1 && !req.header("host"))
        return Refusal{400, "missing Host header"};
    // Any Transfer-Encoding line refuses the request, whatever its value.
    if (req.header("transfer-encoding"))
        return Refusal{400, "request bodies are not accepted"};
    // first is null only when there is no Content-Length line, and then the loop never
    // dereferences it.
    const std::string* first = req.header("content-length");
    for (const auto& [name, value] : req.headers) {
        if (name != "content-length")
            continue;
        // Every copy must equal the first byte for byte, so "0" and "00" together are refused.
        if (value != *first)
            return Refusal{400, "two different Content-Length headers"};
        // Only an all-zero length passes: "0" and "000" are accepted, "" and "5" are not.
        if (value.empty() || !std::all_of(value.begin(), value.end(), quillo::ascii::isDigit) ||
            value.find_first_not_of('0') != std::string::npos)
            return Refusal{400, "request bodies are not accepted"};
    }
    return std::nullopt;
}

bool keepsAlive(const Request& req)
{
    // All Connection values are joined lower-cased and searched as substrings, so "close" anywhere
    // in any of them counts.
    std::string connection;
    for (const auto& [name, value] : req.headers)
        if (name == "connection")
            connection += "," + lower(value);
    const bool wantsClose = connection.find("close") != std::string::npos;
    const bool wantsKeep = connection.find("keep-alive") != std::string::npos;
    // HTTP/1.1 keeps alive unless close is asked for; HTTP/1.0 only with keep-alive and no close.
    // For instance, 1.1 with "keep-alive, close" gives false.
    return req.versionMinor >= 1 ? !wantsClose : (wantsKeep && !wantsClose);
}

} // namespace

const std::string* Request::header(std::string_view lowerName) const
{
    // A linear search that returns the first match; lowerName must be lower-case, since stored
    // names are.
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return &value;
    return nullptr;
}

ParseResult parseRequestHead(std::string_view head)
{
    // The size limit is applied to the whole head before any splitting.
    if (head.size() > kMaxHeadBytes)
        return fail({431, "request head too large"});
    const std::vector<std::string_view> lines = splitLines(head);
    // A few clients send empty lines before the request line; they are skipped.
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;
    // Input that is empty or holds only empty lines.
    if (first >= lines.size())
        return fail({400, "empty request"});

    ParseResult result;
    Request& req = result.request;
    if (Refused refused = parseRequestLine(lines[first], req))
        return fail(std::move(*refused));
    if (Refused refused = parseHeaderLines(lines, first + 1, req))
        return fail(std::move(*refused));
    if (Refused refused = checkFraming(req))
        return fail(std::move(*refused));
    // keepAlive is set only on success; a refusal's request keeps its default.
    req.keepAlive = keepsAlive(req);
    return result;
}

std::string percentDecode(std::string_view in, bool plusIsSpace)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // An escape needs two bytes after the '%'. The bytes it decodes are not looked at again,
        // so "%2541" gives "%41" and "%2B" stays '+'.
        if (c == '%' && i + 2 < in.size()) {
            int hi = quillo::ascii::hexDigitValue(in[i + 1]);
            int lo = quillo::ascii::hexDigitValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The decoded byte may be anything, NUL included; callers that care check for it.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string queryValueText(std::string_view raw)
{
    std::string bytes = percentDecode(raw, true);
    // Only text that is not valid UTF-8 as a whole goes through cp949ToUtf8.
    std::string text = quillo::platform::isValidUtf8(bytes) ? bytes : quillo::platform::cp949ToUtf8(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Filtering comes after conversion, so control bytes that conversion yields are dropped
        // too.
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F)
            continue;
        out.push_back(c);
    }
    return out;
}

std::vector<QueryPart> splitQuery(std::string_view query)
{
    std::vector<QueryPart> parts;
    std::size_t pos = 0;
    // The "<=" bound makes an empty query give one empty part, and a trailing '&' a trailing empty
    // part. "a=1&&b" gives (a,1,'=' seen), ("",none) and (b,none).
    while (pos <= query.size()) {
        const std::size_t amp = query.find('&', pos);
        const std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        const std::size_t eq = part.find('=');
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
        parts.push_back({part.substr(0, eq), eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1),
                         eq != std::string_view::npos});
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return parts;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const QueryPart& part : splitQuery(query))
        if (!part.key.empty() || part.hasValue)
            out.emplace_back(queryValueText(part.key), queryValueText(part.value));
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseQueryExact(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const QueryPart& part : splitQuery(query)) {
        if (part.key.empty() && !part.hasValue)
            continue;
        std::string key = percentDecode(part.key, true);
        std::string value = percentDecode(part.value, true);
        // One decoded key or value holding any byte that quillo::ascii::isControl accepts refuses
        // the whole query.
        if (std::any_of(key.begin(), key.end(), quillo::ascii::isControl) ||
            std::any_of(value.begin(), value.end(), quillo::ascii::isControl))
            return std::nullopt;
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::optional<std::string> queryValue(const std::vector<std::pair<std::string, std::string>>& q,
                                      std::string_view key)
{
    // An exact match wins over an earlier match that differs only in letter case. With
    // ("Name","a") then ("name","b"), key "name" gives "b".
    for (const auto& [k, v] : q)
        if (k == key)
            return v;
    std::string lk = lower(key);
    for (const auto& [k, v] : q)
        if (lower(k) == lk)
            return v;
    return std::nullopt;
}

std::string htmlEscape(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::optional<fs::path> resolveContentPath(const fs::path& root, std::string_view rawPath, int* status)
{
    auto refuse = [&](int code) -> std::optional<fs::path> {
        if (status)
            *status = code;
        return std::nullopt;
    };
    // '+' stays literal in paths. Decoding comes before splitting, so "%2F" acts as a separator
    // and "%2e%2e" becomes ".." and is refused.
    std::string decoded = percentDecode(rawPath, false);
    if (decoded.empty() || decoded.front() != '/')
        return refuse(400);
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return refuse(400);

    fs::path candidate = root;
    // Starting at 1 skips the leading '/'; the "<=" bound lets a trailing '/' produce a final
    // empty segment.
    std::size_t pos = 1;
    while (pos <= decoded.size()) {
        std::size_t slash = decoded.find('/', pos);
        std::string seg = decoded.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (seg == "." || seg == "..")
            return refuse(400);
        if (!seg.empty() && seg.front() == '.')
            return refuse(404);
        // Empty segments from "//" or a trailing '/' add nothing, so "/" maps onto root itself.
        if (!seg.empty())
            candidate /= seg;
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }

    // Symbolic links must not lead out of the content folder.
    std::error_code ec;
    // weakly_canonical resolves links in the existing leading part of the path, so a link inside
    // root that points outside it is caught below.
    fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec)
        return refuse(404);
    std::string rootText = root.native();
    std::string resolvedText = resolved.native();
    // This is a plain text prefix test, which relies on root being canonical. Requiring '/' after
    // the prefix keeps "/srv/www2" from passing for root "/srv/www".
    if (resolvedText != rootText
        && (resolvedText.size() <= rootText.size() || resolvedText.compare(0, rootText.size(), rootText) != 0
            || resolvedText[rootText.size()] != '/'))
        return refuse(404);
    // On success, status is 0.
    if (status)
        *status = 0;
    return resolved;
}

bool isSecretQueryKey(std::string_view rawKey)
{
    // Whatever its spelling: letter case, escapes, blanks, control bytes or other marks in between.
    std::string letters;
    // Example: "%43o m-mand" leaves the letters "command" and matches; "Commands" does not.
    for (char c : percentDecode(rawKey, true))
        if (quillo::ascii::isAlpha(c))
            letters.push_back(quillo::ascii::toLower(c));
    return letters == "command";
}

std::string logSafeTarget(std::string_view target)
{
    std::string text(target);
    // The reset access word is masked wherever a key that reads as "Command" appears in the query.
    const std::size_t q = text.find('?');
    // Each part is rebuilt from its raw text; the key of a secret part is kept and its value
    // becomes "***", even when it had no '='.
    if (q != std::string::npos) {
        std::string out = text.substr(0, q + 1);
        bool firstPart = true;
        for (const QueryPart& part : splitQuery(std::string_view(text).substr(q + 1))) {
            if (!firstPart)
                out.push_back('&');
            firstPart = false;
            out += part.key;
            if (isSecretQueryKey(part.key))
                out += "=***";
            else if (part.hasValue)
                out += "=" + std::string(part.value);
        }
        text = out;
    }
    std::string safe;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so every "\x" in the line comes from this escaping; a
        // blank becomes "\x20".
        if (u < 0x21 || u >= 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            safe += buf;
        } else {
            safe.push_back(c);
        }
    }
    return safe;
}

const char* statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string contentTypeFor(const fs::path& file)
{
    // The extension is lower-cased, so ".PNG" matches; names without an extension get
    // application/octet-stream.
    std::string ext = lower(file.extension().string());
    if (ext == ".html" || ext == ".htm" || ext == ".jsp")
        return "text/html; charset=utf-8";
    if (ext == ".css")
        return "text/css; charset=utf-8";
    if (ext == ".js")
        return "text/javascript; charset=utf-8";
    if (ext == ".txt" || ext == ".dat" || ext == ".id" || ext == ".sha256" || ext == ".sig")
        return "text/plain";
    if (ext == ".png")
        return "image/png";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".svg")
        return "image/svg+xml";
    if (ext == ".ico")
        return "image/x-icon";
    return "application/octet-stream";
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Differing lengths already make diff nonzero. The loop runs over the longer length and pads
    // the shorter text with zeros, so its time depends on the lengths and not on where the bytes
    // differ.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

} // namespace nerova
