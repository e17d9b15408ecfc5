#include "picture/skin_test.h"

#include <algorithm>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "picture/gif_picture.h"
#include "picture/jpeg_picture.h"
#include "picture/picture_image.h"
#include "vnlibrary/api_picture.h"

namespace vnlib::picture {

namespace {

constexpr std::uint64_t kSmallestTested = 10000; // a 100 x 100 picture or smaller is never judged
constexpr std::uint64_t kLargestSmall = 30000;
constexpr int kBinsNeeded = 8;

Rect clip(Rect rect, int width, int height)
{
    rect.left = std::clamp(rect.left, 0, width);
    rect.right = std::clamp(rect.right, rect.left, width);
    rect.top = std::clamp(rect.top, 0, height);
    rect.bottom = std::clamp(rect.bottom, rect.top, height);
    return rect;
}

std::uint64_t area(const Rect& r) { return std::uint64_t(r.right - r.left) * std::uint64_t(r.bottom - r.top); }

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// One copy for processors with AVX2 and one for the others, both vectorised by the compiler.
#define VNLIB_VECTORISED __attribute__((target_clones("avx2", "default"), optimize("tree-loop-vectorize", "vect-cost-model=dynamic")))
#else
#define VNLIB_VECTORISED
#endif

constexpr std::uint8_t kNoSkin = kSkinBins;

// The skin slot of each pixel of a run of blue-green-red samples: its bin minus 5, or kNoSkin.
// The same rule as skinBin, written without branches in 16-bit lanes so that it vectorises (every
// value fits: |60 (g - b)| <= 15300, 68 d <= 17340). The bin, floor(60 (g - b) / d), is found by a
// binary search over the whole degrees instead of a division.
VNLIB_VECTORISED
void classifyBgr(const std::uint8_t* __restrict bgr, int count, std::uint8_t* __restrict slots)
{
    for (int i = 0; i < count; ++i) {
        const std::int16_t b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
        const std::int16_t d = std::int16_t(r - b);
        const std::int16_t t = std::int16_t(60 * (g - b));
        const std::int16_t s = std::int16_t(r + b);
        const std::int16_t limit = std::min(s, std::int16_t(510 - s));
        const std::int16_t d5 = std::int16_t(5 * d);
        const bool skin = (d > 0) & (t >= d5) & (t <= std::int16_t(40 * d)) & (s >= 128) & (s <= 458) & (d5 >= limit);
        std::int16_t bin = kFirstSkinHue;
        const auto step = [&](std::int16_t k) {
            const std::int16_t probe = std::int16_t(bin + k);
            bin = t >= std::int16_t(probe * d) ? probe : bin;
        };
        step(32);
        step(16);
        step(8);
        step(4);
        step(2);
        step(1);
        slots[i] = skin ? std::uint8_t(bin - kFirstSkinHue) : kNoSkin;
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VNLIB_SKIN_AVX2 1

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// floor(t / d) for the eight 32-bit lanes of t and d. The quotient of two whole numbers below
// 2^24 is rounded once; where t / d is not whole it lies at least 1 / d >= 1 / 255 from the next
// whole number, far beyond the rounding error at quotients up to 40, so truncation gives the
// floor exactly. (Lanes with d <= 0 are no skin and give any value.)
__attribute__((target("avx2"))) inline __m256i floorQuotient(__m256i t, __m256i d) noexcept
{
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(t), _mm256_cvtepi32_ps(d)));
}

// The same rule as classifyBgr, 16 pixels at a time in 16-bit lanes, with the skin pixels counted
// at once into the histograms: a group without skin costs the rule's tests only. Returns the
// pixels done (a multiple of 16); the rest is left to the caller.
__attribute__((target("avx2"))) int countBgrAvx2(const std::uint8_t* bgr, int count, std::int32_t* pairs) noexcept
{
    // The 16 pixels of a group are loaded four to a 128-bit lane (bytes 0, 12, 24 and 32 on, the
    // last lane's pixels at its byte 4), and byte shuffles spread each lane's samples to 16-bit
    // words: blue and red from one shuffle, green from another. The pixels' order in the lanes
    // does not matter, as long as blue, green and red of a pixel share their place.
    const __m256i blueRed0 = _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 2, -1, 5, -1, 8, -1, 11, -1, //
                                              0, -1, 3, -1, 6, -1, 9, -1, 2, -1, 5, -1, 8, -1, 11, -1);
    const __m256i blueRed1 = _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 2, -1, 5, -1, 8, -1, 11, -1, //
                                              4, -1, 7, -1, 10, -1, 13, -1, 6, -1, 9, -1, 12, -1, 15, -1);
    const __m256i green0 = _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
                                            1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i green1 = _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
                                            5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const std::uint8_t* p = bgr + 3 * std::size_t(i);
        const __m256i v0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                               reinterpret_cast<const __m128i*>(p));
        const __m256i v1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32),
                                               reinterpret_cast<const __m128i*>(p + 24));
        const __m256i s0 = _mm256_shuffle_epi8(v0, blueRed0);
        const __m256i s1 = _mm256_shuffle_epi8(v1, blueRed1);
        const __m256i b = _mm256_unpacklo_epi64(s0, s1);
        const __m256i r = _mm256_unpackhi_epi64(s0, s1);
        const __m256i g = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(v0, green0), _mm256_shuffle_epi8(v1, green1));
        const __m256i d = _mm256_sub_epi16(r, b);
        const __m256i t = _mm256_mullo_epi16(_mm256_sub_epi16(g, b), _mm256_set1_epi16(60));
        const __m256i s = _mm256_add_epi16(r, b);
        const __m256i limit = _mm256_min_epi16(s, _mm256_sub_epi16(_mm256_set1_epi16(510), s));
        const __m256i d5 = _mm256_mullo_epi16(d, _mm256_set1_epi16(5));
        const __m256i d40 = _mm256_mullo_epi16(d, _mm256_set1_epi16(40));
        // Not skin: t < 5d, t > 40d, s < 128, s > 458, or 5d < min(s, 510 - s). (d <= 0 needs no
        // test of its own: with 128 <= s <= 458 the minimum is at least 52, so 5d reaches it only
        // for d > 0.)
        __m256i notSkin = _mm256_or_si256(_mm256_cmpgt_epi16(d5, t), _mm256_cmpgt_epi16(t, d40));
        notSkin = _mm256_or_si256(notSkin, _mm256_cmpgt_epi16(_mm256_set1_epi16(128), s));
        notSkin = _mm256_or_si256(notSkin, _mm256_cmpgt_epi16(s, _mm256_set1_epi16(458)));
        notSkin = _mm256_or_si256(notSkin, _mm256_cmpgt_epi16(limit, d5));
        if (_mm256_movemask_epi8(notSkin) == -1)
            continue; // no skin in the group
        // The bin minus 5: floor(t / d) - 5, in 32-bit lanes (the words of each 128-bit lane
        // spread by unpacking and put back in order by packing).
        const __m256i zero = _mm256_setzero_si256();
        const __m256i low = floorQuotient(_mm256_unpacklo_epi16(t, zero), _mm256_unpacklo_epi16(d, zero));
        const __m256i high = floorQuotient(_mm256_unpackhi_epi16(t, zero), _mm256_unpackhi_epi16(d, zero));
        __m256i slot = _mm256_sub_epi16(_mm256_packs_epi32(low, high), _mm256_set1_epi16(kFirstSkinHue));
        // Pixels are counted in pairs, by the slots of both (kNoSkin for a pixel that is no
        // skin): half as many counts as pixels.
        slot = _mm256_blendv_epi8(slot, _mm256_set1_epi16(kNoSkin), notSkin);
        const __m256i keys = _mm256_madd_epi16(slot, _mm256_set1_epi32(detail::kPairSlots | (1 << 16)));
        // Two keys a 64-bit move: fewer shuffles than taking them one by one.
        const __m128i keysLow = _mm256_castsi256_si128(keys);
        const __m128i keysHigh = _mm256_extracti128_si256(keys, 1);
        const std::uint64_t k01 = std::uint64_t(_mm_cvtsi128_si64(keysLow));
        const std::uint64_t k23 = std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(keysLow, keysLow)));
        const std::uint64_t k45 = std::uint64_t(_mm_cvtsi128_si64(keysHigh));
        const std::uint64_t k67 = std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(keysHigh, keysHigh)));
        ++pairs[std::uint32_t(k01)];
        ++pairs[detail::kPairCount + (k01 >> 32)];
        ++pairs[std::uint32_t(k23)];
        ++pairs[detail::kPairCount + (k23 >> 32)];
        ++pairs[std::uint32_t(k45)];
        ++pairs[detail::kPairCount + (k45 >> 32)];
        ++pairs[std::uint32_t(k67)];
        ++pairs[detail::kPairCount + (k67 >> 32)];
    }
    return i;
}
#endif

} // namespace

