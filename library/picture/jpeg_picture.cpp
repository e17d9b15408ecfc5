#include "picture/jpeg_picture.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "picture/picture_image.h"

namespace vnlib::picture {

namespace {

// What one decoding may cost. A small hostile file can declare a huge picture or many scans;
// these limits are checked before the work they bound is done, and a file above any of them is
// refused, so that every file of a few megabytes is judged in well under a second and a few
// hundred megabytes of memory.
//   - scans: each scan of a multi-scan file is one more pass over its components' blocks;
//   - blocks (8 x 8 samples of one component): the entropy decoding and inverse DCT of every
//     block are done whatever the output scale, so the source size is bounded, not the output's;
//   - buffered blocks: a multi-scan (progressive) file keeps the coefficients of every block,
//     128 bytes each, until its last scan;
//   - scan blocks: the blocks that all scans together pass over;
//   - refined coefficients: a scan that refines AC coefficients walks its whole band in every
//     block, even where the file says in a few bits that nothing changes: its blocks times its
//     band's width are counted, and bounded;
//   - memory: libjpeg's own bound on its large buffers, should the counts above ever miss one.
// Arithmetic-coded files are not decoded at all. Their cost does not follow their bytes: the
// decoder makes one adaptive decision for nearly every coefficient of every block in each scan,
// and up to about thirty for a coefficient's size, and a long run of likely decisions costs
// almost nothing in the file (a 179-byte file of 8,000,000 blocks takes seconds). A bound that
// held for every such file would refuse arithmetic photos of a megabyte or two anyway, and the
// JPEG files of the web are nearly all Huffman-coded.
constexpr int kMaxScans = 100;
constexpr std::uint64_t kMaxBlocks = 8'000'000;
constexpr std::uint64_t kMaxBufferedBlocks = 1'250'000;
constexpr std::uint64_t kMaxScanBlocks = 10'000'000;
constexpr std::uint64_t kMaxRefinedCoefficients = 256'000'000;
constexpr long kMaxLibjpegMemory = 192L << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    int countedScan;                 // the last scan whose blocks were counted
    std::uint64_t scanBlocks;         // blocks of the scans counted so far
    std::uint64_t refinedCoefficients; // coefficients that their AC refinement scans walk
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void quietMessage(j_common_ptr) {}

// The blocks of the scan that libjpeg is about to decode.
std::uint64_t blocksInScan(const jpeg_decompress_struct* cinfo)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = cinfo->cur_comp_info[i])
            blocks += std::uint64_t(c->width_in_blocks) * std::uint64_t(c->height_in_blocks);
    return blocks;
}

// The blocks of the whole picture, all components.
std::uint64_t blocksInPicture(const jpeg_decompress_struct* cinfo)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        blocks += std::uint64_t(c.width_in_blocks) * std::uint64_t(c.height_in_blocks);
    }
    return blocks;
}

// libjpeg calls this before each row of blocks it decodes: each new scan is counted before any
// of its data is decoded, and ends the decoding when it goes beyond the scan limits.
void costLimit(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (d->input_scan_number == err->countedScan)
        return;
    err->countedScan = d->input_scan_number;
    const std::uint64_t blocks = blocksInScan(d);
    err->scanBlocks += blocks;
    if (d->progressive_mode && d->Ss > 0 && d->Ah > 0 && d->Se >= d->Ss)
        err->refinedCoefficients += blocks * std::uint64_t(d->Se - d->Ss + 1);
    if (d->input_scan_number > kMaxScans || err->scanBlocks > kMaxScanBlocks ||
        err->refinedCoefficients > kMaxRefinedCoefficients)
        (*cinfo->err->error_exit)(cinfo);
}

} // namespace

// The steps that may end in a libjpeg error (a longjmp back to run()): nothing with a destructor
// may be alive in these frames.
struct JpegDecodeAccess {
    static bool steps(jpeg_decompress_struct* cinfo, JpegPicture& picture, std::FILE* file,
                      const std::uint8_t* data, std::size_t size, JpegPicture::RowSink sink, void* context)
    {
        jpeg_create_decompress(cinfo); // clears every field but the error manager
        cinfo->progress = &reinterpret_cast<ErrorManager*>(cinfo->err)->progress;
        cinfo->mem->max_memory_to_use = kMaxLibjpegMemory;
        if (file)
            jpeg_stdio_src(cinfo, file);
        else
            jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
            return false;

        int samples = 0;
        switch (cinfo->num_components) {
        case 1:
        case 3:
            cinfo->out_color_space = JCS_EXT_BGR;
            samples = 3;
            break;
        case 4:
            if (cinfo->jpeg_color_space != JCS_CMYK && cinfo->jpeg_color_space != JCS_YCCK)
                return false;
            cinfo->out_color_space = JCS_CMYK;
            samples = 4;
            break;
        default:
            return false;
        }
        if (cinfo->image_width == 0 || cinfo->image_height == 0 || !withinCost(cinfo) || !chooseScale(cinfo))
            return false;
        const std::uint64_t width = cinfo->output_width;
        const std::uint64_t height = cinfo->output_height;

        const std::uint64_t rowSize = (std::uint64_t(samples) * width + 3) / 4 * 4;
        const std::uint64_t total = kBitmapHeadersSize + rowSize * height;
        if (!allocate(picture, picture.keepRows_ ? total : kBitmapHeadersSize + rowSize))
            return false;
        std::uint8_t* h = picture.bitmap_.get();
        std::memset(h, 0, kBitmapHeadersSize);
        picture.width_ = static_cast<int>(width);
        picture.height_ = static_cast<int>(height);
        picture.samples_ = samples;
        picture.rowSize_ = static_cast<std::size_t>(rowSize);
        picture.inverted_ = samples == 4 && cinfo->saw_Adobe_marker;

        if (!jpeg_start_decompress(cinfo))
            return false;
        if (cinfo->output_width != width || cinfo->output_height != height ||
            cinfo->output_components != samples)
            return false;
        const std::size_t used = std::size_t(samples) * std::size_t(width);
        // A file cut short inside its image data is no failure: libjpeg warns (quietly, see
        // quietMessage), gives the rows it could decode and a flat grey for the rest, and the
        // picture is judged on that, as a browser shows a page picture that was cut.
        while (cinfo->output_scanline < cinfo->output_height) {
            const std::size_t rowIndex = picture.keepRows_ ? std::size_t(cinfo->output_scanline) : 0;
            JSAMPROW row = h + kBitmapHeadersSize + rowIndex * rowSize;
            std::memset(row + used, 0, std::size_t(rowSize) - used); // the fill bytes
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
                return false;
            if (sink)
                sink(context, picture, row);
        }
        jpeg_finish_decompress(cinfo);

        h[0] = 'B';
        h[1] = 'M';
        putU32(h + 2, static_cast<std::uint32_t>(total));
        putU32(h + 10, static_cast<std::uint32_t>(kBitmapHeadersSize));
        putU32(h + 14, 40);
        putU32(h + 18, static_cast<std::uint32_t>(width));
        putU32(h + 22, static_cast<std::uint32_t>(height));
        putU16(h + 26, 1);
        putU16(h + 28, static_cast<std::uint32_t>(samples * 8));
        return true;
    }

