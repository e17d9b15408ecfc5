// Our GIF reader against giflib's on GIF files made at test time: the last image's pixel indices
// and colours must be the same; for files cut short, every line giflib still delivers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fixtures/picture/picture_makers.h"
#include "picture/gif_picture.h"

using namespace vnlib::picture;
using namespace picture_makers;

namespace {

// Read cursor that giflib's callback advances through a byte buffer; the buffer must outlive the
// open GifFileType.
struct MemoryInput {
    const Bytes* data;
    std::size_t pos = 0;
};

// giflib input callback: copies up to length bytes from the cursor and returns how many it copied.
// With 10 bytes left and length 16 it copies 10, and every later call returns 0, which giflib sees
// as a short read.
int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    // n is clamped to what remains, so pos never passes size() and the subtraction cannot wrap.
    const std::size_t n = std::min(std::size_t(length), in->data->size() - in->pos);
    std::memcpy(out, in->data->data() + in->pos, n);
    in->pos += n;
    return int(n);
}

// giflib's view of the last image: pixel indices from the top (-1 where giflib gave no line),
// its colour map, and whether every line came.
struct GiflibImage {
    int width = 0, height = 0;
    std::vector<int> pixels;
    std::vector<Rgb> colours;
    bool complete = false;
};

// Walks the records until a terminator, an unknown type or a giflib failure. Each image descriptor
// replaces the result, so the last image begun wins, and extensions are skipped sub-block by
// sub-block. If the file cannot be opened, or the last descriptor fails, it returns a default
// image with width 0.
GiflibImage decodeWithGiflib(const Bytes& data)
{
    GiflibImage result;
    MemoryInput input{&data};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readFromMemory, &error);
    if (!gif)
        return result;
    GifRecordType type;
    bool stop = false;
    while (!stop && DGifGetRecordType(gif, &type) == GIF_OK) {
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                // Earlier images are dropped too, so the caller sees width 0 and skips the
                // comparison.
                result = GiflibImage{}; // an image giflib could not start: nothing to compare
                stop = true;
                break;
            }
            GiflibImage img;
            img.width = gif->Image.Width;
            img.height = gif->Image.Height;
            // -1 marks rows giflib never delivered; compare tells them apart by their first pixel.
            img.pixels.assign(std::size_t(img.width) * std::size_t(img.height), -1);
            // A local colour map takes precedence over the global one; with neither, colours stays
            // empty.
            const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
            if (map)
                for (int i = 0; i < map->ColorCount; ++i)
                    img.colours.push_back(Rgb{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
            std::vector<GifPixelType> line(std::size_t(img.width));
            img.complete = true;
            // Rows come in the order streamRowOrder gives for the interlace flag, and each line is
            // stored at that row from the top, so interlaced passes land where they are displayed.
            for (int y : streamRowOrder(img.height, gif->Image.Interlace)) {
                // On a short read, the lines already stored stay and the whole walk stops, so this
                // partial image becomes the result with complete false.
                if (DGifGetLine(gif, line.data(), img.width) != GIF_OK) {
                    img.complete = false;
                    stop = true;
                    break;
                }
                for (int x = 0; x < img.width; ++x)
                    img.pixels[std::size_t(y) * std::size_t(img.width) + std::size_t(x)] = line[std::size_t(x)];
            }
            result = std::move(img);
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
                stop = true;
                break;
            }
            // Each call consumes one sub-block; ext turns null after the last one.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
                    stop = true;
                    break;
                }
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
        default:
            stop = true;
            break;
        }
    }
    // Reached only with a non-null gif, after success or failure alike.
    DGifCloseFile(gif, &error);
    return result;
}

struct DiffCase {
    const char* name;
    Bytes gif;
    // -1 means no transparent index is expected.
    int transparent; // of the last image
};

// Uniform random indices below colours, repeatable per seed; colours must be above 0.
Bytes noise(int width, int height, int colours, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes p(std::size_t(width) * std::size_t(height));
    for (auto& v : p)
        v = std::uint8_t(rng() % unsigned(colours));
    return p;
}

