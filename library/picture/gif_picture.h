#pragma once
// GIF87a/GIF89a reading into the picture family.
//
// The picture holds the last image of the file, at the image's own width and height (its position
// on the logical screen is not used), 8 bits per pixel, with the image's palette:
//   - the local colour table, else the global one;
//   - with a transparent index t: entry t black, entries from the table's size to 255 white, and
//     entry 255 white when no entry is white by then (256 entries in all);
//   - an image without any colour table has no palette, so its pixels have no colour.
// Hostile files are expected: every read is bounded, every LZW chain is bounded, the decoding of
// an image ends at its end code, its data's terminator or the end of the data. Only the last image
// is made and decoded (the blocks are read twice); the images before it are passed over whatever
// size they declare (only the picture's own size can refuse the file), and rows that the data
// never reaches stay blank (CImageImpl::rowBlank), so that the cost follows the file's bytes rather
// than the sizes its images declare.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/picture_image.h"

namespace vnlib::picture {

class GifPicture : public CImageImpl {
public:
    GifPicture() { bitsPerPixel_ = 8; }

    // Reads the file; false when it is no GIF, when it cannot be opened, or when a picture could
    // not be made. The picture then holds what was decoded so far (or nothing).
    bool read(const std::string& fileName) override;
    // The same for a file image in memory.
    bool readMemory(const std::uint8_t* data, std::size_t size);
    // The same for an open stream (read from its current position; not closed).
    bool readStream(std::FILE* file);

private:
    static constexpr int kEveryImage = -1;
    static constexpr int kNoImage = -2;
    bool readBlocks(std::FILE* file, int decoded, int& images);
};

} // namespace vnlib::picture
