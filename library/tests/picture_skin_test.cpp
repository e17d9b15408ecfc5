// Skin colours, the skin statistics of a picture and the size and share rules of the checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "fixtures/picture/picture_makers.h"
#include "picture/gif_picture.h"
#include "picture/picture_image.h"
#include "picture/skin_test.h"
#include "test_root.h"
#include "vnlibrary/api_picture.h"

using namespace vnlib::picture;
using namespace picture_makers;

namespace {

struct PixelCase {
    Rgb colour;
    float hue, saturation, lightness;
    int bin; // -1 not skin
};

TEST(PictureSkin, PixelTable)
{
    const PixelCase cases[] = {
        {{200, 150, 100}, 30.0f, 0.476f, 0.588f, 30},
        {{255, 255, 255}, 0.0f, 0.0f, 1.0f, -1},
        {{128, 128, 128}, 0.0f, 0.0f, 0.502f, -1},
        {{0, 0, 0}, 0.0f, 0.0f, 0.0f, -1},
        {{255, 0, 0}, 360.0f, 1.0f, 0.5f, -1},     // pure red: hue 360, not 0
        {{230, 229, 229}, 360.0f, 0.0196f, 0.9f, -1}, // red highest, green equal to blue
        {{235, 230, 224}, 32.7f, 0.216f, 0.9f, -1}, // max + min = 459: lightness 0.9 is outside
        {{234, 229, 223}, 32.7f, 0.208f, 0.896f, 32},
        {{0, 200, 0}, 120.0f, 1.0f, 0.392f, -1},
        {{0, 0, 200}, 240.0f, 1.0f, 0.392f, -1},
        {{0, 200, 200}, 180.0f, 1.0f, 0.392f, -1},  // green and blue tie: blue's formula wins
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colour.red) << "," << int(c.colour.green) << "," << int(c.colour.blue));
        const HlsColor hls(c.colour.red, c.colour.green, c.colour.blue);
        EXPECT_NEAR(hls.hue(), c.hue, 0.05f);
        EXPECT_NEAR(hls.saturation(), c.saturation, 0.001f);
        EXPECT_NEAR(hls.lightness(), c.lightness, 0.001f);
        EXPECT_EQ(skinBin(c.colour.red, c.colour.green, c.colour.blue), c.bin);
    }
}

TEST(PictureSkin, BinsAreExactOverAllColours)
{
    // The rule written out plainly, with a true division, against the library's form.
    long skin = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                int expected = -1;
                const int d = r - b, s = r + b;
                if (d > 0 && 5 * d <= 60 * (g - b) && 60 * (g - b) <= 40 * d && s >= 128 && s <= 458 &&
                    (s <= 255 ? 5 * d >= s : 5 * d >= 510 - s))
                    expected = 60 * (g - b) / d;
                const int bin = skinBin(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                ASSERT_EQ(bin, expected) << r << "," << g << "," << b;
                skin += bin >= 0;
            }
    EXPECT_GT(skin, 100000);
}

TEST(PictureSkin, RowCounterAgreesWithThePixelRule)
{
    // Every colour, as rows of blue-green-red samples (odd lengths, so that the vectorised
    // classifier's tails are used too), against skinBin one pixel at a time.
    SkinCounter counter;
    SkinStats expected;
    std::vector<std::uint8_t> row;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            row.clear();
            for (int b = 0; b < 256; ++b) {
                row.insert(row.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                expected.add(skinBin(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)));
            }
            const int split = 1 + (r + g) % 255;
            counter.addBgr(row.data(), split);
            counter.addBgr(row.data() + 3 * split, 256 - split);
        }
    const SkinStats got = counter.stats(1u << 24);
    EXPECT_EQ(got.skinCount, expected.skinCount);
    EXPECT_EQ(got.bins, expected.bins);
    EXPECT_EQ(got.total, 1u << 24);

    // Four-sample rows go through the CMYK conversion.
    SkinCounter cmyk;
    const std::uint8_t pixel[] = {200, 150, 100, 255}; // inverted: red 200, green 150, blue 100
    cmyk.addCmyk(pixel, 1, true);
    EXPECT_EQ(cmyk.stats(1).bins[30 - kFirstSkinHue], 1);
}

