/*
 * Keeps a picture as a device-independent bitmap in one memory block: an information header, a
 * colour table region, then rows padded to four bytes. CImageImpl builds the block in create,
 * counts every row as blank until a writable row is taken, and copies its optional palette into
 * the colour table whenever it changes. BmpPicture fills the block from a bitmap file image once
 * every header field, table and row is found within the bytes, and writes it back behind a file
 * header. PictureFile picks an implementation from a type or the name's extension and forwards
 * reading, writing and creation to it.
 */
#include "picture/picture_image.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "picture/gif_picture.h"

namespace vnlib::picture {

namespace {

// The 16 standard VGA colours, the colour table of a fresh picture.
constexpr std::array<Rgb, 16> kVgaColours{{
    {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0},
    {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};

// Little-endian reads, the byte order of the bitmap header fields.
std::uint32_t getU16(const std::uint8_t* p) { return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8); }
std::uint32_t getU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The depths that create accepts and that a bitmap file may have; any other depth refuses the
// file.
bool supportedDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

// Bytes of one row, rounded up to a multiple of 4: width 5 at 24 bits gives (120 + 31) / 32 * 4 =
// 16, and width 3 at 1 bit gives 4.
std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bits) { return (bits * width + 31) / 32 * 4; }

} // namespace

int pictureTypeForName(std::string_view fileName)
{
    struct Entry {
        std::string_view extension;
        int type;
    };
    // Sorted by extension, searched by halving.
    static constexpr std::array<Entry, 5> kTable{{
        {"BMP", kTypeBmp}, {"GIF", kTypeGif}, {"JPG", kTypeJpg}, {"PNG", kTypePng}, {"XPM", kTypeXpm},
    }};
    // Only the text after the last dot counts, in upper case: "a.tar.Gif" is GIF, and a name with
    // no dot or a trailing dot gives kTypeNone.
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= fileName.size())
        return kTypeNone;
    const std::string extension = quillo::ascii::upper(fileName.substr(dot + 1));
    std::size_t low = 0;
    std::size_t high = kTable.size();
    // The halving needs kTable in ascending order. For "GIF", mid 2 is "JPG", so high becomes 2,
    // and then mid 1 matches.
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        const int order = extension.compare(kTable[mid].extension);
        if (order == 0)
            return kTable[mid].type;
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return kTypeNone;
}

// ---------------------------------------------------------------------------------------------
// CImageImpl

void CImageImpl::clear()
{
    dib_.reset();
    dibSize_ = 0;
    std::vector<bool>().swap(blankRows_);
    palette_.reset();
    width_ = height_ = bitsPerPixel_ = rowSize_ = 0;
    colourFlags_ = 0;
}

int CImageImpl::coloursUsed() const
{
    // The entries of a full colour table for the indexed depths; 24 and 32 bits have none.
    switch (bitsPerPixel_) {
    case 8: return 256;
    case 4: return 16;
    case 1: return 2;
    default: return 0;
    }
}

bool CImageImpl::create(int width, int height, int bitsPerPixel, int colourFlags)
{
    clear();
    // A zero width or height makes an empty picture with no storage and succeeds, unless the other
    // size is negative.
    if (width == 0 || height == 0)
        return width >= 0 && height >= 0; // an empty picture
    if (width < 0 || height < 0 || !supportedDepth(bitsPerPixel))
        return false;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels > kMaxPicturePixels)
        return false;
    const std::uint64_t rows = rowBytes(std::uint64_t(width), std::uint64_t(bitsPerPixel));
    const std::uint64_t imageSize = rows * std::uint64_t(height);
    const std::size_t total = std::size_t(kInfoHeaderSize + kColourTableRoom + imageSize);
    // calloc zeroes the block, so every pixel starts at index 0 or black, and unset header fields
    // stay 0.
    dib_.reset(static_cast<std::uint8_t*>(std::calloc(total, 1)));
    if (!dib_)
        return false;
    dibSize_ = total;
    try {
        // Every row starts blank. Without memory for the flags, the picture is emptied again and
        // create fails.
        blankRows_.assign(std::size_t(height), true);
    } catch (const std::bad_alloc&) {
        clear();
        return false;
    }
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    rowSize_ = static_cast<int>(rows);
    // By default the indexed depths get no flag, so setPixelColour refuses them until setPalette
    // runs; 24 and 32 bits get kFlagPaletteSet.
    colourFlags_ = colourFlags >= 0 ? static_cast<std::uint32_t>(colourFlags)
                                    : (bitsPerPixel <= 8 ? 0u : kFlagPaletteSet);

    std::uint8_t* h = dib_.get();
    putU32(h + 0, kInfoHeaderSize);
    putU32(h + 4, static_cast<std::uint32_t>(width));
    putU32(h + 8, static_cast<std::uint32_t>(height));
    putU16(h + 12, 1);
    putU16(h + 14, static_cast<std::uint32_t>(bitsPerPixel));
    putU32(h + 16, 0); // no compression
    putU32(h + 20, static_cast<std::uint32_t>(imageSize));
    putU32(h + 32, static_cast<std::uint32_t>(coloursUsed()));
    writeColourTable();
    return true;
}