void SkinCounter::addBgr(const std::uint8_t* bgr, int count) noexcept
{
    int start = 0;
#ifdef VNLIB_SKIN_AVX2
    if (hasAvx2()) {
        start = countBgrAvx2(bgr, count, pairs_.data());
        bgr += 3 * std::size_t(start);
        count -= start;
    }
#endif
    for (int done = 0; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        classifyBgr(bgr + 3 * std::size_t(done), n, slots_.data());
        for (int x = 0; x < n; ++x) {
            const std::uint8_t slot = slots_[std::size_t(x)];
            if (slot != kNoSkin)
                ++counts_[std::size_t(x & 3)][slot];
        }
    }
}

void SkinCounter::addCmyk(const std::uint8_t* cmyk, int count, bool inverted) noexcept
{
    for (int x = 0; x < count; ++x, cmyk += 4) {
        const Rgb c = cmykToRgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], inverted);
        const int bin = skinBin(c.red, c.green, c.blue);
        if (bin >= 0)
            ++counts_[0][std::size_t(bin - kFirstSkinHue)];
    }
}

void SkinCounter::addJpeg(const JpegPicture& picture, const std::uint8_t* pixels, int count) noexcept
{
    if (picture.samples() == 4)
        addCmyk(pixels, count, picture.invertedCmyk());
    else
        addBgr(pixels, count);
}

