/*
 * Keeps one compiled expression behind a recursive mutex, along with a cache of compiled patterns
 * ordered most recently used first. compileLocked looks a pattern up through byPattern_, whose
 * keys view the pattern strings held in lru_ entries. If the pattern is not there, it compiles it
 * and adds an entry at the front. Either way the entry's cost is recharged and the cache trimmed
 * to its limits. Search recharges the current entry after every match, because its lazily built
 * DFA can grow.
 */
#include "src/shared_expression.h"

namespace vnlib {

bool SharedExpression::Compile(std::string_view pattern)
{
    std::lock_guard lock(mutex_);
    return compileLocked(pattern);
}

bool SharedExpression::compileLocked(std::string_view pattern)
{
    currentCached_ = false;
    // With the cache off, current_ compiles alone and currentCached_ stays false, so no entry is
    // charged or kept from trimming.
    if (maxEntries_ == 0) {
        ++misses_;
        return current_.Compile(pattern);
    }
    if (auto found = byPattern_.find(pattern); found != byPattern_.end()) {
        ++hits_;
        lru_.splice(lru_.begin(), lru_, found->second);
        current_.assign(found->second->program, found->second->error);
    } else {
        ++misses_;
        RegexError error = RegexError::None;
        std::shared_ptr<regex::Program> program = regex::compile(pattern, &error);
        lru_.push_front(Entry{std::string(pattern), program, error, 0});
        // The key views the string inside the list node, which stays in place while the node
        // lives; trimLocked erases the key before the node.
        byPattern_.emplace(std::string_view(lru_.front().pattern), lru_.begin());
        current_.assign(std::move(program), error);
    }
    currentEntry_ = lru_.begin();
    currentCached_ = true;
    chargeLocked(currentEntry_);
    trimLocked();
    return current_.compiled();
}

void SharedExpression::chargeLocked(Lru::iterator it)
{
    // For example, a 10-byte pattern that failed to compile costs sizeof(Entry) + 84; bytes_ then
    // swaps the entry's old cost for this one.
    std::size_t cost = sizeof(Entry) + it->pattern.size() * 2 + 64;
    if (it->program)
        cost += regex::memoryUsed(*it->program);
    bytes_ = bytes_ - it->cost + cost;
    it->cost = cost;
}

void SharedExpression::trimLocked()
{
    // The entry in use stays; the least recently used go first.
    while (lru_.size() > 1 && (lru_.size() > maxEntries_ || bytes_ > maxBytes_)) {
        auto last = std::prev(lru_.end());
        if (currentCached_ && last == currentEntry_)
            break;
        bytes_ -= last->cost;
        byPattern_.erase(std::string_view(last->pattern));
        lru_.erase(last);
    }
}

bool SharedExpression::Search(std::string_view text)
{
    std::lock_guard lock(mutex_);
    bool found = current_.Search(text);
    if (currentCached_) {
        chargeLocked(currentEntry_); // its DFA may have grown
        trimLocked();
    }
    return found;
}

std::ptrdiff_t SharedExpression::Find(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    return current_.Find(text);
}

int SharedExpression::compileAndSearch(std::string_view pattern, std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (!compileLocked(pattern))
        return -1;
    // Search takes the same recursive mutex again, so compile and match happen under one hold.
    return Search(text) ? 1 : 0;
}

void SharedExpression::setCacheLimits(std::size_t entries, std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    maxEntries_ = entries;
    maxBytes_ = bytes;
    if (entries == 0)
        clearCache();
    else
        trimLocked();
}

void SharedExpression::clearCache()
{
    std::lock_guard lock(mutex_);
    currentCached_ = false;
    lru_.clear();
    byPattern_.clear();
    bytes_ = 0;
}

SharedExpression::Stats SharedExpression::stats() const
{
    std::lock_guard lock(mutex_);
    return Stats{hits_, misses_, lru_.size(), bytes_};
}

} // namespace vnlib