void CImageImpl::writeColourTable()
{
    if (!dib_)
        return;
    std::uint8_t* table = dib_.get() + kInfoHeaderSize;
    // All 256 entries are written whatever the depth. Without a palette the 16 VGA colours repeat,
    // so entry 17 is {128, 0, 0}; an entry the palette does not give is black.
    for (int i = 0; i < 256; ++i) {
        Rgb c = kVgaColours[static_cast<std::size_t>(i) % kVgaColours.size()];
        if (palette_) {
            const Rgb* e = palette_->entry(i);
            c = e ? *e : Rgb{};
        }
        table[4 * i + 0] = c.blue;
        table[4 * i + 1] = c.green;
        table[4 * i + 2] = c.red;
        table[4 * i + 3] = 0;
    }
}

std::uint8_t* CImageImpl::row(int y)
{
    if (!dib_ || y < 0 || y >= height_)
        return nullptr;
    // Taking a writable row counts as writing it, even if the caller writes nothing; the const
    // overload leaves the flags alone.
    if (std::size_t(y) < blankRows_.size())
        blankRows_[std::size_t(y)] = false;
    return dib_.get() + kInfoHeaderSize + kColourTableRoom + std::size_t(y) * std::size_t(rowSize_);
}

const std::uint8_t* CImageImpl::row(int y) const
{
    if (!dib_ || y < 0 || y >= height_)
        return nullptr;
    return pixelData() + std::size_t(y) * std::size_t(rowSize_);
}

int CImageImpl::pixelIndex(int x, int y) const
{
    // Returns -1 outside the picture, or for 24 and 32 bits, which hold colours rather than
    // indices.
    if (!inside(x, y) || bitsPerPixel_ > 8)
        return -1;
    const std::uint8_t* r = row(y);
    if (!r)
        return -1;
    switch (bitsPerPixel_) {
    case 8: return r[x];
    // Pixels are packed from the high bits: at 4 bits, x = 3 is the low nibble of byte 1; at 1
    // bit, x = 10 is bit 5 of byte 1.
    case 4: return (x & 1) ? (r[x / 2] & 0x0F) : (r[x / 2] >> 4);
    case 1: return (r[x / 8] >> (7 - (x & 7))) & 1;
    default: return -1;
    }
}

bool CImageImpl::pixelColour(int x, int y, Rgb& colour) const
{
    if (!inside(x, y) || !dib_)
        return false;
    // With a palette, the colour is the palette's entry for the pixel's index, and the call
    // returns false when the palette gives none.
    if (palette_) {
        const Rgb* e = palette_->entry(pixelIndex(x, y));
        if (!e)
            return false;
        colour = *e;
        return true;
    }
    if (bitsPerPixel_ < 24)
        return false; // palette indices without a palette: no colour
    // At 24 and 32 bits a pixel is 3 or 4 bytes, blue first; the fourth byte of a 32-bit pixel is
    // not read.
    const std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(bitsPerPixel_ / 8);
    colour = Rgb{p[2], p[1], p[0]};
    return true;
}

