#pragma once
// What nerova-server answers: the product site's paths over a content folder.
//
//   /nerova/nerova20/quillo/UpdateInfo.jsp   text reply built from notice.id and update/update.dat
//   /nerova/nerova20/quillo/Find.jsp         reset reply, only for the configured access word
//   /nerova/html/help/singo.jsp?send=...     a filled-in report form: 303 to the report result page
//   *.jsp                                    page templates: {{Key}} is the query value of Key,
//                                            HTML-escaped; {{Key|url}} the same value percent-encoded
//   everything else                          static files; a folder answers with its index.html
#include "http.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerova {

struct ResetConfig {
    std::string accessWord;
    std::string code;
};

struct SiteConfig {
    std::filesystem::path root; // canonical content folder
    std::optional<ResetConfig> reset;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Length and Connection
    std::string body;
    std::optional<std::filesystem::path> file; // body streamed from this file instead of `body`
    std::uintmax_t fileSize = 0;

    std::uintmax_t contentLength() const { return file ? fileSize : body.size(); }
};

// Answers one parsed request (GET or HEAD; other methods get 405).
Response handleRequest(const Request& request, const SiteConfig& site);

// A small HTML error page for a status.
Response errorResponse(int status, const std::string& detail = {});

// Reads a reset settings file: lines "access=<word>" and "code=<reset code>", '#' starts a comment.
// The file holds a secret, so it must not be readable or writable by group or others.
// On failure *error tells why.
std::optional<ResetConfig> loadResetConfig(const std::filesystem::path& file, std::string* error);

// Renders a page template: {{Key}} and {{Key|url}} from values (first match, letter case ignored
// after an exact match); unknown keys render empty; a "{{" without its "}}" stays as it is.
// {{#Key}}...{{/Key}} shows its inside only when Key has a non-empty value, {{^Key}}...{{/Key}} only
// when it has none; {{#Key=Value}} and {{^Key=Value}} test for that exact value.
std::string renderTemplate(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& values);

} // namespace nerova
