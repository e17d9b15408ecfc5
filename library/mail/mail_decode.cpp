#include "mail/mail_decode.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"

#include <cassert>
#include <cstring>
#include <optional>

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

namespace {

// The decoded bytes of one encoded word's text, up to their first NUL byte and at most the word's
// limit; nothing for an encoding other than B and Q.
std::optional<std::string> decodeWord(std::string_view encoding, std::string_view encoded)
{
    std::string decoded;
    if (quillo::ascii::equalsIgnoreCase(encoding, "B"))
        decoded = DecodeBase64(encoded);
    else if (quillo::ascii::equalsIgnoreCase(encoding, "Q"))
        decoded = DecodeQuotedPrintable(encoded);
    else
        return std::nullopt;
    if (const auto nul = decoded.find('\0'); nul != std::string::npos)
        decoded.resize(nul);
    if (decoded.size() > kEncodedWordLimit)
        decoded.resize(kEncodedWordLimit);
    return decoded;
}

// The output of DecodeEncodedWords. With the conversion, the words of one charset that follow one
// another make a run whose bytes are joined before they are converted (a character may be split
// between two words), and the blanks between two words are left out, as RFC 2047 says; without it,
// every word and every byte between words goes out as it comes.
class WordOutput {
public:
    WordOutput(std::string_view text, std::size_t maxOut, WordCharset charset)
        : text_(text), maxOut_(maxOut), join_(charset == WordCharset::ToAnsi)
    {
    }

    // The byte at i, outside a word.
    void byteAt(std::size_t i)
    {
        const char c = text_[i];
        if (inRun_ && (c == ' ' || c == '\t')) {
            if (gapStart_ == gapEnd_)
                gapStart_ = i;
            gapEnd_ = i + 1;
            return;
        }
        endRun();
        append(text_.substr(i, 1));
    }

    // A word that was decoded into bytes.
    void word(std::string_view charsetName, const std::string& bytes)
    {
        if (!join_) {
            append(bytes);
            return;
        }
        gapStart_ = gapEnd_ = 0; // blanks between two words
        if (inRun_ && !quillo::ascii::equalsIgnoreCase(charsetName, runCharset_))
            flushRun();
        if (!inRun_) {
            inRun_ = true;
            runCharset_ = charsetName;
        }
        run_ += bytes;
    }

    // A word that adds nothing (an unknown encoding, or never closed): it ends the run.
    void emptyWord() { endRun(); }

    std::string take()
    {
        endRun();
        assert(result_.size() <= maxOut_);
        return std::move(result_);
    }

private:
    void append(std::string_view bytes)
    {
        if (result_.size() < maxOut_)
            result_.append(bytes.substr(0, maxOut_ - result_.size()));
    }

    void flushRun()
    {
        if (!inRun_)
            return;
        append(NeedsAnsiConversion(runCharset_) ? ToAnsiText(run_, runCharset_) : run_);
        run_.clear();
        inRun_ = false;
    }

    // The run and the blanks after it go out.
    void endRun()
    {
        flushRun();
        append(text_.substr(gapStart_, gapEnd_ - gapStart_));
        gapStart_ = gapEnd_ = 0;
    }

    std::string_view text_;
    std::size_t maxOut_;
    bool join_;
    std::string result_;
    bool inRun_ = false;
    std::string_view runCharset_;
    std::string run_;
    std::size_t gapStart_ = 0, gapEnd_ = 0; // blanks after the run, not yet out
};

} // namespace

bool DecodeEncodedWords(std::string_view text, std::string& out, std::size_t maxOut, WordCharset charset)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    const std::size_t n = text.size();
    if (n < 2)
        return false;

    WordOutput output(text, maxOut, charset);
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
            output.byteAt(i);
            ++i;
            continue;
        }
        if (marks == 0 && text[i] == '?' && text[i + 1] == '=') {
            const std::optional<std::string> decoded =
                haveEncoding ? decodeWord(encoding, text.substr(textStart, i - textStart)) : std::nullopt;
            if (decoded)
                output.word(charsetName, *decoded);
            else
                output.emptyWord();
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
    if (inside)
        output.emptyWord();
    if (text[n - 1] != '=')
        output.byteAt(n - 1);
    out = output.take();
    return true;
}

} // namespace vnlib::mail
