#include "src/regex.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "src/byte_scan.h"

namespace vnlib {

const char* regexErrorText(RegexError error) noexcept
{
    switch (error) {
    case RegexError::None: return "no error";
    case RegexError::MissingPattern: return "no pattern";
    case RegexError::TooManyGroups: return "too many groups";
    case RegexError::UnmatchedParen: return "unmatched parenthesis";
    case RegexError::NothingToRepeat: return "repetition follows nothing";
    case RegexError::NestedRepeat: return "repetition follows repetition";
    case RegexError::EmptyOperand: return "repeated operand could be empty";
    case RegexError::UnmatchedBracket: return "unmatched bracket";
    case RegexError::InvalidRange: return "invalid range";
    case RegexError::TrailingBackslash: return "trailing backslash";
    }
    return "unknown error";
}

namespace regex {

namespace {

using ByteSet = std::array<std::uint64_t, 4>;

bool contains(const ByteSet& set, unsigned char b) noexcept { return (set[b >> 6] >> (b & 63)) & 1u; }
void insert(ByteSet& set, unsigned char b) noexcept { set[b >> 6] |= std::uint64_t(1) << (b & 63); }

constexpr int kMaxGroups = 9;
constexpr std::size_t kSingleDfaBudget = std::size_t(1) << 20; // bytes of DFA kept per expression
constexpr std::size_t kSetDfaMinBudget = std::size_t(4) << 20;
constexpr std::size_t kSetDfaMaxBudget = std::size_t(32) << 20;
constexpr std::size_t kInfinite = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMaxWays = 64; // ways an expression of a set is spread into, at the most
constexpr std::size_t kStreams = 4;          // streams a long text is read in at once
constexpr std::size_t kStreamedText = 16384; // texts from this long on are read so

bool isMeta(unsigned char c) noexcept
{
    switch (c) {
    case '^': case '$': case '.': case '[': case '(': case ')': case '|': case '?': case '+': case '*': case '\\':
        return true;
    default:
        return false;
    }
}

bool isRepeat(unsigned char c) noexcept { return c == '*' || c == '+' || c == '?'; }

// ---- the parsed expression ---------------------------------------------------------------------

enum class Kind : std::uint8_t { Empty, Byte, Set, Any, Bol, Eol, Concat, Alt, Star, Plus, Quest };

struct Node {
    Kind kind = Kind::Empty;
    std::uint8_t byte = 0;
    std::uint32_t first = 0; // Set: index of the byte set; Concat, Alt, repetitions: first child in kids
    std::uint32_t count = 0; // number of children
};

// Nodes of one or more expressions; children are stored together, after their parent is known.
struct Ast {
    std::vector<Node> nodes;
    std::vector<std::int32_t> kids;
    std::vector<ByteSet> sets;

    std::int32_t add(Node n)
    {
        nodes.push_back(n);
        return std::int32_t(nodes.size() - 1);
    }
    std::int32_t parent(Kind kind, std::span<const std::int32_t> children)
    {
        Node n{kind, 0, std::uint32_t(kids.size()), std::uint32_t(children.size())};
        kids.insert(kids.end(), children.begin(), children.end());
        return add(n);
    }
    std::span<const std::int32_t> children(std::int32_t node) const
    {
        const Node& n = nodes[std::size_t(node)];
        return {kids.data() + n.first, n.count};
    }
    std::int32_t kid(std::int32_t node) const { return kids[nodes[std::size_t(node)].first]; }
};

// Reads a pattern into nodes. Groups nest at most nine deep, so the reader's own recursion is
// bounded whatever the pattern. The errors and their order are those of the syntax above.
class Parser {
public:
    Parser(std::string_view pattern, Ast& ast) : p_(pattern), ast_(ast) {}

    RegexError run(std::int32_t& root)
    {
        Parsed e;
        if (!expression(false, e))
            return error_;
        root = e.node;
        return RegexError::None;
    }

private:
    struct Parsed {
        std::int32_t node = -1;
        bool width = false; // every match of it takes at least one byte
    };

    std::string_view p_;
    std::size_t pos_ = 0;
    Ast& ast_;
    RegexError error_ = RegexError::None;
    int groups_ = 0;

    bool fail(RegexError e)
    {
        error_ = e;
        return false;
    }
    bool atEnd() const { return pos_ >= p_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(p_[pos_]); }

    bool expression(bool paren, Parsed& out)
    {
        std::vector<std::int32_t> branches;
        bool width = true;
        for (;;) {
            Parsed b;
            if (!branch(b))
                return false;
            branches.push_back(b.node);
            width = width && b.width;
            if (!atEnd() && peek() == '|') {
                ++pos_;
                continue;
            }
            break;
        }
        if (paren) {
            if (atEnd() || peek() != ')')
                return fail(RegexError::UnmatchedParen);
            ++pos_;
        } else if (!atEnd()) {
            return fail(RegexError::UnmatchedParen); // only a ")" stops a branch early
        }
        out.node = branches.size() == 1 ? branches[0] : ast_.parent(Kind::Alt, branches);
        out.width = width;
        return true;
    }

    bool branch(Parsed& out)
    {
        std::vector<std::int32_t> pieces;
        bool width = false;
        while (!atEnd() && peek() != '|' && peek() != ')') {
            if (!piece(pieces, width))
                return false;
        }
        if (pieces.empty())
            out.node = ast_.add(Node{Kind::Empty}); // an empty branch matches the empty text
        else if (pieces.size() == 1)
            out.node = pieces[0];
        else
            out.node = ast_.parent(Kind::Concat, pieces);
        out.width = width;
        return true;
    }

