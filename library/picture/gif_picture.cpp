#include "picture/gif_picture.h"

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

// LZW decoding of one image's data, read in sub-blocks.
class LzwDecoder {
public:
    explicit LzwDecoder(ByteReader& in) : in_(in) {}

    // Decodes from the minimum code size on. Afterwards the input stands after the image data's
    // terminator, or at the end of the data.
    void decode(int width, LineWriter* writer)
    {
        const int codeSize = in_.get();
        if (codeSize < 0) {
            ended_ = true;
            return;
        }
        if (codeSize >= 2 && codeSize <= 9 && writer && width > 0)
            run(codeSize, width, *writer);
        finish();
    }

private:
    // The next code of the current width; -1 when the image data or the file ends first.
    int readCode()
    {
        while (bitCount_ < codeWidth_) {
            if (blockLeft_ == 0) {
                const int size = in_.get();
                if (size < 0) {
                    ended_ = true;
                    return -1;
                }
                if (size == 0) {
                    terminated_ = true;
                    return -1;
                }
                blockLeft_ = size;
            }
            const int byte = in_.get();
            if (byte < 0) {
                ended_ = true;
                return -1;
            }
            --blockLeft_;
            bits_ |= std::uint32_t(byte) << bitCount_;
            bitCount_ += 8;
        }
        const int code = int(bits_ & ((1u << codeWidth_) - 1));
        bits_ >>= codeWidth_;
        bitCount_ -= codeWidth_;
        return code;
    }

    void run(int codeSize, int width, LineWriter& writer)
    {
        const int clearCode = 1 << codeSize;
        const int endCode = clearCode + 1;
        std::vector<std::uint8_t> line(std::size_t(width), 0);
        int linePos = 0;
        auto reset = [&] {
            codeWidth_ = codeSize + 1;
            freeCode_ = clearCode + 2;
            limit_ = 1 << codeWidth_;
        };
        reset();
        bool afterClear = true;
        int oldCode = 0;
        std::uint8_t firstChar = 0;

        for (;;) {
            int code = readCode();
            if (code < 0 || code == endCode)
                break;
            if (code == clearCode) {
                reset();
                afterClear = true;
                continue;
            }
            int depth = 0;
            if (afterClear) {
                if (code >= freeCode_)
                    code = 0;
                afterClear = false;
                oldCode = code;
                firstChar = static_cast<std::uint8_t>(code);
                stack_[depth++] = firstChar;
            } else {
                const int in = code;
                const int freeBefore = freeCode_;
                if (code >= freeCode_) {
                    // The previous string followed by its own first character.
                    if (code > freeCode_)
                        ++badCodes_;
                    stack_[depth++] = firstChar;
                    code = oldCode;
                }
                while (code > endCode) {
                    if (depth >= kMaxCodes - 1)
                        return; // a chain longer than the output stack
                    stack_[depth++] = suffix_[std::size_t(code)];
                    code = prefix_[std::size_t(code)];
                }
                firstChar = static_cast<std::uint8_t>(code);
                stack_[depth++] = firstChar;
                int added = -1;
                if (freeCode_ < kMaxCodes) {
                    prefix_[std::size_t(freeCode_)] = static_cast<std::uint16_t>(oldCode);
                    suffix_[std::size_t(freeCode_)] = firstChar;
                    added = freeCode_++;
                    if (freeCode_ >= limit_ && codeWidth_ < kMaxCodeWidth) {
                        ++codeWidth_;
                        limit_ <<= 1;
                    }
                }
                // A code beyond the table stands for the entry just made from it.
                oldCode = in >= freeBefore ? (added >= 0 ? added : oldCode) : in;
            }
            while (depth > 0) {
                line[std::size_t(linePos++)] = stack_[std::size_t(--depth)];
                if (linePos == width) {
                    linePos = 0;
                    if (!writer.put(line.data(), width))
                        return;
                }
            }
        }
        if (linePos > 0)
            writer.put(line.data(), linePos);
    }

    // Moves past the rest of the image data.
    void finish()
    {
        if (ended_ || terminated_)
            return;
        if (blockLeft_ > 0 && !in_.skip(std::size_t(blockLeft_))) {
            ended_ = true;
            return;
        }
        blockLeft_ = 0;
        if (!skipSubBlocks(in_))
            ended_ = true;
    }

    ByteReader& in_;
    std::array<std::uint16_t, kMaxCodes> prefix_{};
    std::array<std::uint8_t, kMaxCodes> suffix_{};
    std::array<std::uint8_t, kMaxCodes> stack_{};
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int blockLeft_ = 0;
    int codeWidth_ = 0;
    int freeCode_ = 0;
    int limit_ = 0;
    int badCodes_ = 0;
    bool ended_ = false;
    bool terminated_ = false;
};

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
// data are skipped by their sub-block sizes, which is where decoding them would also end. Counts
// the images whose descriptor was read whole. False when the file is no GIF or a picture could not
// be made (one above the size cap counts as such even when it is not decoded).
bool GifPicture::readBlocks(std::FILE* file, int decoded, int& images)
{
    images = 0;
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
            const int label = in->get();
            if (label < 0)
                break;
            if (label == 0xF9) {
                if (in->get() != 4)
                    break;
                std::array<std::uint8_t, 4> control{};
                if (in->read(control.data(), control.size()) != control.size())
                    break;
                pendingTransparent = (control[0] & 0x01) ? control[3] : -1;
            }
            if (!skipSubBlocks(*in))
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
                if (std::uint64_t(width) * std::uint64_t(height) > kMaxPicturePixels) {
                    clear();
                    return false;
                }
                if (packed & 0x80)
                    in->skip(colourTableBytes(packed));
                if (in->get() >= 0) // the minimum code size, then the data
                    skipSubBlocks(*in);
                continue;
            }
            const ColourTable* table = nullptr;
            if (packed & 0x80) {
                readColourTable(*in, packed, *local);
                table = local.get();
            } else if (global->size > 0) {
                table = global.get();
            }
            auto lzw = std::make_unique<LzwDecoder>(*in);
            if (!create(width, height, 8))
                return false;
            transparentIndex_ = transparent;
            if (table)
                setPalette(imagePalette(*table, transparent));

            if (hasPicture() && width < kWidestDecoded) {
                LineWriter writer(*this, (packed & 0x40) != 0);
                lzw->decode(width, &writer);
            } else {
                lzw->decode(0, nullptr);
            }
        } else {
            break; // the trailer, the end of the data, or anything else
        }
    }
    return true;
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
