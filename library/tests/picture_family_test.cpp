// The picture family: type lookup, blank pictures, pixels and palettes, bitmap files.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/picture/picture_makers.h"
#include "picture/picture_image.h"
#include "test_root.h"

using namespace vnlib::picture;
using picture_makers::Bytes;

namespace {

// Checks that the type comes from the text after the last dot, in any case: "x/y.z.Gif" gives GIF,
// "a.gif.txt" and "a." give none, a bare ".gif" still counts, and "jpeg" is not matched although
// "jpg" is.
TEST(PictureFamily, TypeByExtension)
{
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"a.bmp", kTypeBmp}, {"a.BMP", kTypeBmp}, {"x/y.z.Gif", kTypeGif}, {"a.jpg", kTypeJpg},
        {"a.png", kTypePng}, {"a.xpm", kTypeXpm}, {"a.jpeg", kTypeNone},   {"a.gif.txt", kTypeNone},
        {"a.", kTypeNone},   {"gif", kTypeNone},  {"", kTypeNone},         {".gif", kTypeGif},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureTypeForName(c.name), c.type) << c.name;
}

TEST(PictureFamily, TypesWithoutImplementationReadNothing)
{
    // With kTypeNone the type is taken from the name; JPEG is recognised as a type but gives no
    // picture and a zero width.
    PictureFile jpg("picture.jpg", kTypeNone);
    EXPECT_EQ(jpg.type(), kTypeJpg);
    EXPECT_FALSE(jpg.hasPicture());
    EXPECT_EQ(jpg.width(), 0);
    PictureFile none("picture", kTypeNone);
    EXPECT_FALSE(none.hasPicture());
}

TEST(PictureFamily, BlankPicture)
{
    PictureFile p;
    ASSERT_TRUE(p.create(13, 5, 8));
    EXPECT_EQ(p.type(), kTypeBmp);
    // Rows are padded to a multiple of four bytes: 13 pixels at 8 bits is 13 bytes, which rounds
    // up to 16.
    EXPECT_EQ(p.rowSize(), 16);
    EXPECT_EQ(p.colourFlags(), 0u);
    // The DIB is a 40-byte info header followed by the colour table; offsets 4, 8, 14, 20 and 32
    // hold width, height, bit count, image size and colours used.
    const auto& dib = p.implementation()->dib();
    EXPECT_EQ(dib[0], 40);
    EXPECT_EQ(dib[4], 13);
    EXPECT_EQ(dib[8], 5);
    EXPECT_EQ(dib[14], 8);
    EXPECT_EQ(dib[20], 80); // image size = rows x height
    // An 8-bit picture has 256 table entries, read here as a little-endian 16-bit value.
    EXPECT_EQ(dib[32] | (dib[33] << 8), 256);
    // The colour table starts as the VGA colours repeated: entry 9 red, entry 25 red again.
    EXPECT_EQ(dib[40 + 9 * 4 + 2], 255);
    // Table entries are four bytes with red at offset 2 and green at offset 1, so entry 25
    // matching entry 9 shows a cycle of 16 colours.
    EXPECT_EQ(dib[40 + 25 * 4 + 2], 255);
    EXPECT_EQ(dib[40 + 25 * 4 + 1], 0);

    // Pixels: indices without palette have no colour; colours cannot be set.
    EXPECT_TRUE(p.setPixelIndex(12, 4, 7));
    EXPECT_EQ(p.pixelIndex(12, 4), 7);
    // Coordinates out of range give -1: an x equal to the width of 13, or a negative y.
    EXPECT_EQ(p.pixelIndex(13, 4), -1);
    EXPECT_EQ(p.pixelIndex(0, -1), -1);
    Rgb c;
    // Before setPalette the colour flags are zero, so lookups from index to colour fail.
    EXPECT_FALSE(p.pixelColour(12, 4, c));
    EXPECT_FALSE(p.setPixelColour(0, 0, Rgb{1, 2, 3}));

    // With a palette: colours through the palette, the nearest entry when set.
    const Rgb colours[] = {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}};
    ASSERT_TRUE(p.setPalette(3, colours));
    EXPECT_EQ(p.colourFlags(), kFlagIndexed | kFlagPaletteSet);
    // {200,40,0} lies nearest to entry 1 {250,10,10}, so index 1 is stored and the colour read
    // back is the palette's, not the one given.
    EXPECT_TRUE(p.setPixelColour(1, 1, Rgb{200, 40, 0}));
    EXPECT_EQ(p.pixelIndex(1, 1), 1);
    ASSERT_TRUE(p.pixelColour(1, 1, c));
    EXPECT_EQ(c, (Rgb{250, 10, 10}));
    EXPECT_FALSE(p.pixelColour(12, 4, c)); // index 7 lies beyond the palette

    // Separate arrays: a missing green takes red, a missing blue takes green.
    const std::uint8_t red[] = {9, 8};
    // Only red is given, so green and blue copy it and entry 1 becomes {8,8,8}; pixel (1,1)
    // changes colour while its index stays 1.
    ASSERT_TRUE(p.setPalette(2, red, nullptr, nullptr));
    ASSERT_TRUE(p.pixelColour(1, 1, c));
    EXPECT_EQ(c, (Rgb{8, 8, 8}));
}