    // Appends the piece's nodes to pieces (a run of literal bytes is several).
    bool piece(std::vector<std::int32_t>& pieces, bool& width)
    {
        Parsed a;
        if (!atom(pieces, a))
            return false;
        if (atEnd() || !isRepeat(peek())) {
            width = width || a.width;
            return true;
        }
        const char op = static_cast<char>(peek());
        if (!a.width && op != '?')
            return fail(RegexError::EmptyOperand);
        ++pos_;
        if (!atEnd() && isRepeat(peek()))
            return fail(RegexError::NestedRepeat);
        // The operator takes the atom's last node (a literal run's last byte).
        const std::int32_t operand = pieces.back();
        const Kind kind = op == '*' ? Kind::Star : op == '+' ? Kind::Plus : Kind::Quest;
        pieces.back() = ast_.parent(kind, std::span<const std::int32_t>(&operand, 1));
        width = width || kind == Kind::Plus;
        return true;
    }

    bool atom(std::vector<std::int32_t>& pieces, Parsed& out)
    {
        unsigned char c = peek();
        switch (c) {
        case '^':
            ++pos_;
            pieces.push_back(ast_.add(Node{Kind::Bol}));
            out.width = false;
            return true;
        case '$':
            ++pos_;
            pieces.push_back(ast_.add(Node{Kind::Eol}));
            out.width = false;
            return true;
        case '.':
            ++pos_;
            pieces.push_back(ast_.add(Node{Kind::Any}));
            out.width = true;
            return true;
        case '[':
            ++pos_;
            out.width = true;
            return byteSet(pieces);
        case '(': {
            ++pos_;
            if (++groups_ > kMaxGroups)
                return fail(RegexError::TooManyGroups);
            Parsed inner;
            if (!expression(true, inner))
                return false;
            pieces.push_back(inner.node);
            out = inner;
            return true;
        }
        case '*':
        case '+':
        case '?':
            return fail(RegexError::NothingToRepeat);
        case '\\':
            ++pos_;
            if (atEnd())
                return fail(RegexError::TrailingBackslash);
            pieces.push_back(ast_.add(Node{Kind::Byte, peek()}));
            ++pos_;
            out.width = true;
            return true;
        default: {
            std::size_t end = pos_;
            while (end < p_.size() && !isMeta(static_cast<unsigned char>(p_[end])))
                ++end;
            std::size_t len = end - pos_;
            if (len > 1 && end < p_.size() && isRepeat(static_cast<unsigned char>(p_[end])))
                --len; // the operator takes the run's last byte only
            for (std::size_t i = 0; i < len; ++i)
                pieces.push_back(ast_.add(Node{Kind::Byte, static_cast<std::uint8_t>(p_[pos_ + i])}));
            pos_ += len;
            out.width = true;
            return true;
        }
        }
    }

    static int asSigned(unsigned char b) noexcept { return static_cast<int>(static_cast<signed char>(b)); }

