#pragma once
// The compiled form of the expressions and the pattern sets: a Thompson automaton (instructions
// emitted from a parsed tree) read through a DFA that is built lazily as texts are read, within a
// memory budget (regex.h), and the program of one expression with its hints.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/byte_scan.h"
#include "src/regex.h"
#include "src/regex_parse.h"

namespace vnlib::regex {

// Where a scan reports the ids of the matches that end in a state: gives true to stop the scan.
// Refers to a callable that outlives the call it is passed to.
class MatchSink {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, MatchSink>)
    MatchSink(F&& f) noexcept // NOLINT: made from any callable, as a function parameter
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, std::span<const std::int32_t> ids) { return (*static_cast<std::remove_reference_t<F>*>(o))(ids); })
    {
    }
    bool operator()(std::span<const std::int32_t> ids) const { return call_(object_, ids); }

private:
    void* object_;
    bool (*call_)(void*, std::span<const std::int32_t>);
};

enum class Op : std::uint8_t { Byte, Set, Any, Switch, Split, Jump, Bol, Eol, Match };

struct Inst {
    Op op;
    std::uint8_t byte = 0;
    std::int32_t out = -1;
    std::int32_t arg = -1; // Split: second way; Set: byte set; Switch: table; Match: id
};

// A Thompson automaton with a lazily built DFA. Bol and Eol hold at the start and the end of the
// text as it is read: a reversed automaton, read from the end of the text backwards, has the two
// exchanged when it is emitted.
class Automaton {
public:
    std::vector<Inst> insts;
    std::vector<ByteSet> sets;
    // The branches of Switch states, sorted by byte within each state: a Switch's arg is its first
    // branch here and its out the number of its branches.
    std::vector<std::pair<std::uint8_t, std::int32_t>> branches;
    std::int32_t start = -1;
    bool unanchored = false; // a fresh start joins at every position
    std::size_t budget = kExpressionDfaBudget;

    std::int32_t emit(Inst in)
    {
        insts.push_back(in);
        return std::int32_t(insts.size() - 1);
    }

    std::int32_t setIndex(const ByteSet& set)
    {
        auto [it, added] = setIndex_.try_emplace(std::string(reinterpret_cast<const char*>(set.data()), sizeof set),
                                                 std::int32_t(sets.size()));
        if (added)
            sets.push_back(set);
        return it->second;
    }

    // Emits node n of ast so that it goes on to next; reversed reads its concatenations backwards.
    std::int32_t emitNode(const Ast& ast, std::int32_t n, std::int32_t next, bool reversed);

    // One entry that goes every way of entries (the first way first).
    std::int32_t fork(const std::vector<std::int32_t>& entries)
    {
        std::int32_t entry = entries.back();
        for (std::size_t i = entries.size() - 1; i-- > 0;)
            entry = emit(Inst{Op::Split, 0, entries[i], entry});
        return entry;
    }

    // After the last emit: byte classes, scratch space and the accelerator of the idle state.
    void finish();

    std::size_t memoryUsed() const noexcept
    {
        return sizeof(Automaton) + insts.capacity() * sizeof(Inst) + sets.capacity() * sizeof(ByteSet) +
               branches.capacity() * sizeof(branches[0]) + mark_.capacity() * sizeof(std::uint32_t) + dfaBytes_;
    }

    // ---- matching

    // Whether the empty text matches; onMatch gets the ids that match it.
    bool emptyText(MatchSink onMatch);

    // Reads text from position `from` (forward) or from its end back to its start (backward), starting
    // in a fresh state. onMatch(ids) is called for every state in which matches end (and at the end
    // of the text); the scan stops when it gives true, or when nothing more can match. Gives true
    // when onMatch stopped it.
    template <bool kBackward>
    bool scan(std::string_view text, std::size_t from, MatchSink onMatch);

    // The forward scan of a whole text (from a fresh state at its start) as kStreams streams read side
    // by side, each from its own part of the text: as many chains of table look-ups at once. Each
    // stream reads on into the next part until it is in the state the next stream was in at the same
    // place (from there on they would read alike), or to the end. For an unanchored automaton whose
    // idle state has no accelerator; onMatch as for scan.
    bool scanStreams(std::string_view text, MatchSink onMatch);

