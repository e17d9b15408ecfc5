// JPEG decoding through libjpeg-turbo and the JPEG check: colour, greyscale, CMYK and YCCK files,
// damaged files, the size cap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "fixtures/picture/picture_makers.h"
#include "picture/jpeg_picture.h"
#include "picture/skin_test.h"
#include "test_root.h"
#include "vnlibrary/api_picture.h"

using namespace vnlib::picture;
using namespace picture_makers;

namespace {

// Ten skin colours, one in each of ten hue bins, at the middle of their degree.
std::vector<Rgb> skinColours()
{
    std::vector<Rgb> out;
    for (int bin = 8; bin < 38; bin += 3) {
        // hue = 60 (g - b) / (r - b): with r - b = 120, g - b = 2 hue.
        out.push_back(Rgb{220, std::uint8_t(100 + 2 * bin + 1), 100});
    }
    return out;
}

// RGB samples: vertical stripes 8 pixels wide; the left `skinShare` percent of the stripes skin.
Bytes stripes(int width, int height, int skinShare)
{
    const auto colours = skinColours();
    Bytes out(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int stripe = x / 8;
            const bool skin = x * 100 < width * skinShare;
            const Rgb c = skin ? colours[std::size_t(stripe) % colours.size()] : Rgb{40, 90, 200};
            std::uint8_t* p = out.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
        }
    return out;
}

// The same picture as CMYK samples stored inverted (Adobe's convention, as libjpeg writes them).
Bytes toInvertedCmyk(const Bytes& rgb)
{
    Bytes out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        out.push_back(rgb[i]);
        out.push_back(rgb[i + 1]);
        out.push_back(rgb[i + 2]);
        out.push_back(255);
    }
    return out;
}

class PictureJpeg : public testing::Test {
protected:
    std::string save(const std::string& name, const Bytes& bytes)
    {
        const auto path = root.path() / name;
        writeFile(path, bytes);
        return path.string();
    }
    quillo::testing::TestRoot root;
};

TEST_F(PictureJpeg, ColourPictureRowsAreBlueGreenRed)
{
    const Bytes rgb = stripes(37, 19, 60);
    const Bytes jpeg = makeJpeg(37, 19, JCS_RGB, rgb);
    JpegPicture picture;
    ASSERT_TRUE(picture.decodeMemory(jpeg.data(), jpeg.size()));
    EXPECT_EQ(picture.width(), 37);
    EXPECT_EQ(picture.height(), 19);
    EXPECT_EQ(picture.samples(), 3);
    EXPECT_EQ(picture.rowSize(), 112u); // 111 rounded up to a multiple of 4
    // The bitmap file image.
    const auto& bmp = picture.bitmap();
    ASSERT_EQ(bmp.size(), 54u + 112u * 19u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[2] | (bmp[3] << 8) | (bmp[4] << 16), int(bmp.size()));
    EXPECT_EQ(bmp[10], 54);
    EXPECT_EQ(bmp[14], 40);
    EXPECT_EQ(bmp[18], 37);
    EXPECT_EQ(bmp[22], 19);
    EXPECT_EQ(bmp[26], 1);
    EXPECT_EQ(bmp[28], 24);
    // The fill bytes stay zero; pixels are close to what was written.
    for (int y = 0; y < 19; ++y) {
        EXPECT_EQ(picture.row(y)[111], 0);
        for (int x = 0; x < 37; x += 7) {
            const std::uint8_t* p = picture.row(y) + 3 * x;
            const std::uint8_t* q = rgb.data() + (std::size_t(y) * 37 + std::size_t(x)) * 3;
            EXPECT_NEAR(p[2], q[0], 6);
            EXPECT_NEAR(p[1], q[1], 6);
            EXPECT_NEAR(p[0], q[2], 6);
        }
    }
}

TEST_F(PictureJpeg, SkinHeavyColourPicture)
{
    EXPECT_EQ(CheckJpgImage(save("a.jpg", makeJpeg(320, 240, JCS_RGB, stripes(320, 240, 70))).c_str()), 2);
    EXPECT_EQ(CheckJpgImage(save("b.jpg", makeJpeg(160, 160, JCS_RGB, stripes(160, 160, 70))).c_str()), 1);
    EXPECT_EQ(CheckJpgImage(save("c.jpg", makeJpeg(100, 100, JCS_RGB, stripes(100, 100, 70))).c_str()), 0);
    EXPECT_EQ(CheckJpgImage(save("d.jpg", makeJpeg(320, 240, JCS_RGB, stripes(320, 240, 20))).c_str()), 0);
    // Progressive files decode the same way.
    EXPECT_EQ(CheckJpgImage(save("e.jpg", makeJpeg(320, 240, JCS_RGB, stripes(320, 240, 70), 100, JCS_UNKNOWN, true)).c_str()), 2);
}

