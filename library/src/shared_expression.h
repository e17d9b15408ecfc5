#pragma once
// The library's one expression for CompareData, with a cache of compiled patterns: list rows repeat
// on every judged page, so a pattern is compiled once and kept while there is room.
//
// Compile replaces what the instance holds, exactly as a fresh compile would: a pattern that does
// not compile leaves nothing that matches. The cache only saves the work.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/regex.h"

namespace vnlib {

class SharedExpression {
public:
    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::size_t entries = 0;
        std::size_t bytes = 0;
    };

    // Room for every row of the largest list (32,761 rows) in regular-expression mode.
    static constexpr std::size_t kDefaultEntries = 65536;
    static constexpr std::size_t kDefaultBytes = std::size_t(128) << 20;

    SharedExpression() = default;
    SharedExpression(const SharedExpression&) = delete;
    SharedExpression& operator=(const SharedExpression&) = delete;

    // Compiles pattern (or takes it from the cache) into the held expression.
    bool Compile(std::string_view pattern);
    // Whether the held expression matches somewhere in text; false before any or after a failed compile.
    bool Search(std::string_view text);
    // Leftmost match position of the held expression, or -1.
    std::ptrdiff_t Find(std::string_view text) const;

    // One call's compile and match, taken as a whole under the instance's lock: -1 when the pattern
    // does not compile, else 1 for a match and 0 for none.
    int compileAndSearch(std::string_view pattern, std::string_view text);

    // Limits of the cache; entries 0 switches it off (every call compiles its pattern).
    void setCacheLimits(std::size_t entries, std::size_t bytes);
    void clearCache();
    Stats stats() const;

private:
    struct Entry {
        std::string pattern;
        std::shared_ptr<regex::Program> program; // nullptr: the pattern does not compile
        RegexError error = RegexError::None;
        std::size_t cost = 0;
    };
    using Lru = std::list<Entry>;

    bool compileLocked(std::string_view pattern);
    void chargeLocked(Lru::iterator it);
    void trimLocked();

    mutable std::recursive_mutex mutex_;
    RegularExpression current_;
    Lru::iterator currentEntry_{};
    bool currentCached_ = false;
    Lru lru_; // most recently used first
    std::unordered_map<std::string_view, Lru::iterator> byPattern_;
    std::size_t maxEntries_ = kDefaultEntries;
    std::size_t maxBytes_ = kDefaultBytes;
    std::size_t bytes_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

} // namespace vnlib
