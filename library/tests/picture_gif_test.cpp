// GIF reading: images, colour tables, transparency, interlace, damaged and hostile data.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>

#include <unistd.h>

#include "fixtures/picture/picture_makers.h"
#include "picture/gif_picture.h"
#include "picture/picture_image.h"
#include "test_root.h"

using namespace vnlib::picture;
using namespace picture_makers;

namespace {

const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

std::vector<Rgb> ramp(int n, int seed = 0)
{
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i)
        t.push_back(Rgb{std::uint8_t(10 + i + seed), std::uint8_t(20 + 2 * i), std::uint8_t(30 + (i * 7) % 200)});
    return t;
}

Bytes indices(int width, int height, int colours)
{
    Bytes p(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = std::uint8_t((i * 7 + i / std::size_t(width)) % std::size_t(colours));
    return p;
}

// The index of column x, row y counted from the top.
int topIndex(const GifPicture& g, int x, int y) { return g.pixelIndex(x, g.height() - 1 - y); }

void expectRows(const GifPicture& g, const Bytes& pixels)
{
    ASSERT_EQ(std::size_t(g.width()) * std::size_t(g.height()), pixels.size());
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            ASSERT_EQ(topIndex(g, x, y), pixels[std::size_t(y) * std::size_t(g.width()) + std::size_t(x)])
                << "x " << x << " y " << y;
}

TEST(PictureGif, SimpleImage)
{
    const auto table = ramp(16);
    const Bytes pixels = indices(37, 11, 16);
    const Bytes gif = makeSimpleGif(37, 11, table, pixels);
    GifPicture g;
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(g.width(), 37);
    EXPECT_EQ(g.height(), 11);
    EXPECT_EQ(g.bitsPerPixel(), 8);
    EXPECT_EQ(g.rowSize(), 40);
    EXPECT_EQ(g.transparentIndex(), -1);
    expectRows(g, pixels);
    ASSERT_NE(g.palette(), nullptr);
    EXPECT_EQ(g.palette()->size(), 16u); // no transparency: the table's size
    Rgb c;
    ASSERT_TRUE(g.pixelColour(0, g.height() - 1, c)); // top-left
    EXPECT_EQ(c, table[pixels[0]]);
}

TEST(PictureGif, SeveralImagesKeepTheLast)
{
    GifFrame big{20, 10, indices(20, 10, 4), {}, false, -1};
    GifFrame tiny{1, 1, Bytes{3}, {}, false, -1};
    const Bytes gif = makeGif(20, 10, ramp(4), {big, tiny});
    GifPicture g;
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(g.width(), 1);
    EXPECT_EQ(g.height(), 1);
    EXPECT_EQ(g.pixelIndex(0, 0), 3);
}

// Reads a GIF through a pipe, a stream that cannot be read twice (so every image is decoded).
bool readThroughPipe(GifPicture& g, const Bytes& gif)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    bool written = false;
    std::thread writer([&] {
        written = ::write(fds[1], gif.data(), gif.size()) == ssize_t(gif.size());
        ::close(fds[1]);
    });
    std::FILE* in = ::fdopen(fds[0], "rb");
    const bool read = in && g.readStream(in);
    if (in) {
        // What the reading left is drained: the writer may still wait for room.
        while (std::fgetc(in) != EOF) {
        }
        std::fclose(in);
    } else {
        ::close(fds[0]);
    }
    writer.join();
    return written && read;
}

