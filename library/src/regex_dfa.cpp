// The lazily built DFA of an automaton: its states are sets of instructions, made as the text
// asks for them and kept within the automaton's budget (regex.h); a full cache is emptied and
// built again, so that memory stays bounded and every byte costs at most one state's making.
#include <algorithm>
#include <cstring>

#include "src/regex_program.h"

namespace vnlib::regex {

std::int32_t Automaton::intern(const std::vector<std::int32_t>& pcs, bool& flushed)
{
    const std::uint64_t h = hashOf(pcs);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
        std::int32_t s = slots_[i];
        if (s < 0)
            break;
        auto have = pcsOf(s);
        if (have.size() == pcs.size() && std::equal(have.begin(), have.end(), pcs.begin()))
            return s;
    }
    std::vector<std::int32_t> ids;
    for (std::int32_t p : pcs)
        if (insts[std::size_t(p)].op == Op::Match)
            ids.push_back(insts[std::size_t(p)].arg);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const std::size_t cost =
        (pcs.size() + ids.size() + stride_ + 2) * sizeof(std::int32_t) + sizeof(DState);
    if (dfaBytes_ + cost > budget && !states_.empty()) {
        flush();
        flushed = true;
    }
    DState st;
    st.pcsAt = std::uint32_t(pcsPool_.size());
    st.pcsCount = std::uint32_t(pcs.size());
    pcsPool_.insert(pcsPool_.end(), pcs.begin(), pcs.end());
    st.idsAt = std::uint32_t(idsPool_.size());
    st.idsCount = std::uint32_t(ids.size());
    idsPool_.insert(idsPool_.end(), ids.begin(), ids.end());
    if (!ids.empty())
        st.flags |= kMatch;
    if (pcs.empty())
        st.flags |= kDead;
    const bool idle = unanchored && pcs == idlePcs_;
    if (idle && accel_.useful() && !idleAccelOff_)
        st.flags |= kIdle;
    const auto id = std::int32_t(states_.size());
    if (idle)
        idle_ = id;
    states_.push_back(st);
    next_.resize(next_.size() + stride_, kUnknown);
    dfaBytes_ += cost;
    if ((states_.size() + 1) * 2 > slots_.size()) {
        std::vector<std::int32_t> bigger(slots_.size() * 2, -1);
        for (std::int32_t s = 0; s < id; ++s) {
            std::size_t m = bigger.size() - 1;
            std::size_t i = std::size_t(hashOf(pcsOf(s))) & m;
            while (bigger[i] >= 0)
                i = (i + 1) & m;
            bigger[i] = s;
        }
        slots_.swap(bigger);
        dfaBytes_ += slots_.size() * sizeof(std::int32_t) / 2;
    }
    mask = slots_.size() - 1;
    std::size_t i = std::size_t(h) & mask;
    while (slots_[i] >= 0)
        i = (i + 1) & mask;
    slots_[i] = id;
    return id;
}

std::int32_t Automaton::startState(bool atStart)
{
    pcsScratch_.clear();
    newGeneration();
    if (start >= 0)
        closure(start, atStart, false, true, [&](std::int32_t p) { pcsScratch_.push_back(p); });
    std::sort(pcsScratch_.begin(), pcsScratch_.end());
    bool flushed = false;
    return intern(pcsScratch_, flushed);
}

std::int32_t Automaton::initialState()
{
    if (initial_ < 0)
        initial_ = startState(true);
    return initial_;
}

std::int32_t Automaton::idleState()
{
    if (idle_ < 0)
        idle_ = startState(false);
    return idle_;
}

std::int32_t Automaton::step(std::int32_t s, unsigned char b)
{
    pcsScratch_.clear();
    newGeneration();
    auto add = [&](std::int32_t p) { pcsScratch_.push_back(p); };
    for (std::int32_t p : pcsOf(s)) { // the pool does not change before intern
        std::int32_t next = -1;
        if (consumes(insts[std::size_t(p)], b, next))
            closure(next, false, false, true, add);
    }
    for (std::int32_t p : idlePcs_) {
        if (mark_[std::size_t(p)] != generation_) {
            mark_[std::size_t(p)] = generation_;
            pcsScratch_.push_back(p);
        }
    }
    std::sort(pcsScratch_.begin(), pcsScratch_.end());
    bool flushed = false;
    const std::int32_t t = intern(pcsScratch_, flushed);
    if (!flushed) // after a flush s names nothing any more
        next_[std::size_t(s) * stride_ + byteClass_[b]] = entryOf(t);
    return t;
}

