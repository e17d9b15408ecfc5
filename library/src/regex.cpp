#include "src/regex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

enum class Op : std::uint8_t { Byte, Set, Any, Split, Jump, Bol, Eol, Match };

struct Inst {
    Op op;
    std::uint8_t byte = 0;
    std::int32_t out = -1;
    std::int32_t out1 = -1; // Split: second way; Set: index of the byte set
};

using ByteSet = std::array<std::uint64_t, 4>;

bool contains(const ByteSet& set, unsigned char b) noexcept { return (set[b >> 6] >> (b & 63)) & 1u; }
void insert(ByteSet& set, unsigned char b) noexcept { set[b >> 6] |= std::uint64_t(1) << (b & 63); }

constexpr int kMaxGroups = 9;
constexpr std::size_t kDfaBudget = std::size_t(1) << 20; // bytes of DFA states kept per program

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

} // namespace

class Program {
public:
    std::vector<Inst> insts;
    std::vector<ByteSet> sets;
    std::int32_t start = -1;

    // Hints: they only skip work and never change a result.
    int firstByte = -1;     // every match begins with this byte
    bool anchored = false;  // every match begins at the start of the text
    std::string required;   // every match contains this literal
    bool pureLiteral = false; // the expression is the literal `required` and nothing else

    // Bytes that no part of the expression tells apart share a class.
    std::array<std::uint8_t, 256> byteClass{};
    int classCount = 1;

    // Lazily built DFA over sets of automaton states.
    struct DState {
        std::vector<std::int32_t> pcs; // sorted: consuming states, Match, and pending "$"
        bool match = false;            // a match ends here
        bool dead = false;             // no way on: nothing can match from here
        bool idle = false;             // nothing under way but a fresh start
        std::int8_t matchAtEnd = -1;   // -1 unknown; whether the text ending here gives a match
    };
    std::vector<DState> states;
    std::vector<std::int32_t> next; // states.size() * classCount; -1 unknown
    std::unordered_map<std::string, std::int32_t> index;
    std::int32_t initial = -1;
    std::vector<std::int32_t> idlePcs; // the states of a fresh start away from the text's start
    std::size_t dfaBytes = 0;
    std::uint64_t flushes = 0;

    // Scratch for state-set work.
    std::vector<std::uint32_t> mark;
    std::uint32_t generation = 0;
    std::vector<std::int32_t> stack;

    void newGeneration()
    {
        if (++generation == 0) {
            std::fill(mark.begin(), mark.end(), 0u);
            generation = 1;
        }
    }

    // Follows the empty ways from pc and appends the states reached that consume a byte, Match, and
    // (when the end is not here) the pending "$" states. "^" passes only at the start of the text.
    template <class Emit>
    void closure(std::int32_t pc, bool atStart, bool atEnd, bool keepPendingEnd, Emit&& emit)
    {
        stack.clear();
        stack.push_back(pc);
        while (!stack.empty()) {
            std::int32_t p = stack.back();
            stack.pop_back();
            if (p < 0 || mark[std::size_t(p)] == generation)
                continue;
            mark[std::size_t(p)] = generation;
            const Inst& in = insts[std::size_t(p)];
            switch (in.op) {
            case Op::Jump:
                stack.push_back(in.out);
                break;
            case Op::Split:
                stack.push_back(in.out1);
                stack.push_back(in.out); // the first way is explored first
                break;
            case Op::Bol:
                if (atStart)
                    stack.push_back(in.out);
                break;
            case Op::Eol:
                if (atEnd)
                    stack.push_back(in.out);
                else if (keepPendingEnd)
                    emit(p);
                break;
            default:
                emit(p);
                break;
            }
        }
    }

    bool consumes(const Inst& in, unsigned char b) const noexcept
    {
        switch (in.op) {
        case Op::Byte: return in.byte == b;
        case Op::Any: return true;
        case Op::Set: return contains(sets[std::size_t(in.out1)], b);
        default: return false;
        }
    }

    std::size_t nfaBytes() const noexcept
    {
        return sizeof(Program) + insts.capacity() * sizeof(Inst) + sets.capacity() * sizeof(ByteSet) +
               required.capacity() + mark.capacity() * sizeof(std::uint32_t);
    }

