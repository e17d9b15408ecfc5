/*
 * Converts between UTF-8 and UTF-16, and packs UTF-16 texts into fixed-size byte fields with each
 * code unit stored low byte first and the unused bytes filled with 0x0D. toUtf16 followed by
 * appendTextField turns a string into a field, and readTextField followed by toUtf8 turns a field
 * back into a string. isBlankText tells whether a text holds nothing but spaces.
 */
#include "vorlan/text_field.h"

namespace vorlan {

// Any byte that cannot start a sequence, and any sequence that is cut short, has a bad
// continuation byte, is overlong, is a surrogate or lies above U+10FFFF, yields one U+FFFD. Only
// its first byte is skipped, so the next byte is tried as a new start. Example: E0 80 80 decodes
// to 0, which is overlong, and gives three U+FFFD.
std::u16string toUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        char32_t cp = 0;
        std::size_t len = 0;
        // Lead bytes C0, C1 and F5 to FF fall through to the else branch; C0 and C1 could only
        // start overlong two-byte forms.
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            len = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Checked before any continuation byte is read, so a sequence cut at the end never reads
        // past n.
        bool ok = i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Above the BMP a surrogate pair is written: U+1F600 leaves 0xF600 after the subtraction,
        // giving D83D and then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string toUtf8(std::u16string_view s)
{
    std::string out;
    // One code unit needs at most 3 bytes, and a pair needs 4 bytes for its two units.
    out.reserve(s.size() * 3);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Only a high surrogate directly followed by a low one is joined. Any other surrogate
        // becomes U+FFFD (EF BF BD).
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void appendTextField(std::string& out, std::u16string_view text, std::size_t n)
{
    // n counts bytes, so an odd n adds one more fill byte. Example: n = 120 and "ab" give 4 text
    // bytes and 116 bytes of 0x0D, while a 70-unit text is cut to 60 units.
    const std::size_t units = n / 2;
    const std::size_t kept = text.size() < units ? text.size() : units;
    for (std::size_t i = 0; i < kept; ++i) {
        out.push_back(static_cast<char>(text[i] & 0xFF));
        out.push_back(static_cast<char>(text[i] >> 8));
    }
    // A text of exactly n bytes has no fill; any shorter one leaves at least two bytes of fill.
    if (kept * 2 < n)
        out.append(n - kept * 2, '\x0D');
}

std::u16string readTextField(const unsigned char* field, std::size_t n)
{
    std::u16string text;
    // Reads only aligned pairs, so a 0x0D byte paired with another byte stays part of its unit. A
    // unit whose two bytes are both 0x0D ends the text like fill, and an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        if (field[i] == 0x0D && field[i + 1] == 0x0D)
            break;
        text.push_back(static_cast<char16_t>(field[i] | (field[i + 1] << 8)));
    }
    // The text is also cut at its first carriage-return unit (bytes 0D 00).
    if (auto cr = text.find(u'\r'); cr != std::u16string::npos)
        text.resize(cr);
    return text;
}

// An empty text counts as blank. Only U+0020 counts as a space; tabs and other spaces do not.
bool isBlankText(std::u16string_view text)
{
    for (char16_t c : text)
        if (c != u' ')
            return false;
    return true;
}

} // namespace vorlan
