#include "mail/mail_charset.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"

#include <cassert>

namespace vnlib::mail {

namespace {

namespace cp = quillo::platform;

// A charset name as a MIME parameter or an encoded word gives it: blanks around it and an RFC 2231
// language ("utf-8*ko") left out.
std::string_view bareName(std::string_view charset) noexcept
{
    if (const auto star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);
    return quillo::ascii::trim(charset, " \t");
}

bool hasHighBytes(std::string_view text) noexcept
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

constexpr bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The bytes of the UTF-8 sequence that a lead byte announces, 0 for a byte that leads none.
constexpr std::size_t sequenceLength(unsigned char c) noexcept
{
    return c >= 0xC2 && c <= 0xDF ? 2 : (c & 0xF0) == 0xE0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

// Whether the line end [start, end) stands inside a UTF-8 character: a lead byte and some of its
// continuation bytes before it, the rest of them right after it.
bool isInsideCharacter(std::string_view text, std::size_t start, std::size_t end) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t before = 0; // continuation bytes between the lead byte and the line end
    while (before < 3 && before < start && isContinuation(s[start - 1 - before]))
        ++before;
    if (before == start)
        return false;
    const std::size_t length = sequenceLength(s[start - 1 - before]);
    if (length == 0 || before + 1 >= length)
        return false;
    const std::size_t rest = length - 1 - before;
    if (end + rest > text.size())
        return false;
    for (std::size_t k = 0; k < rest; ++k)
        if (!isContinuation(s[end + k]))
            return false;
    return true;
}

// The text without the line ends (CR LF or LF) that stand inside UTF-8 characters; false (out
// untouched) when there is none. Well-formed UTF-8 has none.
bool joinSplitCharacters(std::string_view text, std::string& out)
{
    std::size_t copied = 0;
    bool joined = false;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
        const std::size_t start = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
        if (start < copied || !isInsideCharacter(text, start, lf + 1))
            continue;
        if (!joined) {
            out.clear();
            out.reserve(text.size());
            joined = true;
        }
        out.append(text.substr(copied, start - copied));
        copied = lf + 1;
    }
    if (joined)
        out.append(text.substr(copied));
    return joined;
}

std::string utf8ToAnsi(std::string_view bytes)
{
    bool clean = true;
    std::string ansi = cp::utf8ToCp949(bytes, &clean);
    if (clean || cp::isValidUtf8(bytes))
        return ansi; // well-formed; a character that CP949 lacks became '?'
    std::string joined;
    const bool split = joinSplitCharacters(bytes, joined);
    if (split) {
        ansi = cp::utf8ToCp949(joined, &clean);
        if (clean || cp::isValidUtf8(joined))
            return ansi;
    }
    // Korean text under a UTF-8 label: some of its syllables ("캐", "커") are well-formed UTF-8 by
    // chance, so it is read as UTF-8 only where the whole text is.
    if (cp::isValidCp949(bytes))
        return std::string(bytes);
    return cp::utf8ToCp949KeepingStrays(split ? std::string_view(joined) : bytes);
}

bool isCharsetNameByte(char c) noexcept
{
    return quillo::ascii::isAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
}

// The charset named in one <meta> tag's text (between "<meta" and ">"), or an empty text.
std::string_view charsetInTag(std::string_view tag) noexcept
{
    constexpr std::string_view kCharset = "charset";
    for (std::size_t at = quillo::ascii::findIgnoreCase(tag, kCharset); at != std::string_view::npos;
         at = quillo::ascii::findIgnoreCase(tag, kCharset, at + kCharset.size())) {
        std::size_t i = at + kCharset.size();
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t'))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\''))
            ++i;
        std::size_t end = i;
        while (end < tag.size() && isCharsetNameByte(tag[end]))
            ++end;
        if (end > i)
            return tag.substr(i, end - i);
    }
    return {};
}

} // namespace

bool NeedsAnsiConversion(std::string_view charset) noexcept
{
    const std::string_view name = bareName(charset);
    return !name.empty() && !cp::isCp949Charset(name);
}

std::string ToAnsiText(std::string_view bytes, std::string_view charset)
{
    const std::string_view name = bareName(charset);
    if (bytes.empty() || !NeedsAnsiConversion(name))
        return std::string(bytes);
    if (cp::isUtf8Charset(name)) {
        std::string ansi = utf8ToAnsi(bytes);
        assert(ansi.size() <= bytes.size()); // no character is longer in CP949 than in UTF-8
        return ansi;
    }
    bool clean = true;
    const std::optional<std::string> utf8 = cp::charsetToUtf8(bytes, name, &clean);
    if (!utf8 || !clean)
        return std::string(bytes);
    std::string ansi = cp::utf8ToCp949(*utf8, &clean);
    // A text that would grow (one-byte letters that CP949 writes with two) holds no Korean word:
    // it stays as it is, so that the decoded text is never longer than the bytes it came from.
    return clean && ansi.size() <= bytes.size() ? ansi : std::string(bytes);
}

bool IsUndeclaredUtf8(std::string_view bytes) noexcept
{
    return hasHighBytes(bytes) && cp::isValidUtf8(bytes) && !cp::isValidCp949(bytes);
}

std::string UndeclaredToAnsi(std::string_view bytes)
{
    return IsUndeclaredUtf8(bytes) ? cp::utf8ToCp949(bytes) : std::string(bytes);
}

std::string_view MetaCharset(std::string_view html) noexcept
{
    constexpr std::string_view kMeta = "<meta";
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        if (!quillo::ascii::startsWithIgnoreCase(rest, kMeta) || rest.size() == kMeta.size())
            continue;
        const char after = rest[kMeta.size()];
        if (after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '/')
            continue;
        const std::size_t close = rest.find('>');
        const std::string_view name = charsetInTag(rest.substr(kMeta.size(), close == std::string_view::npos
                                                                                  ? std::string_view::npos
                                                                                  : close - kMeta.size()));
        if (!name.empty())
            return name;
    }
    return {};
}

void BodyToAnsi(std::string& body, std::string_view declaredCharset)
{
    std::string_view charset = declaredCharset;
    if (bareName(charset).empty())
        charset = MetaCharset(body);
    if (!bareName(charset).empty()) {
        if (NeedsAnsiConversion(charset))
            body = ToAnsiText(body, charset);
        return;
    }
    if (IsUndeclaredUtf8(body))
        body = cp::utf8ToCp949(body);
}

} // namespace vnlib::mail