bool CImageImpl::setPixelIndex(int x, int y, int index)
{
    // Indices go into the indexed depths only, and only the bits that fit are kept: 0x1A stored at
    // 4 bits becomes 0xA.
    if (!inside(x, y) || bitsPerPixel_ > 8 || !dib_ || index < 0)
        return false;
    std::uint8_t* r = row(y);
    switch (bitsPerPixel_) {
    case 8: r[x] = static_cast<std::uint8_t>(index); return true;
    case 4: {
        std::uint8_t& b = r[x / 2];
        const std::uint8_t v = static_cast<std::uint8_t>(index & 0x0F);
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | v) : static_cast<std::uint8_t>((b & 0x0F) | (v << 4));
        return true;
    }
    case 1: {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
        r[x / 8] = (index & 1) ? static_cast<std::uint8_t>(r[x / 8] | mask) : static_cast<std::uint8_t>(r[x / 8] & ~mask);
        return true;
    }
    default: return false;
    }
}

bool CImageImpl::setPixelColour(int x, int y, Rgb colour)
{
    if (!inside(x, y) || !dib_)
        return false;
    // Only setPalette sets kFlagIndexed. An indexed picture without that flag falls to the depth
    // test below and is refused.
    if (colourFlags_ & kFlagIndexed) {
        if (!palette_)
            return false;
        return setPixelIndex(x, y, palette_->nearestIndex(colour));
    }
    if (bitsPerPixel_ < 24)
        return false;
    std::uint8_t* p = row(y) + std::size_t(x) * std::size_t(bitsPerPixel_ / 8);
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
    return true;
}

// The base picture has no file format, so reading and writing fail unless a subclass overrides
// them.
bool CImageImpl::read(const std::string&) { return false; }
bool CImageImpl::write(const std::string&) { return false; }