    bool byteSet(std::vector<std::int32_t>& pieces)
    {
        ByteSet set{};
        bool complement = false;
        if (!atEnd() && peek() == '^') {
            complement = true;
            ++pos_;
        }
        if (!atEnd() && (peek() == ']' || peek() == '-')) {
            insert(set, peek());
            ++pos_;
        }
        while (!atEnd() && peek() != ']') {
            if (peek() == '-') {
                ++pos_;
                if (atEnd() || peek() == ']') {
                    insert(set, '-');
                } else {
                    // The range starts at the byte before "-", both ends read as signed bytes.
                    int from = asSigned(static_cast<unsigned char>(p_[pos_ - 2])) + 1;
                    int to = asSigned(peek());
                    if (from > to + 1)
                        return fail(RegexError::InvalidRange);
                    for (int v = from; v <= to; ++v)
                        insert(set, static_cast<unsigned char>(static_cast<signed char>(v)));
                    ++pos_;
                }
            } else {
                insert(set, peek());
                ++pos_;
            }
        }
        if (atEnd())
            return fail(RegexError::UnmatchedBracket);
        ++pos_;
        if (complement)
            for (auto& w : set)
                w = ~w;
        ast_.sets.push_back(set);
        pieces.push_back(ast_.add(Node{Kind::Set, 0, std::uint32_t(ast_.sets.size() - 1), 0}));
        return true;
    }
};

// ---- what every match of an expression must look like -------------------------------------------

bool nullable(const Ast& ast, std::int32_t n)
{
    const Node& node = ast.nodes[std::size_t(n)];
    switch (node.kind) {
    case Kind::Empty: case Kind::Bol: case Kind::Eol: case Kind::Star: case Kind::Quest:
        return true;
    case Kind::Byte: case Kind::Set: case Kind::Any:
        return false;
    case Kind::Plus:
        return nullable(ast, ast.kid(n));
    case Kind::Concat:
        for (std::int32_t k : ast.children(n))
            if (!nullable(ast, k))
                return false;
        return true;
    case Kind::Alt:
        for (std::int32_t k : ast.children(n))
            if (nullable(ast, k))
                return true;
        return false;
    }
    return true;
}

// The most bytes a match of n takes, or kInfinite.
std::size_t maxWidth(const Ast& ast, std::int32_t n)
{
    const Node& node = ast.nodes[std::size_t(n)];
    switch (node.kind) {
    case Kind::Empty: case Kind::Bol: case Kind::Eol:
        return 0;
    case Kind::Byte: case Kind::Set: case Kind::Any:
        return 1;
    case Kind::Star: case Kind::Plus:
        return kInfinite;
    case Kind::Quest:
        return maxWidth(ast, ast.kid(n));
    case Kind::Concat: {
        std::size_t sum = 0;
        for (std::int32_t k : ast.children(n)) {
            std::size_t w = maxWidth(ast, k);
            if (w == kInfinite)
                return kInfinite;
            sum += w;
        }
        return sum;
    }
    case Kind::Alt: {
        std::size_t most = 0;
        for (std::int32_t k : ast.children(n))
            most = std::max(most, maxWidth(ast, k));
        return most;
    }
    }
    return kInfinite;
}

// The bytes that can be the first byte a match of n reads (n not nullable for this to mean much).
void firstBytes(const Ast& ast, std::int32_t n, ByteSet& out)
{
    const Node& node = ast.nodes[std::size_t(n)];
    switch (node.kind) {
    case Kind::Empty: case Kind::Bol: case Kind::Eol:
        return;
    case Kind::Byte:
        insert(out, node.byte);
        return;
    case Kind::Set:
        for (std::size_t w = 0; w < 4; ++w)
            out[w] |= ast.sets[node.first][w];
        return;
    case Kind::Any:
        out.fill(~std::uint64_t(0));
        return;
    case Kind::Star: case Kind::Plus: case Kind::Quest:
        firstBytes(ast, ast.kid(n), out);
        return;
    case Kind::Concat:
        for (std::int32_t k : ast.children(n)) {
            firstBytes(ast, k, out);
            if (!nullable(ast, k))
                return;
        }
        return;
    case Kind::Alt:
        for (std::int32_t k : ast.children(n))
            firstBytes(ast, k, out);
        return;
    }
}

// Whether every match of n begins at the start of the text (atBol) or ends at its end.
bool anchoredAt(const Ast& ast, std::int32_t n, bool atBol)
{
    const Node& node = ast.nodes[std::size_t(n)];
    switch (node.kind) {
    case Kind::Bol:
        return atBol;
    case Kind::Eol:
        return !atBol;
    case Kind::Plus:
        return anchoredAt(ast, ast.kid(n), atBol);
    case Kind::Concat: {
        auto kids = ast.children(n);
        return anchoredAt(ast, atBol ? kids.front() : kids.back(), atBol);
    }
    case Kind::Alt:
        for (std::int32_t k : ast.children(n))
            if (!anchoredAt(ast, k, atBol))
                return false;
        return true;
    default:
        return false;
    }
}

// The pieces that follow each other in every match of n: a concatenation's children, with the
// children of concatenations inside taken in their place.
void flatten(const Ast& ast, std::int32_t n, std::vector<std::int32_t>& out)
{
    if (ast.nodes[std::size_t(n)].kind == Kind::Concat) {
        for (std::int32_t k : ast.children(n))
            flatten(ast, k, out);
    } else {
        out.push_back(n);
    }
}

struct Hints {
    LiteralScan required;              // every match holds this literal
    std::size_t requiredOffset = kInfinite; // ... beginning at most this many bytes after the match start
    bool pureLiteral = false;          // the expression is `required` and nothing else
    bool anchoredStart = false;        // every match begins at the start of the text
    bool anchoredEnd = false;          // every match ends at the end of the text
    int firstByte = -1;                // every match begins with this byte
};

Hints hintsOf(const Ast& ast, std::int32_t root)
{
    Hints h;
    h.anchoredStart = anchoredAt(ast, root, true);
    h.anchoredEnd = anchoredAt(ast, root, false);
    if (!nullable(ast, root)) {
        ByteSet first{};
        firstBytes(ast, root, first);
        int count = 0, only = -1;
        for (int b = 0; b < 256; ++b)
            if (contains(first, static_cast<unsigned char>(b))) {
                ++count;
                only = b;
            }
        if (count == 1)
            h.firstByte = only;
    }
    std::vector<std::int32_t> items;
    flatten(ast, root, items);
    std::string run, longest;
    std::size_t offset = 0, runOffset = 0;
    bool allBytes = true;
    auto endRun = [&] {
        if (run.size() > longest.size()) {
            longest = run;
            h.requiredOffset = runOffset;
        }
        run.clear();
    };
    for (std::int32_t item : items) {
        const Node& node = ast.nodes[std::size_t(item)];
        if (node.kind == Kind::Byte) {
            if (run.empty())
                runOffset = offset;
            run.push_back(static_cast<char>(node.byte));
        } else {
            endRun();
            allBytes = false;
        }
        const std::size_t w = maxWidth(ast, item);
        offset = (offset == kInfinite || w == kInfinite) ? kInfinite : offset + w;
    }
    endRun();
    h.required = LiteralScan(longest);
    h.pureLiteral = allBytes && !longest.empty();
    return h;
}

// A key that two pieces share exactly when they match the same way.
void pieceKey(const Ast& ast, std::int32_t n, std::string& key)
{
    const Node& node = ast.nodes[std::size_t(n)];
    key.push_back(static_cast<char>(node.kind));
    switch (node.kind) {
    case Kind::Byte:
        key.push_back(static_cast<char>(node.byte));
        break;
    case Kind::Set:
        key.append(reinterpret_cast<const char*>(ast.sets[node.first].data()), sizeof(ByteSet));
        break;
    case Kind::Concat: case Kind::Alt: case Kind::Star: case Kind::Plus: case Kind::Quest: {
        const std::uint32_t count = node.count;
        key.append(reinterpret_cast<const char*>(&count), sizeof count);
        for (std::int32_t k : ast.children(n))
            pieceKey(ast, k, key);
        key.push_back(')');
        break;
    }
    default:
        break;
    }
}

} // namespace

// ---- the automaton ----------------------------------------------------------------------------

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
    std::size_t budget = kSingleDfaBudget;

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
    std::int32_t emitNode(const Ast& ast, std::int32_t n, std::int32_t next, bool reversed)
    {
        const Node& node = ast.nodes[std::size_t(n)];
        switch (node.kind) {
        case Kind::Empty:
            return next;
        case Kind::Byte:
            return emit(Inst{Op::Byte, node.byte, next});
        case Kind::Set:
            return emit(Inst{Op::Set, 0, next, setIndex(ast.sets[node.first])});
        case Kind::Any:
            return emit(Inst{Op::Any, 0, next});
        case Kind::Bol:
            return emit(Inst{reversed ? Op::Eol : Op::Bol, 0, next});
        case Kind::Eol:
            return emit(Inst{reversed ? Op::Bol : Op::Eol, 0, next});
        case Kind::Concat: {
            auto kids = ast.children(n);
            if (reversed) {
                for (std::int32_t k : kids)
                    next = emitNode(ast, k, next, reversed);
            } else {
                for (std::size_t i = kids.size(); i-- > 0;)
                    next = emitNode(ast, kids[i], next, reversed);
            }
            return next;
        }
        case Kind::Alt: {
            auto kids = ast.children(n);
            std::vector<std::int32_t> entries;
            entries.reserve(kids.size());
            for (std::int32_t k : kids)
                entries.push_back(emitNode(ast, k, next, reversed));
            return fork(entries);
        }
        case Kind::Star: {
            std::int32_t split = emit(Inst{Op::Split});
            std::int32_t body = emitNode(ast, ast.kid(n), split, reversed);
            insts[std::size_t(split)].out = body;
            insts[std::size_t(split)].arg = next;
            return split;
        }
        case Kind::Plus: {
            std::int32_t split = emit(Inst{Op::Split});
            std::int32_t body = emitNode(ast, ast.kid(n), split, reversed);
            insts[std::size_t(split)].out = body;
            insts[std::size_t(split)].arg = next;
            return body;
        }
        case Kind::Quest: {
            std::int32_t body = emitNode(ast, ast.kid(n), next, reversed);
            return emit(Inst{Op::Split, 0, body, next});
        }
        }
        return next;
    }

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