SkinStats SkinCounter::stats(std::uint64_t total) const noexcept
{
    SkinStats out;
    out.total = total;
    std::array<std::int64_t, kSkinBins> bins{};
    for (const auto& h : counts_)
        for (int i = 0; i < kSkinBins; ++i)
            bins[std::size_t(i)] += h[std::size_t(i)];
    // A pair counts for the bin of each of its two pixels: the copies are added up first, then
    // each first slot's row and each second slot's column of the pair table.
    std::array<std::int64_t, detail::kPairCount> pairs{};
    for (std::size_t copy = 0; copy < kPairCopies; ++copy)
        for (std::size_t key = 0; key < detail::kPairCount; ++key)
            pairs[key] += pairs_[copy * detail::kPairCount + key];
    std::array<std::int64_t, detail::kPairSlots> asFirst{}, asSecond{};
    for (std::size_t first = 0; first < std::size_t(detail::kPairSlots); ++first)
        for (std::size_t second = 0; second < std::size_t(detail::kPairSlots); ++second) {
            const std::int64_t n = pairs[first * detail::kPairSlots + second];
            asFirst[first] += n;
            asSecond[second] += n;
        }
    for (std::size_t i = 0; i < std::size_t(kSkinBins); ++i)
        bins[i] += asFirst[i] + asSecond[i]; // the last slot is kNoSkin
    for (int i = 0; i < kSkinBins; ++i) {
        out.bins[std::size_t(i)] = std::int32_t(bins[std::size_t(i)]);
        out.skinCount += std::int32_t(bins[std::size_t(i)]);
    }
    return out;
}

void HlsColor::compute() const
{
    if (current_)
        return;
    current_ = true;
    const float r = red_, g = green_, b = blue_;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float delta = mx - mn;
    const float sum = mx + mn;
    lightness_ = sum * (1.0f / 510.0f);
    if (mx == mn) {
        saturation_ = 0;
        hue_ = 0;
        return;
    }
    saturation_ = lightness_ <= 0.5f ? delta / sum : delta / (510.0f - sum);
    const float rc = (mx - r) / delta;
    const float gc = (mx - g) / delta;
    const float bc = (mx - b) / delta;
    if (r == mx)
        hue_ = 60.0f * (6.0f + bc - gc);
    if (g == mx)
        hue_ = 60.0f * (2.0f + rc - bc);
    if (b == mx)
        hue_ = 60.0f * (4.0f + gc - rc);
    if (hue_ > 360.0f)
        hue_ -= 360.0f;
}

bool SkinStats::skinHeavy(int minShare) const
{
    if (total == 0)
        return false;
    if (100 * std::uint64_t(skinCount) < std::uint64_t(minShare) * total)
        return false;
    const std::int32_t binMinimum = skinCount / 20;
    const auto full = std::count_if(bins.begin(), bins.end(), [&](std::int32_t n) { return n >= binMinimum; });
    return full >= kBinsNeeded;
}

SkinStats skinStats(const JpegPicture& picture, Rect rect)
{
    rect = clip(rect, picture.width(), picture.height());
    auto counter = std::make_unique<SkinCounter>();
    for (int y = rect.top; y < rect.bottom; ++y) {
        const std::uint8_t* row = picture.row(y);
        if (!row)
            break; // a picture whose rows were not kept
        counter->addJpeg(picture, row + std::size_t(picture.samples()) * std::size_t(rect.left),
                         rect.right - rect.left);
    }
    return counter->stats(area(rect));
}