    // Whether scanStreams serves this automaton, and from what length of text on.
    bool streamed() const noexcept { return unanchored && !(accel_.useful() && !idleAccelOff_); }
    static constexpr std::size_t kStreams = 4;          // streams a long text is read in at once
    static constexpr std::size_t kStreamedText = 16384; // texts from this long on are read so

    // Follows the empty ways from pc and passes emit the states reached that consume a byte, Match,
    // and (when the end is not here) the pending Eol states. Bol passes only at the start.
    // Uses the automaton's scratch space only: one thread at a time.
    template <class Emit>
    void closure(std::int32_t pc, bool atStart, bool atEnd, bool keepPendingEnd, Emit&& emit) const;

    void newGeneration() const
    {
        if (++generation_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0u);
            generation_ = 1;
        }
    }

    bool consumes(const Inst& in, unsigned char b, std::int32_t& next) const noexcept
    {
        switch (in.op) {
        case Op::Byte: next = in.out; return in.byte == b;
        case Op::Any: next = in.out; return true;
        case Op::Set: next = in.out; return contains(sets[std::size_t(in.arg)], b);
        case Op::Switch: {
            const auto* first = branches.data() + in.arg;
            const auto* last = first + in.out;
            const auto* it = std::lower_bound(first, last, b, [](const auto& x, unsigned char v) { return x.first < v; });
            if (it == last || it->first != b)
                return false;
            next = it->second;
            return true;
        }
        default: return false;
        }
    }

private:
    static constexpr std::int32_t kUnknown = -1;
    enum : std::uint8_t { kMatch = 1, kDead = 2, kIdle = 4 };

    struct DState {
        std::uint32_t pcsAt = 0, pcsCount = 0; // sorted: consuming states, Match, pending Eol
        std::uint32_t idsAt = 0, idsCount = 0; // ids of the Match states among them
        std::uint8_t flags = 0;
    };

    std::unordered_map<std::string, std::int32_t> setIndex_;
    std::array<std::uint8_t, 256> byteClass_{};
    std::size_t stride_ = 1;
    std::vector<std::int32_t> idlePcs_; // a fresh start away from the text's start
    ByteScan accel_;                    // finds the next byte that can leave the idle state
    // Whether the accelerator pays: the idle state's entries and the bytes they skipped, over all
    // scans. An accelerator that skips next to nothing (a text full of the bytes it waits for) only
    // slows every byte down; it is then switched off for good (idleAccelOff_).
    std::uint64_t idleEntries_ = 0, idleSkipped_ = 0;
    bool idleAccelOff_ = false;
    std::uint64_t flushes_ = 0; // how often the DFA cache was emptied: state numbers of before are void

    std::vector<DState> states_;
    std::vector<std::int32_t> next_; // states_.size() * stride_ entries (see entryOf)
    std::vector<std::int32_t> pcsPool_, idsPool_;
    std::vector<std::int32_t> slots_; // open-addressing index of states_ by their pcs
    std::int32_t initial_ = -1, idle_ = -1;
    std::size_t dfaBytes_ = 0;

    // Scratch space of the closures (a set-of-states walk changes nothing else).
    mutable std::vector<std::uint32_t> mark_;
    mutable std::uint32_t generation_ = 0;
    mutable std::vector<std::int32_t> stack_;
    std::vector<std::int32_t> scratch_, pcsScratch_;

    std::span<const std::int32_t> pcsOf(std::int32_t s) const
    {
        const DState& d = states_[std::size_t(s)];
        return {pcsPool_.data() + d.pcsAt, d.pcsCount};
    }
    std::span<const std::int32_t> idsOf(std::int32_t s) const
    {
        const DState& d = states_[std::size_t(s)];
        return {idsPool_.data() + d.idsAt, d.idsCount};
    }

    // A transition's table entry: the row offset of a plain state, or a negative mark for a state
    // that needs a look (a match, a dead end, the idle state with its accelerator).
    std::int32_t entryOf(std::int32_t s) const
    {
        return states_[std::size_t(s)].flags ? -s - 2 : std::int32_t(std::size_t(s) * stride_);
    }

    static std::uint64_t hashOf(std::span<const std::int32_t> pcs) noexcept
    {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ pcs.size();
        for (std::int32_t p : pcs) {
            h ^= std::uint32_t(p);
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return h;
    }

    void flush()
    {
        ++flushes_;
        states_.clear();
        next_.clear();
        pcsPool_.clear();
        idsPool_.clear();
        slots_.assign(64, -1);
        initial_ = idle_ = -1;
        dfaBytes_ = 0;
    }

    // The state holding pcs (sorted); a new one when there is none. A full cache is emptied first,
    // so that a caller holds no state index across this call.
    std::int32_t intern(const std::vector<std::int32_t>& pcs, bool& flushed);
    std::int32_t startState(bool atStart);
    std::int32_t initialState();
    std::int32_t idleState();
    std::int32_t step(std::int32_t s, unsigned char b);
    // Reads on from position i of s (forward, or backward down to 0) in the state whose row is at
    // cur, to the end of the text; the rest of scan.
    template <bool kBackward>
    bool runFrom(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t cur, MatchSink onMatch);
    // Reads plain states from position i on, one table look-up a byte, with cur the row of the state
    // reached; gives the position of the first byte whose transition needs a look, or the text's end
    // (n forward, 0 backward).
    template <bool kBackward>
    std::size_t readPlain(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t& cur) const noexcept;
    // The transition of the state whose row is at cur on byte b, built when it is not known yet; the
    // state reached. *stop is set when onMatch stops the scan in it.
    [[gnu::always_inline]] inline std::int32_t settle(std::int32_t cur, unsigned char b, MatchSink onMatch, bool* stop);
    // settle for one of the streams of scanStreams: the row of the state reached, or -1 when onMatch
    // stopped the scan or the cache was emptied since epoch (the streams' states are void then).
    // Kept out of the streams' loop.
    [[gnu::noinline]] std::int32_t settleRow(std::int32_t cur, unsigned char b, MatchSink onMatch, bool* stop,
                                             std::uint64_t epoch);

    // The next position from i on where a byte can leave the idle state, for a scan in the idle
    // state; keeps the accounts of the accelerator and switches it off when it does not pay.
    std::size_t skipIdle(const unsigned char* s, std::size_t i, std::size_t n);
    // Calls onMatch with the ids that match when the text ends in state s.
    bool atTextEnd(std::int32_t s, MatchSink onMatch);
};

