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