std::size_t Automaton::skipIdle(const unsigned char* s, std::size_t i, std::size_t n)
{
    const std::size_t j = accel_.find(s, i, n);
    idleSkipped_ += j - i;
    if (++idleEntries_ % 1024 == 0 && idleSkipped_ < idleEntries_ * 4 && idle_ >= 0) {
        // The idle state becomes a plain state: the transitions into it are read from the table.
        DState& idle = states_[std::size_t(idle_)];
        const std::int32_t mark = entryOf(idle_);
        idle.flags = std::uint8_t(idle.flags & ~kIdle);
        idleAccelOff_ = true;
        const std::int32_t plain = entryOf(idle_);
        if (plain != mark)
            std::replace(next_.begin(), next_.end(), mark, plain);
    }
    return j;
}

bool Automaton::atTextEnd(std::int32_t s, MatchSink onMatch)
{
    scratch_.clear();
    newGeneration();
    for (std::int32_t p : pcsOf(s)) {
        if (insts[std::size_t(p)].op != Op::Eol)
            continue;
        closure(insts[std::size_t(p)].out, false, true, false, [&](std::int32_t q) {
            if (insts[std::size_t(q)].op == Op::Match)
                scratch_.push_back(insts[std::size_t(q)].arg);
        });
    }
    return !scratch_.empty() && onMatch(std::span<const std::int32_t>(scratch_));
}

bool Automaton::emptyText(MatchSink onMatch)
{
    scratch_.clear();
    newGeneration();
    if (start >= 0)
        closure(start, true, true, false, [&](std::int32_t p) {
            if (insts[std::size_t(p)].op == Op::Match)
                scratch_.push_back(insts[std::size_t(p)].arg);
        });
    return !scratch_.empty() && onMatch(std::span<const std::int32_t>(scratch_));
}

template <bool kBackward>
bool Automaton::scan(std::string_view text, std::size_t from, MatchSink onMatch)
{
    const auto* const s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Forward: i runs from `from` to n. Backward: i runs from n down to 0 and the byte read is s[i - 1].
    std::size_t i = kBackward ? n : from;
    std::int32_t st = (kBackward || from == 0) ? initialState() : idleState();
    if (states_[std::size_t(st)].flags & kMatch) {
        if (onMatch(idsOf(st)))
            return true;
    }
    if (states_[std::size_t(st)].flags & kDead)
        return false;
    if (!kBackward && (states_[std::size_t(st)].flags & kIdle))
        i = skipIdle(s, i, n);
    return runFrom<kBackward>(s, n, i, std::int32_t(std::size_t(st) * stride_), onMatch);
}

inline std::int32_t Automaton::settle(std::int32_t cur, unsigned char b, MatchSink onMatch, bool* stop)
{
    const std::int32_t e = next_[std::size_t(cur) + byteClass_[b]];
    const std::int32_t t = e == kUnknown ? step(std::int32_t(std::size_t(cur) / stride_), b) : e >= 0 ? e / std::int32_t(stride_) : -e - 2;
    if ((states_[std::size_t(t)].flags & kMatch) && onMatch(idsOf(t)))
        *stop = true;
    return t;
}

template <bool kBackward>
std::size_t Automaton::readPlain(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t& cur) const noexcept
{
    const std::int32_t* const table = next_.data();
    const std::uint8_t* const cls = byteClass_.data();
    if constexpr (kBackward) {
        for (; i > 0; --i) {
            const std::int32_t e = table[cur + cls[s[i - 1]]];
            if (e < 0)
                return i;
            cur = e;
        }
        return 0;
    } else {
        // Four bytes a round: the common case, plain states one after the other.
        for (; i + 4 <= n; i += 4) {
            std::int32_t e = table[cur + cls[s[i]]];
            if (e < 0)
                return i;
            cur = e;
            e = table[cur + cls[s[i + 1]]];
            if (e < 0)
                return i + 1;
            cur = e;
            e = table[cur + cls[s[i + 2]]];
            if (e < 0)
                return i + 2;
            cur = e;
            e = table[cur + cls[s[i + 3]]];
            if (e < 0)
                return i + 3;
            cur = e;
        }
        for (; i < n; ++i) {
            const std::int32_t e = table[cur + cls[s[i]]];
            if (e < 0)
                return i;
            cur = e;
        }
        return n;
    }
}

template <bool kBackward>
bool Automaton::runFrom(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t cur, MatchSink onMatch)
{
    for (;;) {
        i = readPlain<kBackward>(s, n, i, cur);
        if (i == (kBackward ? 0 : n))
            break;
        // The byte at hand leads to a state that needs a look, or to one not built yet.
        bool stop = false;
        const std::int32_t t = settle(cur, kBackward ? s[i - 1] : s[i], onMatch, &stop);
        if constexpr (kBackward)
            --i;
        else
            ++i;
        if (stop)
            return true;
        const std::uint8_t flags = states_[std::size_t(t)].flags;
        if (flags & kDead)
            return false;
        if (!kBackward && (flags & kIdle))
            i = skipIdle(s, i, n); // nothing is under way: on to the next byte that starts something
        cur = std::int32_t(std::size_t(t) * stride_);
    }
    return atTextEnd(std::int32_t(std::size_t(cur) / stride_), onMatch);
}


