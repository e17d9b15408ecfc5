#include "picture/gif_picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vnlib::picture {

namespace {

constexpr std::size_t kReadAhead = 16384;
constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeWidth = 12;
// Images this wide or wider keep their rows blank.
constexpr int kWidestDecoded = 32768;

// Buffered byte input over a stream.
class ByteReader {
public:
    explicit ByteReader(std::FILE* file) : file_(file) {}

    // The next byte, or -1 at the end of the data.
    int get()
    {
        if (pos_ == len_ && !fill())
            return -1;
        return buffer_[pos_++];
    }

    // Up to n bytes; the number read.
    std::size_t read(std::uint8_t* out, std::size_t n)
    {
        std::size_t done = 0;
        while (done < n) {
            if (pos_ == len_ && !fill())
                break;
            const std::size_t take = std::min(n - done, len_ - pos_);
            std::memcpy(out + done, buffer_.data() + pos_, take);
            pos_ += take;
            done += take;
        }
        return done;
    }

    // Skips n bytes; false when the data ends first.
    bool skip(std::size_t n)
    {
        while (n > 0) {
            if (pos_ == len_ && !fill())
                return false;
            const std::size_t take = std::min(n, len_ - pos_);
            pos_ += take;
            n -= take;
        }
        return true;
    }

private:
    bool fill()
    {
        if (ended_)
            return false;
        len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        pos_ = 0;
        if (len_ == 0) {
            ended_ = true;
            return false;
        }
        return true;
    }

    std::FILE* file_;
    std::array<std::uint8_t, kReadAhead> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool ended_ = false;
};

struct ColourTable {
    std::array<Rgb, 256> entries{};
    int size = 0; // 0: no table
};

// The bytes of a colour table of 2^(bits 0-2 + 1) entries.
std::size_t colourTableBytes(std::uint8_t packed) { return 3u << ((packed & 0x07) + 1); }

// Reads a colour table of 2^(bits 0-2 + 1) entries; entries the data lacks are black.
void readColourTable(ByteReader& in, std::uint8_t packed, ColourTable& table)
{
    table.size = 1 << ((packed & 0x07) + 1);
    std::array<std::uint8_t, 256 * 3> raw{};
    in.read(raw.data(), std::size_t(table.size) * 3);
    for (int i = 0; i < table.size; ++i)
        table.entries[std::size_t(i)] = Rgb{raw[3 * std::size_t(i)], raw[3 * std::size_t(i) + 1], raw[3 * std::size_t(i) + 2]};
}

// Skips data sub-blocks up to and including the terminator (size 0); false when the data ends.
bool skipSubBlocks(ByteReader& in)
{
    for (;;) {
        const int size = in.get();
        if (size < 0)
            return false;
        if (size == 0)
            return true;
        if (!in.skip(std::size_t(size)))
            return false;
    }
}

// Passes over an image's data undecoded: its minimum code size, then its sub-blocks, which is
// where a decoding would also end.
void skipImageData(ByteReader& in)
{
    if (in.get() >= 0)
        skipSubBlocks(in);
}

// Hands decoded lines to the picture's rows, top of the picture first.
class LineWriter {
public:
    LineWriter(CImageImpl& picture, bool interlaced) : picture_(picture), interlaced_(interlaced)
    {
        height_ = picture.height();
        if (interlaced_)
            settlePass();
    }

    // Copies count pixels to the next row; false when no row is left.
    bool put(const std::uint8_t* line, int count)
    {
        if (done_ || next_ >= height_)
            return false;
        std::uint8_t* row = picture_.row(height_ - 1 - next_); // rows are stored bottom-up
        if (!row)
            return false;
        std::memcpy(row, line, std::size_t(count));
        next_ += interlaced_ ? kPasses[pass_].step : 1;
        if (interlaced_)
            settlePass();
        return true;
    }

private:
    struct Pass {
        int start;
        int step;
    };
    static constexpr std::array<Pass, 4> kPasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};