    // Whether the picture's size is within what one decoding may cost (the scans are counted
    // while they come, by costLimit).
    static bool withinCost(const jpeg_decompress_struct* cinfo)
    {
        if (cinfo->arith_code)
            return false;
        const std::uint64_t blocks = blocksInPicture(cinfo);
        if (blocks > kMaxBlocks)
            return false;
        const bool buffered = cinfo->progressive_mode || cinfo->comps_in_scan < cinfo->num_components;
        return !buffered || blocks <= kMaxBufferedBlocks;
    }

    // A picture above the pixel limit is decoded at the least DCT reduction (1/2, 1/4, 1/8) that
    // brings it within the limit, and judged at that size; false when even 1/8 does not.
    static bool chooseScale(jpeg_decompress_struct* cinfo)
    {
        for (unsigned denominator : {1u, 2u, 4u, 8u}) {
            cinfo->scale_num = 1;
            cinfo->scale_denom = denominator;
            jpeg_calc_output_dimensions(cinfo);
            const std::uint64_t pixels = std::uint64_t(cinfo->output_width) * std::uint64_t(cinfo->output_height);
            if (pixels > 0 && pixels <= kMaxPicturePixels)
                return true;
        }
        return false;
    }

    // The rows are written by the decoder and their fill bytes row by row: no need to clear.
    static bool allocate(JpegPicture& picture, std::uint64_t total)
    {
        picture.bitmap_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)]);
        picture.size_ = picture.bitmap_ ? static_cast<std::size_t>(total) : 0;
        return picture.size_ != 0;
    }

    // Runs the steps; a libjpeg error comes back here as a failure.
    static bool run(jpeg_decompress_struct* cinfo, ErrorManager* err, JpegPicture& picture, std::FILE* file,
                    const std::uint8_t* data, std::size_t size, JpegPicture::RowSink sink, void* context)
    {
        if (setjmp(err->jump))
            return false;
        return steps(cinfo, picture, file, data, size, sink, context);
    }
};

bool JpegPicture::decode(std::FILE* file, const std::uint8_t* data, std::size_t size, RowSink sink, void* context)
{
    clear();
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager err;
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = quietMessage;
    err.progress.progress_monitor = costLimit;
    const bool ok = JpegDecodeAccess::run(&cinfo, &err, *this, file, data, size, sink, context);
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        clear();
    return ok;
}

bool JpegPicture::decodeFile(const std::string& fileName, RowSink sink, void* context)
{
    clear();
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = decode(file, nullptr, 0, sink, context);
    std::fclose(file);
    return ok;
}

bool JpegPicture::scanFile(const std::string& fileName, RowSink sink, void* context)
{
    keepRows_ = false;
    const bool ok = decodeFile(fileName, sink, context);
    keepRows_ = true;
    if (ok) {
        // Size and samples stay; the one row buffer goes.
        bitmap_.reset();
        size_ = 0;
    }
    return ok;
}

bool JpegPicture::decodeMemory(const std::uint8_t* data, std::size_t size, RowSink sink, void* context)
{
    clear();
    if (!data || size == 0)
        return false;
    return decode(nullptr, data, size, sink, context);
}

void JpegPicture::clear()
{
    bitmap_.reset();
    size_ = 0;
    width_ = height_ = samples_ = 0;
    rowSize_ = 0;
    inverted_ = false;
}

bool JpegPicture::pixelColour(int x, int y, Rgb& colour) const
{
    const std::uint8_t* r = row(y);
    if (!r || x < 0 || x >= width_)
        return false;
    if (samples_ == 4) {
        const std::uint8_t* p = r + 4 * std::size_t(x);
        colour = cmykToRgb(p[0], p[1], p[2], p[3], inverted_);
    } else {
        const std::uint8_t* p = r + 3 * std::size_t(x);
        colour = Rgb{p[2], p[1], p[0]};
    }
    return true;
}

} // namespace vnlib::picture