    void flushDfa()
    {
        states.clear();
        next.clear();
        index.clear();
        initial = -1;
        dfaBytes = 0;
        ++flushes;
    }

    std::int32_t intern(std::vector<std::int32_t>& pcs)
    {
        std::sort(pcs.begin(), pcs.end());
        std::string key(reinterpret_cast<const char*>(pcs.data()), pcs.size() * sizeof(std::int32_t));
        if (auto it = index.find(key); it != index.end())
            return it->second;
        std::size_t cost = key.size() * 3 + std::size_t(classCount) * sizeof(std::int32_t) + sizeof(DState) + 64;
        if (dfaBytes + cost > kDfaBudget && !states.empty())
            flushDfa(); // the caller holds no state index across this call
        DState st;
        st.pcs = pcs;
        for (std::int32_t p : pcs)
            if (insts[std::size_t(p)].op == Op::Match)
                st.match = true;
        st.dead = pcs.empty();
        st.idle = pcs == idlePcs;
        auto id = std::int32_t(states.size());
        states.push_back(std::move(st));
        next.resize(next.size() + std::size_t(classCount), -1);
        index.emplace(std::move(key), id);
        dfaBytes += cost;
        return id;
    }

    std::int32_t startState(bool atStart)
    {
        std::vector<std::int32_t> pcs;
        newGeneration();
        closure(start, atStart, false, true, [&](std::int32_t p) { pcs.push_back(p); });
        return intern(pcs);
    }

    std::int32_t initialState()
    {
        if (initial < 0)
            initial = startState(true);
        return initial;
    }

    // The state after reading b in state s; a fresh start joins at every position.
    std::int32_t step(std::int32_t s, unsigned char b)
    {
        std::vector<std::int32_t> from = states[std::size_t(s)].pcs;
        std::vector<std::int32_t> pcs;
        newGeneration();
        auto emit = [&](std::int32_t p) { pcs.push_back(p); };
        for (std::int32_t p : from) {
            const Inst& in = insts[std::size_t(p)];
            if (consumes(in, b))
                closure(in.out, false, false, true, emit);
        }
        if (!anchored)
            closure(start, false, false, true, emit);
        std::uint64_t before = flushes;
        std::int32_t t = intern(pcs);
        if (before == flushes) // after a flush s names nothing any more
            next[std::size_t(s) * std::size_t(classCount) + byteClass[b]] = t;
        return t;
    }

    bool matchesAtEnd(std::int32_t s)
    {
        DState& st = states[std::size_t(s)];
        if (st.matchAtEnd < 0) {
            bool found = st.match;
            if (!found) {
                newGeneration();
                for (std::int32_t p : st.pcs) {
                    if (insts[std::size_t(p)].op != Op::Eol)
                        continue;
                    closure(insts[std::size_t(p)].out, false, true, false, [&](std::int32_t q) {
                        if (insts[std::size_t(q)].op == Op::Match)
                            found = true;
                    });
                }
            }
            st.matchAtEnd = found ? 1 : 0;
        }
        return st.matchAtEnd == 1;
    }
};

namespace {

// Builds the automaton while it reads the pattern. Groups nest at most nine deep, so the reader's
// own recursion is bounded whatever the pattern.
class Compiler {
public:
    Compiler(std::string_view pattern, Program& program) : p_(pattern), prog_(program) {}

    RegexError run()
    {
        Frag f;
        if (!expression(false, f))
            return error_;
        std::int32_t match = emit(Inst{Op::Match});
        patch(f.holes, match);
        prog_.start = f.start;
        return RegexError::None;
    }

    bool singleTopBranch() const { return topBranches_ == 1; }
    const std::string& longestLiteral() const { return longest_; }
    int firstByte() const { return firstByte_; }
    bool pureLiteral() const { return topBranches_ == 1 && allLiteral_ && !longest_.empty(); }
    bool anchored() const { return anchored_; }

private:
    struct Hole {
        std::int32_t pc;
        bool second;
    };
    struct Frag {
        std::int32_t start = -1;
        std::vector<Hole> holes;
        bool width = false; // every match of it takes at least one byte
    };

    std::string_view p_;
    std::size_t pos_ = 0;
    Program& prog_;
    RegexError error_ = RegexError::None;
    int groups_ = 0;
    int depth_ = 0;
    int topBranches_ = 0;
    std::string run_;
    std::string longest_;
    int firstByte_ = -1;
    bool anchored_ = false;
    bool allLiteral_ = true; // every top-level piece so far is a literal without operator