TEST_F(PictureJpeg, StatisticsWhileDecodingEqualThoseOfTheRows)
{
    const auto file = save("s.jpg", makeJpeg(333, 211, JCS_RGB, stripes(333, 211, 55), 80));
    JpegPicture kept;
    ASSERT_TRUE(kept.decodeFile(file));
    const SkinStats fromRows = skinStats(kept, Rect{0, 0, kept.width(), kept.height()});
    EXPECT_GT(fromRows.skinCount, 0);

    SkinCounter counter;
    int rows = 0;
    struct Context {
        SkinCounter* counter;
        int* rows;
    } context{&counter, &rows};
    const JpegPicture::RowSink sink = [](void* c, const JpegPicture& p, const std::uint8_t* row) {
        auto* ctx = static_cast<Context*>(c);
        ctx->counter->addBgr(row, p.width());
        ++*ctx->rows;
    };
    JpegPicture scanned;
    ASSERT_TRUE(scanned.scanFile(file, sink, &context));
    EXPECT_EQ(rows, 211);
    EXPECT_EQ(scanned.width(), 333);
    EXPECT_EQ(scanned.height(), 211);
    EXPECT_EQ(scanned.row(0), nullptr); // the rows were not kept
    const SkinStats streamed = counter.stats(333u * 211u);
    EXPECT_EQ(streamed.skinCount, fromRows.skinCount);
    EXPECT_EQ(streamed.bins, fromRows.bins);
    EXPECT_EQ(streamed.skinHeavy(38), fromRows.skinHeavy(38));
}

TEST_F(PictureJpeg, GreyscaleIsNeverSkin)
{
    Bytes grey(320 * 240);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = std::uint8_t(i * 13);
    const Bytes jpeg = makeJpeg(320, 240, JCS_GRAYSCALE, grey, 90);
    JpegPicture picture;
    ASSERT_TRUE(picture.decodeMemory(jpeg.data(), jpeg.size()));
    EXPECT_EQ(picture.samples(), 3);
    for (int y = 0; y < 240; y += 17)
        for (int x = 0; x < 320; x += 13) {
            const std::uint8_t* p = picture.row(y) + 3 * x;
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
        }
    EXPECT_EQ(CheckJpgImage(save("grey.jpg", jpeg).c_str()), 0);
}

TEST_F(PictureJpeg, CmykAndYcckPictures)
{
    const Bytes rgb = stripes(320, 240, 70);
    const Bytes cmyk = toInvertedCmyk(rgb);
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        const Bytes jpeg = makeJpeg(320, 240, JCS_CMYK, cmyk, 100, stored);
        JpegPicture picture;
        ASSERT_TRUE(picture.decodeMemory(jpeg.data(), jpeg.size()));
        EXPECT_EQ(picture.samples(), 4);
        EXPECT_EQ(picture.rowSize(), 1280u);
        EXPECT_EQ(picture.bitmap()[28], 32);
        EXPECT_TRUE(picture.invertedCmyk());
        for (int x = 0; x < 320; x += 9) {
            Rgb c;
            ASSERT_TRUE(picture.pixelColour(x, 100, c));
            const std::uint8_t* q = rgb.data() + (100u * 320u + std::size_t(x)) * 3;
            EXPECT_NEAR(c.red, q[0], 6);
            EXPECT_NEAR(c.green, q[1], 6);
            EXPECT_NEAR(c.blue, q[2], 6);
        }
        EXPECT_EQ(CheckJpgImage(save("cmyk.jpg", jpeg).c_str()), 2);
    }
    // Plain (not inverted) CMYK samples: full cyan and black off is cyan.
    EXPECT_EQ(cmykToRgb(255, 0, 0, 0, false), (Rgb{0, 255, 255}));
    EXPECT_EQ(cmykToRgb(0, 255, 255, 255, true), (Rgb{0, 255, 255}));
    EXPECT_EQ(cmykToRgb(200, 150, 100, 128, true), (Rgb{100, 75, 50}));
}

