#pragma once
// A logical palette of up to 256 colours, kept in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnlib::picture {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class PicturePalette {
public:
    static constexpr std::size_t kMaxEntries = 256;

    PicturePalette() = default;
    // Entries beyond 256 are dropped.
    explicit PicturePalette(std::vector<Rgb> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Rgb>& entries() const { return entries_; }

    // The entry at index, or nullptr outside the palette.
    const Rgb* entry(int index) const;

    // The index of the entry closest to the colour (least squared distance, the first of equals);
    // -1 for an empty palette.
    int nearestIndex(Rgb colour) const;

private:
    std::vector<Rgb> entries_;
};

} // namespace vnlib::picture
