// The mail parser: text and line helpers, decoders, header fields and addresses, the loader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "test_support.h"

#include "mail/mail_charset.h"
#include "mail/mail_decode.h"
#include "mail/mail_header.h"
#include "mail/mail_message.h"
#include "mail/mail_text.h"

using namespace vnlib::mail;
namespace fs = std::filesystem;

namespace {

// Builds the path of a message under the source tree's mail fixture folder. A file that cannot be
// opened is reported as a failure with its path, but the read still goes ahead.
std::string fixture(const char* name)
{
    const fs::path p = quillo::testing::sourceFolder() / "library/tests/fixtures/mail" / name;
    EXPECT_TRUE(std::ifstream(p, std::ios::binary).good()) << p;
    return quillo::testing::readFile(p);
}

// Holds a message's bytes in the same object as the part tree loaded from them, so a check can
// keep both for as long as it inspects the tree.
struct Parsed {
    std::string bytes;
    std::unique_ptr<MimePart> root;
};

Parsed parse(std::string bytes)
{
    // The bytes are moved into the result before the stream is built, so the stream points at the
    // string that travels with the tree. The argument is empty after the move.
    Parsed p{std::move(bytes), nullptr};
    const MessageStream s{p.bytes.data(), static_cast<long>(p.bytes.size())};
    // The whole buffer is one message: its length is both the stream's size and the loader's
    // limit.
    p.root = LoadMessage(s, static_cast<std::int32_t>(p.bytes.size()));
    return p;
}

// Reads one header block into a fresh header, from offset 0 to the block's end. Blocks here end
// with an empty line.
MimeHeader headerOf(const std::string& block)
{
    MimeHeader h;
    const MessageStream s{block.data(), static_cast<long>(block.size())};
    ReadHeaderBlock(s, 0, static_cast<long>(block.size()), h);
    return h;
}

// Turns UTF-8 source text into the CP949 bytes the decoders are expected to yield once they
// convert.
std::string cp949(const char* utf8) { return quillo::platform::utf8ToCp949(utf8); }

// Gathers the text the collector takes from a part and every part below it.
std::string collected(const MimePart& part)
{
    TextBuffer buffer(618496);
    CollectText(part, buffer);
    return buffer.text;
}

} // namespace

// ---- text and line helpers -------------------------------------------------------------------------

TEST(MailText, CopyBoundedNeverPassesTheSize)
{
    // The buffer is filled with 'X' so a byte the copy must not touch can be checked afterwards.
    // With a size of 20 the copy keeps 19 characters and writes its NUL at index 19, so index 20
    // still holds 'X'.
    char buf[24];
    std::memset(buf, 'X', sizeof buf);
    CopyBounded(buf, "abcdefghijklmnopqrstuvwxyz0123", 20);
    EXPECT_STREQ(buf, "abcdefghijklmnopqrs");
    EXPECT_EQ(buf[20], 'X');
    CopyBounded(buf, "abcde", 20);
    EXPECT_STREQ(buf, "abcde");
    buf[0] = 'Q';
    // A size of 0 writes nothing at all, not even a NUL, so the 'Q' survives.
    CopyBounded(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'Q');
}

TEST(MailText, LowerAsciiKeepsDoubleByteCharacters)
{
    // Lowering touches only A to Z. The two high bytes of the double-byte character come out as
    // they went in, 'A', 'C' and 'Z' are lowered, and '@' stays.
    char text[] = "AbC\xc7\xd1Z@";
    quillo::ascii::lowerInPlace(text);
    EXPECT_STREQ(text, "abc\xc7\xd1z@");
}

TEST(MailText, ReadBufferLineTable)
{
    // Eight bytes: one CRLF line and a last line with no line end. Every call passes 8 as the end
    // of the text.
    const char text[] = "abc\r\ndef";
    struct Case {
        long start, size;
        long result;
        const char* line;
    } cases[] = {
        {0, 20, 5, "abc"}, {5, 20, 8, "def"}, {7, 20, -1, nullptr}, {0, 3, -1, nullptr}, {0, 4, 5, "abc"}, {0, 0, -1, nullptr},
    };
    // A read returns the offset where the next line starts. "abc" from 0 returns 5, past the CRLF,
    // and "def" has no line end and returns 8, the end. The buffer size counts the NUL, so "abc"
    // fails with 3 bytes and fits with 4. A size of 0 and a start of 7 both give -1.
    for (const auto& c : cases) {
        char buf[32] = {};
        EXPECT_EQ(ReadBufferLine(buf, c.size, text, c.start, 8), c.result) << c.start << "/" << c.size;
        if (c.line != nullptr) {
            EXPECT_STREQ(buf, c.line);
        }
    }
    // Unlike ReadFileLine, a line that does not fit is not split: five characters in a three-byte
    // buffer give -1.
    char five[8];
    EXPECT_EQ(ReadBufferLine(five, 3, "abcde\n", 0, 6), -1);
}