TEST(PictureFamily, TrueColourAndSmallDepths)
{
    PictureFile p;
    ASSERT_TRUE(p.create(3, 2, 24));
    // At 24 bits colours are stored directly: the picture counts as palette-set but not indexed,
    // so pixelIndex returns -1.
    EXPECT_EQ(p.colourFlags(), kFlagPaletteSet);
    // 3 pixels of 3 bytes make 9 bytes, padded to 12.
    EXPECT_EQ(p.rowSize(), 12);
    EXPECT_TRUE(p.setPixelColour(2, 1, Rgb{1, 2, 3}));
    Rgb c;
    ASSERT_TRUE(p.pixelColour(2, 1, c));
    EXPECT_EQ(c, (Rgb{1, 2, 3}));
    EXPECT_EQ(p.pixelIndex(2, 1), -1);

    // At 1 and 4 bits several pixels share a byte; writing x mod 2 or x mod 16 along a 9-pixel row
    // crosses byte boundaries, and row 1 staying 0 shows the writes did not spill into it.
    for (int bits : {1, 4}) {
        ASSERT_TRUE(p.create(9, 3, bits));
        const int top = (1 << bits) - 1;
        for (int x = 0; x < 9; ++x)
            ASSERT_TRUE(p.setPixelIndex(x, 2, x % (top + 1)));
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(p.pixelIndex(x, 2), x % (top + 1)) << bits;
        EXPECT_EQ(p.pixelIndex(0, 1), 0);
    }
    EXPECT_FALSE(p.create(4, 4, 16));
    EXPECT_FALSE(p.create(-1, 4, 8));
    // 8000 by 5001 gives 40,005,000 pixels, which is refused.
    EXPECT_FALSE(p.create(8000, 5001, 8)); // above the pixel cap
    // A zero width is accepted but leaves no picture.
    EXPECT_TRUE(p.create(0, 4, 8));        // an empty picture
    EXPECT_FALSE(p.hasPicture());
}

TEST(PictureFamily, BitmapFilesRoundTrip)
{
    quillo::testing::TestRoot root;
    // Each depth is written to a bitmap file, read back with the type taken from the name, and
    // compared colour by colour.
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        PictureFile p;
        ASSERT_TRUE(p.create(11, 7, bits));
        if (bits <= 8) {
            std::vector<Rgb> colours;
            for (int i = 0; i < (1 << bits); ++i)
                colours.push_back(Rgb{std::uint8_t(i * 3), std::uint8_t(255 - i), std::uint8_t(i)});
            p.setPalette(int(colours.size()), colours.data());
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x)
                    p.setPixelIndex(x, y, (x + 3 * y) % (1 << bits));
        } else {
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x)
                    p.setPixelColour(x, y, Rgb{std::uint8_t(x * 20), std::uint8_t(y * 30), 77});
        }
        const std::string file = (root.path() / "p.bmp").string();
        ASSERT_TRUE(p.write(file));
        PictureFile q(file, kTypeNone);
        ASSERT_TRUE(q.hasPicture());
        EXPECT_EQ(q.width(), 11);
        EXPECT_EQ(q.height(), 7);
        EXPECT_EQ(q.bitsPerPixel(), bits);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x) {
                Rgb a, b;
                ASSERT_TRUE(p.pixelColour(x, y, a));
                ASSERT_TRUE(q.pixelColour(x, y, b));
                ASSERT_EQ(a, b) << x << "," << y;
            }
    }
}

