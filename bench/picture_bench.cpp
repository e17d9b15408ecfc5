// Picture benchmarks, on files written to a temporary folder when the program starts.
//
// Each benchmark times its alternatives in turns in the same run (bench_support.h).
//
// Jpeg: CheckJpgImage (read and decode, the skin statistics of each row as it comes, judgement)
// against libjpeg-turbo decoding the same file to blue-green-red rows and nothing else. The counter
// ratio_check_to_decode is the check's time over the bare decoding's: what the check adds.
//
// Gif: the whole CheckGifImage (read and decode, the skin statistics, judgement) against giflib's
// DGifSlurp decoding the same file and nothing else; the counter ratio_check_to_giflib is the
// check's time over giflib's. reader_ms is our GIF reader (GifPicture) alone, for reference.
// Before the timing, the check's verdict is compared with the verdict on giflib's pixels. The
// kinds: smooth bands of 256 colours, noise, the smooth bands interlaced, and plasma (a
// photo-like picture of skin and shade: soft waves with fine noise, which LZW packs poorly).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include "bench_support.h"
#include "fixtures/picture/picture_makers.h"
#include "picture/gif_picture.h"
#include "picture/skin_test.h"
#include "vnlibrary/api_picture.h"

namespace fs = std::filesystem;
using namespace picture_makers;

namespace {

// The folder with the benchmark's files.
const fs::path& workspace() { return quillo::bench::scratchFolder("quillo-picture-bench"); }

// A photo-like picture: smooth shading, a large skin-coloured area with texture, some noise.
Bytes photo(int width, int height)
{
    std::mt19937 rng(unsigned(width * 31 + height));
    Bytes rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            const int dx = x - width / 2, dy = y - height / 2;
            const bool skin = dx * dx * 4 + dy * dy * 9 < width * height;
            const int n = int(rng() % 12);
            if (skin) {
                p[0] = std::uint8_t(190 + (x % 40) / 4 + n);
                p[1] = std::uint8_t(130 + (y % 60) / 3 + n);
                p[2] = std::uint8_t(95 + n);
            } else {
                p[0] = std::uint8_t((x * 255) / width);
                p[1] = std::uint8_t(80 + n);
                p[2] = std::uint8_t((y * 255) / height);
            }
        }
    return rgb;
}

const std::string& jpegFile(int width)
{
    static std::vector<std::pair<int, std::string>> files;
    for (const auto& f : files)
        if (f.first == width)
            return f.second;
    const int height = width * 3 / 4;
    const fs::path path = workspace() / ("photo-" + std::to_string(width) + ".jpg");
    writeFile(path, makeJpeg(width, height, JCS_RGB, photo(width, height), 85));
    files.emplace_back(width, path.string());
    return files.back().second;
}

// Plasma: soft waves of several lengths with a little noise, index 0..255 along a palette from
// shade to skin tones.
Bytes plasma(int width, int height)
{
    std::mt19937 rng{unsigned(width)};
    Bytes pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            const double v = std::sin(fx * 9.0 + std::sin(fy * 5.0) * 2.0) + std::sin(fy * 13.0 - fx * 4.0) +
                             0.5 * std::sin((fx + fy) * 31.0) + 0.25 * std::sin(std::hypot(fx - 0.4, fy - 0.6) * 57.0);
            const int noise = int(rng() % 9) - 4;
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                std::uint8_t(std::clamp(int((v + 2.75) / 5.5 * 255.0) + noise, 0, 255));
        }
    return pixels;
}

std::vector<Rgb> plasmaTable()
{
    std::vector<Rgb> table;
    for (int i = 0; i < 256; ++i) {
        if (i < 96) // shade: greys and blues
            table.push_back(Rgb{std::uint8_t(20 + i / 2), std::uint8_t(30 + i / 2), std::uint8_t(60 + i)});
        else // skin: red highest, green between, hue 5..40 degrees
            table.push_back(Rgb{std::uint8_t(230 - (i - 96) / 8), std::uint8_t(110 + (i - 96) / 2), std::uint8_t(90)});
    }
    return table;
}

