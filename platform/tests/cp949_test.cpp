#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <random>

using namespace quillo::platform;

namespace {

// The system's converter, one '?' for each sequence it refuses: a lead byte with the continuation
// bytes it announces when they are all there, else one byte.
class SystemCp949 {
public:
    SystemCp949() : cd_(::iconv_open("CP949", "UTF-8"))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("no CP949 in iconv");
    }
    ~SystemCp949() { ::iconv_close(cd_); }

    std::string operator()(std::string_view in, bool* ok)
    {
        *ok = true;
        std::string out;
        char buffer[4096];
        std::size_t pos = 0;
        while (pos < in.size()) {
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            char* inPtr = const_cast<char*>(in.data() + pos);
            std::size_t inLeft = in.size() - pos;
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t r = ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            const int err = errno;
            out.append(buffer, std::size_t(outPtr - buffer));
            pos = in.size() - inLeft;
            if (r != std::size_t(-1))
                break;
            if (err == E2BIG)
                continue;
            *ok = false;
            out += '?';
            pos += badLength(in.substr(pos));
        }
        return out;
    }

private:
    static std::size_t badLength(std::string_view s)
    {
        const auto c = static_cast<unsigned char>(s[0]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > s.size())
            return 1;
        for (std::size_t i = 1; i < n; ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
                return 1;
        return n;
    }
    iconv_t cd_;
};

} // namespace

TEST(Cp949, RoundTripsKoreanAndAscii)
{
    struct Case {
        std::string utf8;
        std::string cp949;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xEA\xB0\x80", "\xB0\xA1"},                       // 가
        {"\xED\x95\x9C\xEA\xB8\x80 1", "\xC7\xD1\xB1\xDB 1"}, // 한글 1
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(utf8ToCp949(c.utf8, &ok), c.cp949);
        EXPECT_TRUE(ok);
        EXPECT_EQ(cp949ToUtf8(c.cp949, &ok), c.utf8);
        EXPECT_TRUE(ok);
    }
}

TEST(Cp949, UnmappableAndInvalidInputIsReplacedAndReported)
{
    bool ok = true;
    EXPECT_EQ(utf8ToCp949("a\xF0\x9F\x98\x80" "b", &ok), "a?b"); // an emoji has no CP949 form
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(utf8ToCp949("a\xFF" "b", &ok), "a?b");
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(cp949ToUtf8("a\xB0", &ok), "a\xEF\xBF\xBD"); // lead byte cut off at the end
    EXPECT_FALSE(ok);
}

// Bytes that are no UTF-8 keep their place, whatever kind of break they are; characters convert
// as utf8ToCp949 converts them, a character that CP949 lacks to one '?'.
TEST(Cp949, StraysAreKeptWhenAsked)
{
    const std::string ad = "\xB1\xA4\xB0\xED"; // 광고 in CP949
    struct Case {
        std::string utf8;
        std::string cp949;
        bool clean;
    } cases[] = {
        {"", "", true},
        {"\xEA\xB4\x91\xEA\xB3\xA0", ad, true},
        {"\xEA\xB4\x91\xEA\xB3\xA0\xF0\x9F\x8E\x81!", ad + "?!", false},  // an emoji: one stand-in
        {"a\xFF" "b", "a\xFF" "b", false},
        {"\xB1\xA4 \xEA\xB3\xA0", "\xB1\xA4 \xB0\xED", false},          // a CP949 character among UTF-8
        {"\xEA\xB4\x91\xEA\xB3", "\xB1\xA4\xEA\xB3", false},            // cut off at the end
        {"\xC0\xAF", "\xC0\xAF", false},                                   // overlong
        {"\xED\xA0\x80x", "\xED\xA0\x80x", false},                       // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", false},               // past U+10FFFF
    };
    for (const auto& c : cases) {
        bool ok = !c.clean;
        const std::string got = utf8ToCp949KeepingStrays(c.utf8, &ok);
        EXPECT_EQ(got, c.cp949) << c.utf8;
        EXPECT_EQ(ok, c.clean) << c.utf8;
        EXPECT_LE(got.size(), c.utf8.size());
    }
    // Well-formed text converts exactly as the plain conversion does.
    std::mt19937 rng(94);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += utf8Of(char32_t(std::uniform_int_distribution<int>(0x20, 0x1FFFF)(rng)) & 0x1F7FF);
        ASSERT_EQ(utf8ToCp949KeepingStrays(text), utf8ToCp949(text)) << round;
    }
}

// Every text of one or two bytes is well-formed CP949 exactly when the system's converter reads it
// without a fault.
TEST(Cp949, TellsWellFormedCp949AsTheSystemReadsIt)
{
    iconv_t cd = ::iconv_open("UTF-8", "CP949");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto systemReads = [&](std::string in) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        return ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1) && inLeft == 0;
    };
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, char(a));
        ASSERT_EQ(isValidCp949(one), systemReads(one)) << a;
        for (int b = 0; b < 256 && a >= 0x80; ++b) {
            const std::string two{char(a), char(b)};
            ASSERT_EQ(isValidCp949(two), systemReads(two)) << a << " " << b;
        }
    }
    ::iconv_close(cd);
    EXPECT_TRUE(isValidCp949("abc \xC7\xD1\xB1\xDB"));       // 한글
    EXPECT_TRUE(isValidCp949("\xEA\xB4\x91\xEA\xB3\xA0"));  // 광고 in UTF-8 reads as CP949 too
    EXPECT_FALSE(isValidCp949("\xEC\x95\x88\xEB\x85\x95")); // 안녕 in UTF-8 does not
    EXPECT_FALSE(isValidCp949("\xC7\xD1\xB1"));              // cut off at the end
}