    bool fail(RegexError e)
    {
        error_ = e;
        return false;
    }
    bool atEnd() const { return pos_ >= p_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(p_[pos_]); }

    std::int32_t emit(Inst in)
    {
        prog_.insts.push_back(in);
        return std::int32_t(prog_.insts.size() - 1);
    }

    void patch(const std::vector<Hole>& holes, std::int32_t target)
    {
        for (const Hole& h : holes) {
            Inst& in = prog_.insts[std::size_t(h.pc)];
            (h.second ? in.out1 : in.out) = target;
        }
    }

    Frag single(Inst in, bool width)
    {
        Frag f;
        f.start = emit(in);
        f.holes.push_back({f.start, false});
        f.width = width;
        return f;
    }

    void endRun()
    {
        if (run_.size() > longest_.size())
            longest_ = run_;
        run_.clear();
    }

    bool expression(bool paren, Frag& out)
    {
        std::vector<Frag> branches;
        for (;;) {
            Frag b;
            if (!branch(b))
                return false;
            branches.push_back(std::move(b));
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
        } else {
            topBranches_ = int(branches.size());
            if (!atEnd())
                return fail(RegexError::UnmatchedParen); // only a ")" stops a branch early
        }
        bool width = true;
        for (const Frag& b : branches)
            width = width && b.width;
        // Alternatives chain through Split states, the first branch first.
        Frag result = std::move(branches.back());
        for (std::size_t i = branches.size() - 1; i-- > 0;) {
            std::int32_t split = emit(Inst{Op::Split, 0, branches[i].start, result.start});
            result.holes.insert(result.holes.end(), branches[i].holes.begin(), branches[i].holes.end());
            result.start = split;
        }
        result.width = width;
        out = std::move(result);
        return true;
    }

    bool branch(Frag& out)
    {
        bool top = depth_ == 0;
        bool first = true;
        Frag acc;
        bool any = false;
        while (!atEnd() && peek() != '|' && peek() != ')') {
            Frag piece;
            bool literal = false;
            std::string bytes;
            char op = 0;
            if (!this->piece(piece, literal, bytes, op))
                return false;
            if (top) {
                if (first) {
                    if (literal && op == 0 && !bytes.empty())
                        firstByte_ = static_cast<unsigned char>(bytes[0]);
                    anchored_ = anchoredPiece_ && op == 0;
                }
                if (literal && op == 0) {
                    run_ += bytes;
                } else {
                    endRun();
                    allLiteral_ = false;
                }
            }
            first = false;
            if (!any) {
                acc = std::move(piece);
                any = true;
            } else {
                patch(acc.holes, piece.start);
                acc.holes = std::move(piece.holes);
                acc.width = acc.width || piece.width;
            }
        }
        if (top)
            endRun();
        if (!any) {
            acc = single(Inst{Op::Jump}, false); // an empty branch matches the empty text
            if (top) {
                firstByte_ = -1;
                anchored_ = false;
            }
        }
        out = std::move(acc);
        return true;
    }

    bool anchoredPiece_ = false; // the piece just read is a bare "^"

    bool piece(Frag& out, bool& literal, std::string& bytes, char& op)
    {
        Frag a;
        bool caret = peek() == '^';
        if (!atom(a, literal, bytes))
            return false;
        anchoredPiece_ = caret;
        if (atEnd() || !isRepeat(peek())) {
            out = std::move(a);
            return true;
        }
        op = static_cast<char>(peek());
        if (!a.width && op != '?')
            return fail(RegexError::EmptyOperand);
        ++pos_;
        if (!atEnd() && isRepeat(peek()))
            return fail(RegexError::NestedRepeat);
        Frag r;
        if (op == '*') {
            std::int32_t split = emit(Inst{Op::Split, 0, a.start, -1});
            patch(a.holes, split);
            r.start = split;
            r.holes.push_back({split, true});
            r.width = false;
        } else if (op == '+') {
            std::int32_t split = emit(Inst{Op::Split, 0, a.start, -1});
            patch(a.holes, split);
            r.start = a.start;
            r.holes.push_back({split, true});
            r.width = true;
        } else {
            std::int32_t split = emit(Inst{Op::Split, 0, a.start, -1});
            r.start = split;
            r.holes = std::move(a.holes);
            r.holes.push_back({split, true});
            r.width = false;
        }
        out = std::move(r);
        return true;
    }