    // Whether the empty text matches; collects the ids that match it.
    template <class OnMatch>
    bool emptyText(OnMatch&& onMatch);

    // Reads text from position `from` (forward) or from its end back to its start (backward), starting
    // in a fresh state. onMatch(ids) is called for every state in which matches end (and at the end
    // of the text); the scan stops when it gives true, or when nothing more can match. Gives true
    // when onMatch stopped it.
    template <bool kBackward, class OnMatch>
    bool scan(std::string_view text, std::size_t from, OnMatch&& onMatch);

    // The forward scan of a whole text (from a fresh state at its start) as kStreams streams read side
    // by side, each from its own part of the text: as many chains of table look-ups at once. Each
    // stream reads on into the next part until it is in the state the next stream was in at the same
    // place (from there on they would read alike), or to the end. For an unanchored automaton whose
    // idle state has no accelerator; onMatch as for scan.
    template <class OnMatch>
    bool scanStreams(std::string_view text, OnMatch&& onMatch);

    // Whether scanStreams serves this automaton.
    bool streamed() const noexcept { return unanchored && !(accel_.useful() && !idleAccelOff_); }

    // Follows the empty ways from pc and passes emit the states reached that consume a byte, Match,
    // and (when the end is not here) the pending Eol states. Bol passes only at the start.
    template <class Emit>
    void closure(std::int32_t pc, bool atStart, bool atEnd, bool keepPendingEnd, Emit&& emit);

    void newGeneration()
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

    std::vector<std::uint32_t> mark_;
    std::uint32_t generation_ = 0;
    std::vector<std::int32_t> stack_, scratch_, pcsScratch_;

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
    template <bool kBackward, class OnMatch>
    bool runFrom(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t cur, OnMatch&& onMatch);
    // The transition of the state whose row is at cur on byte b, built when it is not known yet; the
    // state reached. *stop is set when onMatch stops the scan in it.
    template <class OnMatch>
    std::int32_t settle(std::int32_t cur, unsigned char b, OnMatch&& onMatch, bool* stop);

