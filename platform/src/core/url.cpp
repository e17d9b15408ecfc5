/*
 * Percent-encodes text byte by byte with uppercase hex digits. The single-argument form escapes
 * every byte except letters, digits and "-._~".
 */
#include "quillo/platform/url.h"

#include "quillo/platform/ascii.h"

namespace quillo::platform {

bool isUnreserved(char c) { return ascii::isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string percentEncode(std::string_view text)
{
    return percentEncode(text, [](unsigned char c) { return !isUnreserved(static_cast<char>(c)); });
}

std::string percentEncode(std::string_view text, bool (*escaped)(unsigned char byte))
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (escaped(c)) {
            out.push_back('%');
            // For example, a space (0x20) becomes "%20": 0x20 >> 4 is 2 and 0x20 & 15 is 0.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace quillo::platform