    // Moves to the next pass while the current one has no row left.
    void settlePass()
    {
        if (!started_) {
            started_ = true;
            pass_ = 0;
            next_ = kPasses[0].start;
        }
        while (next_ >= height_) {
            if (++pass_ >= int(kPasses.size())) {
                done_ = true;
                return;
            }
            next_ = kPasses[std::size_t(pass_)].start;
        }
    }

    CImageImpl& picture_;
    bool interlaced_;
    int height_ = 0;
    int next_ = 0;
    int pass_ = 0;
    bool started_ = false;
    bool done_ = false;
};

// LZW decoding of one image's data. The data's sub-blocks are gathered a window at a time (whole
// sub-blocks, up to their terminator or the end of the file), so that codes are read from one run
// of bytes without a copy of the whole image's data; each code's string is written straight into
// the line from its end backwards, by the string lengths the table keeps.
class LzwDecoder {
public:
    explicit LzwDecoder(ByteReader& in) : in_(in) {}

    // Decodes from the minimum code size on. Afterwards the input stands after the image data's
    // terminator, or at the end of the data.
    void decode(int width, LineWriter& writer)
    {
        const int codeSize = in_.get();
        if (codeSize < 0)
            return;
        if (!(codeSize >= 2 && codeSize <= 9 && width > 0)) {
            skipSubBlocks(in_);
            return;
        }
        bytes_ = 0;
        dataEnded_ = false;
        run(codeSize, width, writer);
        if (!dataEnded_)
            skipSubBlocks(in_); // the decoding ended before the data did
    }

private:
    static constexpr std::size_t kWindow = 32768;
    // Bytes after the data, so that a code is always read with one 8-byte load.
    static constexpr std::size_t kPadding = 8;
    static constexpr std::size_t kLargestSubBlock = 255;

    // Keeps the bytes from `keep` on at the front of the window and appends whole sub-blocks while
    // one more surely fits. Returns the window's bits.
    std::uint64_t refill(std::size_t keep)
    {
        keep = std::min(keep, bytes_);
        std::memmove(data_.data(), data_.data() + keep, bytes_ - keep);
        bytes_ -= keep;
        while (!dataEnded_ && bytes_ + kLargestSubBlock <= kWindow) {
            const int size = in_.get();
            if (size <= 0) {
                dataEnded_ = true; // the terminator, or the end of the file
                break;
            }
            const std::size_t got = in_.read(data_.data() + bytes_, std::size_t(size));
            bytes_ += got;
            if (got < std::size_t(size))
                dataEnded_ = true;
        }
        std::memset(data_.data() + bytes_, 0, kPadding);
        return std::uint64_t(bytes_) * 8;
    }

    // Writes the string of a code at line[at], from its last character back.
    void putString(int code, std::uint8_t* at) const
    {
        std::uint8_t* p = at + length_[std::size_t(code)];
        while (code > endCode_) {
            *--p = suffix_[std::size_t(code)];
            code = prefix_[std::size_t(code)];
        }
        *--p = static_cast<std::uint8_t>(code);
    }

