// The JPEG decoding on any bytes: libjpeg's errors must come back as a failed decoding, never end
// the process.
//
// Beyond the sanitizers: a decoded picture is within the pixel cap, its bitmap file image has
// exactly the headers and rows its size asks for, with zero fill bytes, and the skin statistics
// count every pixel once, the same whether gathered while decoding or from the rows afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/jpeg_picture.h"
#include "picture/picture_image.h"
#include "picture/skin_test.h"
#include "fuzz/fuzz_check.h"

using vnlib::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vnlib::picture;
    // The check's way: rows counted while they are decoded.
    SkinCounter counter;
    const JpegPicture::RowSink sink = [](void* context, const JpegPicture& p, const std::uint8_t* row) {
        static_cast<SkinCounter*>(context)->addJpeg(p, row, p.width());
    };
    JpegPicture picture;
    if (!picture.decodeMemory(data, size, sink, &counter)) {
        check(picture.empty() && picture.width() == 0);
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    check(pixels > 0 && pixels <= kMaxPicturePixels);
    check(picture.samples() == 3 || picture.samples() == 4);
    const std::size_t used = std::size_t(picture.samples()) * std::size_t(picture.width());
    check(picture.rowSize() % 4 == 0 && picture.rowSize() >= used && picture.rowSize() < used + 4);
    check(picture.bitmap().size() == kBitmapHeadersSize + picture.rowSize() * std::size_t(picture.height()));
    check(picture.bitmap()[0] == 'B' && picture.bitmap()[1] == 'M');
    for (int y = 0; y < picture.height(); ++y)
        for (std::size_t i = used; i < picture.rowSize(); ++i)
            check(picture.row(y)[i] == 0);
    const SkinStats stats = skinStats(picture, Rect{0, 0, picture.width(), picture.height()});
    const SkinStats streamed = counter.stats(pixels);
    check(stats.skinCount == streamed.skinCount && stats.bins == streamed.bins);
    check(stats.total == pixels);
    check(std::uint64_t(stats.skinCount) <= pixels);
    std::uint64_t binned = 0;
    for (std::int32_t n : stats.bins)
        binned += std::uint64_t(n);
    check(binned == std::uint64_t(stats.skinCount));
    return 0;
}
