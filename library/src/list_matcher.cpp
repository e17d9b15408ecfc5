#include "src/list_matcher.h"

#include <algorithm>

#include "src/letter_case.h"
#include "vnlibrary/api_frame.h"

namespace vnlib {

namespace {

// A text as CompareData reads it: up to its first zero byte.
std::string_view cString(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

ListMatcher::ListMatcher(std::span<const Row> rows) : literal_(rows.size(), 0)
{
    std::vector<std::string> folded; // the literals' bytes, alive until the set is built
    std::vector<regex::PatternSet::Entry> entries;
    folded.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto id = static_cast<std::int32_t>(r);
        const std::string_view pattern = cString(rows[r].pattern);
        const std::uint8_t mode = rows[r].condition;
        if (mode == kCompareEmpty) {
            emptyText_.push_back(id);
            continue;
        }
        if (pattern.empty())
            continue;
        switch (mode) {
        case kCompareSubstring:
            folded.push_back(foldCompareCase(pattern));
            literal_[r] = 1;
            literals_ = true;
            break;
        case kCompareEqual: {
            std::string key = foldCompareCase(pattern);
            equalShortest_ = std::min(equalShortest_, key.size());
            equalLongest_ = std::max(equalLongest_, key.size());
            equal_[std::move(key)].push_back(id);
            break;
        }
        case kCompareExpression:
            if (pattern.front() != '*') {
                entries.push_back({pattern, id, false});
                expressions_ = true;
            }
            break;
        default:
            break;
        }
    }
    std::size_t k = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (literal_[r])
            entries.push_back({folded[k++], static_cast<std::int32_t>(r), true});
    set_ = regex::PatternSet(entries);
}

void ListMatcher::matches(std::string_view whole, std::vector<std::int32_t>& rows)
{
    const std::size_t before = rows.size();
    const std::string_view text = cString(whole);
    if (text.empty()) {
        rows.insert(rows.end(), emptyText_.begin(), emptyText_.end());
        return;
    }
    const bool equalRows = !equal_.empty() && text.size() >= equalShortest_ && text.size() <= equalLongest_;
    // Substrings and equal rows compare with the text folded, expressions with the text as it is;
    // one pass serves both when folding changes nothing, as for a text that was lower-cased before.
    const bool same = !(literals_ || equalRows) || foldsToItself(text);
    std::string foldedStore;
    if (!same)
        foldedStore = foldCompareCase(text);
    const std::string_view folded = same ? text : std::string_view(foldedStore);
    if (!set_.empty()) {
        scratch_.clear();
        if (same || !literals_) {
            set_.matches(text, scratch_);
            rows.insert(rows.end(), scratch_.begin(), scratch_.end());
        } else {
            set_.matches(folded, scratch_);
            for (std::int32_t r : scratch_)
                if (literal_[std::size_t(r)])
                    rows.push_back(r);
            if (expressions_) {
                scratch_.clear();
                set_.matches(text, scratch_);
                for (std::int32_t r : scratch_)
                    if (!literal_[std::size_t(r)])
                        rows.push_back(r);
            }
        }
    }
    if (equalRows) {
        if (const auto it = equal_.find(folded); it != equal_.end())
            rows.insert(rows.end(), it->second.begin(), it->second.end());
    }
    std::sort(rows.begin() + std::ptrdiff_t(before), rows.end());
}

std::int32_t ListMatcher::firstMatch(std::string_view text)
{
    found_.clear();
    matches(text, found_);
    return found_.empty() ? -1 : found_.front();
}

std::size_t ListMatcher::memoryUsed() const noexcept
{
    std::size_t bytes = sizeof(ListMatcher) + set_.memoryUsed() + literal_.capacity() +
                        emptyText_.capacity() * sizeof(std::int32_t);
    for (const auto& [key, rows] : equal_)
        bytes += key.capacity() + rows.capacity() * sizeof(std::int32_t) + 64;
    return bytes;
}

} // namespace vnlib