    // The next position from i on where a byte can leave the idle state, for a scan in the idle
    // state; keeps the accounts of the accelerator and switches it off when it does not pay.
    std::size_t skipIdle(const unsigned char* s, std::size_t i, std::size_t n);
    // Calls onMatch with the ids that match when the text ends in state s.
    template <class OnMatch>
    bool atTextEnd(std::int32_t s, OnMatch&& onMatch);
};

template <class Emit>
void Automaton::closure(std::int32_t pc, bool atStart, bool atEnd, bool keepPendingEnd, Emit&& emit)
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

void Automaton::finish()
{
    // A class boundary lies before byte b when some part of the automaton tells b - 1 and b apart.
    std::array<bool, 257> boundary{};
    for (const Inst& in : insts) {
        if (in.op == Op::Byte) {
            boundary[in.byte] = true;
            boundary[std::size_t(in.byte) + 1] = true;
        }
    }
    for (const ByteSet& s : sets)
        for (int b = 1; b < 256; ++b)
            if (contains(s, static_cast<unsigned char>(b)) != contains(s, static_cast<unsigned char>(b - 1)))
                boundary[std::size_t(b)] = true;
    for (const auto& [b, target] : branches) {
        boundary[b] = true;
        boundary[std::size_t(b) + 1] = true;
    }
    int cls = 0;
    for (int b = 0; b < 256; ++b) {
        if (b > 0 && boundary[std::size_t(b)])
            ++cls;
        byteClass_[std::size_t(b)] = static_cast<std::uint8_t>(cls);
    }
    stride_ = std::size_t(cls + 1);
    setIndex_.clear();
    sets.shrink_to_fit();
    branches.shrink_to_fit();
    mark_.assign(insts.size(), 0u);

    // The idle state, and the bytes that can take the scan out of it.
    newGeneration();
    idlePcs_.clear();
    if (unanchored && start >= 0)
        closure(start, false, false, true, [&](std::int32_t p) { idlePcs_.push_back(p); });
    std::sort(idlePcs_.begin(), idlePcs_.end());
    ByteSet leave{};
    bool anyByte = false;
    for (std::int32_t p : idlePcs_) {
        const Inst& in = insts[std::size_t(p)];
        switch (in.op) {
        case Op::Byte: insert(leave, in.byte); break;
        case Op::Set: for (std::size_t w = 0; w < 4; ++w) leave[w] |= sets[std::size_t(in.arg)][w]; break;
        case Op::Switch:
            for (std::int32_t k = in.arg; k < in.arg + in.out; ++k)
                insert(leave, branches[std::size_t(k)].first);
            break;
        case Op::Any: anyByte = true; break;
        default: break;
        }
    }
    accel_ = anyByte ? ByteScan() : ByteScan::of([&](unsigned char b) { return contains(leave, b); });
    flush();
}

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

template <class OnMatch>
bool Automaton::atTextEnd(std::int32_t s, OnMatch&& onMatch)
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

template <class OnMatch>
bool Automaton::emptyText(OnMatch&& onMatch)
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

template <bool kBackward, class OnMatch>
bool Automaton::scan(std::string_view text, std::size_t from, OnMatch&& onMatch)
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

template <bool kBackward, class OnMatch>
bool Automaton::runFrom(const unsigned char* s, std::size_t n, std::size_t i, std::int32_t cur, OnMatch&& onMatch)
{
    const std::uint8_t* const cls = byteClass_.data();
    for (;;) {
        const std::int32_t* const table = next_.data();
        // The common case: plain states, one table look-up a byte.
        if constexpr (kBackward) {
            while (i > 0) {
                const std::int32_t e = table[cur + cls[s[i - 1]]];
                if (e < 0)
                    break;
                cur = e;
                --i;
            }
            if (i == 0)
                break;
        } else {
            bool stopped = false;
            while (i + 4 <= n) {
                std::int32_t e = table[cur + cls[s[i]]];
                if (e < 0) {
                    stopped = true;
                    break;
                }
                cur = e;
                e = table[cur + cls[s[i + 1]]];
                if (e < 0) {
                    i += 1;
                    stopped = true;
                    break;
                }
                cur = e;
                e = table[cur + cls[s[i + 2]]];
                if (e < 0) {
                    i += 2;
                    stopped = true;
                    break;
                }
                cur = e;
                e = table[cur + cls[s[i + 3]]];
                if (e < 0) {
                    i += 3;
                    stopped = true;
                    break;
                }
                cur = e;
                i += 4;
            }
            if (!stopped) {
                while (i < n) {
                    const std::int32_t e = table[cur + cls[s[i]]];
                    if (e < 0)
                        break;
                    cur = e;
                    ++i;
                }
                if (i == n)
                    break;
            }
        }
        // The byte at hand leads to a state that needs a look, or to one not built yet.
        const unsigned char b = kBackward ? s[i - 1] : s[i];
        const std::int32_t e = table[cur + cls[b]];
        const std::int32_t t = e == kUnknown ? step(std::int32_t(std::size_t(cur) / stride_), b) : -e - 2;
        if constexpr (kBackward)
            --i;
        else
            ++i;
        const std::uint8_t flags = states_[std::size_t(t)].flags;
        if ((flags & kMatch) && onMatch(idsOf(t)))
            return true;
        if (flags & kDead)
            return false;
        if (!kBackward && (flags & kIdle))
            i = skipIdle(s, i, n); // nothing is under way: on to the next byte that starts something
        cur = std::int32_t(std::size_t(t) * stride_);
    }
    return atTextEnd(std::int32_t(std::size_t(cur) / stride_), onMatch);
}

template <class OnMatch>
std::int32_t Automaton::settle(std::int32_t cur, unsigned char b, OnMatch&& onMatch, bool* stop)
{
    const std::int32_t e = next_[std::size_t(cur) + byteClass_[b]];
    const std::int32_t t = e == kUnknown ? step(std::int32_t(std::size_t(cur) / stride_), b) : e >= 0 ? e / std::int32_t(stride_) : -e - 2;
    if ((states_[std::size_t(t)].flags & kMatch) && onMatch(idsOf(t)))
        *stop = true;
    return t;
}

template <class OnMatch>
bool Automaton::scanStreams(std::string_view text, OnMatch&& onMatch)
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
    const unsigned char* const s0 = s;
    const unsigned char* const s1 = s + part;
    const unsigned char* const s2 = s + 2 * part;
    const unsigned char* const s3 = s + 3 * part;
    for (std::size_t k = 0; k < part; ++k) {
        const std::int32_t* const table = next_.data();
        std::int32_t e0 = table[c0 + cls[s0[k]]];
        std::int32_t e1 = table[c1 + cls[s1[k]]];
        std::int32_t e2 = table[c2 + cls[s2[k]]];
        std::int32_t e3 = table[c3 + cls[s3[k]]];
        if ((e0 | e1 | e2 | e3) < 0) { // a state that needs a look, or one not built yet
            std::array<std::int32_t, K> e{e0, e1, e2, e3};
            const std::array<std::int32_t, K> was{c0, c1, c2, c3};
            for (std::size_t j = 0; j < K; ++j) {
                if (e[j] >= 0)
                    continue;
                e[j] = row(settle(was[j], s[j * part + k], onMatch, &stop));
                if (stop)
                    return true;
                if (flushes_ != epoch) // the streams' states are void: one stream reads it all
                    return scan<false>(text, 0, onMatch);
            }
            e0 = e[0];
            e1 = e[1];
            e2 = e[2];
            e3 = e[3];
        }
        c0 = e0;
        c1 = e1;
        c2 = e2;
        c3 = e3;
        if (k < kWatch) {
            seen[1][k] = c1;
            seen[2][k] = c2;
            seen[3][k] = c3;
        }
    }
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

// ---- one expression --------------------------------------------------------------------------

class Program {
public:
    Automaton forward;
    std::unique_ptr<Automaton> backward; // for an expression that only matches at the end
    Hints hints;
    bool matchesEmpty = false; // whether the empty text matches
};

std::shared_ptr<Program> compile(std::string_view pattern, RegexError* error)
{
    Ast ast;
    std::int32_t root = -1;
    const RegexError e = Parser(pattern, ast).run(root);
    if (error)
        *error = e;
    if (e != RegexError::None)
        return nullptr;
    auto prog = std::make_shared<Program>();
    prog->hints = hintsOf(ast, root);
    Automaton& fw = prog->forward;
    fw.start = fw.emitNode(ast, root, fw.emit(Inst{Op::Match, 0, -1, 0}), false);
    fw.unanchored = !prog->hints.anchoredStart;
    fw.finish();
    prog->matchesEmpty = fw.emptyText([](std::span<const std::int32_t>) { return true; });
    if (prog->hints.anchoredEnd && !prog->hints.anchoredStart) {
        prog->backward = std::make_unique<Automaton>();
        Automaton& bw = *prog->backward;
        bw.start = bw.emitNode(ast, root, bw.emit(Inst{Op::Match, 0, -1, 0}), true);
        bw.unanchored = false; // read from the end, where every match ends
        bw.finish();
    }
    return prog;
}

std::size_t memoryUsed(const Program& program) noexcept
{
    return sizeof(Program) + program.forward.memoryUsed() + (program.backward ? program.backward->memoryUsed() : 0) +
           program.hints.required.needle().capacity();
}

bool search(Program& prog, std::string_view text)
{
    auto stop = [](std::span<const std::int32_t>) { return true; };
    if (prog.backward) // every match ends at the end: read back from there
        return text.empty() ? prog.matchesEmpty : prog.backward->scan<true>(text, 0, stop);
    const Hints& h = prog.hints;
    std::size_t from = 0;
    if (!h.required.needle().empty()) {
        const std::size_t at = h.required.find(text);
        if (at == std::string_view::npos)
            return false;
        if (h.pureLiteral)
            return true;
        // A match starts at most requiredOffset bytes before the literal it holds.
        if (!h.anchoredStart && h.requiredOffset != kInfinite && at > h.requiredOffset)
            from = at - h.requiredOffset;
    }
    if (text.empty())
        return prog.matchesEmpty;
    return prog.forward.scan<false>(text, from, stop);
}

std::ptrdiff_t find(const Program& constProg, std::string_view text)
{
    // The set-of-states scan changes only scratch space, never the automaton.
    Program& prog = const_cast<Program&>(constProg);
    Automaton& a = prog.forward;
    const Hints& h = prog.hints;
    if (h.pureLiteral) {
        const std::size_t at = h.required.find(text);
        return at == std::string_view::npos ? -1 : std::ptrdiff_t(at);
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();

    struct Thread {
        std::int32_t pc;
        std::size_t start;
    };
    std::vector<Thread> cur, nxt;
    std::ptrdiff_t best = -1;
    a.newGeneration();

    // Threads stay ordered by their start: the first thread to reach a state has the earliest start.
    for (std::size_t pos = 0;; ++pos) {
        const bool atStart = pos == 0;
        const bool atEnd = pos == n;
        // nxt already holds the closures of the threads that read the previous byte.
        if (best < 0 && (!h.anchoredStart || atStart)) {
            if (h.firstByte < 0 || atEnd || s[pos] == h.firstByte || !nxt.empty()) {
                a.closure(a.start, atStart, atEnd, false, [&](std::int32_t p) { nxt.push_back({p, pos}); });
            }
        }
        std::swap(cur, nxt);
        nxt.clear();
        for (std::size_t k = 0; k < cur.size(); ++k) {
            if (a.insts[std::size_t(cur[k].pc)].op == Op::Match) {
                best = std::ptrdiff_t(cur[k].start);
                // Later threads started no earlier: only earlier starts can still win.
                std::size_t keep = 0;
                while (keep < cur.size() && cur[keep].start < cur[k].start)
                    ++keep;
                cur.resize(keep);
                break;
            }
        }
        if (cur.empty()) {
            if (best >= 0 || h.anchoredStart)
                return best;
            if (atEnd)
                return -1;
            if (h.firstByte >= 0) {
                const void* hit = std::memchr(s + pos, h.firstByte, n - pos);
                if (!hit)
                    return -1;
                std::size_t at = std::size_t(static_cast<const unsigned char*>(hit) - s);
                if (at > pos) {
                    pos = at - 1; // the loop's increment lands on the hit
                    a.newGeneration();
                    continue;
                }
            }
        }
        if (atEnd)
            return best;
        const unsigned char b = s[pos];
        const bool nextEnd = pos + 1 == n;
        a.newGeneration();
        for (const Thread& t : cur) {
            std::int32_t next = -1;
            if (a.consumes(a.insts[std::size_t(t.pc)], b, next))
                a.closure(next, false, nextEnd, false, [&](std::int32_t p) { nxt.push_back({p, t.start}); });
        }
        if (best >= 0 && nxt.empty())
            return best;
    }
}

// ---- many expressions --------------------------------------------------------------------------

namespace {

// The entries' pieces in a tree: entries that begin with the same pieces share them, so that a
// list of a thousand addresses that all begin "http://" reads those bytes once, and a node's
// single-byte branches become one Switch state. Every way is first written as a row of tokens
// (a byte, or a number for each distinct piece of another kind); the rows are sorted, and the tree
// grows from them in order, each row sharing the longest beginning it has with the row before:
// no look-ups, and memory written in order, which a list of tens of thousands of rows needs.
class PieceTree {
public:
    // A way of pieces of from (single bytes among them); the pieces other than bytes are kept.
    void insert(const Ast& from, std::span<const std::int32_t> pieces, std::int32_t id)
    {
        const auto at = std::uint32_t(tokens_.size());
        for (std::int32_t piece : pieces) {
            const Node& node = from.nodes[std::size_t(piece)];
            tokens_.push_back(node.kind == Kind::Byte ? node.byte : tokenOf(from, piece));
        }
        ways_.push_back(Way{nullptr, at, std::uint32_t(tokens_.size() - at), id});
    }
    // A way of literal bytes, which stay where they are until the tree is emitted.
    void insertBytes(std::string_view bytes, std::int32_t id)
    {
        ways_.push_back(Way{bytes.data(), 0, std::uint32_t(bytes.size()), id});
    }
    bool empty() const { return ways_.empty(); }

    // Emits the tree into a; gives the entry of the root. The ways are sorted and walked in order,
    // a node emitted as soon as the walk has left it (all its children are emitted by then).
    std::int32_t emit(Automaton& a)
    {
        sortWays();
        a.insts.reserve(a.insts.size() + tokenCount_ + 2 * ways_.size());
        std::size_t depth = 1; // frames_[0] is the root
        frames_.resize(1);
        frames_[0].clear();
        const Way* previous = nullptr;
        for (const Way& w : ways_) {
            std::uint32_t shared = 0;
            if (previous) {
                const std::uint32_t most = std::min(w.length, previous->length);
                while (shared < most && tokenAt(w, shared) == tokenAt(*previous, shared))
                    ++shared;
            }
            while (depth > shared + 1)
                leave(a, depth);
            for (std::uint32_t k = shared; k < w.length; ++k) {
                if (frames_.size() <= depth)
                    frames_.emplace_back();
                frames_[depth].clear();
                frames_[depth].token = tokenAt(w, k);
                ++depth;
            }
            frames_[depth - 1].ids.push_back(w.id);
            previous = &w;
        }
        while (depth > 1)
            leave(a, depth);
        return emitFrame(a, frames_[0]);
    }

private:
    struct Way {
        const char* bytes = nullptr;      // a literal's bytes; or else
        std::uint32_t at = 0, length = 0; // its tokens in tokens_
        std::int32_t id = 0;
    };
    // A node on the walk's path: what leads to it, and what is known below it so far.
    struct Frame {
        std::uint32_t token = 0;
        std::vector<std::pair<std::uint32_t, std::int32_t>> children; // token, entry
        std::vector<std::int32_t> ids;                                // entries that end here
        void clear()
        {
            children.clear();
            ids.clear();
        }
    };

    std::vector<std::uint32_t> tokens_; // a byte, or 256 + the number of a piece
    std::vector<Way> ways_;
    Ast kept_;                          // one piece of each key
    std::vector<std::int32_t> pieceOf_; // by number: the piece of kept_ with that key
    std::unordered_map<std::string, std::uint32_t> numbers_; // piece key -> number
    std::string key_;
    std::size_t tokenCount_ = 0;
    std::vector<Frame> frames_; // kept between ways, so that their room is used again
    std::vector<std::int32_t> forks_;
    std::vector<std::pair<std::uint8_t, std::int32_t>> table_;

    std::uint32_t tokenOf(const Ast& from, std::int32_t piece)
    {
        key_.clear();
        pieceKey(from, piece, key_);
        auto [it, added] = numbers_.try_emplace(key_, std::uint32_t(256 + pieceOf_.size()));
        if (added)
            pieceOf_.push_back(copy(from, piece));
        return it->second;
    }

    // Copies node n of from, with what is below it, into kept_.
    std::int32_t copy(const Ast& from, std::int32_t n)
    {
        Node node = from.nodes[std::size_t(n)];
        switch (node.kind) {
        case Kind::Set:
            kept_.sets.push_back(from.sets[node.first]);
            node.first = std::uint32_t(kept_.sets.size() - 1);
            return kept_.add(node);
        case Kind::Concat: case Kind::Alt: case Kind::Star: case Kind::Plus: case Kind::Quest: {
            std::vector<std::int32_t> children;
            for (std::int32_t k : from.children(n))
                children.push_back(copy(from, k));
            return kept_.parent(node.kind, children);
        }
        default:
            return kept_.add(node);
        }
    }

    std::uint32_t tokenAt(const Way& w, std::uint32_t k) const
    {
        return w.bytes ? static_cast<unsigned char>(w.bytes[k]) : tokens_[w.at + k];
    }

    void sortWays()
    {
        std::sort(ways_.begin(), ways_.end(), [this](const Way& x, const Way& y) {
            if (x.bytes && y.bytes) {
                const int c = std::memcmp(x.bytes, y.bytes, std::min(x.length, y.length));
                return c != 0 ? c < 0 : x.length < y.length;
            }
            const std::uint32_t most = std::min(x.length, y.length);
            for (std::uint32_t k = 0; k < most; ++k) {
                const std::uint32_t a = tokenAt(x, k), b = tokenAt(y, k);
                if (a != b)
                    return a < b;
            }
            return x.length < y.length;
        });
        tokenCount_ = 0;
        for (const Way& w : ways_)
            tokenCount_ += w.length;
    }

    // The walk leaves the deepest node: it is emitted and becomes a child of its parent.
    void leave(Automaton& a, std::size_t& depth)
    {
        Frame& node = frames_[depth - 1];
        const std::int32_t entry = emitFrame(a, node);
        frames_[depth - 2].children.emplace_back(node.token, entry);
        --depth;
    }

    std::int32_t emitFrame(Automaton& a, const Frame& node)
    {
        forks_.clear();
        table_.clear();
        for (std::int32_t id : node.ids)
            forks_.push_back(a.emit(Inst{Op::Match, 0, -1, id}));
        for (const auto& [token, entry] : node.children) {
            if (token >= 256)
                forks_.push_back(a.emitNode(kept_, pieceOf_[token - 256], entry, false));
            else
                table_.emplace_back(std::uint8_t(token), entry);
        }
        if (table_.size() < 3) {
            for (const auto& [b, target] : table_)
                forks_.push_back(a.emit(Inst{Op::Byte, b, target}));
        } else {
            // The walk meets children in sorted order: bytes ascend.
            forks_.push_back(a.emit(Inst{Op::Switch, 0, std::int32_t(table_.size()), std::int32_t(a.branches.size())}));
            a.branches.insert(a.branches.end(), table_.begin(), table_.end());
        }
        return forks_.empty() ? -1 : a.fork(forks_);
    }
};

} // namespace

PatternSet::PatternSet() = default;
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;
PatternSet& PatternSet::operator=(PatternSet&&) noexcept = default;

PatternSet::PatternSet(std::span<const Entry> entries)
{
    PieceTree tree;
    Ast ast; // one expression at a time
    std::vector<std::vector<std::int32_t>> ways;
    std::int32_t maxId = -1;
    for (const Entry& e : entries) {
        if (e.literal) {
            if (e.bytes.empty())
                continue;
            tree.insertBytes(e.bytes, e.id);
        } else {
            ast.nodes.clear();
            ast.kids.clear();
            ast.sets.clear();
            std::int32_t root = -1;
            if (Parser(e.bytes, ast).run(root) != RegexError::None)
                continue; // takes no part
            // An alternation at the front is spread into one way for each alternative (the whole
            // expression's branches among them), so that every way begins with what it reads first
            // and the ways share their beginnings in the tree.
            ways.assign(1, {});
            flatten(ast, root, ways[0]);
            for (std::size_t w = 0; w < ways.size(); ++w) {
                while (!ways[w].empty() && ast.nodes[std::size_t(ways[w][0])].kind == Kind::Alt &&
                       ways.size() + ast.children(ways[w][0]).size() <= kMaxWays) {
                    const std::vector<std::int32_t> rest(ways[w].begin() + 1, ways[w].end());
                    const auto alternatives = ast.children(ways[w][0]);
                    for (std::size_t k = 0; k < alternatives.size(); ++k) {
                        std::vector<std::int32_t> way;
                        flatten(ast, alternatives[k], way);
                        way.insert(way.end(), rest.begin(), rest.end());
                        if (k == 0)
                            ways[w] = std::move(way);
                        else
                            ways.push_back(std::move(way));
                    }
                }
            }
            for (std::vector<std::int32_t>& way : ways) {
                std::erase_if(way, [&](std::int32_t n) { return ast.nodes[std::size_t(n)].kind == Kind::Empty; });
                tree.insert(ast, way, e.id);
            }
        }
        maxId = std::max(maxId, e.id);
    }
    if (maxId < 0 || tree.empty())
        return;
    automaton_ = std::make_unique<Automaton>();
    Automaton& a = *automaton_;
    a.start = tree.emit(a);
    a.unanchored = true;
    a.budget = std::clamp(a.insts.size() * 64, kSetDfaMinBudget, kSetDfaMaxBudget);
    tree = PieceTree();
    a.finish();
    found_.assign(std::size_t(maxId) + 1, 0);
}

bool PatternSet::empty() const noexcept { return !automaton_; }

std::size_t PatternSet::memoryUsed() const noexcept
{
    return sizeof(PatternSet) + found_.capacity() + (automaton_ ? automaton_->memoryUsed() : 0);
}

void PatternSet::matches(std::string_view text, std::vector<std::int32_t>& ids)
{
    if (!automaton_)
        return;
    const std::size_t before = ids.size();
    auto collect = [&](std::span<const std::int32_t> matched) {
        for (std::int32_t id : matched) {
            if (!found_[std::size_t(id)]) {
                found_[std::size_t(id)] = 1;
                ids.push_back(id);
            }
        }
        return false; // read on: later positions may match other entries
    };
    if (text.empty())
        automaton_->emptyText(collect);
    else if (text.size() >= kStreamedText && automaton_->streamed())
        automaton_->scanStreams(text, collect);
    else
        automaton_->scan<false>(text, 0, collect);
    for (std::size_t k = before; k < ids.size(); ++k)
        found_[std::size_t(ids[k])] = 0;
}

} // namespace regex

bool RegularExpression::Compile(const char* pattern)
{
    if (!pattern) {
        program_.reset();
        error_ = RegexError::MissingPattern;
        return false;
    }
    return Compile(std::string_view(pattern));
}

bool RegularExpression::Compile(std::string_view pattern)
{
    RegexError e = RegexError::None;
    program_ = regex::compile(pattern, &e);
    error_ = e;
    return program_ != nullptr;
}

std::ptrdiff_t RegularExpression::Find(const char* text) const
{
    if (!text)
        return -1;
    return Find(std::string_view(text));
}

std::ptrdiff_t RegularExpression::Find(std::string_view text) const
{
    if (!program_)
        return -1;
    return regex::find(*program_, text);
}

bool RegularExpression::Search(std::string_view text)
{
    if (!program_)
        return false;
    return regex::search(*program_, text);
}

void RegularExpression::assign(std::shared_ptr<regex::Program> program, RegexError error) noexcept
{
    program_ = std::move(program);
    error_ = program_ ? RegexError::None : error;
}

} // namespace vnlib
