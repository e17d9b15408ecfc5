#include "judged_text.h"

#include <QChar>

#include "quillo/platform/cp949.h"

namespace vorlan::filter {

namespace {

char32_t lowerOf(char32_t c)
{
    return QChar::toLower(c);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string LowerCase(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::string_view ch : quillo::platform::utf8Characters(utf8)) {
        if (ch.size() == 1) {
            const auto b = static_cast<unsigned char>(ch[0]);
            out += b < 0x80 ? char(lowerOf(b)) : char(b);
            continue;
        }
        if (!quillo::platform::isValidUtf8(ch)) {
            out += ch; // not a character: stays as it is
            continue;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(ch.data());
        char32_t c = ch.size() == 2   ? char32_t(b[0] & 0x1F) << 6 | (b[1] & 0x3F)
                     : ch.size() == 3 ? char32_t(b[0] & 0x0F) << 12 | char32_t(b[1] & 0x3F) << 6 | (b[2] & 0x3F)
                                      : char32_t(b[0] & 0x07) << 18 | char32_t(b[1] & 0x3F) << 12 |
                                            char32_t(b[2] & 0x3F) << 6 | (b[3] & 0x3F);
        appendUtf8(out, lowerOf(c));
    }
    return out;
}

std::string JudgedText(std::string_view utf8)
{
    static const quillo::platform::Cp949Encoder lowered(lowerOf);
    return lowered(utf8);
}

} // namespace vorlan::filter