    // The decoding state lives in locals here, so that it stays in registers.
    void run(int codeSize, int width, LineWriter& writer)
    {
        const int clearCode = 1 << codeSize;
        endCode_ = clearCode + 1;
        for (int c = 0; c < clearCode; ++c) {
            length_[std::size_t(c)] = 1;
            first_[std::size_t(c)] = static_cast<std::uint8_t>(c);
        }
        // A line, and room behind it for the longest string.
        std::vector<std::uint8_t> line(std::size_t(width) + kMaxCodes + 1, 0);
        std::size_t filled = 0;
        const std::uint8_t* const data = data_.data();
        std::uint64_t bits = refill(0);
        std::uint64_t bitPos = 0;
        int codeWidth = codeSize + 1;
        int freeCode = clearCode + 2;
        int limit = 1 << codeWidth;
        bool afterClear = true;
        int oldCode = 0;

        for (;;) {
            // The next code of the current width; the decoding ends when the data ends first.
            if (bitPos + std::uint64_t(codeWidth) > bits) {
                if (dataEnded_)
                    break;
                bits = refill(std::size_t(bitPos >> 3));
                bitPos &= 7;
                if (bitPos + std::uint64_t(codeWidth) > bits)
                    break;
            }
            std::uint64_t word;
            std::memcpy(&word, data + (bitPos >> 3), sizeof word);
            int code = int((word >> (bitPos & 7)) & ((1u << codeWidth) - 1));
            bitPos += std::uint64_t(codeWidth);

            if (code == endCode_)
                break;
            if (code == clearCode) {
                codeWidth = codeSize + 1;
                freeCode = clearCode + 2;
                limit = 1 << codeWidth;
                afterClear = true;
                continue;
            }
            if (afterClear) {
                if (code >= freeCode)
                    code = 0;
                afterClear = false;
                oldCode = code;
                line[filled++] = static_cast<std::uint8_t>(code);
            } else {
                const std::uint8_t oldFirst = first_[std::size_t(oldCode)];
                const bool beyond = code >= freeCode;
                std::size_t length;
                if (beyond) {
                    // The previous string followed by its own first character (a code beyond
                    // the free one is taken the same way).
                    length = std::size_t(length_[std::size_t(oldCode)]) + 1;
                    putString(oldCode, line.data() + filled);
                    line[filled + length - 1] = oldFirst;
                } else {
                    length = length_[std::size_t(code)];
                    if (length == 1)
                        line[filled] = static_cast<std::uint8_t>(code);
                    else
                        putString(code, line.data() + filled);
                }
                filled += length;
                int next = code;
                if (freeCode < kMaxCodes) {
                    const std::size_t entry = std::size_t(freeCode++);
                    prefix_[entry] = static_cast<std::uint16_t>(oldCode);
                    suffix_[entry] = beyond ? oldFirst : first_[std::size_t(code)];
                    first_[entry] = oldFirst;
                    length_[entry] = static_cast<std::uint16_t>(length_[std::size_t(oldCode)] + 1);
                    if (freeCode >= limit && codeWidth < kMaxCodeWidth) {
                        ++codeWidth;
                        limit <<= 1;
                    }
                    if (beyond)
                        next = int(entry); // a code beyond the table stands for the entry just made
                } else if (beyond) {
                    next = oldCode;
                }
                oldCode = next;
            }
            if (filled >= std::size_t(width)) {
                std::size_t start = 0;
                while (filled - start >= std::size_t(width)) {
                    if (!writer.put(line.data() + start, width))
                        return;
                    start += std::size_t(width);
                }
                std::memmove(line.data(), line.data() + start, filled - start);
                filled -= start;
            }
        }
        if (filled > 0)
            writer.put(line.data(), int(filled));
    }

    ByteReader& in_;
    std::array<std::uint8_t, kWindow + kPadding> data_{};
    std::size_t bytes_ = 0;
    bool dataEnded_ = false;
    std::array<std::uint16_t, kMaxCodes> prefix_{};
    std::array<std::uint8_t, kMaxCodes> suffix_{};
    std::array<std::uint8_t, kMaxCodes> first_{};
    std::array<std::uint16_t, kMaxCodes> length_{};
    int endCode_ = 0;
};

// Reads an extension block after its introducer. A graphic control block sets the transparent
// index of the next image (-1: none); the others are skipped. False when the data ends or a
// control block is damaged.
bool readExtension(ByteReader& in, int& pendingTransparent)
{
    const int label = in.get();
    if (label < 0)
        return false;
    if (label == 0xF9) {
        if (in.get() != 4)
            return false;
        std::array<std::uint8_t, 4> control{};
        if (in.read(control.data(), control.size()) != control.size())
            return false;
        pendingTransparent = (control[0] & 0x01) ? control[3] : -1;
    }
    return skipSubBlocks(in);
}

// The image's palette from its colour table and transparent index.
PicturePalette imagePalette(const ColourTable& table, int transparent)
{
    std::vector<Rgb> entries(table.entries.begin(), table.entries.begin() + table.size);
    if (transparent >= 0) {
        // In this order: the transparent entry black, the entries beyond the table white (so a
        // transparent index beyond the table ends up white), entry 255 white when none is.
        entries.resize(256);
        entries[std::size_t(transparent)] = Rgb{0, 0, 0};
        for (std::size_t i = std::size_t(table.size); i < entries.size(); ++i)
            entries[i] = Rgb{255, 255, 255};
        bool white = false;
        for (const Rgb& e : entries)
            white = white || e == Rgb{255, 255, 255};
        if (!white)
            entries[255] = Rgb{255, 255, 255};
    }
    return PicturePalette(std::move(entries));
}

} // namespace