// Only the last image is the picture: the images before it are passed over by their data's
// sub-block sizes, never made, so that a file of many large images that bring a few bytes each
// costs what its bytes cost, and their sizes do not matter, the size cap's included. A control
// block still speaks for the next image only. A stream that cannot be read twice makes each image
// in turn, and one above the cap gives way to a later image all the same.
TEST(PictureGif, ImagesBeforeTheLastArePassedOver)
{
    const auto table = ramp(4);
    const Bytes control{'!', 0xF9, 4, 0x01, 0, 0, 2, 0}; // transparent index 2 for the next image
    const Bytes last = makeGif(6, 5, table, {GifFrame{6, 5, indices(6, 5, 4), {}, false, -1}});
    const std::size_t lastStart = firstImageOffset(last);
    const Bytes head(last.begin(), last.begin() + std::ptrdiff_t(lastStart));
    const Bytes tail(last.begin() + std::ptrdiff_t(lastStart), last.end());

    struct Case {
        const char* name;
        std::vector<Bytes> before; // blocks between the header and the last image
        bool read;
        int transparent;
    };
    std::vector<Bytes> manyLarge(3000, emptyGifImage(6000, 6000));
    const Case cases[] = {
        {"3000 images of 6000 x 6000 with no rows", manyLarge, true, -1},
        {"a control block before an earlier image", {control, emptyGifImage(3, 3)}, true, -1},
        {"a control block before the last image", {emptyGifImage(3, 3), control}, true, 2},
        {"an earlier image above the cap", {emptyGifImage(8000, 5001)}, true, -1},
        {"an earlier 7000 x 6000 image", {emptyGifImage(7000, 6000)}, true, -1},
        {"an earlier 65535 x 65535 image", {emptyGifImage(65535, 65535)}, true, -1},
        {"an earlier image at the cap", {emptyGifImage(8000, 5000)}, true, -1},
        {"a transparent image above the cap", {control, emptyGifImage(7000, 6000)}, true, -1},
        {"small images and one above the cap",
         {emptyGifImage(3, 3), emptyGifImage(7000, 6000), emptyGifImage(2, 9)},
         true,
         -1},
    };
    for (const bool pipe : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", through a pipe" : ""));
            Bytes gif = head;
            for (const Bytes& block : c.before)
                gif.insert(gif.end(), block.begin(), block.end());
            gif.insert(gif.end(), tail.begin(), tail.end());
            GifPicture g;
            ASSERT_EQ(pipe ? readThroughPipe(g, gif) : g.readMemory(gif.data(), gif.size()), c.read);
            expectRows(g, indices(6, 5, 4));
            EXPECT_EQ(g.transparentIndex(), c.transparent);
            ASSERT_NE(g.palette(), nullptr);
            EXPECT_EQ(g.palette()->size(), c.transparent >= 0 ? 256u : 4u);
        }
    }

    // The last image above the cap is still refused, whatever came before it.
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through a pipe" : "in memory");
        Bytes gif = last;
        gif.pop_back(); // the trailer
        for (const Bytes& block : {emptyGifImage(3, 3), emptyGifImage(8000, 5001)})
            gif.insert(gif.end(), block.begin(), block.end());
        gif.push_back(';');
        GifPicture g;
        EXPECT_FALSE(pipe ? readThroughPipe(g, gif) : g.readMemory(gif.data(), gif.size()));
        EXPECT_FALSE(g.hasPicture());
    }

    // A last descriptor cut short: the image before it is the picture.
    Bytes cut = last;
    cut.pop_back(); // the trailer
    const Bytes second = emptyGifImage(7, 3);
    cut.insert(cut.end(), second.begin(), second.begin() + 6);
    GifPicture g;
    ASSERT_TRUE(g.readMemory(cut.data(), cut.size()));
    expectRows(g, indices(6, 5, 4));
}

TEST(PictureGif, LocalTableServesItsImageOnly)
{
    const auto global = ramp(4);
    const std::vector<Rgb> local{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    GifFrame first{4, 4, indices(4, 4, 4), local, false, -1};
    GifFrame second{4, 4, indices(4, 4, 4), {}, false, -1};

    const Bytes one = makeGif(4, 4, global, {first});
    GifPicture g;
    ASSERT_TRUE(g.readMemory(one.data(), one.size()));
    Rgb c;
    ASSERT_TRUE(g.pixelColour(1, 3, c));
    EXPECT_EQ(c, local[std::size_t(topIndex(g, 1, 0))]);

    const Bytes two = makeGif(4, 4, global, {first, second});
    ASSERT_TRUE(g.readMemory(two.data(), two.size()));
    ASSERT_TRUE(g.pixelColour(1, 3, c));
    EXPECT_EQ(c, global[std::size_t(topIndex(g, 1, 0))]);
}

TEST(PictureGif, InterlacedLinesLandOnTheirRows)
{
    // Height 4: the data's lines go to rows 0, 2, 1, 3 (from the top).
    const Bytes pixels{0, 0, 1, 1, 2, 2, 3, 3};
    const Bytes gif = makeSimpleGif(2, 4, ramp(4), pixels, true);
    GifPicture g;
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    expectRows(g, pixels); // makeGif wrote rows 0, 2, 1, 3 in that order

    for (int height : {1, 2, 3, 5, 8, 9, 17, 33}) {
        const Bytes p = indices(3, height, 4);
        const Bytes h = makeSimpleGif(3, height, ramp(4), p, true);
        ASSERT_TRUE(g.readMemory(h.data(), h.size()));
        SCOPED_TRACE(height);
        expectRows(g, p);
    }
}

TEST(PictureGif, TransparentIndexPalettes)
{
    struct Case {
        int tableSize;
        int transparent;
    };
    for (const Case& k : {Case{16, 5}, Case{16, 20}, Case{256, 7}, Case{2, 0}}) {
        SCOPED_TRACE(testing::Message() << k.tableSize << " / " << k.transparent);
        const auto table = ramp(k.tableSize); // holds no white
        const Bytes gif = makeSimpleGif(4, 4, table, indices(4, 4, k.tableSize), false, k.transparent);
        GifPicture g;
        ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
        EXPECT_EQ(g.transparentIndex(), k.transparent);
        const PicturePalette* p = g.palette();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->size(), 256u);
        for (int i = 0; i < 256; ++i) {
            Rgb expected = i < k.tableSize ? table[std::size_t(i)] : kWhite;
            if (i == k.transparent)
                expected = i < k.tableSize ? kBlack : kWhite;
            if (k.tableSize == 256 && i == 255 && i != k.transparent)
                expected = kWhite; // no white entry in the table: entry 255 becomes white
            EXPECT_EQ(*p->entry(i), expected) << i;
        }
    }
}

