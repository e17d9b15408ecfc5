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

std::string utf8ToAnsiKeepingStrays(std::string_view bytes)
{
    bool ok = true;
    std::string whole = cp::utf8ToCp949(bytes, &ok);
    if (ok)
        return whole;
    std::string out;
    out.reserve(bytes.size());
    for (const std::string_view c : cp::utf8Characters(bytes)) {
        const long point = cp::utf8CodePoint(c);
        const std::uint16_t code = point < 0 ? cp::kNoCp949 : cp::cp949Code(static_cast<char32_t>(point));
        if (code == cp::kNoCp949) {
            out.append(c);
        } else if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else {
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        }
    }
    return out;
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
        std::string ansi = utf8ToAnsiKeepingStrays(bytes);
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

} // namespace vnlib::mail