bool GifPicture::read(const std::string& fileName)
{
    fileName_ = fileName;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        clear();
        return false;
    }
    const bool ok = readStream(file);
    std::fclose(file);
    return ok;
}

bool GifPicture::readMemory(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0) {
        clear();
        return false;
    }
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) {
        clear();
        return false;
    }
    const bool ok = readStream(file);
    std::fclose(file);
    return ok;
}

// Reads the blocks of a GIF file from its header on. Every image is parsed, but only the one
// numbered `decoded` (counted from 0; kEveryImage: each in turn) is made and decoded; the others'
// data are skipped by their sub-block sizes, which is where decoding them would also end, and
// their sizes do not matter. Counts the images whose descriptor was read whole. False when the
// file is no GIF or the picture of the last image read could not be made (one above the size cap
// included).
bool GifPicture::readBlocks(std::FILE* file, int decoded, int& images)
{
    images = 0;
    bool unmade = false; // the last image read could not be made
    auto in = std::make_unique<ByteReader>(file);

    std::array<std::uint8_t, 13> header{};
    if (in->read(header.data(), header.size()) != header.size() || std::memcmp(header.data(), "GIF8", 4) != 0)
        return false;
    auto global = std::make_unique<ColourTable>();
    auto local = std::make_unique<ColourTable>();
    if (header[10] & 0x80)
        readColourTable(*in, header[10], *global);

    int pendingTransparent = -1;
    for (;;) {
        const int introducer = in->get();
        if (introducer == '!') {
            if (!readExtension(*in, pendingTransparent))
                break;
        } else if (introducer == ',') {
            std::array<std::uint8_t, 9> descriptor{};
            if (in->read(descriptor.data(), descriptor.size()) != descriptor.size())
                break;
            const int number = images++;
            const int width = descriptor[4] | (descriptor[5] << 8);
            const int height = descriptor[6] | (descriptor[7] << 8);
            const std::uint8_t packed = descriptor[8];
            const int transparent = pendingTransparent;
            pendingTransparent = -1; // a control block speaks for the next image only
            if (decoded != kEveryImage && number != decoded) {
                if (packed & 0x80)
                    in->skip(colourTableBytes(packed));
                skipImageData(*in);
                continue;
            }
            const ColourTable* table = nullptr;
            if (packed & 0x80) {
                readColourTable(*in, packed, *local);
                table = local.get();
            } else if (global->size > 0) {
                table = global.get();
            }
            unmade = !create(width, height, 8);
            if (unmade) {
                if (decoded != kEveryImage)
                    return false;
                skipImageData(*in); // a later image may still be the picture
                continue;
            }
            transparentIndex_ = transparent;
            if (table)
                setPalette(imagePalette(*table, transparent));

            if (hasPicture() && width < kWidestDecoded) {
                LineWriter writer(*this, (packed & 0x40) != 0);
                std::make_unique<LzwDecoder>(*in)->decode(width, writer);
            } else {
                skipImageData(*in);
            }
        } else {
            break; // the trailer, the end of the data, or anything else
        }
    }
    return !unmade;
}

bool GifPicture::readStream(std::FILE* file)
{
    clear();
    bitsPerPixel_ = 8;
    transparentIndex_ = -1;
    if (!file)
        return false;
    // The picture is the last image: the blocks are read twice, first to count the images, then to
    // decode only the last one. So a file of many large images with little data each costs what
    // its bytes and one picture cost. A stream that cannot be read again decodes every image.
    const long start = std::ftell(file);
    int images = 0;
    if (start < 0)
        return readBlocks(file, kEveryImage, images);
    if (!readBlocks(file, kNoImage, images))
        return false;
    if (images == 0)
        return true;
    if (std::fseek(file, start, SEEK_SET) != 0)
        return false;
    return readBlocks(file, images - 1, images);
}

} // namespace vnlib::picture
