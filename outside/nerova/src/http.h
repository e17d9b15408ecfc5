#pragma once
// The small HTTP/1.1 toolkit of nerova-server: request parsing, query decoding, escaping and the
// mapping of a request path onto the content folder. Everything here is pure (no sockets), so the
// tests can feed it hostile bytes directly.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerova {

// Limits of one request. A request head larger than kMaxHeadBytes is refused with 431, a request
// line longer than kMaxRequestLine with 414; requests carry no body.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestLine = 8 * 1024;
inline constexpr std::size_t kMaxHeaders = 100;

struct Request {
    std::string method;
    std::string target;  // as received: path and query, still percent-encoded
    std::string path;    // raw path part of the target (before '?')
    std::string query;   // raw query part (after '?', without it)
    int versionMinor = 1; // HTTP/1.x
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    bool keepAlive = true;

    const std::string* header(std::string_view lowerName) const;
};

struct ParseResult {
    int status = 0;        // 0: parsed; else the HTTP status to answer with (400, 414, 431, 501, 505)
    std::string reason;    // short explanation for the error page and the log
    Request request;
};

// Parses a complete request head (request line and header lines up to and including the empty line;
// lines end in CR LF or LF).
ParseResult parseRequestHead(std::string_view head);

// Percent-decoding. With plusIsSpace (query values of HTML forms) '+' becomes a blank.
// Malformed escapes ("%4", "%zz") are kept as they stand.
std::string percentDecode(std::string_view in, bool plusIsSpace);

// A query value as text: percent-decoded bytes, taken as UTF-8 when they are valid UTF-8 and
// as CP949 (the Korean code page the family's programs send) otherwise. C0 control characters other
// than tab, CR and LF are dropped.
std::string queryValueText(std::string_view raw);

// One "key=value" part of a raw query, as sent (nothing decoded); parts may be empty ("a&&b").
struct QueryPart {
    std::string_view key;
    std::string_view value;
    bool hasValue = false; // the part had a '='
};
std::vector<QueryPart> splitQuery(std::string_view query);

// The query's key/value pairs in order (keys percent-decoded as text, values as queryValueText).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// The query's key/value pairs byte for byte: percent-decoded ('+' a blank) and nothing else
// changed. Nothing when a key or value holds a control byte once decoded ("%00" included): a query
// that a reader could see as one thing and a matcher as another is refused whole.
std::optional<std::vector<std::pair<std::string, std::string>>> parseQueryExact(std::string_view query);

// First value of key (exact match first, then letter case ignored); nullopt when absent.
std::optional<std::string> queryValue(const std::vector<std::pair<std::string, std::string>>& q,
                                      std::string_view key);

// Escapes & < > " ' for HTML text and attribute values.
std::string htmlEscape(std::string_view in);

// Maps a raw request path onto a file below root (root must be canonical). Refuses (nullopt and
// *status set) paths with "." or ".." segments, hidden segments (leading '.'), NUL, backslashes,
// and anything whose resolved location leaves root (symbolic links included).
// The result may name a missing file; the caller checks.
std::optional<std::filesystem::path> resolveContentPath(const std::filesystem::path& root,
                                                        std::string_view rawPath, int* status);

// Whether a raw query key reads as "Command" (the key of the reset access word) in any spelling:
// its letters, lower-cased, once decoded, with anything else between them left out.
bool isSecretQueryKey(std::string_view rawKey);

// The request target made safe for one log line: bytes outside printable ASCII as \xHH, and the
// value of every secret query key (isSecretQueryKey) replaced by "***".
std::string logSafeTarget(std::string_view target);

// Standard reason phrase of a status code.
const char* statusText(int status);

// Content type by file name extension.
std::string contentTypeFor(const std::filesystem::path& file);

// Compares two texts in time independent of where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace nerova
