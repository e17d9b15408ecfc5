#pragma once
// A list's rows prepared once, so that one pass over a text tells which rows match it.
//
// A row is a pattern and a compare mode, and "row r matches text t" means exactly what
// CompareData(t, pattern, mode, 0) above 0 means: both texts end at their first zero byte; mode 1
// (the pattern occurs in the text) and mode 2 (equal) compare with CompareData's letter case; mode 3
// holds for an empty text; mode 4 is the library's regular expression (a pattern that begins with
// "*" or does not compile never matches); an empty pattern matches only in mode 3, an empty text
// only mode 3 rows; other modes never match.
//
// Substrings and expressions go into one PatternSet (the substrings as literals over the text with
// its letter case folded), equal rows into a hash table, empty-text rows into a list. Texts are CP949
// bytes. The DFA inside grows as texts are read: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/regex.h"

namespace vnlib {

class ListMatcher {
public:
    struct Row {
        std::string_view pattern;
        std::uint8_t condition = 0;
    };

    ListMatcher() = default;
    // Rows are numbered by their place in rows.
    explicit ListMatcher(std::span<const Row> rows);

    // Appends the rows that match text, in ascending order.
    void matches(std::string_view text, std::vector<std::int32_t>& rows);
    // The first row that matches text, or -1.
    std::int32_t firstMatch(std::string_view text);

    std::size_t memoryUsed() const noexcept;

private:
    regex::PatternSet set_;          // substring rows (folded literals) and expression rows
    std::vector<std::uint8_t> literal_; // by row: whether the set holds it as a folded literal
    bool literals_ = false, expressions_ = false;
    // Equal rows: their folded patterns one after the other, and (place, length, row) sorted by
    // pattern.
    std::string equalKeys_;
    struct EqualRow {
        std::uint32_t at = 0, length = 0;
        std::int32_t row = 0;
    };
    std::vector<EqualRow> equal_;
    std::string_view keyOf(const EqualRow& e) const { return std::string_view(equalKeys_).substr(e.at, e.length); }
    std::size_t equalShortest_ = std::string::npos, equalLongest_ = 0;
    std::vector<std::int32_t> emptyText_;
    std::vector<std::int32_t> scratch_, found_;
};

} // namespace vnlib