// Named character sets: the Korean code page under each of its names, UTF-8 checked, the others
// through the system's converter; a name that is unknown or not a plain name gives nothing.
TEST(Cp949, NamedCharacterSetsConvertToUtf8)
{
    const std::string hangul = "\xED\x95\x9C\xEA\xB8\x80"; // "한글"
    const std::string hangulCp949 = "\xC7\xD1\xB1\xDB";
    struct Case {
        std::string charset;
        std::string bytes;
        std::optional<std::string> utf8;
        bool clean;
    } cases[] = {
        {"EUC-KR", hangulCp949, hangul, true},
        {"ks_c_5601-1987", hangulCp949, hangul, true},
        {"CP949", hangulCp949, hangul, true},
        {"utf-8", hangul, hangul, true},
        {"Utf8", "a\xFF", "a\xEF\xBF\xBD", false},
        {"UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
        {"UTF-8", "\xED\xA0\x80" "a", "\xEF\xBF\xBD" "a", false}, // a surrogate is no UTF-8
        {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9", true},
        {"UTF-16LE", std::string("\x5C\xD5\x00\xAE", 4), hangul, true},
        {"SHIFT_JIS", "\x82\xA0", "\xE3\x81\x82", true}, // "あ"
        {"NO-SUCH-CHARSET", "abc", std::nullopt, false},
        {"UTF-8 --to-code=x", "abc", std::nullopt, false},
        {"", "abc", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        bool ok = !c.clean;
        EXPECT_EQ(charsetToUtf8(c.bytes, c.charset, &ok), c.utf8);
        if (c.utf8) {
            EXPECT_EQ(ok, c.clean);
        }
    }
}

TEST(Cp949, TellsTheNamesOfTheKoreanCodePageAndOfUtf8)
{
    for (const char* korean : {"EUC-KR", "euc-kr", "KS_C_5601-1987", "cp949", "UHC", "windows-949", "MS949"}) {
        EXPECT_TRUE(isCp949Charset(korean)) << korean;
        EXPECT_FALSE(isUtf8Charset(korean)) << korean;
    }
    for (const char* utf8 : {"UTF-8", "utf-8", "Utf8", "UTF8"}) {
        EXPECT_TRUE(isUtf8Charset(utf8)) << utf8;
        EXPECT_FALSE(isCp949Charset(utf8)) << utf8;
    }
    for (const char* other : {"", "UTF-16", "UTF-8 ", "utf_8", "ISO-8859-1", "EUC-KR2"}) {
        EXPECT_FALSE(isUtf8Charset(other)) << other;
        EXPECT_FALSE(isCp949Charset(other)) << other;
    }
}

// Every code point (surrogates and values past U+10FFFF in UTF-8's form too) converts as the
// system's converter converts it: the table is made from it at build time, and this holds the
// conversion around the table to it.
TEST(Cp949, EveryCodePointAsTheSystemConverts)
{
    SystemCp949 system;
    for (char32_t c = 0; c < 0x140000; ++c) {
        const std::string text = utf8Of(c);
        bool ours = true, theirs = true;
        const std::string got = utf8ToCp949(text, &ours);
        const std::string expected = system(text, &theirs);
        if (got != expected || ours != theirs)
            FAIL() << "U+" << std::hex << unsigned(c) << ": " << got << " against " << expected;
    }
    EXPECT_EQ(cp949Code(U'\uAC00'), 0xB0A1); // 가
    EXPECT_EQ(cp949Code(U'a'), 'a');
    EXPECT_EQ(cp949Code(U'\U0001F600'), kNoCp949);
}

// Random text of ASCII, Korean, other characters and every kind of broken UTF-8.
TEST(Cp949, MixedAndBrokenTextAsTheSystemConverts)
{
    SystemCp949 system;
    std::mt19937 rng(949);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* const broken[] = {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
                                  "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF",
                                  "\xEA\xB0", "\xEA", "\xF0\x9F\x98", "\xC3", "\xEF\xBB\xBF"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int parts = pick(0, 40);
        for (int i = 0; i < parts; ++i) {
            switch (pick(0, 5)) {
            case 0: text += char(pick(0, 0x7F)); break;
            case 1: text += "plain ascii words "; break;
            case 2: text += utf8Of(char32_t(pick(0xAC00, 0xD7A3))); break; // Hangul
            case 3: text += utf8Of(char32_t(pick(0x80, 0xFFFF))); break;
            case 4: text += utf8Of(char32_t(pick(0x10000, 0x10FFFF))); break;
            default: text += broken[pick(0, int(std::size(broken)) - 1)]; break;
            }
        }
        bool ours = true, theirs = true;
        ASSERT_EQ(utf8ToCp949(text, &ours), system(text, &theirs)) << round;
        ASSERT_EQ(ours, theirs) << round;
    }
}

// A converter that maps characters first: a one-byte character may become two bytes, a character
// may lose its CP949 form, and what stays the same converts as before.
TEST(Cp949, EncoderMapsCharactersFirst)
{
    const Cp949Encoder same([](char32_t c) { return c; });
    const Cp949Encoder mapped([](char32_t c) -> char32_t {
        if (c == U'a')
            return U'\uAC00';     // 가
        if (c == U'\uAC00')
            return U'\U0001F600'; // no CP949 form
        return c == U'B' ? U'b' : c;
    });
    const std::string text = "aBc \xEA\xB0\x80 \xED\x95\x9C \xFF";
    bool ok = true;
    EXPECT_EQ(same(text, &ok), utf8ToCp949(text));
    EXPECT_FALSE(ok);
    EXPECT_EQ(mapped("aBc \xEA\xB0\x80 \xED\x95\x9C", &ok), "\xB0\xA1" "bc ? \xC7\xD1");
    EXPECT_FALSE(ok);
    EXPECT_EQ(mapped("Bc", &ok), "bc");
    EXPECT_TRUE(ok);
}

// Converting into a buffer used before: nothing of the earlier, longer or shorter, text is left,
// whichever way the converter takes ASCII (lowered, through its table, through the code table).
TEST(Cp949, EncoderIntoABufferUsedBefore)
{
    const Cp949Encoder lowered([](char32_t c) -> char32_t { return (c >= U'A' && c <= U'Z') ? c + 32 : c; });
    const Cp949Encoder table([](char32_t c) { return c == U'x' ? U'y' : c; });
    const Cp949Encoder wide([](char32_t c) { return c == U'a' ? U'\uAC00' : c; }); // ASCII leaves one byte
    const std::string texts[] = {std::string(300, 'Q') + "\xEA\xB0\x80", "xa", "", "A\xED\x95\x9C" + std::string(40, 'a'),
                                 "\xFF" "z"};
    for (const Cp949Encoder* encoder : {&lowered, &table, &wide}) {
        std::string buffer = "left over from before";
        for (const std::string& text : texts) {
            bool fresh = true, reused = false;
            const std::string expected = (*encoder)(text, &fresh);
            (*encoder)(text, buffer, &reused);
            EXPECT_EQ(buffer, expected) << text;
            EXPECT_EQ(reused, fresh) << text;
        }
    }
}

TEST(Cp949, SplitsCharacters)
{
    auto chars = cp949Characters("a\xB0\xA1" "b\xB0");
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[1], "\xB0\xA1");
    EXPECT_EQ(chars[3], "\xB0");
    // The lead bytes are 0x81 to 0xFE; the byte after one belongs to it, whatever it is.
    for (const unsigned char lead : {0x81, 0xB0, 0xFE})
        EXPECT_TRUE(isCp949LeadByte(lead)) << int(lead);
    for (const unsigned char single : {0x00, 0x41, 0x7F, 0x80, 0xFF})
        EXPECT_FALSE(isCp949LeadByte(single)) << int(single);
    EXPECT_EQ(cp949Characters("\x81" "A" "\xFE\xFF" "\xFF" "\x80").size(), 4u);
    auto u = utf8Characters("a\xEA\xB0\x80\xFF");
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(u[1], "\xEA\xB0\x80");
}

TEST(Cp949, TellsWellFormedUtf8)
{
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"abc", true},
        {"\xEA\xB0\x80", true},         // 가
        {"\xF0\x9F\x98\x80", true},     // an emoji
        {"\xB0\xA1", false},             // CP949 가
        {"\xEA\xB0", false},             // cut off at the end
        {"\xC0\xAF", false},             // overlong '/'
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"a\x80" "b", false},             // a stray continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Cp949, MailTextIsReadAsUtf8WhenWellFormedElseAsCp949)
{
    struct Case {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},               // 한글 in CP949
        {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},       // 한글 in UTF-8
        {"\xEC\x95\x88\xEB\x85\x95 hi", "\xEC\x95\x88\xEB\x85\x95 hi"}, // 안녕 in UTF-8
        {"\xEA\xB4\x91\xEA\xB3\xA0", "\xEA\xB4\x91\xEA\xB3\xA0"},       // 광고 in UTF-8, well-formed CP949 too
        {"\xC8\xAB\xB1\xE6\xB5\xBF", "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99"}, // 홍길동 in CP949
        {"a\xB0", "a\xEF\xBF\xBD"},                                      // neither: CP949 with a mark
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp949OrUtf8ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Paths, FollowTheRootAndMakeThePrivateRunFolder)
{
    quillo::testing::TestRoot root;
    EXPECT_EQ(windowsFolder(), root.path() / "windows");
    EXPECT_EQ(dataFolder(), root.path() / "windows" / "sysdata");
    auto run = runFolder();
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(run.parent_path(), root.path() / "run");
}
