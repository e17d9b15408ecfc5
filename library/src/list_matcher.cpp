/*
 * Turns a list's rows into prepared structures once, then answers which rows match a text. The
 * constructor sends substring and expression rows into one PatternSet, equal rows into a key
 * buffer sorted for binary search, and empty-text rows into a plain list. matches cuts the text at
 * its first zero byte, runs the set over the folded text, the raw text or both, looks up equal
 * rows, and sorts what it appended. firstMatch reuses found_ and takes the smallest row. The set
 * and scratch buffers change during matching, so matching is not const.
 */
#include "src/list_matcher.h"

#include <algorithm>

#include "src/letter_case.h"
#include "vnlibrary/api_frame.h"

namespace vnlib {

namespace {

// A text as CompareData reads it: up to its first zero byte.
std::string_view cString(std::string_view text)
{
    // With no zero byte, find gives npos and substr keeps the whole text; "ab\0c" becomes "ab".
    return text.substr(0, text.find('\0'));
}

} // namespace

ListMatcher::ListMatcher(std::span<const Row> rows) : literal_(rows.size(), 0)
{
    // Folded patterns where folding changes them (most list rows are in small letters already):
    // one buffer, and for each row its place there, or npos when the row stands as it is.
    std::string foldedStore;
    // Only substring and equal rows are folded; expression rows match against the text as it is.
    std::vector<std::size_t> foldedAt(rows.size(), std::string::npos);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string_view pattern = cString(rows[r].pattern);
        const std::uint8_t mode = rows[r].condition;
        if ((mode == kCompareSubstring || mode == kCompareEqual) && !foldsToItself(pattern)) {
            foldedAt[r] = foldedStore.size();
            foldedStore += foldCompareCase(pattern);
        }
    }
    // Views into foldedStore are only taken here, after the first loop has finished appending, so
    // no later growth can move them; foldedStore must also outlive the PatternSet build below.
    auto folded = [&](std::size_t r, std::string_view pattern) {
        return foldedAt[r] == std::string::npos ? pattern
                                                : std::string_view(foldedStore).substr(foldedAt[r], pattern.size());
    };
    std::vector<regex::PatternSet::Entry> entries;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto id = static_cast<std::int32_t>(r);
        const std::string_view pattern = cString(rows[r].pattern);
        const std::uint8_t mode = rows[r].condition;
        // This check comes before the empty-pattern skip, so a mode 3 row with an empty pattern is
        // still listed.
        if (mode == kCompareEmpty) {
            emptyText_.push_back(id);
            continue;
        }
        if (pattern.empty())
            continue;
        switch (mode) {
        case kCompareSubstring:
            entries.push_back({folded(r, pattern), id, true});
            literal_[r] = 1;
            literals_ = true;
            break;
        case kCompareEqual: {
            const std::string_view key = folded(r, pattern);
            equal_.push_back({std::uint32_t(equalKeys_.size()), std::uint32_t(key.size()), id});
            equalKeys_ += key;
            equalShortest_ = std::min(equalShortest_, key.size());
            equalLongest_ = std::max(equalLongest_, key.size());
            break;
        }
        case kCompareExpression:
            // An expression beginning with "*" is left out of the set, so it never matches.
            if (pattern.front() != '*') {
                entries.push_back({pattern, id, false});
                expressions_ = true;
            }
            break;
        default:
            break;
        }
    }
    // Ordering by key and then by row makes lower_bound below valid and yields equal keys' rows in
    // ascending order.
    std::sort(equal_.begin(), equal_.end(), [this](const EqualRow& x, const EqualRow& y) {
        const auto a = keyOf(x), b = keyOf(y);
        return a != b ? a < b : x.row < y.row;
    });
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
    // A length filter: with keys of 3 to 8 bytes, a 10-byte text skips the lookup entirely.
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
        // With nothing to fold, or no literals, one pass over the raw text serves every set row.
        if (same || !literals_) {
            set_.matches(text, scratch_);
            rows.insert(rows.end(), scratch_.begin(), scratch_.end());
        } else {
            // Otherwise there are two passes: the folded text keeps only literal rows, and the raw
            // text keeps only expression rows.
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
        auto it = std::lower_bound(equal_.begin(), equal_.end(), folded,
                                   [this](const EqualRow& e, std::string_view key) { return keyOf(e) < key; });
        for (; it != equal_.end() && keyOf(*it) == folded; ++it)
            rows.push_back(it->row);
    }
    // Only the newly appended part is sorted; rows the caller already held stay where they are.
    std::sort(rows.begin() + std::ptrdiff_t(before), rows.end());
}

std::int32_t ListMatcher::firstMatch(std::string_view text)
{
    found_.clear();
    matches(text, found_);
    // Because matches sorts what it appends, front is the lowest matching row.
    return found_.empty() ? -1 : found_.front();
}

std::size_t ListMatcher::memoryUsed() const noexcept
{
    return sizeof(ListMatcher) + set_.memoryUsed() + literal_.capacity() + equalKeys_.capacity() +
           equal_.capacity() * sizeof(EqualRow) + (emptyText_.capacity() + scratch_.capacity() + found_.capacity()) *
                                                     sizeof(std::int32_t);
}

} // namespace vnlib