bool CImageImpl::setPalette(int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    // Only red is required: a missing green takes red's values and a missing blue takes green's,
    // so red alone gives greys. At most 256 entries are taken.
    if (count <= 0 || !red)
        return false;
    if (!green)
        green = red;
    if (!blue)
        blue = green ? green : red;
    const int n = std::min(count, 256);
    std::vector<Rgb> entries(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        entries[static_cast<std::size_t>(i)] = Rgb{red[i], green[i], blue[i]};
    setPalette(PicturePalette(std::move(entries)));
    return true;
}

bool CImageImpl::setPalette(int count, const Rgb* colours)
{
    if (count <= 0 || !colours)
        return false;
    const int n = std::min(count, 256);
    setPalette(PicturePalette(std::vector<Rgb>(colours, colours + n)));
    return true;
}

void CImageImpl::setPalette(PicturePalette palette)
{
    // Replaces any palette, marks the picture as indexed with its palette set, and rewrites the
    // colour table so that the memory block matches.
    palette_ = std::make_unique<PicturePalette>(std::move(palette));
    colourFlags_ |= kFlagIndexed | kFlagPaletteSet;
    writeColourTable();
}

// ---------------------------------------------------------------------------------------------
// BmpPicture

namespace {

// Where the parts of a bitmap file image lie, as its headers give them.
struct BmpLayout {
    std::size_t infoStart = 0;       // the information header: after the file header, if any
    std::uint64_t pixelOffset = 0;   // from the file header; 0: the rows follow the colour table
    std::uint32_t infoSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint64_t colours = 0;
    std::size_t entrySize = 4;       // a colour table entry: 3 bytes after a core header
    std::uint64_t tableStart = 0;
    std::uint64_t rowSize = 0;
    std::uint64_t pixelStart = 0;
};

// The file header ("BM", then the offset of the rows), when the image has one.
void readFileHeader(const std::uint8_t* data, std::size_t size, BmpLayout& b)
{
    // Without "BM", the image is taken to start at its information header, with no pixel offset.
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        b.pixelOffset = getU32(data + 10);
        b.infoStart = 14;
    }
}

// The core (12 bytes) or information (40 to 1024 bytes) header: size, depth, compression, colours.
bool readInfoHeader(const std::uint8_t* data, std::size_t size, BmpLayout& b)
{
    if (size < b.infoStart + 4)
        return false;
    const std::uint8_t* h = data + b.infoStart;
    b.infoSize = getU32(h);
    // A core header has unsigned 16-bit sizes, no compression and no colour count, and its colour
    // table entries are 3 bytes.
    if (b.infoSize == 12) {
        if (size < b.infoStart + 12)
            return false;
        b.width = getU16(h + 4);
        b.height = getU16(h + 6);
        b.bits = static_cast<int>(getU16(h + 10));
        b.entrySize = 3;
    } else if (b.infoSize >= 40 && b.infoSize <= 1024) {
        // The whole header must lie within the data, even the parts past the fields read here.
        if (size < b.infoStart + b.infoSize)
            return false;
        b.width = static_cast<std::int32_t>(getU32(h + 4));
        b.height = static_cast<std::int32_t>(getU32(h + 8));
        b.bits = static_cast<int>(getU16(h + 14));
        b.compression = getU32(h + 16);
        b.colours = getU32(h + 32);
    } else {
        return false;
    }
    // A negative height means the rows are stored from the top: -100 becomes 100 with topDown set.
    // A negative width is refused below.
    b.topDown = b.height < 0;
    if (b.topDown)
        b.height = -b.height;
    return b.width > 0 && b.height > 0 && supportedDepth(b.bits) &&
           std::uint64_t(b.width) * std::uint64_t(b.height) <= kMaxPicturePixels;
}

// Where the colour table starts. Of the compressions only bit fields in the standard 32-bit
// layout (blue, green, red bytes) are taken; their masks follow a 40-byte header.
bool readCompression(const std::uint8_t* data, std::size_t size, BmpLayout& b)
{
    b.tableStart = b.infoStart + b.infoSize;
    if (b.compression == 0)
        return true;
    if (b.compression != 3 || b.bits != 32)
        return false;
    // The masks follow the first 40 header bytes; a larger header already contains them, so the
    // table moves 12 bytes only after a 40-byte header.
    const std::uint64_t masksAt = b.infoStart + 40;
    if (size < masksAt + 12)
        return false;
    // Only the masks of the uncompressed 32-bit layout are taken, so the rows can be copied as
    // they are.
    if (getU32(data + masksAt) != 0x00FF0000u || getU32(data + masksAt + 4) != 0x0000FF00u ||
        getU32(data + masksAt + 8) != 0x000000FFu)
        return false;
    if (b.infoSize == 40)
        b.tableStart += 12;
    return true;
}

// The colour table and the rows: both must lie whole within the image.
bool locateTableAndRows(std::size_t size, BmpLayout& b)
{
    // A count of 0, or one above what the depth can index, becomes the full table: 4 bits gives 16
    // entries, or 64 bytes (48 after a core header).
    if (b.bits <= 8 && (b.colours == 0 || b.colours > (1u << b.bits)))
        b.colours = 1u << b.bits;
    const std::uint64_t tableBytes = b.colours * b.entrySize;
    if (b.tableStart + tableBytes > size)
        return false;
    b.rowSize = rowBytes(std::uint64_t(b.width), std::uint64_t(b.bits));
    const std::uint64_t imageBytes = b.rowSize * std::uint64_t(b.height);
    b.pixelStart = b.pixelOffset ? b.pixelOffset : b.tableStart + tableBytes;
    return b.pixelStart <= size && size - b.pixelStart >= imageBytes; // no rows shorter than required
}

} // namespace

