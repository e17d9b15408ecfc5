// The GIF reader on any bytes.
//
// Beyond the sanitizers: a picture is within the pixel cap, its rows lie inside its DIB, every
// pixel index is a byte, a colour is only given through the palette, and the skin statistics
// count no more pixels than the picture holds, the same as pixel by pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/gif_picture.h"
#include "picture/picture_image.h"
#include "picture/skin_test.h"
#include "fuzz/fuzz_check.h"

using vnlib::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vnlib::picture;
    GifPicture gif;
    gif.readMemory(data, size);
    if (!gif.hasPicture()) {
        check(gif.pixelIndex(0, 0) == -1);
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(gif.width()) * std::uint64_t(gif.height());
    check(pixels > 0 && pixels <= kMaxPicturePixels);
    check(gif.bitsPerPixel() == 8);
    check(std::uint64_t(gif.rowSize()) * std::uint64_t(gif.height()) + kInfoHeaderSize + kColourTableRoom ==
          gif.dib().size());
    const PicturePalette* palette = gif.palette();
    if (palette)
        check(palette->size() >= 2 && palette->size() <= 256);
    // Every pixel of small pictures, the edges and a diagonal of big ones (visited directly, so
    // that a big picture costs its edges only).
    const bool all = pixels <= 65536;
    const auto pixelHolds = [&](int x, int y) {
        const int index = gif.pixelIndex(x, y);
        check(index >= 0 && index <= 255);
        Rgb colour;
        const bool coloured = gif.pixelColour(x, y, colour);
        check(coloured == (palette && std::size_t(index) < palette->size()));
    };
    const int w = gif.width(), h = gif.height();
    if (all) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixelHolds(x, y);
    } else {
        for (int x = 0; x < w; ++x) {
            pixelHolds(x, 0);
            pixelHolds(x, h - 1);
        }
        for (int y = 0; y < h; ++y) {
            pixelHolds(0, y);
            pixelHolds(w - 1, y);
            if (y < w)
                pixelHolds(y, y);
        }
    }
    if (all) {
        const SkinStats stats = skinStats(gif, Rect{0, 0, gif.width(), gif.height()});
        check(stats.total == pixels);
        check(std::uint64_t(stats.skinCount) <= pixels);
        if (!palette)
            check(stats.skinCount == 0); // no colour table: no colour, no skin
        // The same as every pixel looked at one by one (rows the data never reached included).
        const SkinStats each = skinStatsByPixel(gif, Rect{0, 0, gif.width(), gif.height()});
        check(each.skinCount == stats.skinCount && each.bins == stats.bins);
    }
    return 0;
}
