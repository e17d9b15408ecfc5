#pragma once
// The skin-tone test of pictures.
//
// A pixel is skin when its hue lies from 5 to 40 degrees, its saturation is at least 0.2 and its
// lightness at least 0.25 and below 0.9 (decided in exact integers, see skinBin). A picture is
// skin-heavy when at least 38 % of its pixels are skin and at least 8 of the 36 whole-degree hue
// bins 5..40 each hold a twentieth (rounded down) of the skin pixels or more.
#include <array>
#include <cstdint>
#include <string>

#include "picture/picture_palette.h"

namespace vnlib::picture {

class CImageImpl;
class JpegPicture;
class PictureFile;

// One colour with its hue (degrees, (0, 360]; 0 for grey), saturation and lightness (0..1),
// computed in single precision when first read after the colour was set.
class HlsColor {
public:
    HlsColor() = default;
    HlsColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) { set(red, green, blue); }

    void set(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        red_ = red;
        green_ = green;
        blue_ = blue;
        current_ = false;
    }
    std::uint8_t red() const { return red_; }
    std::uint8_t green() const { return green_; }
    std::uint8_t blue() const { return blue_; }
    float hue() const { compute(); return hue_; }
    float saturation() const { compute(); return saturation_; }
    float lightness() const { compute(); return lightness_; }

private:
    void compute() const;

    std::uint8_t red_ = 0, green_ = 0, blue_ = 0;
    mutable float hue_ = 0, saturation_ = 0, lightness_ = 0;
    mutable bool current_ = false;
};

inline constexpr int kFirstSkinHue = 5;
inline constexpr int kLastSkinHue = 40;
inline constexpr int kSkinBins = kLastSkinHue - kFirstSkinHue + 1;
inline constexpr int kMinSkinShare = 38;

namespace detail {
// ceil(2^24 / d): floor(t / d) == (t * kReciprocal[d]) >> 24 exactly for 0 <= t <= 10200 and
// 1 <= d <= 255 (the error t * (M d - 2^24) / (d 2^24) stays below 1/d), which spares the
// division per skin pixel.
constexpr std::array<std::uint32_t, 256> makeReciprocals()
{
    std::array<std::uint32_t, 256> m{};
    for (std::uint32_t d = 1; d < 256; ++d)
        m[d] = ((1u << 24) + d - 1) / d;
    return m;
}
inline constexpr std::array<std::uint32_t, 256> kReciprocal = makeReciprocals();

// The slot of a pixel: its bin minus 5, or kSkinBins for no skin. A pair of pixels is counted at
// first slot x kPairSlots + second slot.
inline constexpr int kPairSlots = kSkinBins + 1;
inline constexpr std::size_t kPairCount = std::size_t(kPairSlots) * kPairSlots;
} // namespace detail

// The skin bin of a colour (its whole hue degree, 5..40), or -1 when it is no skin colour.
// Exact integer form of the rule: r > b; 5(r-b) <= 60(g-b) <= 40(r-b); with s = r+b, d = r-b:
// 5d >= s when s <= 255, else 5d >= 510-s; 128 <= s <= 458. The bin is 60(g-b)/(r-b) rounded down.
constexpr int skinBin(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    if (r <= b)
        return -1;
    const int d = r - b;
    const int hue60 = 60 * (g - b);
    if (hue60 < 5 * d || hue60 > 40 * d)
        return -1;
    const int s = r + b;
    if (s < 128 || s > 458)
        return -1;
    if (s <= 255 ? 5 * d < s : 5 * d < 510 - s)
        return -1;
    return int((std::uint64_t(hue60) * detail::kReciprocal[std::size_t(d)]) >> 24);
}

struct SkinStats {
    std::int32_t skinCount = 0;
    std::array<std::int32_t, kSkinBins> bins{};
    std::uint64_t total = 0;

    void add(int bin, std::int32_t pixels = 1)
    {
        if (bin >= 0) {
            skinCount += pixels;
            bins[std::size_t(bin - kFirstSkinHue)] += pixels;
        }
    }
    // The share and spread rule for a minimum share in percent.
    bool skinHeavy(int minShare) const;
};

// Gathers skin statistics from rows of pixels; allocates nothing and never throws.
class SkinCounter {
public:
    // count pixels of blue, green, red samples.
    void addBgr(const std::uint8_t* bgr, int count) noexcept;
    // count pixels of C, M, Y, K samples (inverted: Adobe's convention).
    void addCmyk(const std::uint8_t* cmyk, int count, bool inverted) noexcept;
    // count pixels of a decoded JPEG row, in the picture's samples.
    void addJpeg(const JpegPicture& picture, const std::uint8_t* pixels, int count) noexcept;
    // The statistics, for a picture part of `total` pixels.
    SkinStats stats(std::uint64_t total) const noexcept;

private:
    static constexpr int kChunk = 1024;
    // Pairs of neighbouring pixels counted by both their slots, in two copies (see kPairSlots).
    static constexpr std::size_t kPairCopies = 2;
    std::array<std::int32_t, kPairCopies * detail::kPairCount> pairs_{};
    std::array<std::uint8_t, kChunk> slots_{};
    // Four histograms, so that neighbouring pixels do not wait on each other's count.
    std::array<std::array<std::int32_t, kSkinBins>, 4> counts_{};
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

// The statistics of a rectangle of a picture (clipped to the picture).
SkinStats skinStats(const JpegPicture& picture, Rect rect);
SkinStats skinStats(const PictureFile& picture, Rect rect);
SkinStats skinStats(const CImageImpl& picture, Rect rect);
// The same, each pixel's colour taken through pixelColour one by one: the plain form of the rule,
// for pictures of more than 8 bits per pixel.
SkinStats skinStatsByPixel(const CImageImpl& picture, Rect rect);

// SkinTest: whether the rectangle of the picture is skin-heavy.
bool skinTest(const JpegPicture& picture, Rect rect, int minShare);
bool skinTest(const PictureFile& picture, Rect rect, int minShare);

// The checks' result for a decoded picture of the given size whose whole-picture test gave
// skinHeavy: 0 for 10,000 pixels or fewer or not skin-heavy; 1 up to 30,000 pixels; else 2.
int judgePicture(std::uint64_t width, std::uint64_t height, bool skinHeavy);

// The two checks on files: 0 unreadable, too small or not skin-heavy; 1 skin-heavy, at most
// 30,000 pixels; 2 skin-heavy, more.
int checkJpegFile(const std::string& fileName);
int checkGifFile(const std::string& fileName);

} // namespace vnlib::picture
