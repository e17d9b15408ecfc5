/*
 * Keeps up to 256 palette colours, gives bounds-checked access to one entry, and finds the entry
 * nearest a given colour by squared RGB distance over all entries.
 */
#include "picture/picture_palette.h"

#include <limits>

namespace vnlib::picture {

PicturePalette::PicturePalette(std::vector<Rgb> entries) : entries_(std::move(entries))
{
    if (entries_.size() > kMaxEntries)
        entries_.resize(kMaxEntries);
}

const Rgb* PicturePalette::entry(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
        return nullptr;
    return &entries_[static_cast<std::size_t>(index)];
}

int PicturePalette::nearestIndex(Rgb colour) const
{
    int best = -1;
    // Starting at the largest long lets the first entry always win; with no entries the loop never
    // runs and -1 is returned.
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const long dr = long(entries_[i].red) - colour.red;
        const long dg = long(entries_[i].green) - colour.green;
        const long db = long(entries_[i].blue) - colour.blue;
        // At most 3 × 255² = 195075, so this cannot overflow; for example, entry (10,20,30)
        // against colour (13,16,30) gives 9 + 16 + 0 = 25.
        const long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace vnlib::picture