bool BmpPicture::read(const std::string& fileName)
{
    fileName_ = fileName;
    clear();
    // Headers, masks and a full colour table, plus the rows of the largest picture allowed.
    const std::uint64_t limit = 14 + 124 + 12 + kColourTableRoom + kMaxPicturePixels * 4 + 4 * 65536ull;
    try {
        const auto bytes = quillo::platform::readWholeFile(fileName, limit);
        return bytes && !bytes->empty() &&
               readMemory(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool BmpPicture::readMemory(const std::uint8_t* data, std::size_t size)
{
    clear();
    BmpLayout b;
    if (!data)
        return false;
    readFileHeader(data, size, b);
    if (!readInfoHeader(data, size, b) || !readCompression(data, size, b) || !locateTableAndRows(size, b))
        return false;
    if (!create(static_cast<int>(b.width), static_cast<int>(b.height), b.bits))
        return false;
    // For bottom-up files, the stored order is kept; top-down ones are reversed, so with height 3,
    // row 0 takes stored row 2.
    for (std::int64_t y = 0; y < b.height; ++y) {
        const std::int64_t source = b.topDown ? b.height - 1 - y : y;
        std::memcpy(row(static_cast<int>(y)), data + b.pixelStart + std::uint64_t(source) * b.rowSize, b.rowSize);
    }
    // Only the indexed depths take the file's table, whose entries are stored blue, green, red.
    if (b.bits <= 8 && b.colours > 0) {
        std::vector<Rgb> entries(static_cast<std::size_t>(b.colours));
        for (std::uint64_t i = 0; i < b.colours; ++i) {
            const std::uint8_t* e = data + b.tableStart + i * b.entrySize;
            entries[static_cast<std::size_t>(i)] = Rgb{e[2], e[1], e[0]};
        }
        setPalette(PicturePalette(std::move(entries)));
    }
    return true;
}

bool BmpPicture::write(const std::string& fileName)
{
    if (!dib_)
        return false;
    const std::uint32_t tableBytes = static_cast<std::uint32_t>(coloursUsed()) * 4;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(std::size_t(rowSize_) * std::size_t(height_));
    std::vector<std::uint8_t> out(14 + kInfoHeaderSize + tableBytes, 0);
    out[0] = 'B';
    out[1] = 'M';
    putU32(out.data() + 2, static_cast<std::uint32_t>(14 + kInfoHeaderSize + tableBytes + imageSize));
    putU32(out.data() + 10, static_cast<std::uint32_t>(14 + kInfoHeaderSize + tableBytes));
    std::memcpy(out.data() + 14, dib_.get(), kInfoHeaderSize);
    // The copied information header keeps every field except colours used, which is set again
    // here.
    putU32(out.data() + 14 + 32, static_cast<std::uint32_t>(coloursUsed()));
    // The table comes from the palette, or from the VGA colours when there is none; the fourth
    // byte of each entry stays 0.
    for (std::uint32_t i = 0; i < tableBytes / 4; ++i) {
        Rgb c = kVgaColours[i % kVgaColours.size()];
        if (palette_) {
            const Rgb* e = palette_->entry(static_cast<int>(i));
            c = e ? *e : Rgb{};
        }
        std::uint8_t* e = out.data() + 14 + kInfoHeaderSize + 4 * i;
        e[0] = c.blue;
        e[1] = c.green;
        e[2] = c.red;
    }
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.write(reinterpret_cast<const char*>(pixelData()), static_cast<std::streamsize>(imageSize));
    file.flush();
    return static_cast<bool>(file);
}

// ---------------------------------------------------------------------------------------------
// PictureFile

PictureFile::PictureFile(std::string fileName, int type)
{
    read(fileName, type);
}

PictureFile::~PictureFile() = default;
PictureFile::PictureFile(PictureFile&&) noexcept = default;
PictureFile& PictureFile::operator=(PictureFile&&) noexcept = default;

bool PictureFile::makeImplementation(int type)
{
    // Only BMP and GIF have implementations. Any other type leaves impl_ null with type_ set, so
    // the next read tries again.
    impl_.reset();
    type_ = type;
    switch (type) {
    case kTypeBmp: impl_ = std::make_unique<BmpPicture>(fileName_); return true;
    case kTypeGif: impl_ = std::make_unique<GifPicture>(); return true;
    default: return false;
    }
}

bool PictureFile::read(const std::string& fileName, int type)
{
    fileName_ = fileName;
    if (type == kTypeNone)
        type = pictureTypeForName(fileName);
    if (!impl_ || type != type_) {
        if (!makeImplementation(type))
            return false;
    }
    return impl_->read(fileName);
}

bool PictureFile::write(const std::string& fileName)
{
    return impl_ && impl_->write(fileName);
}

bool PictureFile::create(int width, int height, int bitsPerPixel, int colourFlags)
{
    // Without an implementation, create makes a bitmap one and forgets any name; an existing
    // implementation, even a GIF one, is used as it is.
    if (!impl_) {
        fileName_.clear();
        if (!makeImplementation(kTypeBmp))
            return false;
    }
    return impl_->create(width, height, bitsPerPixel, colourFlags);
}

} // namespace vnlib::picture