TEST(MailText, ReadFileLineOnFileAndMemory)
{
    // Each case is read twice, from a temporary file and from memory, and both must give the same
    // result and line. Only LF ends a line, and one CR right before it is dropped: "ab\r\r\n"
    // keeps "ab\r" and returns 5. A lone CR stays in the line. An empty line still returns the
    // offset past its end. A last line with no LF, and a line starting with NUL, both give -1.
    struct Case {
        std::string bytes;
        long result;
        const char* line;
    } cases[] = {
        {"a\r\nb", 3, "a"},  {"\nb", 1, ""},      {"\r\nb", 2, ""},     {"\rb\n", 3, "\rb"}, {std::string("\0ab", 3), -1, nullptr},
        {"ab\n\r", 3, "ab"}, {"x", -1, nullptr},  {"ab\r\r\n", 5, "ab\r"},
    };
    for (const auto& c : cases) {
        // The same file name is reused for every case. The inner scope closes the stream so the
        // bytes are on disk before fopen.
        const fs::path path = fs::temp_directory_path() / "mail_read_file_line.tmp";
        {
            std::ofstream out(path, std::ios::binary);
            out << c.bytes;
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char a[2048] = {};
        // The file overload gets the byte count as its end, the same as the memory stream.
        const long fromFile = ReadFileLine(a, 2048, f, 0, static_cast<long>(c.bytes.size()));
        std::fclose(f);
        fs::remove(path);
        char b[2048] = {};
        const MessageStream s{c.bytes.data(), static_cast<long>(c.bytes.size())};
        const long fromMemory = ReadFileLine(b, 2048, s, 0, static_cast<long>(c.bytes.size()));
        EXPECT_EQ(fromFile, c.result) << c.bytes;
        EXPECT_EQ(fromMemory, c.result) << c.bytes;
        if (c.line != nullptr) {
            EXPECT_STREQ(a, c.line);
            EXPECT_STREQ(b, c.line);
        }
    }
}

TEST(MailText, ReadFileLineSplitsLongLines)
{
    // 3001 bytes: 3000 'x' and an LF. A 2048-byte buffer holds 2047 characters plus the NUL, so
    // the first call returns 2047, where the rest starts. The second call reads the other 3000 -
    // 2047 = 953 characters and returns 3001, past the LF.
    const std::string bytes = std::string(3000, 'x') + "\n";
    const MessageStream s{bytes.data(), static_cast<long>(bytes.size())};
    char line[2048];
    EXPECT_EQ(ReadFileLine(line, 2048, s, 0, 3001), 2047);
    EXPECT_EQ(std::strlen(line), 2047u);
    EXPECT_EQ(ReadFileLine(line, 2048, s, 2047, 3001), 3001);
    EXPECT_EQ(std::strlen(line), 953u);
}

// ---- decoders -------------------------------------------------------------------------------------

TEST(MailDecode, Base64Table)
{
    // Characters outside the alphabet, blanks and line ends among them, are skipped, so "Q U J D"
    // and "QU\r\nJD" decode like "QUJD". A lone trailing character gives nothing. Padding inside
    // the text does not end the decoding. Empty or all-invalid input gives zero bytes.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"}, {"QU", std::string("A\x40")}, {"Q", ""},
        {"QU\r\nJD", "ABC"}, {"QQ==QkI=", std::string("A\x04$")}, {"Q U J D", "ABC"}, {"", ""}, {"!!!!", ""},
    };
    for (const auto& c : cases) {
        const std::string in = c.in;
        // The output is sized to the input plus one and filled with 'Z'. The check on out[n] then
        // shows that the decoder writes a NUL right after its last byte, and that for these inputs
        // the result fits in the input's length.
        std::vector<char> out(in.size() + 1, 'Z');
        const int n = DecodeBase64(in.data(), static_cast<int>(in.size()), out.data());
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), c.out) << c.in;
        EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');
    }
}

TEST(MailDecode, QuotedPrintableTable)
{
    // Hex digits are read in either case. An "=" before a CRLF is dropped and the line end kept.
    // An "=" followed by two characters that are not hex is dropped ("a=G1" gives "aG1"), while
    // one with fewer than two characters after it stays. "_" is not turned into a blank.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a=3Db", "a=b"}, {"a=3db", "a=b"}, {"a=\r\nb", "a\r\nb"}, {"a=G1", "aG1"}, {"ab=4", "ab=4"}, {"a_b", "a_b"}, {"=", "="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeQuotedPrintable(std::string_view(c.in)), c.out) << c.in;
    char out[4] = {'x', 'x', 'x', 'x'};
    // With a length of 0 the buffer overload writes only the NUL and returns 0.
    EXPECT_EQ(DecodeQuotedPrintable("abc", 0, out), 0);
    EXPECT_EQ(out[0], '\0');
}