TEST(PictureSkin, IntegerRuleAgreesWithHueSaturationLightness)
{
    // Away from the thresholds, the exact integer rule and the float model say the same.
    HlsColor hls;
    int compared = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; b += 3) {
                hls.set(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                const float h = hls.hue(), s = hls.saturation(), l = hls.lightness();
                const float eps = 1e-3f;
                if (std::fabs(h - 5) < eps || std::fabs(h - 40) < eps || std::fabs(s - 0.2f) < eps ||
                    std::fabs(l - 0.25f) < eps || std::fabs(l - 0.9f) < eps)
                    continue;
                const bool skin = h >= 5 && h <= 40 && s >= 0.2f && l >= 0.25f && l < 0.9f;
                const int bin = skinBin(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
                ASSERT_EQ(bin >= 0, skin) << r << "," << g << "," << b;
                if (skin && std::fabs(h - std::round(h)) > eps) {
                    ASSERT_EQ(bin, int(h)) << r << "," << g << "," << b;
                }
                ++compared;
            }
    EXPECT_GT(compared, 5'000'000);
}

// A skin colour whose hue lies in the given whole degree.
Rgb skinColourOfBin(int bin)
{
    for (int g = 100; g <= 200; ++g)
        if (skinBin(200, std::uint8_t(g), 100) == bin)
            return Rgb{200, std::uint8_t(g), 100};
    for (int d = 90; d <= 120; ++d)
        for (int g = 100; g <= 100 + d; ++g)
            if (skinBin(std::uint8_t(100 + d), std::uint8_t(g), 100) == bin)
                return Rgb{std::uint8_t(100 + d), std::uint8_t(g), 100};
    ADD_FAILURE() << "no colour for bin " << bin;
    return Rgb{};
}

// Pixel indices of a picture of `total` pixels: `skin` skin pixels spread over `bins` hue bins
// (palette entries 1..bins), the rest grey (entry 0).
struct SkinPicture {
    std::vector<Rgb> table;
    Bytes pixels;
};
SkinPicture skinPicture(std::size_t total, std::size_t skin, int bins)
{
    SkinPicture p;
    p.table.push_back(Rgb{128, 128, 128});
    for (int i = 0; i < bins; ++i)
        p.table.push_back(skinColourOfBin(8 + 3 * i));
    p.pixels.assign(total, 0);
    for (std::size_t i = 0; i < skin; ++i)
        p.pixels[i] = std::uint8_t(1 + i % std::size_t(bins));
    return p;
}

PictureFile pictureOf(int width, int height, const SkinPicture& p)
{
    PictureFile picture;
    EXPECT_TRUE(picture.create(width, height, 8));
    picture.setPalette(int(p.table.size()), p.table.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelIndex(x, y, p.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    return picture;
}

TEST(PictureSkin, ShareOfExactly38PercentPasses)
{
    // 101 x 100 = 10100 pixels; 38 % is 3838 pixels.
    const PictureFile exact = pictureOf(101, 100, skinPicture(10100, 3838, 10));
    const SkinStats stats = skinStats(exact, Rect{0, 0, 101, 100});
    EXPECT_EQ(stats.skinCount, 3838);
    EXPECT_EQ(stats.total, 10100u);
    EXPECT_TRUE(skinTest(exact, Rect{0, 0, 101, 100}, kMinSkinShare));

    const PictureFile fewer = pictureOf(101, 100, skinPicture(10100, 3837, 10));
    EXPECT_FALSE(skinTest(fewer, Rect{0, 0, 101, 100}, kMinSkinShare));
}

TEST(PictureSkin, SpreadOverEightBins)
{
    // Half the pixels skin. Eight bins with a twentieth each pass; seven do not.
    EXPECT_TRUE(skinTest(pictureOf(200, 100, skinPicture(20000, 10000, 8)), Rect{0, 0, 200, 100}, 38));
    EXPECT_FALSE(skinTest(pictureOf(200, 100, skinPicture(20000, 10000, 7)), Rect{0, 0, 200, 100}, 38));
    // One hue only: the share passes, one bin qualifies.
    EXPECT_FALSE(skinTest(pictureOf(200, 100, skinPicture(20000, 20000, 1)), Rect{0, 0, 200, 100}, 38));

    // Eight full bins and one bin one pixel short of the minimum: still eight.
    SkinStats stats;
    stats.total = 100;
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 10; ++i)
            stats.add(10 + b);
    EXPECT_EQ(stats.skinCount, 80);
    EXPECT_TRUE(stats.skinHeavy(38)); // minimum 80 / 20 = 4
    SkinStats seven = stats;
    seven.bins[std::size_t(10 + 7 - kFirstSkinHue)] = 3;
    EXPECT_FALSE(seven.skinHeavy(38));
}

TEST(PictureSkin, RectangleIsClippedAndCounted)
{
    const PictureFile picture = pictureOf(20, 10, skinPicture(200, 100, 10));
    // Rows count from the bottom, as the picture stores them: the skin pixels fill rows 0..4.
    const SkinStats upper = skinStats(picture, Rect{0, 5, 20, 10});
    EXPECT_EQ(upper.total, 100u);
    EXPECT_EQ(upper.skinCount, 0);
    const SkinStats lower = skinStats(picture, Rect{0, 0, 20, 5});
    EXPECT_EQ(lower.skinCount, 100);
    const SkinStats all = skinStats(picture, Rect{-5, -5, 100, 100});
    EXPECT_EQ(all.total, 200u);
    EXPECT_EQ(all.skinCount, 100);
}

// Rows that the file never reached are counted at once as index 0; the statistics must be those
// of every pixel looked at one by one, whether index 0 is a skin colour or not, and rows written
// through the picture afterwards must be looked at again.
TEST(PictureSkin, RowsNeverReachedCountAsIndexZero)
{
    const SkinPicture source = skinPicture(120 * 90, 4000, 10);
    struct Case {
        const char* name;
        Rgb indexZero;
        std::size_t keptBytes; // of the file, cut there; 0: whole
        bool setPixel;
    };
    const Bytes whole = makeSimpleGif(120, 90, source.table, source.pixels);
    const Case cases[] = {
        {"whole file", source.table[0], 0, false},
        {"cut, index 0 skin", Rgb{200, 150, 100}, whole.size() / 3, false},
        {"cut, index 0 not skin", Rgb{40, 90, 200}, whole.size() / 3, false},
        {"cut, a pixel set afterwards", Rgb{40, 90, 200}, whole.size() / 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rgb> table = source.table;
        table[0] = c.indexZero;
        Bytes gif = makeSimpleGif(120, 90, table, source.pixels);
        if (c.keptBytes > 0)
            gif.resize(c.keptBytes);
        GifPicture g;
        ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
        ASSERT_EQ(g.height(), 90);
        if (c.keptBytes > 0) {
            EXPECT_TRUE(g.rowBlank(0)) << "the bottom row was never reached";
            EXPECT_FALSE(g.rowBlank(89));
        }
        if (c.setPixel) {
            ASSERT_TRUE(g.setPixelIndex(3, 0, 5));
            EXPECT_FALSE(g.rowBlank(0));
        }
        const SkinStats expected = skinStatsByPixel(g, Rect{0, 0, g.width(), g.height()});
        const SkinStats got = skinStats(g, Rect{0, 0, g.width(), g.height()});
        EXPECT_EQ(got.skinCount, expected.skinCount);
        EXPECT_EQ(got.bins, expected.bins);
        EXPECT_EQ(got.total, 120u * 90u);
    }
}

TEST(PictureSkin, JudgeBySize)
{
    struct Case {
        std::uint64_t width, height;
        bool heavy;
        int expected;
    };
    const Case cases[] = {
        {100, 100, true, 0},  {101, 100, true, 1}, {173, 173, true, 1}, {100, 300, true, 1},
        {100, 301, true, 2},  {101, 100, false, 0}, {65535, 65535, true, 2}, {0, 5, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgePicture(c.width, c.height, c.heavy), c.expected) << c.width << "x" << c.height;
}

class PictureCheckFiles : public testing::Test {
protected:
    std::string gifFile(const std::string& name, int width, int height, std::size_t skin, int bins)
    {
        const SkinPicture p = skinPicture(std::size_t(width) * std::size_t(height), skin, bins);
        const auto path = root.path() / name;
        writeFile(path, makeSimpleGif(width, height, p.table, p.pixels));
        return path.string();
    }
    quillo::testing::TestRoot root;
};

TEST_F(PictureCheckFiles, GifSizeLimits)
{
    struct Case {
        int width, height, expected;
    };
    const Case cases[] = {{100, 100, 0}, {101, 100, 1}, {173, 173, 1}, {100, 301, 2}, {400, 300, 2}};
    for (const Case& c : cases) {
        const std::size_t total = std::size_t(c.width) * std::size_t(c.height);
        const auto file = gifFile("s.gif", c.width, c.height, total / 2, 10);
        EXPECT_EQ(CheckGifImage(file.c_str()), c.expected) << c.width << "x" << c.height;
    }
    // 38 % of 101 x 100 exactly, and one pixel fewer, through the export.
    EXPECT_EQ(CheckGifImage(gifFile("a.gif", 101, 100, 3838, 10).c_str()), 1);
    EXPECT_EQ(CheckGifImage(gifFile("b.gif", 101, 100, 3837, 10).c_str()), 0);
    // Not skin-heavy: one hue.
    EXPECT_EQ(CheckGifImage(gifFile("c.gif", 200, 200, 40000, 1).c_str()), 0);
}

TEST_F(PictureCheckFiles, FailuresGiveZero)
{
    EXPECT_EQ(CheckGifImage(nullptr), 0);
    EXPECT_EQ(CheckGifImage(""), 0);
    EXPECT_EQ(CheckJpgImage(nullptr), 0);
    EXPECT_EQ(CheckJpgImage(""), 0);
    EXPECT_EQ(CheckGifImage((root.path() / "missing.gif").c_str()), 0);
    EXPECT_EQ(CheckJpgImage((root.path() / "missing.jpg").c_str()), 0);
    // A skin-heavy GIF is no JPEG, and the reverse.
    const auto gif = gifFile("skin.gif", 200, 200, 30000, 10);
    ASSERT_EQ(CheckGifImage(gif.c_str()), 2);
    EXPECT_EQ(CheckJpgImage(gif.c_str()), 0);
}

TEST_F(PictureCheckFiles, GifWithoutColourTableHasNoSkin)
{
    const SkinPicture p = skinPicture(200 * 200, 30000, 10);
    const auto path = root.path() / "bare.gif";
    writeFile(path, stripGlobalTable(makeSimpleGif(200, 200, p.table, p.pixels)));
    PictureFile picture(path.string(), kTypeGif);
    ASSERT_EQ(picture.width(), 200);
    EXPECT_EQ(picture.palette(), nullptr);
    Rgb c;
    EXPECT_FALSE(picture.pixelColour(0, 199, c));
    EXPECT_EQ(CheckGifImage(path.c_str()), 0);
}

TEST_F(PictureCheckFiles, PicturesAboveTheCapAreNotDecoded)
{
    // A small GIF whose image claims 8000 x 5001 pixels.
    Bytes gif = makeSimpleGif(2, 2, {{0, 0, 0}, {255, 255, 255}}, {0, 1, 1, 0});
    const std::size_t desc = firstImageOffset(gif);
    gif[desc + 5] = 8000 & 0xFF;
    gif[desc + 6] = 8000 >> 8;
    gif[desc + 7] = 5001 & 0xFF;
    gif[desc + 8] = 5001 >> 8;
    writeFile(root.path() / "huge.gif", gif);
    EXPECT_EQ(CheckGifImage((root.path() / "huge.gif").c_str()), 0);
    GifPicture decoder;
    EXPECT_FALSE(decoder.readMemory(gif.data(), gif.size()));
    EXPECT_FALSE(decoder.hasPicture());
    // 8000 x 5000 is at the cap and is made.
    gif[desc + 7] = 5000 & 0xFF;
    gif[desc + 8] = 5000 >> 8;
    EXPECT_TRUE(decoder.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(decoder.height(), 5000);
}

// The web filter tests a page's pictures on several threads at once: each check works on its own
// picture, so checks running together give what each gives alone.
TEST_F(PictureCheckFiles, ChecksOnSeveralThreadsAtOnce)
{
    std::vector<std::pair<std::string, std::int32_t>> files;
    for (int i = 0; i < 4; ++i) {
        const int side = 150 + 40 * i;
        const std::size_t total = std::size_t(side) * std::size_t(side);
        const auto skin = gifFile("skin" + std::to_string(i) + ".gif", side, side, total / 2, 10);
        const auto plain = gifFile("plain" + std::to_string(i) + ".gif", side, side, total / 4, 10);
        files.emplace_back(skin, CheckGifImage(skin.c_str()));
        files.emplace_back(plain, CheckGifImage(plain.c_str()));
    }
    const auto skinJpeg = root.path() / "skin.jpg";
    Bytes rgb;
    for (int i = 0; i < 200 * 200; ++i) {
        const Rgb c = skinColourOfBin(8 + 3 * (i % 10));
        rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    }
    writeFile(skinJpeg, makeJpeg(200, 200, JCS_RGB, rgb));
    files.emplace_back(skinJpeg.string(), CheckJpgImage(skinJpeg.c_str()));
    std::set<std::int32_t> alone;
    for (const auto& f : files)
        alone.insert(f.second);
    ASSERT_EQ(alone, (std::set<std::int32_t>{0, 1, 2})) << "the files are judged every way";

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const auto& [file, expected] = files[(i + std::size_t(t)) % files.size()];
                    const bool jpeg = file.ends_with(".jpg");
                    const std::int32_t got = jpeg ? CheckJpgImage(file.c_str()) : CheckGifImage(file.c_str());
                    if (got != expected)
                        ++wrong;
                }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The picture is the last image, and only its size counts: images before it, however large they
// claim to be, neither refuse the file nor cost their size.
TEST_F(PictureCheckFiles, OnlyTheLastImageSizeCounts)
{
    const SkinPicture p = skinPicture(200 * 200, 30000, 10);
    const Bytes skin = makeSimpleGif(200, 200, p.table, p.pixels);
    const std::size_t skinStart = firstImageOffset(skin);
    const Bytes head(skin.begin(), skin.begin() + std::ptrdiff_t(skinStart));
    const Bytes skinImage(skin.begin() + std::ptrdiff_t(skinStart), skin.end() - 1); // no trailer
    struct Case {
        const char* name;
        std::vector<Bytes> images;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"skin alone", {skinImage}, 2},
        {"7000 x 6000 before skin", {emptyGifImage(7000, 6000), skinImage}, 2},
        {"small images before skin", {emptyGifImage(3, 3), emptyGifImage(150, 150), emptyGifImage(1, 1), skinImage}, 2},
        {"skin before a last 7000 x 6000 image", {skinImage, emptyGifImage(7000, 6000)}, 0},
        {"skin before a last image at the cap", {skinImage, emptyGifImage(8000, 5000)}, 0},
        {"skin before a last small image", {skinImage, emptyGifImage(150, 150)}, 0},
    };
    for (const Case& c : cases) {
        Bytes gif = head;
        for (const Bytes& image : c.images)
            gif.insert(gif.end(), image.begin(), image.end());
        gif.push_back(';');
        writeFile(root.path() / "frames.gif", gif);
        EXPECT_EQ(CheckGifImage((root.path() / "frames.gif").c_str()), c.expected) << c.name;
    }
}

} // namespace
