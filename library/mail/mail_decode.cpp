#include "mail/mail_decode.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"

#include <cassert>
#include <cstring>

#include "mail/mail_charset.h"
#include "mail/mail_text.h"

namespace vnlib::mail {

int DecodeBase64(const char* in, int length, char* out)
{
    if (out == nullptr)
        return 0;
    if (in == nullptr || length <= 0) {
        out[0] = '\0';
        return 0;
    }
    // The output never grows beyond the input, so a buffer of length + 1 bytes always holds it.
    const std::string bytes = DecodeBase64(std::string_view(in, static_cast<std::size_t>(length)));
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

int DecodeQuotedPrintable(const char* in, int length, char* out) noexcept
{
    if (out == nullptr)
        return 0;
    int written = 0;
    if (in != nullptr) {
        for (int i = 0; i < length; ++i) {
            const char c = in[i];
            if (c == '=' && i + 2 < length) {
                const int hi = quillo::ascii::hexDigitValue(in[i + 1]);
                const int lo = quillo::ascii::hexDigitValue(in[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out[written++] = static_cast<char>(hi * 16 + lo);
                    i += 2;
                }
                continue; // "=" without two hex digits: dropped, the next byte is ordinary
            }
            out[written++] = c;
        }
    }
    out[written] = '\0';
    return written;
}

std::string DecodeBase64(std::string_view in)
{
    return quillo::base64::decodeLenient(in, quillo::base64::CutGroup::LeftoverBits);
}

std::string DecodeQuotedPrintable(std::string_view in)
{
    std::string out(in.size() + 1, '\0');
    const int n = DecodeQuotedPrintable(in.data(), static_cast<int>(in.size()), out.data());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool DecodeEncodedWords(std::string_view text, std::string& out, std::size_t maxOut, WordCharset charset)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    const std::size_t n = text.size();
    if (n < 2)
        return false;

    std::string result;
    auto append = [&](std::string_view bytes) {
        if (result.size() >= maxOut)
            return;
        result.append(bytes.substr(0, maxOut - result.size()));
    };

    bool inside = false;
    int marks = 0;             // "?" seen in the word since its start or since the encoding
    std::size_t nameStart = 0; // start of the charset name
    std::string_view charsetName;
    std::size_t encStart = 0;  // start of the encoding name
    std::size_t textStart = 0; // start of the encoded text
    bool haveEncoding = false;
    std::string_view encoding;

    std::size_t i = 0;
    while (i + 1 < n) { // i up to n - 2
        if (!inside) {
            if (text[i] == '=' && text[i + 1] == '?') {
                inside = true;
                marks = 0;
                nameStart = i + 2;
                charsetName = {};
                haveEncoding = false;
                encoding = {};
                i += 2;
                continue;
            }
            append(text.substr(i, 1));
            ++i;
            continue;
        }
        if (marks == 0 && text[i] == '?' && text[i + 1] == '=') {
            if (haveEncoding) {
                const std::string_view encoded = text.substr(textStart, i - textStart);
                std::string decoded;
                if (quillo::ascii::equalsIgnoreCase(encoding, "B"))
                    decoded = DecodeBase64(encoded);
                else if (quillo::ascii::equalsIgnoreCase(encoding, "Q"))
                    decoded = DecodeQuotedPrintable(encoded);
                if (const auto nul = decoded.find('\0'); nul != std::string::npos)
                    decoded.resize(nul);
                if (charset == WordCharset::ToAnsi && NeedsAnsiConversion(charsetName))
                    decoded = ToAnsiText(decoded, charsetName);
                if (decoded.size() > kEncodedWordLimit)
                    decoded.resize(kEncodedWordLimit);
                append(decoded);
            }
            inside = false;
            i += 2;
            continue;
        }
        if (marks < 2 && text[i] == '?') {
            ++marks;
            if (marks == 1) {
                charsetName = text.substr(nameStart, i - nameStart);
                encStart = i + 1;
            } else {
                encoding = text.substr(encStart, i - encStart);
                textStart = i + 1;
                haveEncoding = true;
                marks = 0;
            }
        }
        ++i;
    }
    if (text[n - 1] != '=')
        append(text.substr(n - 1, 1));
    assert(result.size() <= maxOut);
    out = std::move(result);
    return true;
}

} // namespace vnlib::mail