TEST(PictureGif, ControlBlockSpeaksForTheNextImageOnly)
{
    GifFrame first{2, 2, Bytes{0, 1, 2, 3}, {}, false, 2};
    GifFrame second{2, 2, Bytes{0, 1, 2, 3}, {}, false, -1};
    const Bytes gif = makeGif(2, 2, ramp(4), {first, second});
    GifPicture g;
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(g.transparentIndex(), -1);
    EXPECT_EQ(g.palette()->size(), 4u);
}

// An image's data is read a window at a time: images of many windows decode whole, and an image
// whose data goes on after its end code (junk sub-blocks, tens of kilobytes) leaves the reading
// after its terminator, where the next image begins.
TEST(PictureGif, LongDataAndDataAfterTheEndCode)
{
    const auto table = ramp(256);
    const Bytes first = indices(400, 300, 256), second = indices(380, 310, 200);
    const std::vector<GifFrame> frames{{400, 300, first, {}, false, -1}, {380, 310, second, {}, true, -1}};
    const Bytes plain = makeGif(400, 310, table, frames);

    // Junk sub-blocks before the first image's terminator.
    Bytes junk = plain;
    std::size_t p = firstCodeSizeOffset(plain) + 1;
    while (junk[p] != 0)
        p += std::size_t(junk[p]) + 1;
    Bytes extra;
    for (int i = 0; i < 200; ++i) {
        extra.push_back(255);
        extra.insert(extra.end(), 255, std::uint8_t(i));
    }
    junk.insert(junk.begin() + std::ptrdiff_t(p), extra.begin(), extra.end());

    for (const Bytes* gif : std::array<const Bytes*, 2>{&plain, &junk}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(gif == &plain ? "plain" : "junk after the end code") + (pipe ? ", pipe" : ""));
            GifPicture g;
            ASSERT_TRUE(pipe ? readThroughPipe(g, *gif) : g.readMemory(gif->data(), gif->size()));
            expectRows(g, second);
        }
    }
    // The first image alone, with its junk: every row.
    Bytes alone(junk.begin(), junk.begin() + std::ptrdiff_t(p + extra.size() + 1));
    alone.push_back(';');
    GifPicture g;
    ASSERT_TRUE(readThroughPipe(g, alone));
    expectRows(g, first);
}

TEST(PictureGif, CutStreamsKeepTheRowsDecoded)
{
    const int width = 64, height = 64;
    Bytes pixels(std::size_t(width * height));
    std::mt19937 rng(7);
    for (auto& p : pixels)
        p = std::uint8_t(rng() % 200); // noise: data long enough to cut in the middle
    const Bytes full = makeSimpleGif(width, height, ramp(256), pixels);
    const Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(full.size() / 2));
    GifPicture g;
    ASSERT_TRUE(g.readMemory(cut.data(), cut.size()));
    ASSERT_EQ(g.height(), height);
    int complete = 0;
    for (int y = 0; y < height; ++y) {
        bool same = true;
        for (int x = 0; x < width; ++x)
            same = same && topIndex(g, x, y) == pixels[std::size_t(y * width + x)];
        if (!same)
            break;
        ++complete;
    }
    EXPECT_GT(complete, 10);
    EXPECT_LT(complete, height);
    // Below the last (possibly partial) row everything is 0.
    for (int y = complete + 1; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(topIndex(g, x, y), 0) << x << "," << y;

    // A file that ends before its first image, and one cut inside the descriptor.
    const Bytes header(full.begin(), full.begin() + 13 + 768);
    ASSERT_TRUE(g.readMemory(header.data(), header.size()));
    EXPECT_FALSE(g.hasPicture());
    const Bytes descriptor(full.begin(), full.begin() + 13 + 768 + 5);
    ASSERT_TRUE(g.readMemory(descriptor.data(), descriptor.size()));
    EXPECT_EQ(g.width(), 0);
}