template <class Emit>
void Automaton::closure(std::int32_t pc, bool atStart, bool atEnd, bool keepPendingEnd, Emit&& emit) const
{
    stack_.clear();
    stack_.push_back(pc);
    while (!stack_.empty()) {
        std::int32_t p = stack_.back();
        stack_.pop_back();
        if (p < 0 || mark_[std::size_t(p)] == generation_)
            continue;
        mark_[std::size_t(p)] = generation_;
        const Inst& in = insts[std::size_t(p)];
        switch (in.op) {
        case Op::Jump:
            stack_.push_back(in.out);
            break;
        case Op::Split:
            stack_.push_back(in.arg);
            stack_.push_back(in.out); // the first way is explored first
            break;
        case Op::Bol:
            if (atStart)
                stack_.push_back(in.out);
            break;
        case Op::Eol:
            if (atEnd)
                stack_.push_back(in.out);
            else if (keepPendingEnd)
                emit(p);
            break;
        default:
            emit(p);
            break;
        }
    }
}


// ---- one expression

// What every match of an expression holds, to find matches faster; never changes a result.
struct Hints {
    LiteralScan required;              // every match holds this literal
    std::size_t requiredOffset = kInfinite; // ... beginning at most this many bytes after the match start
    bool pureLiteral = false;          // the expression is `required` and nothing else
    // When `required` is short or missing: a longer run of bytes and either-case pairs that every
    // match holds, at most caselessOffset bytes after the match start.
    CaselessScan caseless;
    std::size_t caselessOffset = kInfinite;
    bool pureCaseless = false;         // the expression is `caseless` and nothing else
    bool anchoredStart = false;        // every match begins at the start of the text
    bool anchoredEnd = false;          // every match ends at the end of the text
    int firstByte = -1;                // every match begins with this byte
};

// One compiled expression.
class Program {
public:
    Automaton forward;
    std::unique_ptr<Automaton> backward; // for an expression that only matches at the end
    Hints hints;
    bool matchesEmpty = false; // whether the empty text matches
};

} // namespace vnlib::regex
