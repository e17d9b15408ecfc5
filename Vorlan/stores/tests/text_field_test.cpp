/*
 * Tests the text field codec and the password packing built on it. A field is UTF-16LE text padded
 * with 0x0D bytes to a fixed size, and reading stops at a 0x0D0D unit or a carriage return; these
 * tests pin down the edges of both rules. The packed password form must avoid every unit that the
 * reading rule or UTF-8 conversion would alter, and plain text must not pass as that form.
 */
#include "password_field.h"
#include "store_fixture.h"
#include "vorlan/text_field.h"

#include <random>

namespace vorlan {
namespace {

using testing::utf16le;

struct WriteCase {
    const char* name;
    std::u16string text;
    std::size_t n;
    std::string image;
};

TEST(TextField, WritesTheFieldImage)
{
    // Seven units need 14 bytes, so the 10-byte field keeps 5. U+AC0D is written as 0D AC, a 0x0D
    // byte that is not fill.
    const WriteCase cases[] = {
        {"empty", u"", 120, std::string(120, '\x0D')},
        {"ab", u"ab", 120, std::string("a\0b\0", 4) + std::string(116, '\x0D')},
        {"two short of full", std::u16string(4, u'x'), 10, utf16le(u"xxxx") + "\x0D\x0D"},
        {"exactly full", std::u16string(5, u'x'), 10, utf16le(u"xxxxx")},
        {"cut to the field", std::u16string(7, u'x'), 10, utf16le(u"xxxxx")},
        {"hangul with a 0x0D byte", u"\uAC0D", 10, std::string("\x0D\xAC", 2) + std::string(8, '\x0D')},
        {"carriage return kept", u"a\rb", 10, utf16le(u"a\rb") + std::string(4, '\x0D')},
    };
    for (const auto& c : cases) {
        std::string out;
        appendTextField(out, c.text, c.n);
        EXPECT_EQ(out, c.image) << c.name;
    }
}

struct ReadCase {
    const char* name;
    std::string image;
    std::u16string text;
};

TEST(TextField, ReadsByTheCutRules)
{
    // In the last case the 3-byte start puts the units out of step: a, then 0D 62 = 0x620D, then
    // 00 0D = 0x0D00, and only then does 0D 0D end the text.
    const ReadCase cases[] = {
        {"all fill", std::string(10, '\x0D'), u""},
        {"fill after text", utf16le(u"ab") + std::string(6, '\x0D'), u"ab"},
        {"no fill", utf16le(u"abcde"), u"abcde"},
        {"unit 0D0D ends the text", utf16le(u"a") + "\x0D\x0D" + utf16le(u"bcd"), u"a"},
        {"0D AC is a syllable, not an end", std::string("\x0D\xAC\xAC\x0D", 4) + std::string(6, '\x0D'),
         u"\uAC0D\u0DAC"},
        {"carriage return ends the text", utf16le(u"ab\rcd"), u"ab"},
        {"stray 0D then fill", std::string("a\0\x0D\x00", 4) + std::string(6, '\x0D'), u"a"},
        {"odd fill byte joins a unit", std::string("a\0\x0D", 3) + std::string("b\0", 2) + std::string(5, '\x0D'),
         std::u16string{u'a', static_cast<char16_t>(0x620D), static_cast<char16_t>(0x0D00)}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.image.size(), 10u) << c.name;
        EXPECT_EQ(readTextField(reinterpret_cast<const unsigned char*>(c.image.data()), 10), c.text) << c.name;
    }
}

TEST(TextField, Utf8RoundTripAndInvalidInput)
{
    const std::string texts[] = {"", "abc", "가나다", "\xF0\x9F\x98\x80 smile", "음란성 사이트"};
    for (const auto& t : texts)
        EXPECT_EQ(toUtf8(toUtf16(t)), t);
    // Each bad byte becomes its own U+FFFD: two for the overlong pair and three for the encoded
    // surrogate.
    EXPECT_EQ(toUtf16("\xC0\x80"), u"\uFFFD\uFFFD");         // overlong
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_EQ(toUtf16("a\xE0"), u"a\uFFFD");                  // cut short
    // A lone surrogate unit becomes the UTF-8 form of U+FFFD.
    EXPECT_EQ(toUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextField, BlankTexts)
{
    EXPECT_TRUE(isBlankText(u""));
    EXPECT_TRUE(isBlankText(u"   "));
    EXPECT_FALSE(isBlankText(u" a "));
    // Only spaces count as blank; a tab does not.
    EXPECT_FALSE(isBlankText(u"\t"));
}

TEST(PasswordField, PacksEverySealedLengthIntoReadableUnits)
{
    std::mt19937 rng(7);
    // Covers every sealed length from the overhead to the maximum, with fresh random bytes each
    // time.
    for (std::size_t len = detail::kSealedOverhead; len <= detail::kMaxSealedBytes; ++len) {
        std::string sealed(len, '\0');
        for (auto& c : sealed)
            c = static_cast<char>(rng() & 0xFF);
        std::u16string units = detail::packSealed(sealed);
        ASSERT_FALSE(units.empty()) << len;
        // 40 units fill the 80-byte field exactly, so no packed form is cut.
        ASSERT_LE(units.size(), 40u) << len;
        // None of these units may appear: 0x0D0D or a carriage return would end the text on
        // reading, and a surrogate would become U+FFFD in UTF-8.
        for (char16_t u : units) {
            EXPECT_NE(u, 0x0D0D);
            EXPECT_NE(u, u'\r');
            EXPECT_FALSE(u >= 0xD800 && u <= 0xDFFF);
        }
        // Through the field and back by the reading rule.
        std::string image;
        appendTextField(image, units, 80);
        std::u16string back = readTextField(reinterpret_cast<const unsigned char*>(image.data()), 80);
        EXPECT_EQ(back, units) << len;
        EXPECT_EQ(detail::unpackSealed(back), sealed) << len;
    }
    // One byte over the maximum gives an empty packed form.
    EXPECT_TRUE(detail::packSealed(std::string(detail::kMaxSealedBytes + 1, 'x')).empty());
    EXPECT_EQ(detail::kMaxPasswordBytes, 45u);
}

TEST(PasswordField, PlainTextIsNotTakenForTheProtectedForm)
{
    std::u16string good = detail::packSealed(std::string(31, 'k')); // 248 bits in 17 units: 7 spare bits
    std::u16string wrongCount = good.substr(0, good.size() - 1);
    std::u16string badUnit = good;
    badUnit[3] = u'a';
    std::u16string spareBits = good;
    // Setting a spare bit makes the form refused, so the 7 unused bits must be zero.
    spareBits.back() = static_cast<char16_t>(spareBits.back() | 1);
    const std::u16string plain[] = {u"", u"hunter2", u"\uE01Cabc", wrongCount, badUnit, spareBits,
                                    std::u16string(40, u'\uE030')};
    for (const auto& p : plain)
        EXPECT_FALSE(detail::unpackSealed(p).has_value());
}

} // namespace
} // namespace vorlan
