#include "quillo/platform/cp949.h"

#include <cerrno>
#include <iconv.h>

namespace quillo::platform {

namespace {

// Converts with iconv, putting `replacement` for every input sequence that fails.
std::string convert(const char* to, const char* from, std::string_view in, std::string_view replacement,
                    bool* ok, size_t (*badLength)(std::string_view))
{
    if (ok)
        *ok = true;
    std::string out;
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (ok)
            *ok = false;
        return out;
    }
    out.reserve(in.size() * 2);
    char buffer[1024];
    size_t pos = 0;
    while (pos < in.size()) {
        char* inPtr = const_cast<char*>(in.data() + pos);
        size_t inLeft = in.size() - pos;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        int err = errno;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        pos = in.size() - inLeft;
        if (r != static_cast<size_t>(-1))
            break;
        if (err == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip the bad sequence and put the replacement.
        if (ok)
            *ok = false;
        out.append(replacement);
        pos += badLength(in.substr(pos));
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

size_t utf8SequenceLength(std::string_view s)
{
    auto c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > s.size())
        return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 1;
    return n;
}

size_t cp949SequenceLength(std::string_view s)
{
    auto c = static_cast<unsigned char>(s[0]);
    return (c >= 0x81 && c <= 0xFE && s.size() >= 2) ? 2 : 1;
}

} // namespace

std::string utf8ToCp949(std::string_view utf8, bool* ok)
{
    return convert("CP949", "UTF-8", utf8, "?", ok, utf8SequenceLength);
}

std::string cp949ToUtf8(std::string_view cp949, bool* ok)
{
    return convert("UTF-8", "CP949", cp949, "\xEF\xBF\xBD", ok, cp949SequenceLength);
}

std::string cp949OrUtf8ToUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return cp949ToUtf8(bytes);
}

std::vector<std::string_view> cp949Characters(std::string_view s)
{
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < s.size();) {
        size_t n = cp949SequenceLength(s.substr(i));
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::vector<std::string_view> utf8Characters(std::string_view s)
{
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8SequenceLength(s.substr(i));
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

} // namespace quillo::platform