SkinStats skinStats(const PictureFile& picture, Rect rect)
{
    if (const CImageImpl* image = picture.implementation())
        return skinStats(*image, rect);
    return SkinStats{};
}

SkinStats skinStats(const CImageImpl& picture, Rect rect)
{
    SkinStats stats;
    rect = clip(rect, picture.width(), picture.height());
    stats.total = area(rect);
    const CImageImpl* image = &picture;
    if (!image->hasPicture() || stats.total == 0)
        return stats;
    if (image->bitsPerPixel() == 8) {
        // Each palette index is judged once; an index the palette lacks has no colour.
        std::array<int, 256> binOf;
        binOf.fill(-1);
        if (const PicturePalette* palette = image->palette()) {
            for (std::size_t i = 0; i < palette->size(); ++i) {
                const Rgb& c = palette->entries()[i];
                binOf[i] = skinBin(c.red, c.green, c.blue);
            }
        } else {
            return stats; // indices without any colour table: nothing is skin
        }
        // The indices are counted first (four tables, so that neighbouring pixels do not wait on
        // each other's count), then each index's count goes to its bin.
        std::array<std::array<std::uint32_t, 256>, 4> counts{};
        const int width = rect.right - rect.left;
        for (int y = rect.top; y < rect.bottom; ++y) {
            if (image->rowBlank(y)) {
                // A row the file never reached: index 0 throughout, counted at once.
                counts[0][0] += std::uint32_t(width);
                continue;
            }
            const std::uint8_t* row = image->row(y) + rect.left;
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                ++counts[0][row[x]];
                ++counts[1][row[x + 1]];
                ++counts[2][row[x + 2]];
                ++counts[3][row[x + 3]];
            }
            for (; x < width; ++x)
                ++counts[0][row[x]];
        }
        for (std::size_t i = 0; i < 256; ++i)
            stats.add(binOf[i], std::int32_t(counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i]));
        return stats;
    }
    return skinStatsByPixel(picture, rect);
}

SkinStats skinStatsByPixel(const CImageImpl& picture, Rect rect)
{
    SkinStats stats;
    rect = clip(rect, picture.width(), picture.height());
    stats.total = area(rect);
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            Rgb c;
            if (picture.pixelColour(x, y, c))
                stats.add(skinBin(c.red, c.green, c.blue));
        }
    }
    return stats;
}

bool skinTest(const JpegPicture& picture, Rect rect, int minShare)
{
    return skinStats(picture, rect).skinHeavy(minShare);
}

bool skinTest(const PictureFile& picture, Rect rect, int minShare)
{
    return skinStats(picture, rect).skinHeavy(minShare);
}

int judgePicture(std::uint64_t width, std::uint64_t height, bool skinHeavy)
{
    const std::uint64_t pixels = width * height;
    if (pixels <= kSmallestTested || !skinHeavy)
        return vnlib::kPictureNotSkin;
    return pixels <= kLargestSmall ? vnlib::kPictureSkinSmall : vnlib::kPictureSkinLarge;
}

int checkJpegFile(const std::string& fileName)
{
    if (fileName.empty())
        return vnlib::kPictureNotSkin;
    // The statistics of the whole picture are gathered row by row while it is decoded; the rows
    // are not kept, so even the largest picture allowed needs memory for one row only.
    auto counter = std::make_unique<SkinCounter>();
    const JpegPicture::RowSink sink = [](void* context, const JpegPicture& picture, const std::uint8_t* row) {
        static_cast<SkinCounter*>(context)->addJpeg(picture, row, picture.width());
    };
    JpegPicture picture;
    if (!picture.scanFile(fileName, sink, counter.get()))
        return vnlib::kPictureNotSkin;
    const std::uint64_t pixels = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    if (pixels <= kSmallestTested)
        return vnlib::kPictureNotSkin;
    const bool heavy = counter->stats(pixels).skinHeavy(kMinSkinShare);
    return judgePicture(std::uint64_t(picture.width()), std::uint64_t(picture.height()), heavy);
}

int checkGifFile(const std::string& fileName)
{
    if (fileName.empty())
        return vnlib::kPictureNotSkin;
    PictureFile picture;
    if (!picture.read(fileName, kTypeGif) || !picture.hasPicture())
        return vnlib::kPictureNotSkin;
    const std::uint64_t pixels = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    if (pixels <= kSmallestTested)
        return vnlib::kPictureNotSkin;
    const bool heavy = skinTest(picture, Rect{0, 0, picture.width(), picture.height()}, kMinSkinShare);
    return judgePicture(std::uint64_t(picture.width()), std::uint64_t(picture.height()), heavy);
}

} // namespace vnlib::picture