// GIF kinds: 0 smooth 256 colours, 1 noise, 2 smooth and interlaced, 3 plasma.
const std::string& gifFile(int width, int kind)
{
    static std::vector<std::pair<int, std::string>> files;
    const int key = width * 10 + kind;
    for (const auto& f : files)
        if (f.first == key)
            return f.second;
    const int height = width * 3 / 4;
    std::vector<Rgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(Rgb{std::uint8_t(i), std::uint8_t((i * 3) % 256), std::uint8_t(255 - i)});
    Bytes pixels(std::size_t(width) * std::size_t(height));
    std::mt19937 rng(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                kind == 1 ? std::uint8_t(rng()) : std::uint8_t((x / 8 + y / 6) % 256);
    if (kind == 3) {
        pixels = plasma(width, height);
        table = plasmaTable();
    }
    const fs::path path = workspace() / ("picture-" + std::to_string(key) + ".gif");
    writeFile(path, makeSimpleGif(width, height, table, pixels, kind == 2));
    files.emplace_back(key, path.string());
    return files.back().second;
}

// libjpeg-turbo alone: the file decoded to blue-green-red rows.
void decodeOnly(const std::string& file, std::vector<std::uint8_t>& rows)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        std::abort();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = (std::size_t(cinfo.output_width) * 3 + 3) / 4 * 4;
    rows.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows.data() + std::size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
}

// giflib's reader of a file the bench made (which is there: anything else ends the bench).
GifFileType* openGif(const std::string& file)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif)
        std::abort();
    return gif;
}

int giflibSlurp(const std::string& file)
{
    int error = 0;
    GifFileType* gif = openGif(file);
    const int ok = DGifSlurp(gif);
    const int count = gif->ImageCount;
    DGifCloseFile(gif, &error);
    return ok == GIF_OK ? count : -1;
}

// The verdict on the last image as giflib decodes it: its colours through its table, the same
// rule (the files here have no transparency).
int giflibVerdict(const std::string& file)
{
    namespace vp = vnlib::picture;
    int error = 0;
    GifFileType* gif = openGif(file);
    int verdict = -1;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[gif->ImageCount - 1];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const std::uint64_t width = std::uint64_t(image.ImageDesc.Width), height = std::uint64_t(image.ImageDesc.Height);
        vp::SkinStats stats;
        stats.total = width * height;
        for (std::uint64_t i = 0; map && i < stats.total; ++i) {
            const int index = image.RasterBits[i];
            if (index < map->ColorCount) {
                const GifColorType& c = map->Colors[index];
                stats.add(vp::skinBin(c.Red, c.Green, c.Blue));
            }
        }
        verdict = vp::judgePicture(width, height, stats.skinHeavy(vp::kMinSkinShare));
    }
    DGifCloseFile(gif, &error);
    return verdict;
}

using quillo::bench::timeInTurns;

std::int64_t pixels(int width) { return std::int64_t(width) * (width * 3 / 4); }

void Jpeg(benchmark::State& state)
{
    const int width = int(state.range(0));
    const std::string& file = jpegFile(width);
    if (CheckJpgImage(file.c_str()) != 2) {
        state.SkipWithError("the photo should be judged skin-heavy");
        return;
    }
    std::vector<std::uint8_t> rows;
    timeInTurns(state, {{"check", [&] { benchmark::DoNotOptimize(CheckJpgImage(file.c_str())); }},
                        {"decode", [&] {
                             decodeOnly(file, rows);
                             benchmark::DoNotOptimize(rows.data());
                         }}});
    state.SetItemsProcessed(state.iterations() * pixels(width));
}

void Gif(benchmark::State& state)
{
    const int width = int(state.range(0));
    const std::string& file = gifFile(width, int(state.range(1)));
    if (CheckGifImage(file.c_str()) != giflibVerdict(file)) {
        state.SkipWithError("the check and giflib's pixels disagree");
        return;
    }
    // Each alternative frees what it made before the next begins, as a check does.
    timeInTurns(state, {{"check", [&] { benchmark::DoNotOptimize(CheckGifImage(file.c_str())); }},
                        {"giflib", [&] { benchmark::DoNotOptimize(giflibSlurp(file)); }},
                        {"reader", [&] {
                             vnlib::picture::GifPicture gif;
                             benchmark::DoNotOptimize(gif.read(file));
                         }, false}});
    state.SetItemsProcessed(state.iterations() * pixels(width));
}

BENCHMARK(Jpeg)->ArgName("width")->Arg(320)->Arg(1024)->Arg(1920)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Gif)->ArgNames({"width", "kind"})->ArgsProduct({{320, 1024, 1920}, {0, 1, 2, 3}})->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

QUILLO_BENCH_MAIN()