std::int32_t Automaton::settleRow(std::int32_t cur, unsigned char b, MatchSink onMatch, bool* stop,
                                  std::uint64_t epoch)
{
    const std::int32_t t = settle(cur, b, onMatch, stop);
    return *stop || flushes_ != epoch ? -1 : std::int32_t(std::size_t(t) * stride_);
}

bool Automaton::scanStreams(std::string_view text, MatchSink onMatch)
{
    constexpr std::size_t K = kStreams;
    constexpr std::size_t kWatch = 256; // how far into the next part a stream looks for the next stream
    const auto* const s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size(), part = n / K;
    const std::uint64_t epoch = flushes_;
    const std::int32_t first = initialState();
    const std::int32_t idle = idleState();
    if (flushes_ != epoch || part < kWatch)
        return scan<false>(text, 0, onMatch);
    for (const std::int32_t st : {first, idle})
        if ((states_[std::size_t(st)].flags & kMatch) && onMatch(idsOf(st)))
            return true;
    const std::uint8_t* const cls = byteClass_.data();
    auto row = [this](std::int32_t state) { return std::int32_t(std::size_t(state) * stride_); };
    bool stop = false;
    // Stream j reads part j (the last one also the bytes left over); streams after the first start idle.
    std::array<std::int32_t, K> cur;
    cur.fill(row(idle));
    cur[0] = row(first);
    std::array<std::array<std::int32_t, kWatch>, K> seen; // each stream's state after its first bytes
    // The streams' states live in registers: four chains of look-ups, written out.
    static_assert(K == 4);
    std::int32_t c0 = cur[0], c1 = cur[1], c2 = cur[2], c3 = cur[3];
    const unsigned char* const at[K] = {s, s + part, s + 2 * part, s + 3 * part};
    // One byte of each stream; false when the streams cannot go on (onMatch stopped the scan, or
    // the cache was emptied and their states are void).
    auto advance = [&](std::size_t k) __attribute__((always_inline)) {
        const std::int32_t* const table = next_.data();
        std::int32_t e0 = table[c0 + cls[at[0][k]]];
        std::int32_t e1 = table[c1 + cls[at[1][k]]];
        std::int32_t e2 = table[c2 + cls[at[2][k]]];
        std::int32_t e3 = table[c3 + cls[at[3][k]]];
        if ((e0 | e1 | e2 | e3) < 0) { // a state that needs a look, or one not built yet
            if ((e0 < 0 && (e0 = settleRow(c0, at[0][k], onMatch, &stop, epoch)) < 0) ||
                (e1 < 0 && (e1 = settleRow(c1, at[1][k], onMatch, &stop, epoch)) < 0) ||
                (e2 < 0 && (e2 = settleRow(c2, at[2][k], onMatch, &stop, epoch)) < 0) ||
                (e3 < 0 && (e3 = settleRow(c3, at[3][k], onMatch, &stop, epoch)) < 0))
                return false;
        }
        c0 = e0;
        c1 = e1;
        c2 = e2;
        c3 = e3;
        return true;
    };
    std::size_t k = 0;
    for (; k < kWatch; ++k) {
        if (!advance(k))
            return stop || scan<false>(text, 0, onMatch); // void states: one stream reads it all
        seen[1][k] = c1;
        seen[2][k] = c2;
        seen[3][k] = c3;
    }
    for (; k < part; ++k)
        if (!advance(k))
            return stop || scan<false>(text, 0, onMatch);
    cur = {c0, c1, c2, c3};
    // The last stream reads the bytes left over and ends the text.
    for (std::size_t i = K * part; i < n; ++i) {
        cur[K - 1] = row(settle(cur[K - 1], s[i], onMatch, &stop));
        if (stop)
            return true;
    }
    if (flushes_ != epoch)
        return scan<false>(text, 0, onMatch);
    if (atTextEnd(cur[K - 1] / std::int32_t(stride_), onMatch))
        return true;
    // Each stream reads on into the next part until it is where the next stream was at the same
    // place: from there on it would read as that stream did. One that does not get there soon reads
    // on to the end itself.
    for (std::size_t j = 0; j + 1 < K; ++j) {
        std::int32_t c = cur[j];
        const std::size_t from = (j + 1) * part;
        bool met = false;
        for (std::size_t k = 0; k < kWatch && !met; ++k) {
            c = row(settle(c, s[from + k], onMatch, &stop));
            if (stop)
                return true;
            if (flushes_ != epoch)
                return scan<false>(text, 0, onMatch);
            met = c == seen[j + 1][k];
        }
        if (!met)
            return runFrom<false>(s, n, from + kWatch, c, onMatch);
    }
    return false;
}

template bool Automaton::scan<false>(std::string_view, std::size_t, MatchSink);
template bool Automaton::scan<true>(std::string_view, std::size_t, MatchSink);

} // namespace vnlib::regex
