#pragma once
// A JPEG file decoded through libjpeg-turbo into a Windows bitmap file image kept in memory:
// file header ("BM", total size, pixel offset 54), information header (40 bytes), then the rows
// from top to bottom, each filled with zero bytes to a multiple of 4.
//   - one or three channels: 3 samples per pixel, blue, green, red;
//   - four channels (CMYK, or YCCK turned into CMYK): 4 samples per pixel, C, M, Y, K as stored
//     (Adobe files store them inverted); pixelColour() turns them into red, green and blue;
//   - a picture of more than kMaxPicturePixels pixels is decoded at the least of libjpeg's DCT
//     reductions (1/2, 1/4, 1/8) that brings it within the limit: width() and height() are then
//     those of the reduced picture; one that even 1/8 leaves above the limit is not decoded;
//   - what one decoding may cost is bounded before the work is done (jpeg_picture.cpp): files
//     with more than 8,000,000 blocks of 8 x 8 samples (all components), progressive files with
//     more than 1,250,000 blocks (their coefficients stay in memory), more than 100 scans,
//     scans that pass over more than 10,000,000 blocks in all, or AC refinement scans that walk
//     more than 256,000,000 coefficients (blocks times band width) in all are not decoded, nor
//     are arithmetic-coded files, whose cost does not follow their size;
//   - other channel counts, damaged headers and images that libjpeg rejects are not decoded; a
//     file cut short inside its image data is decoded, the missing rows a flat grey.
// libjpeg's errors never leave the decoder: they end the decoding, which then fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_palette.h"

namespace vnlib::picture {

inline constexpr std::size_t kBitmapHeadersSize = 54;

class JpegPicture {
public:
    // Called with each row (from the top) as soon as it is decoded, while it is still in the
    // processor's cache; must not throw.
    using RowSink = void (*)(void* context, const JpegPicture& picture, const std::uint8_t* row);

    bool decodeFile(const std::string& fileName, RowSink sink = nullptr, void* context = nullptr);
    bool decodeMemory(const std::uint8_t* data, std::size_t size, RowSink sink = nullptr, void* context = nullptr);

    // Decodes the file for its rows' sake only: each row goes to the sink and is then dropped
    // (memory for one row, whatever the picture's size). Afterwards the picture has its size and
    // samples but no rows.
    bool scanFile(const std::string& fileName, RowSink sink, void* context);

    bool empty() const { return size_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    int samples() const { return samples_; }
    std::size_t rowSize() const { return rowSize_; }
    // Whether four-channel samples are stored inverted (Adobe's convention).
    bool invertedCmyk() const { return inverted_; }

    // Row y counted from the top; nullptr outside.
    const std::uint8_t* row(int y) const
    {
        if (size_ == 0 || !keepRows_ || y < 0 || y >= height_)
            return nullptr;
        return bitmap_.get() + kBitmapHeadersSize + std::size_t(y) * rowSize_;
    }

    // The colour of column x of row y (from the top); false outside.
    bool pixelColour(int x, int y, Rgb& colour) const;

    // The whole bitmap file image.
    std::span<const std::uint8_t> bitmap() const { return {bitmap_.get(), size_}; }

    void clear();

private:
    // From the stream when given, else from the bytes.
    bool decode(std::FILE* file, const std::uint8_t* data, std::size_t size, RowSink sink, void* context);

    bool keepRows_ = true;

    std::unique_ptr<std::uint8_t[]> bitmap_;
    std::size_t size_ = 0;
    int width_ = 0;
    int height_ = 0;
    int samples_ = 0;
    std::size_t rowSize_ = 0;
    bool inverted_ = false;

    friend struct JpegDecodeAccess;
};

// The red, green and blue of a CMYK pixel (samples as stored; inverted: Adobe's convention).
inline Rgb cmykToRgb(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k, bool inverted)
{
    if (!inverted) {
        c = static_cast<std::uint8_t>(255 - c);
        m = static_cast<std::uint8_t>(255 - m);
        y = static_cast<std::uint8_t>(255 - y);
        k = static_cast<std::uint8_t>(255 - k);
    }
    // With inverted samples, red = (255 - cyan) * (255 - black) / 255, and so on.
    return Rgb{static_cast<std::uint8_t>((unsigned(c) * k + 127) / 255),
               static_cast<std::uint8_t>((unsigned(m) * k + 127) / 255),
               static_cast<std::uint8_t>((unsigned(y) * k + 127) / 255)};
}

} // namespace vnlib::picture