// A minimal bitmap file: 24 bits, given header form and height sign.
Bytes bitmapFile(int width, int height, bool core, std::size_t cutRows = 0)
{
    // A negative height means rows stored from the top; its magnitude is the row count.
    const int rows = height < 0 ? -height : height;
    // Width 3 gives 9 pixel bytes per row, padded to 12.
    const std::size_t rowSize = (std::size_t(width) * 3 + 3) / 4 * 4;
    const std::size_t header = core ? 12 : 40;
    Bytes b(14 + header, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The pixel data starts right after the 14-byte file header and the 12- or 40-byte info
    // header.
    b[10] = std::uint8_t(14 + header);
    b[14] = std::uint8_t(header);
    if (core) {
        // The older form has 16-bit width and height at 18 and 20; only the low bytes are set, so
        // sizes must stay below 256.
        b[18] = std::uint8_t(width);
        b[20] = std::uint8_t(rows);
        b[22] = 1;
        b[24] = 24;
    } else {
        b[18] = std::uint8_t(width);
        // The unsigned cast keeps the two's-complement bytes, so -2 is written as FE FF FF FF.
        const std::uint32_t h = std::uint32_t(height);
        b[22] = std::uint8_t(h);
        b[23] = std::uint8_t(h >> 8);
        b[24] = std::uint8_t(h >> 16);
        b[25] = std::uint8_t(h >> 24);
        b[26] = 1;
        b[28] = 24;
    }
    for (int y = 0; y < rows; ++y)
        for (std::size_t i = 0; i < rowSize; ++i)
            b.push_back(i < std::size_t(width) * 3 ? std::uint8_t(y * 10 + 1) : 0);
    // Whole rows are cut from the end, so the data is shorter than the header claims.
    b.resize(b.size() - cutRows * rowSize);
    return b;
}

TEST(PictureFamily, BitmapHeaderForms)
{
    BmpPicture bmp;
    // The older 12-byte header.
    Bytes core = bitmapFile(3, 2, true);
    ASSERT_TRUE(bmp.readMemory(core.data(), core.size()));
    EXPECT_EQ(bmp.width(), 3);
    Rgb c;
    // y 1 is the top of this two-row picture; in a bottom-up file that is file row 1, value 11.
    ASSERT_TRUE(bmp.pixelColour(0, 1, c));
    EXPECT_EQ(c.red, 11);
    // Rows from the top (negative height): row 0 of the file is the top row.
    Bytes topDown = bitmapFile(3, -2, false);
    ASSERT_TRUE(bmp.readMemory(topDown.data(), topDown.size()));
    EXPECT_EQ(bmp.height(), 2);
    ASSERT_TRUE(bmp.pixelColour(0, 1, c));
    // In a top-down file the same top row is file row 0, value 1.
    EXPECT_EQ(c.red, 1);
    // Without the file header.
    Bytes bare = bitmapFile(3, 2, false);
    bare.erase(bare.begin(), bare.begin() + 14);
    // Data that starts directly at the 40-byte info header is accepted as well.
    EXPECT_TRUE(bmp.readMemory(bare.data(), bare.size()));
    // Rows shorter than the header requires.
    Bytes shortRows = bitmapFile(3, 2, false, 1);
    EXPECT_FALSE(bmp.readMemory(shortRows.data(), shortRows.size()));
    // A failed read leaves no picture, even after earlier reads succeeded.
    EXPECT_FALSE(bmp.hasPicture());
    // Sizes beyond the cap, and nonsense depths.
    Bytes huge = bitmapFile(3, 2, false);
    huge[18] = 0x40;
    huge[19] = 0x1F; // 8000 wide
    huge[22] = 0x89;
    huge[23] = 0x13; // 5001 high
    EXPECT_FALSE(bmp.readMemory(huge.data(), huge.size()));
    Bytes depth = bitmapFile(3, 2, false);
    // 7 bits per pixel is not a valid depth.
    depth[28] = 7;
    EXPECT_FALSE(bmp.readMemory(depth.data(), depth.size()));
}

} // namespace