TEST(PictureGif, BadCodeSizesDecodeNoRows)
{
    const Bytes pixels = indices(8, 8, 4);
    for (int size : {0, 1, 10, 12, 255}) {
        Bytes gif = makeSimpleGif(8, 8, ramp(4), pixels);
        gif[firstCodeSizeOffset(gif)] = std::uint8_t(size);
        GifPicture g;
        ASSERT_TRUE(g.readMemory(gif.data(), gif.size())) << size;
        ASSERT_EQ(g.width(), 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(g.pixelIndex(x, y), 0) << size;
    }
}

TEST(PictureGif, HeadersThatAreNoGif)
{
    Bytes gif = makeSimpleGif(2, 2, ramp(2), Bytes{0, 1, 1, 0});
    GifPicture g;
    Bytes seven = gif;
    seven[3] = '7';
    EXPECT_FALSE(g.readMemory(seven.data(), seven.size()));
    const Bytes short12(gif.begin(), gif.begin() + 12);
    EXPECT_FALSE(g.readMemory(short12.data(), short12.size()));
    EXPECT_FALSE(g.readMemory(nullptr, 0));
    EXPECT_FALSE(g.read("/nonexistent/picture.gif"));
}

TEST(PictureGif, ControlBlockOfWrongSizeEndsTheReading)
{
    Bytes gif = makeSimpleGif(2, 2, ramp(2), Bytes{0, 1, 1, 0}, false, 1);
    const std::size_t at = 13 + 6; // after the 2-entry global table
    ASSERT_EQ(gif[at], '!');
    ASSERT_EQ(gif[at + 1], 0xF9);
    gif[at + 2] = 5;
    GifPicture g;
    EXPECT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_FALSE(g.hasPicture());
}

TEST(PictureGif, EmptyAndVeryWideImages)
{
    GifPicture g;
    Bytes gif = makeSimpleGif(4, 4, ramp(4), indices(4, 4, 4));
    const std::size_t desc = firstImageOffset(gif);
    Bytes zero = gif;
    zero[desc + 5] = 0;
    zero[desc + 6] = 0;
    ASSERT_TRUE(g.readMemory(zero.data(), zero.size()));
    EXPECT_EQ(g.width(), 0);
    EXPECT_FALSE(g.hasPicture());

    Bytes wide = gif;
    wide[desc + 5] = 0x00;
    wide[desc + 6] = 0x80; // 32768
    wide[desc + 7] = 2;
    wide[desc + 8] = 0;
    ASSERT_TRUE(g.readMemory(wide.data(), wide.size()));
    EXPECT_EQ(g.width(), 32768);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(g.pixelIndex(x, 1), 0);
}

TEST(PictureGif, HandMadeLzwEdgeCases)
{
    // Code size 2: clear 4, end 5. Codes written 3 bits wide, least significant bit first.
    auto pack = [](std::initializer_list<int> codes, int width) {
        Bytes out;
        std::uint32_t bits = 0;
        int count = 0;
        for (int c : codes) {
            bits |= std::uint32_t(c) << count;
            count += width;
            while (count >= 8) {
                out.push_back(std::uint8_t(bits));
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0)
            out.push_back(std::uint8_t(bits));
        return out;
    };
    auto gifWith = [](int width, int height, const Bytes& data) {
        Bytes g{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 1, 2, 3, 4, 5, 6};
        const Bytes d{',', 0, 0, 0, 0, std::uint8_t(width), 0, std::uint8_t(height), 0, 0, 2};
        g.insert(g.end(), d.begin(), d.end());
        g.push_back(std::uint8_t(data.size()));
        g.insert(g.end(), data.begin(), data.end());
        g.push_back(0);
        g.push_back(';');
        return g;
    };
    GifPicture g;
    // Clear codes repeated, then 1, then code 6 (the free code: "1 1"), then 7 (the free code
    // again: "1 1 1"); the width is 4 bits from then on, and 5 ends it.
    Bytes data = pack({4, 4, 4, 1, 6, 7, 5}, 3);
    Bytes gif = gifWith(8, 1, data);
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    std::vector<int> row;
    for (int x = 0; x < 8; ++x)
        row.push_back(g.pixelIndex(x, 0));
    // 1 | 1 1 | "1 1" + first char 1 -> 1 1 1 ; the rest 0.
    EXPECT_EQ(row, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));

    // A code beyond the free code stands for the previous string and its first character.
    gif = gifWith(4, 1, pack({4, 1, 7, 5}, 3));
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    row.clear();
    for (int x = 0; x < 4; ++x)
        row.push_back(g.pixelIndex(x, 0));
    EXPECT_EQ(row, (std::vector<int>{1, 1, 1, 0}));

    // A code beyond the free code straight after a clear counts as 0.
    gif = gifWith(4, 1, pack({4, 7, 2, 5}, 3));
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(g.pixelIndex(0, 0), 0);
    EXPECT_EQ(g.pixelIndex(1, 0), 2);

    // No clear code at the start, no end code: the data's terminator ends the image.
    gif = gifWith(4, 1, pack({3, 2, 1}, 3));
    ASSERT_TRUE(g.readMemory(gif.data(), gif.size()));
    EXPECT_EQ(g.pixelIndex(0, 0), 3);
    EXPECT_EQ(g.pixelIndex(1, 0), 2);
    EXPECT_EQ(g.pixelIndex(2, 0), 1);
    EXPECT_EQ(g.pixelIndex(3, 0), 0);
}

TEST(PictureGif, FileReadingThroughPictureFile)
{
    quillo::testing::TestRoot root;
    const Bytes pixels = indices(9, 5, 8);
    writeFile(root.path() / "p.GIF", makeSimpleGif(9, 5, ramp(8), pixels));
    PictureFile byExtension((root.path() / "p.GIF").string(), kTypeNone);
    EXPECT_EQ(byExtension.type(), kTypeGif);
    EXPECT_EQ(byExtension.width(), 9);
    writeFile(root.path() / "p.dat", makeSimpleGif(9, 5, ramp(8), pixels));
    PictureFile unknown((root.path() / "p.dat").string(), kTypeNone);
    EXPECT_FALSE(unknown.hasPicture());
    PictureFile typed((root.path() / "p.dat").string(), kTypeGif);
    EXPECT_EQ(typed.height(), 5);
}

TEST(PictureGif, MutatedFilesNeverFault)
{
    // Random damage to valid files: the reader must stay inside its buffers (run under a
    // sanitizer to see more) and finish.
    std::mt19937 rng(12345);
    std::vector<Bytes> seeds;
    seeds.push_back(makeSimpleGif(31, 17, ramp(256), indices(31, 17, 256), true, 3));
    GifFrame a{5, 5, indices(5, 5, 4), ramp(4, 9), false, 1};
    GifFrame b{7, 3, indices(7, 3, 2), {}, true, -1};
    seeds.push_back(makeGif(9, 9, ramp(2), {a, b}));
    GifPicture g;
    for (int round = 0; round < 3000; ++round) {
        Bytes data = seeds[std::size_t(round) % seeds.size()];
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 4) {
            case 0: data[at] = std::uint8_t(rng()); break;
            case 1: data[at] ^= std::uint8_t(1u << (rng() % 8)); break;
            case 2: data.resize(std::max<std::size_t>(1, at)); break;
            default: data.insert(data.begin() + std::ptrdiff_t(at), std::uint8_t(rng())); break;
            }
        }
        g.readMemory(data.data(), data.size());
        if (!g.hasPicture()) {
            ASSERT_EQ(g.pixelIndex(0, 0), -1) << "round " << round;
            continue;
        }
        // What was read is a whole picture: within the pixel cap, its rows inside its DIB, every
        // pixel an index that has a colour exactly when the palette holds it.
        const std::uint64_t pixels = std::uint64_t(g.width()) * std::uint64_t(g.height());
        ASSERT_TRUE(pixels > 0 && pixels <= kMaxPicturePixels) << "round " << round;
        ASSERT_EQ(std::uint64_t(g.rowSize()) * std::uint64_t(g.height()) + kInfoHeaderSize + kColourTableRoom,
                  g.dib().size())
            << "round " << round;
        const int index = g.pixelIndex(g.width() - 1, g.height() - 1);
        ASSERT_TRUE(index >= 0 && index <= 255) << "round " << round;
        Rgb c;
        const PicturePalette* palette = g.palette();
        ASSERT_EQ(g.pixelColour(g.width() - 1, g.height() - 1, c), palette && std::size_t(index) < palette->size())
            << "round " << round;
    }
}

} // namespace