    bool atom(Frag& out, bool& literal, std::string& bytes)
    {
        unsigned char c = peek();
        switch (c) {
        case '^':
            ++pos_;
            out = single(Inst{Op::Bol}, false);
            return true;
        case '$':
            ++pos_;
            out = single(Inst{Op::Eol}, false);
            return true;
        case '.':
            ++pos_;
            out = single(Inst{Op::Any}, true);
            return true;
        case '[':
            ++pos_;
            return byteSet(out);
        case '(': {
            ++pos_;
            if (++groups_ > kMaxGroups)
                return fail(RegexError::TooManyGroups);
            ++depth_;
            bool ok = expression(true, out);
            --depth_;
            return ok;
        }
        case '*':
        case '+':
        case '?':
            return fail(RegexError::NothingToRepeat);
        case '\\':
            ++pos_;
            if (atEnd())
                return fail(RegexError::TrailingBackslash);
            bytes.assign(1, static_cast<char>(peek()));
            ++pos_;
            literal = true;
            out = literalFrag(bytes);
            return true;
        default: {
            std::size_t end = pos_;
            while (end < p_.size() && !isMeta(static_cast<unsigned char>(p_[end])))
                ++end;
            std::size_t len = end - pos_;
            if (len > 1 && end < p_.size() && isRepeat(static_cast<unsigned char>(p_[end])))
                --len; // the operator takes the run's last byte only
            bytes.assign(p_.substr(pos_, len));
            pos_ += len;
            literal = true;
            out = literalFrag(bytes);
            return true;
        }
        }
    }

    Frag literalFrag(const std::string& bytes)
    {
        Frag f;
        std::int32_t prev = -1;
        for (char ch : bytes) {
            std::int32_t pc = emit(Inst{Op::Byte, static_cast<std::uint8_t>(ch)});
            if (prev >= 0)
                prog_.insts[std::size_t(prev)].out = pc;
            else
                f.start = pc;
            prev = pc;
        }
        f.holes.push_back({prev, false});
        f.width = true;
        return f;
    }

    static int asSigned(unsigned char b) noexcept { return static_cast<int>(static_cast<signed char>(b)); }

    bool byteSet(Frag& out)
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
        prog_.sets.push_back(set);
        out = single(Inst{Op::Set, 0, -1, std::int32_t(prog_.sets.size() - 1)}, true);
        return true;
    }
};

void computeByteClasses(Program& prog)
{
    // A class boundary lies before byte b when some part of the expression tells b - 1 and b apart.
    std::array<bool, 257> boundary{};
    for (const Inst& in : prog.insts) {
        if (in.op == Op::Byte) {
            boundary[in.byte] = true;
            boundary[std::size_t(in.byte) + 1] = true;
        }
    }
    std::vector<ByteSet> unique = prog.sets;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (const ByteSet& s : unique)
        for (int b = 1; b < 256; ++b)
            if (contains(s, static_cast<unsigned char>(b)) != contains(s, static_cast<unsigned char>(b - 1)))
                boundary[std::size_t(b)] = true;
    int cls = 0;
    for (int b = 0; b < 256; ++b) {
        if (b > 0 && boundary[std::size_t(b)])
            ++cls;
        prog.byteClass[std::size_t(b)] = static_cast<std::uint8_t>(cls);
    }
    prog.classCount = cls + 1;
}

} // namespace

std::shared_ptr<Program> compile(std::string_view pattern, RegexError* error)
{
    auto prog = std::make_shared<Program>();
    Compiler c(pattern, *prog);
    RegexError e = c.run();
    if (error)
        *error = e;
    if (e != RegexError::None)
        return nullptr;
    if (c.singleTopBranch()) {
        prog->firstByte = c.firstByte();
        prog->anchored = c.anchored();
        prog->required = c.longestLiteral();
        prog->pureLiteral = c.pureLiteral();
    }
    prog->insts.shrink_to_fit();
    prog->sets.shrink_to_fit();
    prog->mark.assign(prog->insts.size(), 0u);
    computeByteClasses(*prog);
    prog->newGeneration();
    prog->closure(prog->start, false, false, true, [&](std::int32_t p) { prog->idlePcs.push_back(p); });
    std::sort(prog->idlePcs.begin(), prog->idlePcs.end());
    return prog;
}

