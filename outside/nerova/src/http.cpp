#include "http.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace nerova {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimOws(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool isTokenChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

ParseResult fail(int status, std::string reason)
{
    ParseResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

} // namespace

const std::string* Request::header(std::string_view lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return &value;
    return nullptr;
}

ParseResult parseRequestHead(std::string_view head)
{
    if (head.size() > kMaxHeadBytes)
        return fail(431, "request head too large");

    // Split into lines at LF, dropping one CR before each LF.
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t nl = head.find('\n', pos);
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
    // A few clients send empty lines before the request line; skip them.
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;
    if (first >= lines.size())
        return fail(400, "empty request");

    std::string_view requestLine = lines[first];
    if (requestLine.size() > kMaxRequestLine)
        return fail(414, "request line too long");
    if (requestLine.find('\r') != std::string_view::npos || requestLine.find('\0') != std::string_view::npos)
        return fail(400, "control character in request line");

    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos
        || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "malformed request line");

    ParseResult result;
    Request& req = result.request;
    req.method = std::string(requestLine.substr(0, sp1));
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);

    if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), isTokenChar))
        return fail(400, "malformed method");
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !std::isdigit(static_cast<unsigned char>(version[5]))
        || version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7])))
        return fail(400, "malformed version");
    if (version[5] != '1')
        return fail(505, "unsupported HTTP version");
    req.versionMinor = version[7] - '0';

    // Absolute form ("http://host/path") is accepted as well as origin form ("/path").
    if (target.size() >= 7 && lower(target.substr(0, 7)) == "http://") {
        std::size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target.front() != '/')
        return fail(400, "malformed request target");
    for (char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            return fail(400, "control character in request target");
    req.target = std::string(target);
    std::size_t q = target.find('?');
    std::string_view pathPart = q == std::string_view::npos ? target : target.substr(0, q);
    std::size_t hash = pathPart.find('#');
    if (hash != std::string_view::npos)
        pathPart = pathPart.substr(0, hash);
    req.path = std::string(pathPart);
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        std::size_t h = query.find('#');
        if (h != std::string_view::npos)
            query = query.substr(0, h);
        req.query = std::string(query);
    }

    bool sawEnd = false;
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) {
            sawEnd = true;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t')
            return fail(400, "folded header line");
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return fail(400, "malformed header line");
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return fail(400, "malformed header name");
        std::string_view value = trimOws(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return fail(400, "control character in header value");
        if (req.headers.size() >= kMaxHeaders)
            return fail(431, "too many header lines");
        req.headers.emplace_back(lower(name), std::string(value));
    }
    if (!sawEnd)
        return fail(400, "request head not terminated");

    if (req.versionMinor >= 1 && !req.header("host"))
        return fail(400, "missing Host header");
    if (req.header("transfer-encoding"))
        return fail(400, "request bodies are not accepted");
    if (const std::string* cl = req.header("content-length")) {
        if (cl->empty() || !std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; })
            || cl->find_first_not_of('0') != std::string::npos)
            return fail(400, "request bodies are not accepted");
    }

    std::string connection;
    for (const auto& [name, value] : req.headers)
        if (name == "connection")
            connection += "," + lower(value);
    bool wantsClose = connection.find("close") != std::string::npos;
    bool wantsKeep = connection.find("keep-alive") != std::string::npos;
    req.keepAlive = req.versionMinor >= 1 ? !wantsClose : (wantsKeep && !wantsClose);
    return result;
}

std::string percentDecode(std::string_view in, bool plusIsSpace)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%' && i + 2 < in.size()) {
            int hi = quillo::ascii::hexDigitValue(in[i + 1]);
            int lo = quillo::ascii::hexDigitValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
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

std::string percentEncode(std::string_view in)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : in) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

std::string queryValueText(std::string_view raw)
{
    std::string bytes = percentDecode(raw, true);
    std::string text = quillo::platform::isValidUtf8(bytes) ? bytes : quillo::platform::cp949ToUtf8(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F)
            continue;
        out.push_back(c);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            std::string_view key = part.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
            out.emplace_back(queryValueText(key), queryValueText(value));
        }
        if (amp == std::string_view::npos)
            break;
        pos = amp + 1;
    }
    return out;
}

std::optional<std::string> queryValue(const std::vector<std::pair<std::string, std::string>>& q,
                                      std::string_view key)
{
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
    std::string decoded = percentDecode(rawPath, false);
    if (decoded.empty() || decoded.front() != '/')
        return refuse(400);
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return refuse(400);

    fs::path candidate = root;
    std::size_t pos = 1;
    while (pos <= decoded.size()) {
        std::size_t slash = decoded.find('/', pos);
        std::string seg = decoded.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (seg == "." || seg == "..")
            return refuse(400);
        if (!seg.empty() && seg.front() == '.')
            return refuse(404);
        if (!seg.empty())
            candidate /= seg;
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }

    // Symbolic links must not lead out of the content folder.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec)
        return refuse(404);
    std::string rootText = root.native();
    std::string resolvedText = resolved.native();
    if (resolvedText != rootText
        && (resolvedText.size() <= rootText.size() || resolvedText.compare(0, rootText.size(), rootText) != 0
            || resolvedText[rootText.size()] != '/'))
        return refuse(404);
    if (status)
        *status = 0;
    return resolved;
}

std::string logSafeTarget(std::string_view target)
{
    std::string text(target);
    // Redact the reset access word wherever a "Command" key appears in the query.
    std::size_t q = text.find('?');
    if (q != std::string::npos) {
        std::string out = text.substr(0, q + 1);
        std::string_view query = std::string_view(text).substr(q + 1);
        std::size_t pos = 0;
        bool firstPart = true;
        while (pos <= query.size()) {
            std::size_t amp = query.find('&', pos);
            std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
            if (!firstPart)
                out.push_back('&');
            firstPart = false;
            std::size_t eq = part.find('=');
            std::string key = lower(percentDecode(part.substr(0, eq), true));
            if (key == "command" && eq != std::string_view::npos)
                out += std::string(part.substr(0, eq)) + "=***";
            else
                out += std::string(part);
            if (amp == std::string_view::npos)
                break;
            pos = amp + 1;
        }
        text = out;
    }
    std::string safe;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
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