TEST_F(PictureJpeg, DamagedFilesFailQuietly)
{
    const Bytes good = makeJpeg(160, 120, JCS_RGB, stripes(160, 120, 70), 90);
    JpegPicture picture;
    struct Case {
        const char* name;
        Bytes bytes;
        bool decodes;
        int check; // -1: not asserted
    };
    Bytes notJpeg{'G', 'I', 'F', '8', '9', 'a'};
    Bytes headerOnly(good.begin(), good.begin() + 100);
    Bytes cutData(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
    Bytes badStart = good;
    badStart[1] = 0xD9; // no start-of-image marker
    Bytes noFrame = good;
    for (std::size_t i = 2; i + 1 < noFrame.size(); ++i)
        if (noFrame[i] == 0xFF && noFrame[i + 1] == 0xC0) {
            noFrame[i + 1] = 0xCF; // a frame type libjpeg does not decode (lossless, arithmetic)
            break;
        }
    const Case cases[] = {
        {"not a JPEG", notJpeg, false, 0},
        {"header only", headerOnly, false, 0},
        {"bad start", badStart, false, 0},
        {"unsupported frame", noFrame, false, 0},
        {"empty", Bytes{}, false, 0},
        // A file cut inside the image data: libjpeg fills the rest and warns.
        {"cut data", cutData, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picture.decodeMemory(c.bytes.data(), c.bytes.size()), c.decodes);
        EXPECT_EQ(picture.empty(), !c.decodes);
        const int check = CheckJpgImage(save("damaged.jpg", c.bytes).c_str());
        if (c.check >= 0) {
            EXPECT_EQ(check, c.check);
        }
    }
    EXPECT_FALSE(picture.decodeMemory(nullptr, 0));
    EXPECT_FALSE(picture.decodeFile((root.path() / "none.jpg").string()));
}

// A picture above the 40-megapixel cap is decoded at a reduced scale and judged, so that one large
// picture on a page does not escape the test; one that even the least scale leaves above the cap
// is not decoded.
TEST_F(PictureJpeg, PicturesAboveTheCapAreJudgedAtAReducedScale)
{
    const int width = 8192, height = 4900; // 40.1 megapixels
    const std::string skin = save("large-skin.jpg", makeJpegOfRow(width, height, stripes(width, 1, 70)));
    const std::string sky = save("large-sky.jpg", makeJpegOfRow(width, height, stripes(width, 1, 0)));
    EXPECT_EQ(CheckJpgImage(skin.c_str()), 2);
    EXPECT_EQ(CheckJpgImage(sky.c_str()), 0);

    JpegPicture picture;
    ASSERT_TRUE(picture.decodeFile(skin));
    EXPECT_EQ(picture.width(), width / 2);
    EXPECT_EQ(picture.height(), height / 2);
    Rgb left, right;
    ASSERT_TRUE(picture.pixelColour(2, 100, left));
    ASSERT_TRUE(picture.pixelColour(width / 2 - 3, 100, right));
    EXPECT_GT(skinBin(left.red, left.green, left.blue), 0) << "the skin half stays skin";
    EXPECT_EQ(skinBin(right.red, right.green, right.blue), -1);

    // 65535 x 65535 is above the cap even at 1/8.
    Bytes jpeg = makeJpeg(16, 16, JCS_RGB, stripes(16, 16, 50));
    patchJpegSize(jpeg, 65535, 65535);
    EXPECT_FALSE(picture.decodeMemory(jpeg.data(), jpeg.size()));
    EXPECT_EQ(CheckJpgImage(save("huge.jpg", jpeg).c_str()), 0);
}

// A small hostile file may declare a huge picture or bring many scans; the decoder refuses it
// before doing the work (or taking the memory) that it asks for, instead of spending seconds and
// gigabytes on it. Pictures just within the limits still decode. The patched sizes bring only a
// 16 x 16 picture's data: libjpeg treats the rest as cut off.
TEST_F(PictureJpeg, CostlyFilesAreRefusedBeforeTheirWork)
{
    const Bytes grey(16 * 16 * 3, 128);
    const auto patched = [&](int width, int height, bool progressive) {
        Bytes jpeg = makeJpeg(16, 16, JCS_RGB, grey, 90, JCS_UNKNOWN, progressive);
        patchJpegSize(jpeg, width, height);
        return jpeg;
    };
    const auto refined = [](int side, int refinements) {
        Bytes jpeg = makeRefinementJpeg(16, 16, refinements);
        patchJpegSize(jpeg, side, side);
        return jpeg;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool decodes;
        int width; // of the decoded picture
    };
    const Case cases[] = {
        // Progressive files keep every coefficient (128 bytes a block) until their last scan.
        {"progressive 50000 x 50000", patched(50000, 50000, true), false, 0},
        {"progressive 5168 x 5168, 4:4:4", patched(5168, 5168, true), false, 0},
        {"progressive 5160 x 5160, 4:4:4", patched(5160, 5160, true), true, 5160},
        // Sequential files: every block is decoded whatever the output scale.
        {"sequential 50000 x 50000", patched(50000, 50000, false), false, 0},
        {"sequential 20000 x 20000", patched(20000, 20000, false), false, 0},
        {"sequential 12000 x 12000, 4:4:4", patched(12000, 12000, false), true, 6000},
        // Each scan is a pass over its blocks: both their number and the blocks they pass over
        // in all are bounded.
        {"101 scans", makeManyScanJpeg(64, 64, 101), false, 0},
        {"100 scans", makeManyScanJpeg(64, 64, 100), true, 64},
        {"61 scans of 408 x 408 blocks", makeManyScanJpeg(3264, 3264, 61), false, 0},
        {"60 scans of 408 x 408 blocks", makeManyScanJpeg(3264, 3264, 60), true, 3264},
        // A refinement scan walks its whole band in every block: 654 x 654 blocks of 63
        // coefficients, 10 and 9 times.
        {"10 refinements of 654 x 654 blocks", refined(5232, 10), false, 0},
        {"9 refinements of 654 x 654 blocks", refined(5232, 9), true, 5232},
    };
    const JpegPicture::RowSink ignore = [](void*, const JpegPicture&, const std::uint8_t*) {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = save("costly.jpg", c.bytes);
        JpegPicture picture;
        EXPECT_EQ(picture.scanFile(file, ignore, nullptr), c.decodes);
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(CheckJpgImage(file.c_str()), 0); // flat grey, or refused
    }
}

// Arithmetic decoding makes a step for nearly every coefficient of every block in each scan,
// however few bytes the file holds: arithmetic-coded files are refused, sequential or progressive,
// while the same pictures Huffman-coded are judged.
TEST_F(PictureJpeg, ArithmeticCodedFilesAreRefused)
{
    const int side = 180;
    const Bytes skin = stripes(side, side, 70);
    const auto coded = [&](bool progressive, bool arithmetic) {
        return makeJpeg(side, side, JCS_RGB, skin, 90, JCS_UNKNOWN, progressive, arithmetic);
    };
    // A few hundred bytes that declare 8,000,000 blocks of one grey component, within the block
    // bound: libjpeg takes the data it lacks as cut off.
    Bytes manyBlocks = makeJpeg(16, 16, JCS_GRAYSCALE, Bytes(16 * 16, 128), 90, JCS_UNKNOWN, false, true);
    patchJpegSize(manyBlocks, 22624, 22624);
    struct Case {
        const char* name;
        Bytes bytes;
        bool decodes;
        std::int32_t result;
    };
    const Case cases[] = {
        {"sequential, Huffman", coded(false, false), true, vnlib::kPictureSkinLarge},
        {"progressive, Huffman", coded(true, false), true, vnlib::kPictureSkinLarge},
        {"sequential, arithmetic", coded(false, true), false, vnlib::kPictureNotSkin},
        {"progressive, arithmetic", coded(true, true), false, vnlib::kPictureNotSkin},
        {"arithmetic, 8,000,000 blocks", manyBlocks, false, vnlib::kPictureNotSkin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        EXPECT_EQ(picture.decodeMemory(c.bytes.data(), c.bytes.size()), c.decodes);
        EXPECT_EQ(picture.width(), c.decodes ? side : 0);
        EXPECT_EQ(CheckJpgImage(save("coded.jpg", c.bytes).c_str()), c.result);
    }
}

TEST_F(PictureJpeg, MutatedFilesNeverFault)
{
    std::mt19937 rng(99);
    const Bytes seed = makeJpeg(48, 40, JCS_RGB, stripes(48, 40, 50), 75, JCS_UNKNOWN, true);
    JpegPicture picture;
    for (int round = 0; round < 1500; ++round) {
        Bytes data = seed;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % data.size();
            if (rng() % 5 == 0)
                data.resize(std::max<std::size_t>(2, at));
            else
                data[at] = std::uint8_t(rng());
        }
        if (picture.decodeMemory(data.data(), data.size())) {
            ASSERT_EQ(picture.bitmap().size(), 54u + picture.rowSize() * std::size_t(picture.height()));
        }
    }
    SUCCEED();
}

} // namespace