TEST(MailDecode, EncodedWordsTable)
{
    // Each call must return true and replace the old content of the string. The encoding letter is
    // read in either case, and a longer name such as "base64" makes the word give nothing. "_" in
    // a Q word stays. Plain text around words is copied, and two adjacent words with no blank
    // join. Two euc-kr words with a blank between them come out without it.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?euc-kr?B?QUJD?=", "ABC"},
        {"=?x?q?a=41b?=", "aAb"},
        {"=?x?Q?a_b?=", "a_b"},
        {"x =?x?B?QUJD?= y", "x ABC y"},
        {"=?x?B?QQ==?==?x?B?Qg==?=", "AB"},
        {"=?x?base64?QUJD?=", ""},
        {"a=", "a"},
        {"=?x?B?QUJD", "D"},
        {"=?euc-kr?B?QUJD?= =?euc-kr?B?REVG?=", "ABC DEF"},
        {"plain text", "plain text"},
        {"=?euc-kr?B?x8HFqw==?=", "\xc7\xc1\xc5\xab"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_TRUE(DecodeEncodedWords(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    // A single plain character is refused: the call returns false and the string keeps its old
    // content, while "plain text" above is accepted.
    std::string out = "untouched";
    EXPECT_FALSE(DecodeEncodedWords("A", out));
    EXPECT_EQ(out, "untouched");
}

TEST(MailDecode, EncodedWordIsCutAtItsLimitAndTheCallersWidth)
{
    // A Q word carrying 3000 plain characters is cut at 2047 bytes. A third argument narrows the
    // result further, here to five bytes of plain text.
    const std::string payload(3000, 'a');
    const std::string word = "=?x?Q?" + payload + "?=";
    std::string out;
    ASSERT_TRUE(DecodeEncodedWords(word, out));
    EXPECT_EQ(out.size(), 2047u);
    ASSERT_TRUE(DecodeEncodedWords("abcdefgh", out, 5));
    EXPECT_EQ(out, "abcde");
}

TEST(MailCharset, TextInAnotherCharsetBecomesCp949AndWhatDoesNotConvertStays)
{
    const std::string ad = cp949("광고");
    // Each case gives a label, the bytes, the charset and the CP949 bytes expected. Labels match
    // in any case, without the dash and with a "*language" suffix. A character with no CP949 form
    // becomes "?". A byte or cut sequence that is no UTF-8 stays as it is, and so does text that
    // already reads as CP949. A line end falling inside a split character, CRLF or bare LF, is
    // dropped so the character comes out whole; one between characters stays. Unknown or malformed
    // labels, and conversions that would grow the text, leave the bytes alone.
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        std::string expected;
    } cases[] = {
        {"utf-8", "광고 안내", "utf-8", cp949("광고 안내")},
        {"name in capitals", "광고", "UTF-8", ad},
        {"name without dash", "광고", "utf8", ad},
        {"with a language", "광고", "utf-8*ko", ad},
        {"character without a CP949 form", "광고\xF0\x9F\x98\x80!", "utf-8", ad + "?!"},
        {"characters without a CP949 form", "홍길동 🎁 ✔", "utf-8", cp949("홍길동 ? ?")},
        {"byte that is no UTF-8", "광\xFF고", "utf-8", cp949("광") + "\xFF" + cp949("고")},
        {"cut sequence at the end", "안녕\xEA\xB4", "utf-8", cp949("안녕") + "\xEA\xB4"},
        {"UTF-8 cut so that it reads as CP949 stays", "광고\xEA\xB4", "utf-8", "광고\xEA\xB4"},
        {"soft break inside a character", "광\xEA\xB3\r\n\xA0 안\xEB\n\x85\x95", "utf-8", cp949("광고 안녕")},
        {"line end between characters stays", "광\r\n고", "utf-8", cp949("광\r\n고")},
        {"soft break inside a character among strays", "\xFF광\xEA\xB3\r\n\xA0", "utf-8", "\xFF" + ad},
        {"line end after a cut character stays", "안\xEB\x85\r\nx", "utf-8", cp949("안") + "\xEB\x85\r\nx"},
        {"euc-kr under a utf-8 label stays", cp949("캐시 첨부 침대 커피 징"), "utf-8", cp949("캐시 첨부 침대 커피 징")},
        {"euc-kr stays", ad, "euc-kr", ad},
        {"ks_c_5601-1987 stays", ad, "ks_c_5601-1987", ad},
        {"no charset", "광고", "", "광고"},
        {"utf-16be", std::string("\xAD\x11\xAC\xE0", 4), "UTF-16BE", ad},
        {"iso-2022-kr", "\x1b$)C\x0e" "1$0m\x0f", "ISO-2022-KR", ad},
        {"Korean under a Latin label stays whole", ad, "iso-8859-1", ad},
        {"a text that would grow stays", "caf\xD7", "iso-8859-1", "caf\xD7"},
        {"cyrillic that would grow stays", "\xF0\xD2\xC9", "koi8-r", "\xF0\xD2\xC9"},
        {"high bytes under us-ascii stay", ad, "us-ascii", ad},
        {"unknown charset", "광고", "x-no-such-set", "광고"},
        {"name that is no name", "광고", "utf-8\"; x", "광고"},
        {"empty text", "", "utf-8", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToAnsiText(c.bytes, c.charset), c.expected) << c.name;
    // An empty label, and labels naming EUC-KR or CP949, need no conversion; utf-8 does.
    EXPECT_FALSE(NeedsAnsiConversion(""));
    EXPECT_FALSE(NeedsAnsiConversion("EUC-KR"));
    EXPECT_FALSE(NeedsAnsiConversion("cp949"));
    EXPECT_TRUE(NeedsAnsiConversion("utf-8"));
}

TEST(MailCharset, EncodedWordsOfSubjectsAndNamesAreConvertedOthersKeepTheirBytes)
{
    // "광고 안내" in UTF-8 and in EUC-KR, "김민수" in UTF-8.
    const std::string utf8Word = "=?UTF-8?B?6rSR6rOgIOyViOuCtA==?=";
    const std::string eucWord = "=?euc-kr?B?saSw7SC+yLO7?=";
    std::string out;
    // A width of size_t(-1) sets no limit. ToAnsi converts each word from its own charset to
    // CP949, so an euc-kr word and a UTF-8 word give the same bytes.
    ASSERT_TRUE(DecodeEncodedWords(utf8Word, out, static_cast<std::size_t>(-1), WordCharset::ToAnsi));
    EXPECT_EQ(out, cp949("광고 안내"));
    ASSERT_TRUE(DecodeEncodedWords(eucWord + " x " + utf8Word, out, static_cast<std::size_t>(-1), WordCharset::ToAnsi));
    EXPECT_EQ(out, cp949("광고 안내 x 광고 안내"));
    // The width of 3 counts bytes after conversion, so the result is the first three CP949 bytes,
    // not three UTF-8 bytes.
    ASSERT_TRUE(DecodeEncodedWords("=?utf-8?Q?=EA=B4=91=EA=B3=A0?=", out, 3, WordCharset::ToAnsi));
    EXPECT_EQ(out, cp949("광고").substr(0, 3)) << "the caller's width counts the converted bytes";
    ASSERT_TRUE(DecodeEncodedWords(utf8Word, out));
    EXPECT_EQ(out, "광고 안내") << "without the conversion the bytes stay";

    // The subject and the display names of From and To are converted to CP949, and the address is
    // kept. A name parameter of Content-Type is decoded without conversion. The raw lines keep the
    // field as written, encoded word included.
    const MimeHeader h = headerOf("Subject: " + utf8Word + "\r\nFrom: =?utf-8?B?6rmA66+87IiY?= <kim.x>\r\n"
                                  "To: =?utf-8?B?6rmA66+87IiY?= <to.x>\r\n"
                                  "Content-Type: text/plain; name=\"" + utf8Word + "\"\r\n\r\n");
    EXPECT_EQ(h.GetSubject(), cp949("광고 안내"));
    EXPECT_EQ(h.GetFromName(), cp949("김민수"));
    EXPECT_EQ(h.GetFromAddress(), "kim.x");
    EXPECT_EQ(std::string(h.GetToName(0)), cp949("김민수"));
    EXPECT_EQ(h.GetAttachmentName(), "광고 안내") << "parameters keep their bytes";
    const std::string raw = "Subject: " + utf8Word;
    EXPECT_EQ(h.GetRawLines().front(), raw);
}

// Encoded words as mail readers show them: the words of one charset that follow one another are
// decoded together, so a character split between two words comes out whole, and blanks between two
// words are left out. Without the conversion every byte between the words stays.
TEST(MailCharset, AdjacentEncodedWordsAreDecodedTogether)
{
    // "광고" in UTF-8 is EA B4 91 EA B3 A0; the words below split it after its second byte.
    const std::string first = "=?utf-8?B?6rQ=?=";       // EA B4
    const std::string second = "=?UTF-8?B?keqzoA==?=";  // 91 EA B3 A0
    const std::string firstQ = "=?utf-8?Q?=EA=B4?=";
    const std::string euc = "=?euc-kr?B?sKE=?=";        // 가 in EUC-KR
    struct Case {
        const char* name;
        std::string text;
        std::string ansi;
    } cases[] = {
        {"folded words", first + second, cp949("광고")},
        {"blank between words", first + " " + second, cp949("광고")},
        {"blanks and tabs between words", first + " \t " + second, cp949("광고")},
        {"B and Q words", firstQ + second, cp949("광고")},
        {"text before and after", "[" + first + second + "] x ", "[" + cp949("광고") + "] x "},
        {"blank before text stays", first + second + " x", cp949("광고") + " x"},
        {"text between words keeps them apart", first + " - " + second, "\xEA\xB4 - \x91\xEA\xB3\xA0"},
        {"words of two charsets", euc + " " + "=?utf-8?B?6rSR6rOg?=", cp949("가광고")},
        {"euc-kr words", "=?euc-kr?B?QUJD?= =?euc-kr?B?REVG?=", "ABCDEF"},
        {"a word of an unknown encoding ends the run", first + " =?utf-8?X?abc?= " + second, "\xEA\xB4  \x91\xEA\xB3\xA0"},
        {"an unclosed word", first + " =?utf-8?B?kQ", "\xEA\xB4 Q"},
    };
    // Every case converts with no width limit. Blanks and tabs between two words are dropped, and
    // the bytes of consecutive words are joined before conversion, so the split character comes
    // out whole. Other text between words, or a word with an unknown encoding letter, breaks the
    // run: each side's bytes then stay as they are, and the dropped unknown word leaves both
    // blanks. Words of two charsets are each converted.
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(DecodeEncodedWords(c.text, out, static_cast<std::size_t>(-1), WordCharset::ToAnsi)) << c.name;
        EXPECT_EQ(out, c.ansi) << c.name;
    }
    std::string out;
    ASSERT_TRUE(DecodeEncodedWords(first + " " + second, out));
    EXPECT_EQ(out, "\xEA\xB4 \x91\xEA\xB3\xA0") << "without the conversion the blank and the bytes stay";
    // A width of 1 counts the bytes of the converted run, so only the first CP949 byte is kept.
    ASSERT_TRUE(DecodeEncodedWords(first + second, out, 1, WordCharset::ToAnsi));
    EXPECT_EQ(out, cp949("광고").substr(0, 1)) << "the caller's width counts the converted run";
}

// Header texts for people: a subject and a display name with characters that CP949 lacks, a raw
// 8-bit subject without encoded words in an undeclared charset.
TEST(MailCharset, SubjectsAndNamesAsPeopleWroteThem)
{
    // Each case gives a header block, the subject expected and the sender name expected.
    // Characters CP949 lacks become "?". A raw 8-bit subject is converted when it is UTF-8 that
    // does not also read as CP949, and kept otherwise. The trailing "=" of an ASCII subject is
    // dropped.
    struct Case {
        const char* name;
        std::string block;
        std::string subject;
        std::string fromName;
    } cases[] = {
        {"emoji in encoded words", "Subject: =?UTF-8?B?8J+OgSAo6rSR6rOgKSDtirnqsIAg7IS47J28IPCfmIA=?=\r\n"
                                   "From: =?UTF-8?B?7ZmN6ri464+ZIPCfjoE=?= <hong.x>\r\n\r\n",
         cp949("? (광고) 특가 세일 ?"), cp949("홍길동 ?")},
        {"raw utf-8 subject", "Subject: (광고) 특가 세일\r\n\r\n", cp949("(광고) 특가 세일"), ""},
        {"raw utf-8 subject with an emoji", "Subject: 🎁 무료 체험\r\n\r\n", cp949("? 무료 체험"), ""},
        {"raw euc-kr subject stays", "Subject: " + cp949("(광고) 특가") + "\r\n\r\n", cp949("(광고) 특가"), ""},
        {"raw utf-8 that reads as CP949 too stays", "Subject: 광고\r\n\r\n", "광고", ""},
        {"raw utf-8 beside an encoded word stays", "Subject: 광고 =?euc-kr?B?QUJD?=\r\n\r\n", "광고 ABC", ""},
        {"ascii subject", "Subject: hello=\r\n\r\n", "hello", ""},
    };
    for (const auto& c : cases) {
        const MimeHeader h = headerOf(c.block);
        EXPECT_EQ(h.GetSubject(), c.subject) << c.name;
        EXPECT_EQ(h.GetFromName(), c.fromName) << c.name;
    }
    // A raw subject is converted whole before it is cut to the subject's width.
    const std::string longRaw = "Subject: " + std::string(1400, 'a') + "\r\n " + [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "안녕";
        return s;
    }() + "\r\n\r\n";
    const std::string subject = headerOf(longRaw).GetSubject();
    ASSERT_EQ(subject.size(), 2047u);
    EXPECT_EQ(subject.substr(1400, 4), cp949("안녕"));
}

// The charset a page names in its meta tag.
TEST(MailCharset, MetaTagsNameACharset)
{
    // A charset is taken from a meta tag's charset attribute, or from "charset=" inside its
    // content. The value may be quoted or bare, with blanks around "=". Only a tag named exactly
    // meta counts. "charset=" in page text or inside another attribute's value is ignored. A tag
    // cut before its value gives an empty name.
    struct Case {
        const char* html;
        const char* charset;
    } cases[] = {
        {"<html><head><meta charset=\"utf-8\"></head>", "utf-8"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">", "UTF-8"},
        {"<meta http-equiv='content-type' content='text/html;charset=euc-kr'/>", "euc-kr"},
        {"<meta\r\n charset = ks_c_5601-1987 >", "ks_c_5601-1987"},
        {"<meta name=\"charset-note\" content=\"x\"><meta charset=utf-8>", "utf-8"},
        {"<meta name=\"viewport\" content=\"width=device-width\"><p>charset=utf-8</p>", ""},
        {"<metadata charset=\"utf-8\">", ""},
        {"<p>no tag</p>", ""},
        {"<meta charset=", ""},
        {"<meta charset=\"", ""},
        {"<meta", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetaCharset(c.html), c.charset) << c.html;
}

// A body whose header declares no charset: the page's meta tag names it, or well-formed UTF-8 that
// is no CP949 is read as UTF-8; a declared charset comes first.
TEST(MailCharset, BodiesWithoutADeclaredCharset)
{
    // Each case is a whole message: header lines, an empty line, then the body, parsed and
    // collected. A header charset wins over the meta tag. Without either, a body that is UTF-8 and
    // does not read as CP949 is converted, while EUC-KR, broken UTF-8 and text that also reads as
    // CP949 stay. In the quoted-printable case, soft breaks split characters, yet the characters
    // come out whole and the hard line ends stay.
    const std::string eucAd = cp949("무료 상담 광고");
    struct Case {
        const char* name;
        std::string headers;
        std::string body;
        std::string text;
    } cases[] = {
        {"meta tag", "Content-Type: text/html\r\n", "<meta charset=\"utf-8\"><p>무료 상담</p>",
         "<meta charset=\"utf-8\"><p>" + cp949("무료 상담") + "</p>"},
        {"meta tag naming euc-kr", "Content-Type: text/html\r\n", "<meta charset=euc-kr>" + eucAd, "<meta charset=euc-kr>" + eucAd},
        {"the header comes before the meta tag", "Content-Type: text/html; charset=euc-kr\r\n",
         "<meta charset=utf-8>" + eucAd, "<meta charset=utf-8>" + eucAd},
        {"no content type, utf-8", "", "무료 상담 🎁", cp949("무료 상담 ?")},
        {"no charset, utf-8", "Content-Type: text/plain\r\n", "무료 상담", cp949("무료 상담")},
        {"no charset, euc-kr stays", "Content-Type: text/plain\r\n", eucAd, eucAd},
        {"no charset, utf-8 that reads as CP949 too stays", "", "광고", "광고"},
        {"no charset, broken utf-8 stays", "", "무료\xFF 상담", "무료\xFF 상담"},
        {"no charset, ascii", "", "hello", "hello"},
        {"quoted-printable utf-8 split by soft breaks",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
         "=EB=AC=B4=EB=A3=8C =EC=83=81=\r\n=EB=8B=B4 =EA=B4=91=EA=\r\n=B3=A0\r\n=EB=8C=80=\r\n=EC=B6=9C",
         cp949("무료 상\r\n담 광고\r\n대\r\n출")},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.headers + "\r\n" + c.body);
        ASSERT_TRUE(p.root) << c.name;
        EXPECT_EQ(collected(*p.root), c.text) << c.name;
    }
}

TEST(MailCharset, BodiesAreCollectedInCp949WhateverTheirCharset)
{
    // Four parts: base64 UTF-8 text, quoted-printable UTF-8 HTML, EUC-KR text, and a named
    // octet-stream part. The text parts are decoded, converted and joined in file order. The named
    // part gives no text even though it declares a charset. The base64 text ends without a line
    // end, while the other parts keep the CRLF before the next delimiter.
    const std::string euc = cp949("무료 상담");
    const Parsed p = parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                           "6rSR6rOgIOyViOuCtA==\r\n"
                           "--b\r\nContent-Type: text/html; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                           "<b>=EB=8C=80=EC=B6=9C</b>\r\n"
                           "--b\r\nContent-Type: text/plain; charset=euc-kr\r\n\r\n" + euc + "\r\n"
                           "--b\r\nContent-Type: application/octet-stream; charset=utf-8; name=a.txt\r\n\r\n광고\r\n"
                           "--b--\r\n");
    ASSERT_TRUE(p.root);
    EXPECT_EQ(collected(*p.root), cp949("광고 안내") + "<b>" + cp949("대출") + "</b>\r\n" + euc + "\r\n");
}

// ---- header fields and addresses ------------------------------------------------------------------

TEST(MailHeader, NewHeaderDefaults)
{
    // A header that has read nothing has transfer encoding "7bit", a valid date with Value 0
    // falling in 1899, an empty subject and no To entries, so GetToName(0) gives a null pointer.
    MimeHeader h;
    EXPECT_EQ(h.GetTransferEncoding(), "7bit");
    EXPECT_TRUE(h.GetDate().Valid);
    EXPECT_EQ(h.GetDate().Value, 0.0);
    EXPECT_EQ(h.GetDate().Year, 1899);
    EXPECT_EQ(h.GetSubject(), "");
    EXPECT_EQ(h.GetToName(0), nullptr);
}

TEST(MailHeader, FromAndSenderTable)
{
    // Each case gives a block, the name expected and the address expected. Names lose double or
    // single quotes, and encoded words in them are decoded. An address stands in angle brackets or
    // is the whole value. A second From line appends to the first, giving "a.bd.e". A missing ">"
    // still closes the address at the line end. A ">" before "<" leaves no address, and the whole
    // value becomes the name.
    struct Case {
        const char* block;
        const char* name;
        const char* address;
    } cases[] = {
        {"From: =?euc-kr?B?QUJD?= <abc.d>\r\n\r\n", "ABC", "abc.d"},
        {"From: \"Desk\" <desk.x>\r\n\r\n", "Desk", "desk.x"},
        {"From: 'Desk' <desk.x>\r\n\r\n", "Desk", "desk.x"},
        {"From: <desk.x>\r\n\r\n", "", "desk.x"},
        {"From: desk.x\r\n\r\n", "", "desk.x"},
        {"From: a.b\r\nFrom: d.e\r\n\r\n", "", "a.bd.e"},
        {"From: A <a.b\r\n\r\n", "A", "a.b"},
        {"From: x> y <z\r\n\r\n", "x> y", ""}, // ">" before "<": no address
    };
    for (const auto& c : cases) {
        const MimeHeader h = headerOf(c.block);
        EXPECT_EQ(h.GetFromName(), c.name) << c.block;
        EXPECT_EQ(h.GetFromAddress(), c.address) << c.block;
    }
    // A From value is parsed from its first 99 bytes only.
    const std::string longFrom = "From: " + std::string(90, 'n') + " <abcdefghijkl>\r\n\r\n";
    const MimeHeader h = headerOf(longFrom);
    EXPECT_EQ(h.GetFromAddress(), "abcdefg");
    // Sender and Return-Path are split into name and address the same way as From.
    const MimeHeader s = headerOf("Sender: S <s.x>\r\nReturn-Path: <r.x>\r\n\r\n");
    EXPECT_EQ(s.GetSenderName(), "S");
    EXPECT_EQ(s.GetSenderAddress(), "s.x");
    EXPECT_EQ(s.GetReturnPathAddress(), "r.x");
}

TEST(MailHeader, AddressLists)
{
    // Entries are split at commas, and an empty entry between two commas is skipped, so Cc counts
    // 2. The blank after a comma stays at the front of a bare address, " e.f", but not of an
    // address in angle brackets. An index outside the list, -1 included, gives a null pointer.
    const MimeHeader h = headerOf("To: a.b, Sales <sales.d>\r\nCc: c.d,, e.f\r\nBcc: <g.h>\r\n\r\n");
    ASSERT_EQ(h.GetToCount(), 2);
    EXPECT_STREQ(h.GetToAddress(0), "a.b");
    EXPECT_STREQ(h.GetToName(0), "");
    EXPECT_STREQ(h.GetToAddress(1), "sales.d");
    EXPECT_STREQ(h.GetToName(1), "Sales");
    EXPECT_EQ(h.GetToName(2), nullptr);
    EXPECT_EQ(h.GetToAddress(-1), nullptr);
    EXPECT_EQ(h.GetFirstToAddress(), "a.b");
    ASSERT_EQ(h.GetCcCount(), 2);
    EXPECT_STREQ(h.GetCcAddress(1), " e.f");
    EXPECT_EQ(h.GetBccCount(), 1);
    EXPECT_STREQ(h.GetBccAddress(0), "g.h");

    const MimeHeader spaced = headerOf("To: a.b, d.e\r\n\r\n");
    EXPECT_STREQ(spaced.GetToAddress(1), " d.e");
}

TEST(MailHeader, ReceivedKeepsTheLowestBracketedHop)
{
    // Of several Received lines, the last one with a bracketed part wins, and a later line without
    // brackets does not clear it. Nested brackets give the inner text "b". A "]" before "[" gives
    // nothing.
    struct Case {
        const char* block;
        const char* received;
    } cases[] = {
        {"Received: from x ([10.0.0.1]) by y\r\n\r\n", "10.0.0.1"},
        {"Received: from x ([10.0.0.1]) by y\r\nReceived: from z ([10.0.0.2]) by x\r\n\r\n", "10.0.0.2"},
        {"Received: from x ([10.0.0.1]) by y\r\nReceived: from z by x\r\n\r\n", "10.0.0.1"},
        {"Received: [a [b] c]\r\n\r\n", "b"},
        {"Received: ] x [\r\n\r\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(headerOf(c.block).GetReceived(), c.received) << c.block;
}

TEST(MailHeader, SubjectAndFolding)
{
    // A folded line joins its field without its leading blank: "a" and " b" give "ab".
    EXPECT_EQ(headerOf("Subject: a\r\n b\r\n\r\n").GetSubject(), "ab");
    // Blanks between two encoded words are left out, as mail readers show the subject.
    EXPECT_EQ(headerOf("Subject: =?euc-kr?B?QUJD?= =?euc-kr?B?REVG?=\r\n\r\n").GetSubject(), "ABCDEF");
    EXPECT_EQ(headerOf("Subject: =?x?B?QUJD?=\r\n\t=?x?B?REVG?=\r\n\r\n").GetSubject(), "ABCDEF");
    EXPECT_EQ(headerOf("Subject: x\r\n\r\n").GetSubject(), "x");
    const std::string longSubject = "Subject: " + std::string(3000, 's') + "\r\n\r\n";
    // A physical line is read in pieces of 2047 bytes: only the first piece is the field.
    EXPECT_EQ(headerOf(longSubject).GetSubject().size(), 2047u - 9u);
    // Folding lets a field grow past one piece. The 1500 + 1500 characters are joined and then cut
    // at the field's limit of 2047.
    std::string folded = "Subject: " + std::string(1500, 's') + "\r\n " + std::string(1500, 't') + "\r\n\r\n";
    EXPECT_EQ(headerOf(folded).GetSubject().size(), 2047u);
    // 'Cc:' with an empty value is never handed over; the line after it starts a new field.
    const MimeHeader h = headerOf("Cc:\r\nTo: x\r\n\r\n");
    EXPECT_EQ(h.GetCcCount(), 0);
    EXPECT_EQ(h.GetToCount(), 1);
}

TEST(MailHeader, ColonPositionAndRawLines)
{
    // With 91 'x' the colon sits at index 91. That line is no field, so the continuation after it
    // still belongs to Subject. Every line of the block except the closing empty one is kept raw.
    const std::string farColon = std::string(91, 'x') + ": value";
    const MimeHeader h = headerOf("Subject: a\r\n" + farColon + "\r\n b\r\nnot a field\r\n\r\n");
    EXPECT_EQ(h.GetSubject(), "ab"); // the far-colon line leaves the pending field open
    ASSERT_EQ(h.GetRawLines().size(), 4u);
    EXPECT_EQ(h.GetRawLines()[1], farColon);
    EXPECT_EQ(h.GetRawLines()[2], " b");
    // With 90 'x' the colon at index 90 starts a field, which takes the continuation, so the
    // subject stays "a".
    const std::string nearColon = std::string(90, 'x') + ": v";
    EXPECT_EQ(headerOf("Subject: a\r\n" + nearColon + "\r\n b\r\n\r\n").GetSubject(), "a");
}

TEST(MailHeader, ContentTypeParameters)
{
    // The capitalised "Multipart/Mixed" is not taken as multipart, yet its boundary is read. Name
    // and filename parameters of Content-Type, with any case in the parameter name, name a part,
    // and an encoded word in them is decoded. A filename under Content-Disposition does not name a
    // part.
    struct Case {
        const char* block;
        bool multipart;
        const char* boundary;
        bool named;
        const char* attachment;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"=_abc\"\r\n\r\n", true, "=_abc", false, ""},
        {"Content-Type: Multipart/Mixed; boundary=x\r\n\r\n", false, "x", false, ""},
        {"Content-Type: application/octet-stream; Name=\"a.zip\"\r\n\r\n", false, "", true, "a.zip"},
        {"Content-Type: text/plain; filename=b.txt\r\n\r\n", false, "", true, "b.txt"},
        {"Content-Type: text/plain; name=\"=?euc-kr?B?QUJD?=\"\r\n\r\n", false, "", true, "ABC"},
        {"Content-Disposition: attachment; filename=c.txt\r\n\r\n", false, "", false, ""},
    };
    for (const auto& c : cases) {
        const MimeHeader h = headerOf(c.block);
        EXPECT_EQ(h.IsMultipart(), c.multipart) << c.block;
        EXPECT_EQ(h.GetBoundary(), c.boundary) << c.block;
        EXPECT_EQ(h.HasName(), c.named) << c.block;
        EXPECT_EQ(h.GetAttachmentName(), c.attachment) << c.block;
    }
    // A boundary of 480 characters leaves the whole parameter list empty. A transfer encoding
    // keeps the case it was written in.
    const std::string tooLong = "Content-Type: multipart/mixed; boundary=" + std::string(480, 'b') + "\r\n\r\n";
    EXPECT_TRUE(headerOf(tooLong).params().empty());
    EXPECT_EQ(headerOf("Content-Transfer-Encoding: Base64\r\n\r\n").GetTransferEncoding(), "Base64");
}

TEST(MailHeader, DatesTable)
{
    // Each case gives a block, whether its date is valid, and its fields. RFC 822 dates with or
    // without weekday, seconds, zone or comment are read, as are asctime dates, two-digit years
    // and ISO dates. The zone is not applied, so +0900 and -0800 keep the same clock time.
    // Three-digit years, a missing year, an unknown zone, "GM" inside the text and 31 February
    // make the date invalid.
    struct Case {
        const char* block;
        bool valid;
        int y, m, d, hh, mm;
    } cases[] = {
        {"\r\n", true, 1899, 12, 30, 0, 0},
        {"Date: Mon, 15 Dec 2003 23:30:00 +0900\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 23:30:00 -0800\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: 15 Dec 2003 23:30:00 +0900\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Tue, 1 Jan 2008 08:05:09 +0000 (GMT)\r\n\r\n", true, 2008, 1, 1, 8, 5},
        {"Date: Wed, 29 Feb 2012 10:00 +0900 (KST)\r\n\r\n", true, 2012, 2, 29, 10, 0},
        {"Date: 29 Feb 2012 10:00:00\r\n\r\n", true, 2012, 2, 29, 10, 0},
        // Real mails: the value reaches the parser without its last character, so a zone name or a
        // comment at the end is cut by one; a digit there (a year, the seconds) is kept.
        {"Date: Mon, 15 Dec 2003 23:30:00 GMT\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 23:30:00 UT\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: 15 Dec 2003 23:30:00 EST\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 23:30:00 KST\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 23:30:00 CET\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 23:30:00 -0400 (EDT)\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 03 23:30:00 +0900\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Tue Mar  2 10:00:00 2004\r\n\r\n", true, 2004, 3, 2, 10, 0},
        {"Date: Mon Dec 15 23:30:00 2003\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Sat Dec 15 23:30:00 2007\r\n\r\n", true, 2007, 12, 15, 23, 30},
        {"Date: Dec 15 23:30:00 2003\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon Dec 15 23:30:00 2008\r\n\r\n", true, 2008, 12, 15, 23, 30}, // the weekday is not checked
        {"Date: Mon, 15 Dec 2003\r\n\r\n", true, 2003, 12, 15, 0, 0},
        {"Date: Sat, 15 Dec 2007\r\n\r\n", true, 2007, 12, 15, 0, 0},
        {"Date: 15 Dec 2003 23:30:00+0900\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: 2003-12-15\r\n\r\n", true, 2003, 12, 15, 0, 0},
        // A year that is not there is never guessed.
        {"Date: Mon Dec 15 23:30:00 203\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: Mon, 15 Dec 203\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: 203-12-15\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: Mon Dec 15 23:30:00\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: Mon, 15 Dec 2003 23:30:00 XYZ\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: Mon, 15 Dec 2003 GMT 23:30:00\r\n\r\n", true, 2003, 12, 15, 23, 30},
        {"Date: Mon, 15 Dec 2003 GM 23:30:00 +0900\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: garbage\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: Mon, 31 Feb 2003 10:00:00 +0900\r\n\r\n", false, -1, -1, -1, -1, -1},
        {"Date: x\r\n\r\n", false, -1, -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        const MailDate d = headerOf(c.block).GetDate();
        EXPECT_EQ(d.Valid, c.valid) << c.block;
        if (c.valid) {
            EXPECT_EQ(d.Year, c.y) << c.block;
            EXPECT_EQ(d.Month, c.m) << c.block;
            EXPECT_EQ(d.Day, c.d) << c.block;
            EXPECT_EQ(d.Hour, c.hh) << c.block;
            EXPECT_EQ(d.Minute, c.mm) << c.block;
        }
    }
    // 23:30 is 23.5 of 24 hours, so the fraction of the day is 23.5/24. The whole days count from
    // the date whose Value is 0, which the first case shows as 30 December 1899.
    EXPECT_NEAR(ParseDateText("15 Dec 2003 23:30:00").Value, 37970 + 23.5 / 24, 1e-9);
    EXPECT_TRUE(ParseDateText("2003-12-15 10:00:00").Valid);
    EXPECT_FALSE(ParseDateText("").Valid);
    // A comment that runs to the end of the text was cut by it.
    EXPECT_TRUE(ParseDateText("15 Dec 2003 23:30:00 (EDT").Valid);
    // Two-digit years before a month name stay as written (and so are no year).
    EXPECT_FALSE(ParseDateText("99 Dec 15").Valid);
    // Three digits are no year, wherever they stand.
    EXPECT_FALSE(ParseDateText("Dec 15 200").Valid);
    EXPECT_FALSE(ParseDateText("Dec 15 200 10:00").Valid);
    EXPECT_EQ(headerOf("Date: 15 Dec 2003 23:30:05\r\n\r\n").GetDate().Second, 5) << "the cut digit is kept";
}

TEST(MailHeader, EveryDayFrom1995To2030KeepsItsYearWithoutTimeAndInAsctime)
{
    using namespace std::chrono;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int wrong = 0;
    // Every day from 1995 to 2030 is written twice: as "weekday, day month year", and in asctime
    // style with %2d padding the day to two places. Each must read back as the same year, month
    // and day. Only the first five misses are reported one by one; the count catches the rest.
    for (sys_days day = sys_days(year(1995) / January / 1); day <= sys_days(year(2030) / December / 31); day += days(1)) {
        const year_month_day ymd(day);
        const int y = int(ymd.year());
        const int m = int(unsigned(ymd.month()));
        const int d = int(unsigned(ymd.day()));
        const char* wd = kDays[weekday(day).c_encoding()];
        char plain[64];
        char asctime[64];
        std::snprintf(plain, sizeof plain, "Date: %s, %d %s %d\r\n\r\n", wd, d, kMonthNames[m - 1], y);
        std::snprintf(asctime, sizeof asctime, "Date: %s %s %2d 23:30:00 %d\r\n\r\n", wd, kMonthNames[m - 1], d, y);
        for (const char* block : {plain, asctime}) {
            const MailDate got = headerOf(block).GetDate();
            if (!got.Valid || got.Year != y || got.Month != m || got.Day != d) {
                if (++wrong <= 5)
                    ADD_FAILURE() << block << " gave " << got.Year << "-" << got.Month << "-" << got.Day;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---- loader --------------------------------------------------------------------------------------

TEST(MailMessage, EmptyFileAndHeadersOnly)
{
    // Even an empty message yields a root part, with no text, no children and the default transfer
    // encoding.
    const Parsed empty = parse("");
    ASSERT_TRUE(empty.root);
    EXPECT_EQ(empty.root->PartTextLength, 0);
    EXPECT_EQ(empty.root->Header.GetTransferEncoding(), "7bit");
    EXPECT_TRUE(empty.root->Children.empty());

    const Parsed only = parse(fixture("headers_only.msg"));
    EXPECT_EQ(only.root->Header.GetFromName(), "Desk");
    EXPECT_EQ(only.root->Header.GetSubject(), "only headers");
    EXPECT_EQ(only.root->PartTextLength, 0);
}

TEST(MailMessage, BareLineFeedsAndBoundaryComparison)
{
    // The fixture's lines end with a bare LF. The texts keep those LFs, and the preamble before
    // the first delimiter stays with the root.
    const Parsed p = parse(fixture("boundary_lf.msg"));
    ASSERT_TRUE(p.root->IsMultipart);
    EXPECT_EQ(p.root->PartText, "pre\n");
    // '--b' and '--b2' split, '--B' does not; the text after '--b--' is an empty last child.
    ASSERT_EQ(p.root->Children.size(), 3u);
    EXPECT_EQ(p.root->Children[0]->PartText, "one\n--B\nstill one\n");
    EXPECT_EQ(p.root->Children[1]->PartText, "two\n");
    EXPECT_EQ(p.root->Children[2]->PartTextLength, 0);
    // The collected text is the children's texts joined; the root's preamble "pre\n" is left out.
    EXPECT_EQ(collected(*p.root), "one\n--B\nstill one\ntwo\n");
}

TEST(MailMessage, NestedPartsTextAndNames)
{
    Parsed p = parse(fixture("nested.msg"));
    const MimePart& root = *p.root;
    ASSERT_TRUE(root.IsMultipart);
    EXPECT_EQ(root.PartText, "This is the preamble.\r\n");
    ASSERT_EQ(root.Children.size(), 4u); // alternative, zip, txt, epilogue
    const MimePart& alt = *root.Children[0];
    ASSERT_TRUE(alt.IsMultipart);
    ASSERT_EQ(alt.Children.size(), 3u);
    EXPECT_EQ(root.Header.GetReceived(), "192.168.1.7");
    EXPECT_EQ(root.Header.GetFromName(), "ABC");
    EXPECT_EQ(root.Header.GetSubject(), "ABCDEF");
    EXPECT_EQ(root.Header.GetCcCount(), 2);
    EXPECT_STREQ(root.Header.GetCcName(1), "Two");
    // Plain then HTML in file order; named parts give no text.
    EXPECT_EQ(collected(root), "Plain a=b\r\n<p>Visit http://Sale.Example.com/x now</p>");
    // The counter starts at zero, and the count over the whole tree must come to 2.
    std::int32_t named = 0;
    CountNamedParts(root, named);
    EXPECT_EQ(named, 2);
    EXPECT_EQ(root.Children[1]->Header.GetAttachmentName(), "a.zip");
}

TEST(MailMessage, TransferEncodings)
{
    const Parsed p = parse(fixture("encodings.msg"));
    ASSERT_EQ(p.root->Children.size(), 4u);
    // Bodies in binary and x-uuencode give no decoded value and so no text; of the four children,
    // only "last!" is collected.
    EXPECT_FALSE(DecodeBody(*p.root->Children[0]).has_value()); // binary
    EXPECT_FALSE(DecodeBody(*p.root->Children[1]).has_value()); // x-uuencode
    EXPECT_EQ(collected(*p.root), "last!");

    // A base64 body without a final line end decodes in full.
    const Parsed tail = parse("Content-Transfer-Encoding: base64\r\n\r\nQUJDRA==");
    EXPECT_EQ(collected(*tail.root), "ABCD");
    const Parsed qp = parse("Content-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nbreak =C7=D1");
    // A soft break keeps its CRLF, as in the decoder table, and =C7=D1 yields its two bytes as
    // they are.
    EXPECT_EQ(collected(*qp.root), "soft\r\nbreak \xc7\xd1");
    // The blank after the encoding name is trimmed, so "base64 " is read as base64 and the body
    // decodes.
    const Parsed trailing = parse("Content-Transfer-Encoding: base64 \r\n\r\nQUJD");
    EXPECT_EQ(trailing.root->Header.GetTransferEncoding(), "base64");
    EXPECT_EQ(collected(*trailing.root), "ABC");
}

TEST(MailMessage, MultipartWithoutBoundaryOrDelimiter)
{
    // A multipart type with no boundary parameter yields no children and no text, even though
    // delimiter lines follow.
    const Parsed none = parse("Content-Type: multipart/mixed\r\n\r\n--b\r\nx\r\n--b--\r\n");
    EXPECT_TRUE(none.root->IsMultipart);
    EXPECT_TRUE(none.root->Children.empty());
    EXPECT_EQ(none.root->PartTextLength, 0);
    // A boundary that never appears also yields no children and nothing to collect.
    const Parsed missing = parse("Content-Type: multipart/mixed; boundary=q\r\n\r\nno delimiter here\r\n");
    EXPECT_TRUE(missing.root->Children.empty());
    EXPECT_EQ(collected(*missing.root), "");
    // A line that begins with a NUL byte ends the reading of its range.
    static constexpr char kNulLine[] = "Subject: a\r\n\0Subject: b\r\n\r\nbody";
    const Parsed nul = parse(std::string(kNulLine, sizeof kNulLine - 1)); // the whole message, its NUL too
    // The NUL line ends the header, so the second Subject and the body are never read.
    EXPECT_EQ(nul.root->Header.GetSubject(), "a");
    EXPECT_EQ(nul.root->PartTextLength, 0);
}

TEST(MailMessage, DeepNestingIsBounded)
{
    // 200 nested multipart headers, each followed by its opening delimiter and the next header;
    // the text part sits at the very bottom.
    std::string m;
    for (int i = 0; i < 200; ++i) {
        char boundary[16];
        std::snprintf(boundary, sizeof boundary, "b%03d", i); // no boundary begins with another
        m += std::string("Content-Type: multipart/mixed; boundary=") + boundary + "\r\n\r\n--" + boundary + "\r\n";
    }
    m += "Content-Type: text/plain\r\n\r\ndeep text\r\n";
    const Parsed p = parse(m);
    int depth = 0;
    // The depth counts the parts with children along each first child. Nesting stops at
    // kMaxPartDepth, so the chain is exactly that long and the text part is never reached.
    for (const MimePart* part = p.root.get(); part && !part->Children.empty(); part = part->Children[0].get())
        ++depth;
    EXPECT_EQ(depth, kMaxPartDepth);
    EXPECT_EQ(collected(*p.root), ""); // the text below the bound is not reached
}