Bytes smooth(int width, int height, int colours)
{
    Bytes p(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[std::size_t(y * width + x)] = std::uint8_t(((x / 5) + (y / 3)) % colours);
    return p;
}

std::vector<Rgb> table(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Rgb> t(static_cast<std::size_t>(n));
    for (auto& c : t)
        c = Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    return t;
}

std::vector<DiffCase> cases()
{
    std::vector<DiffCase> out;
    // The third field is the last image's transparent index.
    out.push_back({"plain", makeSimpleGif(40, 30, table(16, 1), smooth(40, 30, 16)), -1});
    out.push_back({"noise-256", makeSimpleGif(300, 200, table(256, 2), noise(300, 200, 256, 2)), -1});
    out.push_back({"two-colours", makeSimpleGif(17, 9, table(2, 3), noise(17, 9, 2, 3)), -1});
    out.push_back({"interlaced", makeSimpleGif(33, 47, table(64, 4), noise(33, 47, 64, 4), true), -1});
    out.push_back({"interlaced-tall", makeSimpleGif(3, 301, table(8, 5), smooth(3, 301, 8), true), -1});
    out.push_back({"transparent", makeSimpleGif(25, 25, table(16, 6), smooth(25, 25, 16), false, 3), 3});
    out.push_back({"one-pixel", makeSimpleGif(1, 1, table(4, 7), Bytes{2}), -1});
    out.push_back({"odd-sizes", makeSimpleGif(257, 3, table(32, 8), noise(257, 3, 32, 8)), -1});
    out.push_back({"wide", makeSimpleGif(2001, 2, table(128, 9), smooth(2001, 2, 128)), -1});
    {
        GifFrame a{20, 20, noise(20, 20, 8, 10), table(8, 11), false, -1};
        GifFrame b{13, 7, noise(13, 7, 16, 12), table(16, 13), true, 5};
        // The last frame b carries its own 16-entry table and transparent index 5 over a 4-entry
        // global table.
        out.push_back({"local-tables", makeGif(30, 30, table(4, 14), {a, b}), 5});
    }
    {
        GifFrame a{10, 10, noise(10, 10, 4, 15), table(4, 16), false, -1};
        // b has no local table, so the global table must serve it even though a had one.
        GifFrame b{11, 5, noise(11, 5, 4, 17), {}, false, -1};
        out.push_back({"local-then-global", makeGif(30, 30, table(4, 18), {a, b}), -1});
    }
    {
        std::vector<GifFrame> frames;
        for (int i = 0; i < 6; ++i)
            frames.push_back(GifFrame{7 + i, 5 + 2 * i, noise(7 + i, 5 + 2 * i, 32, 20u + unsigned(i)), {},
                                      i % 2 == 1, i == 5 ? 9 : -1});
        out.push_back({"several-frames", makeGif(20, 20, table(32, 19), frames), 9});
    }
    return out;
}

// Ours stores rows bottom-up, so giflib's row y is our row height-1-y. A transparent index is
// expected to read as black. With requireAll false, rows giflib did not deliver are skipped.
void compare(const GifPicture& ours, const GiflibImage& theirs, int transparent, bool requireAll)
{
    ASSERT_EQ(ours.width(), theirs.width);
    ASSERT_EQ(ours.height(), theirs.height);
    for (int y = 0; y < theirs.height; ++y) {
        const int* line = theirs.pixels.data() + std::size_t(y) * std::size_t(theirs.width);
        // Testing line[0] is enough because giflib fills a row whole or not at all.
        if (!requireAll && line[0] < 0)
            continue; // giflib gave no such line
        for (int x = 0; x < theirs.width; ++x) {
            const int index = ours.pixelIndex(x, ours.height() - 1 - y);
            ASSERT_EQ(index, line[x]) << "x " << x << " y " << y;
            Rgb colour;
            ASSERT_TRUE(ours.pixelColour(x, ours.height() - 1 - y, colour));
            Rgb expected = theirs.colours.at(std::size_t(index));
            if (index == transparent)
                expected = Rgb{0, 0, 0};
            ASSERT_EQ(colour, expected) << "x " << x << " y " << y;
        }
    }
}

TEST(PictureGifDiff, SameAsGiflib)
{
    for (const DiffCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const GiflibImage theirs = decodeWithGiflib(c.gif);
        // Each generated file must first decode whole with giflib, or the comparison proves
        // nothing.
        ASSERT_TRUE(theirs.complete);
        GifPicture ours;
        ASSERT_TRUE(ours.readMemory(c.gif.data(), c.gif.size()));
        EXPECT_EQ(ours.transparentIndex(), c.transparent);
        compare(ours, theirs, c.transparent, true);
    }
}

TEST(PictureGifDiff, CutFilesKeepEveryLineGiflibDelivers)
{
    for (const DiffCase& c : cases()) {
        // Small files are skipped, since their cuts would mostly land in the header and table.
        if (c.gif.size() < 200)
            continue;
        for (int part = 1; part < 8; ++part) {
            // Cuts fall at eighths of the file: an 800-byte file with part 3 is cut at 300 bytes.
            const std::size_t length = c.gif.size() * std::size_t(part) / 8;
            SCOPED_TRACE(testing::Message() << c.name << " cut at " << length);
            const Bytes cut(c.gif.begin(), c.gif.begin() + std::ptrdiff_t(length));
            const GiflibImage theirs = decodeWithGiflib(cut);
            GifPicture ours;
            // Ours must accept every cut, including ones where giflib stops early.
            ASSERT_TRUE(ours.readMemory(cut.data(), cut.size()));
            if (theirs.width == 0)
                continue; // giflib could not start the last image begun; ours may hold it
            // The transparent index compared is ours' own, so only indices and colours are checked
            // against giflib here.
            compare(ours, theirs, ours.transparentIndex(), false);
        }
    }
}

} // namespace
