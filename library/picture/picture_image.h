#pragma once
// The picture family: a device-independent bitmap (DIB) kept in memory, the formats that read and
// write it, and the picture object that owns one format.
//
//   PictureFile   the picture object; owns one CImageImpl, made for a picture type
//   CImageImpl    the format base: the DIB (information header, colour table, rows), the palette
//   BmpPicture    Windows bitmap files, read and write
//   GifPicture    GIF files, read only (gif_picture.h)
//
// Rows are stored bottom-up: row index 0 is the bottom row of the picture. Widths, heights and
// sizes are checked in 64 bits; a picture of more than kMaxPicturePixels pixels is never made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture_palette.h"

namespace vnlib::picture {

// Pictures above this many pixels are refused (no memory is taken for them).
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

// Picture types, looked up from a file name's extension.
enum PictureType : int {
    kTypeNone = -1,
    kTypeBmp = 0,
    kTypeJpg = 1,
    kTypeGif = 2,
    kTypeXpm = 3,
    kTypePng = 4,
};

// The type for a file name's extension (the text after its last "."; letter case ignored);
// kTypeNone for an unknown extension or a name without one.
int pictureTypeForName(std::string_view fileName);

// Colour flags of a picture.
inline constexpr std::uint32_t kFlagIndexed = 1;    // pixels are palette indices
inline constexpr std::uint32_t kFlagPaletteSet = 2; // a palette was set

inline constexpr std::size_t kInfoHeaderSize = 40;
inline constexpr std::size_t kColourTableRoom = 256 * 4;

// Stores of the little-endian numbers that bitmap headers hold.
inline void putU16(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class CImageImpl {
public:
    CImageImpl() = default;
    virtual ~CImageImpl() = default;
    CImageImpl(const CImageImpl&) = delete;
    CImageImpl& operator=(const CImageImpl&) = delete;

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Makes a blank picture: all rows zero, the colour table the 16 VGA colours repeated.
    // Bits per pixel: 1, 4, 8, 24 or 32. colourFlags -1: 0 at up to 8 bits, kFlagPaletteSet above.
    // Any earlier picture and palette are dropped first. False (and an empty picture) when the
    // size is refused or the memory cannot be had.
    virtual bool create(int width, int height, int bitsPerPixel, int colourFlags = -1);

    // Pixel access; y counts from the bottom row. Index: -1 outside or above 8 bits per pixel.
    virtual int pixelIndex(int x, int y) const;
    // False outside, for an index the palette lacks, and for an indexed picture without palette.
    virtual bool pixelColour(int x, int y, Rgb& colour) const;
    virtual bool setPixelIndex(int x, int y, int index);
    // Indexed pictures take the nearest palette entry (false without palette); others get the
    // bytes blue, green, red.
    virtual bool setPixelColour(int x, int y, Rgb colour);

    virtual bool read(const std::string& fileName);
    virtual bool write(const std::string& fileName);

    // Palette: from separate arrays (a missing green array takes red, a missing blue array takes
    // green, else red), from colour triples, or a whole palette. Sets both colour flags.
    bool setPalette(int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
    bool setPalette(int count, const Rgb* colours);
    void setPalette(PicturePalette palette);
    const PicturePalette* palette() const { return palette_.get(); }

    bool hasPicture() const { return dib_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    std::uint32_t colourFlags() const { return colourFlags_; }
    int rowSize() const { return rowSize_; }
    int transparentIndex() const { return transparentIndex_; }
    const std::string& fileName() const { return fileName_; }

    // The DIB: information header, colour table (room for 256 entries), rows.
    std::span<const std::uint8_t> dib() const { return {dib_.get(), dibSize_}; }
    std::uint8_t* pixelData()
    {
        blankRows_.clear(); // every row may be written through it
        return dib_ ? dib_.get() + kInfoHeaderSize + kColourTableRoom : nullptr;
    }
    const std::uint8_t* pixelData() const
    {
        return dib_ ? dib_.get() + kInfoHeaderSize + kColourTableRoom : nullptr;
    }
    // Row y counted from the bottom; nullptr outside. Handing a row out for writing marks it as
    // possibly changed.
    std::uint8_t* row(int y);
    const std::uint8_t* row(int y) const;
    // Whether row y (from the bottom) is still as create() made it, all zero: no row pointer for
    // writing was handed out for it since. Lets a reader skip rows that a file never reached.
    bool rowBlank(int y) const
    {
        return y >= 0 && std::size_t(y) < blankRows_.size() && blankRows_[std::size_t(y)];
    }

    // Number of colour table entries that the header announces (256 at 8 bits, 16 at 4, 2 at 1).
    int coloursUsed() const;

protected:
    void clear();
    void writeColourTable();

    std::string fileName_;
    // Taken zeroed from the system (calloc): the pages of a large picture are only touched where
    // its rows are written, so a picture that its file fills little costs little memory.
    struct FreeBytes {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], FreeBytes> dib_;
    std::size_t dibSize_ = 0;
    std::vector<bool> blankRows_; // by row from the bottom; empty: none known blank
    std::unique_ptr<PicturePalette> palette_;
    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 0;
    std::uint32_t colourFlags_ = 0;
    int rowSize_ = 0;
    int transparentIndex_ = -1;
};

// Windows bitmap files (BITMAPCOREHEADER, BITMAPINFOHEADER and its longer forms; 1, 4, 8, 24 and
// 32 bits per pixel; no compression, or bit fields in the standard 32-bit layout; rows bottom-up
// or top-down). Reading refuses files whose rows are shorter than the header requires.
class BmpPicture : public CImageImpl {
public:
    explicit BmpPicture(std::string fileName = {}) { fileName_ = std::move(fileName); }
    bool read(const std::string& fileName) override;
    bool write(const std::string& fileName) override;
    // Reads a bitmap file image held in memory.
    bool readMemory(const std::uint8_t* data, std::size_t size);
};

class PictureFile {
public:
    PictureFile() = default;
    // Reads the file at once; a type of kTypeNone is taken from the file name's extension.
    PictureFile(std::string fileName, int type);
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;
    PictureFile(PictureFile&&) noexcept;
    PictureFile& operator=(PictureFile&&) noexcept;

    // Reads a file of the given type (kTypeNone: from the extension). The implementation is kept
    // when it has that type, else made anew. False for a type without implementation.
    bool read(const std::string& fileName, int type);
    bool write(const std::string& fileName);

    // Makes the implementation for a type (the old one dropped); false for a type without one.
    bool makeImplementation(int type);

    // A blank picture; without implementation a BmpPicture is made first.
    bool create(int width, int height, int bitsPerPixel, int colourFlags = -1);

    int rowSize() const { return impl_ ? impl_->rowSize() : 0; }
    int width() const { return impl_ ? impl_->width() : 0; }
    int height() const { return impl_ ? impl_->height() : 0; }
    int bitsPerPixel() const { return impl_ ? impl_->bitsPerPixel() : 0; }
    std::uint32_t colourFlags() const { return impl_ ? impl_->colourFlags() : 0; }
    bool inside(int x, int y) const { return impl_ && impl_->inside(x, y); }
    int pixelIndex(int x, int y) const { return impl_ ? impl_->pixelIndex(x, y) : -1; }
    bool pixelColour(int x, int y, Rgb& colour) const { return impl_ && impl_->pixelColour(x, y, colour); }
    bool setPixelIndex(int x, int y, int index) { return impl_ && impl_->setPixelIndex(x, y, index); }
    bool setPixelColour(int x, int y, Rgb colour) { return impl_ && impl_->setPixelColour(x, y, colour); }
    bool setPalette(int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
    {
        return impl_ && impl_->setPalette(count, red, green, blue);
    }
    bool setPalette(int count, const Rgb* colours) { return impl_ && impl_->setPalette(count, colours); }
    const PicturePalette* palette() const { return impl_ ? impl_->palette() : nullptr; }
    bool hasPicture() const { return impl_ && impl_->hasPicture(); }
    CImageImpl* implementation() { return impl_.get(); }
    const CImageImpl* implementation() const { return impl_.get(); }
    const std::uint8_t* pixelData() const { return impl_ ? impl_->pixelData() : nullptr; }

    int type() const { return type_; }
    const std::string& fileName() const { return fileName_; }

private:
    std::string fileName_;
    int type_ = kTypeNone;
    std::unique_ptr<CImageImpl> impl_;
};

} // namespace vnlib::picture