std::size_t memoryUsed(const Program& program) noexcept
{
    return program.nfaBytes() + program.dfaBytes;
}

bool search(Program& prog, std::string_view text)
{
    if (!prog.required.empty() &&
        (text.size() < prog.required.size() ||
         !::memmem(text.data(), text.size(), prog.required.data(), prog.required.size())))
        return false;

    if (prog.pureLiteral)
        return true; // the literal was found above
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0) {
        bool found = false;
        prog.newGeneration();
        prog.closure(prog.start, true, true, false, [&](std::int32_t p) {
            if (prog.insts[std::size_t(p)].op == Op::Match)
                found = true;
        });
        return found;
    }

    std::int32_t st = prog.initialState();
    const std::size_t nc = std::size_t(prog.classCount);
    std::size_t i = 0;
    while (true) {
        const Program::DState& d = prog.states[std::size_t(st)];
        if (d.match)
            return true;
        if (d.dead)
            return false;
        if (i == n)
            break;
        if (prog.firstByte >= 0 && d.idle) {
            // Nothing is under way: skip to the next byte that can begin a match.
            const void* hit = std::memchr(s + i, prog.firstByte, n - i);
            if (!hit)
                return false; // a match would need that byte
            i = std::size_t(static_cast<const unsigned char*>(hit) - s);
        }
        unsigned char b = s[i++];
        std::int32_t t = prog.next[std::size_t(st) * nc + prog.byteClass[b]];
        st = t >= 0 ? t : prog.step(st, b);
    }
    return prog.matchesAtEnd(st);
}

std::ptrdiff_t find(const Program& constProg, std::string_view text)
{
    // The set-of-states scan changes only scratch space, never the automaton.
    Program& prog = const_cast<Program&>(constProg);
    if (prog.pureLiteral) {
        const void* hit = ::memmem(text.data(), text.size(), prog.required.data(), prog.required.size());
        return hit ? static_cast<const char*>(hit) - text.data() : -1;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();

    struct Thread {
        std::int32_t pc;
        std::size_t start;
    };
    std::vector<Thread> cur, nxt;
    std::ptrdiff_t best = -1;
    prog.newGeneration();

    // Threads stay ordered by their start: the first thread to reach a state has the earliest start.
    for (std::size_t pos = 0;; ++pos) {
        const bool atStart = pos == 0;
        const bool atEnd = pos == n;
        // nxt already holds the closures of the threads that read the previous byte.
        if (best < 0 && (!prog.anchored || atStart)) {
            if (prog.firstByte < 0 || atEnd || s[pos] == prog.firstByte || !nxt.empty()) {
                prog.closure(prog.start, atStart, atEnd, false,
                             [&](std::int32_t p) { nxt.push_back({p, pos}); });
            }
        }
        std::swap(cur, nxt);
        nxt.clear();
        for (std::size_t k = 0; k < cur.size(); ++k) {
            if (prog.insts[std::size_t(cur[k].pc)].op == Op::Match) {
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
            if (best >= 0 || prog.anchored)
                return best;
            if (atEnd)
                return -1;
            if (prog.firstByte >= 0) {
                const void* hit = std::memchr(s + pos, prog.firstByte, n - pos);
                if (!hit)
                    return -1;
                std::size_t at = std::size_t(static_cast<const unsigned char*>(hit) - s);
                if (at > pos) {
                    pos = at - 1; // the loop's increment lands on the hit
                    prog.newGeneration();
                    continue;
                }
            }
        }
        if (atEnd)
            return best;
        const unsigned char b = s[pos];
        const bool nextEnd = pos + 1 == n;
        prog.newGeneration();
        for (const Thread& t : cur) {
            const Inst& in = prog.insts[std::size_t(t.pc)];
            if (prog.consumes(in, b))
                prog.closure(in.out, false, nextEnd, false,
                             [&](std::int32_t p) { nxt.push_back({p, t.start}); });
        }
        if (best >= 0 && nxt.empty())
            return best;
    }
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
