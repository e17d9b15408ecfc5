#include "judged_text.h"

#include <QChar>

#include "quillo/platform/cp949.h"

namespace vorlan::filter {

namespace {

char32_t lowerOf(char32_t c)
{
    return QChar::toLower(c);
}

const quillo::platform::Cp949Encoder& lowered()
{
    static const quillo::platform::Cp949Encoder encoder(lowerOf);
    return encoder;
}

} // namespace

std::string LowerCase(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::string_view ch : quillo::platform::utf8Characters(utf8)) {
        const long c = quillo::platform::utf8CodePoint(ch);
        if (c < 0)
            out += ch; // not a character: stays as it is
        else
            out += quillo::platform::utf8Of(lowerOf(char32_t(c)));
    }
    return out;
}

std::string JudgedText(std::string_view utf8)
{
    return lowered()(utf8);
}

void JudgedText(std::string_view utf8, std::string& out)
{
    lowered()(utf8, out);
}

} // namespace vorlan::filter
