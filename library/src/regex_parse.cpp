// The parser of the library's expressions, and the questions the compilers ask of its trees.
#include "src/regex_parse.h"

#include <algorithm>

namespace vnlib::regex {

namespace {

// Each "(" counts against this limit before its contents are parsed, so the tenth opening
// parenthesis fails with TooManyGroups even when all of them are balanced.
constexpr int kMaxGroups = 9;


// These are the bytes that end a literal run in atom's default case; "]", "-", "{" and "}" are not
// among them, so outside a bracket they read as plain bytes.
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

// Recursive descent over the pattern: expression splits on "|", branch gathers pieces until "|",
// ")" or the end, and piece adds an optional postfix operator to an atom. pos_ only moves forward
// and nodes are appended to ast_ as they are read. The first failure stores its code in error_ and
// unwinds through every caller returning false.
class Parser {
public:
    Parser(std::string_view pattern, Ast& ast) : p_(pattern), ast_(ast) {}

    // On failure root is left as it was, and the code recorded by fail is returned.
    RegexError run(std::int32_t& root)
    {
        Parsed e;
        if (!expression(false, e))
            return error_;
        root = e.node;
        return RegexError::None;
    }

private:
    // The width flag is what lets piece reject "*" and "+" on an operand that can match nothing,
    // such as "^" or "()".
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
        // Starts true and is ANDed over the branches: "a|b" has width, but "a|" does not, since
        // its empty branch has none.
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
        // A nested call must end at its ")". At the top level, branch stops only at "|" (consumed
        // above), ")" or the end, so leftover input here means a stray ")", as in "a)b".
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
        // Starts false and is ORed over the pieces: one consuming piece is enough for the branch
        // to consume, so "^a" has width and "^" has none.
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
        // "?" is allowed on an operand of no width ("^?" parses) because the result may match
        // nothing anyway; "^*" and "()+" fail with EmptyOperand.
        if (!a.width && op != '?')
            return fail(RegexError::EmptyOperand);
        ++pos_;
        // A second operator straight after the first, as in "a**" or "a+?", fails rather than
        // nesting.
        if (!atEnd() && isRepeat(peek()))
            return fail(RegexError::NestedRepeat);
        // The operator takes the atom's last node (a literal run's last byte).
        const std::int32_t operand = pieces.back();
        const Kind kind = op == '*' ? Kind::Star : op == '+' ? Kind::Plus : Kind::Quest;
        pieces.back() = ast_.parent(kind, std::span<const std::int32_t>(&operand, 1));
        // Star and Quest may match nothing, so only Plus can give width to a branch that had none.
        width = width || kind == Kind::Plus;
        return true;
    }

    bool atom(std::vector<std::int32_t>& pieces, Parsed& out)
    {
        // Callers guarantee that input remains and that this byte is neither "|" nor ")", so peek
        // is in range.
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
            // A group passes on its inner width, so "(a)*" is accepted and "(^)*" is not.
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
            // Any byte after a backslash is taken literally, meta bytes and letters alike.
            pieces.push_back(ast_.add(Node{Kind::Byte, peek()}));
            ++pos_;
            out.width = true;
            return true;
        default: {
            std::size_t end = pos_;
            while (end < p_.size() && !isMeta(static_cast<unsigned char>(p_[end])))
                ++end;
            std::size_t len = end - pos_;
            // Worked: in "abc*" the run ends at "*" with len 3, trimmed to 2. So "ab" is pushed
            // now, and the next atom call reads "c" alone, which piece then wraps in Star.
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

    // Maps bytes 0x80..0xFF to -128..-1, so range ends compare in signed char order.
    static int asSigned(unsigned char b) noexcept { return static_cast<int>(static_cast<signed char>(b)); }

    bool byteSet(std::vector<std::int32_t>& pieces)
    {
        ByteSet set{};
        bool complement = false;
        if (!atEnd() && peek() == '^') {
            complement = true;
            ++pos_;
        }
        // A "]" or "-" right after "[" or "[^" is a member, so "[]a]" holds "]" and "a".
        if (!atEnd() && (peek() == ']' || peek() == '-')) {
            insert(set, peek());
            ++pos_;
        }
        while (!atEnd() && peek() != ']') {
            if (peek() == '-') {
                ++pos_;
                // A "-" followed by "]" or by the end is a literal member, as in "[a-]".
                if (atEnd() || peek() == ']') {
                    insert(set, '-');
                } else {
                    // The range starts at the byte before "-", both ends read as signed bytes.
                    int from = asSigned(static_cast<unsigned char>(p_[pos_ - 2])) + 1;
                    int to = asSigned(peek());
                    // The start byte was already inserted on the previous round, hence the +1:
                    // "[a-c]" inserts "a", then from = 'b' and to = 'c'. Equal ends such as "a-a"
                    // give from == to + 1 and add nothing; a start above the end fails.
                    if (from > to + 1)
                        return fail(RegexError::InvalidRange);
                    // In "[a-c-e]" the byte before the second "-" is "c", so that range adds "d"
                    // and "e".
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
        // The complement flips every bit only after all members are in, so "[^a]" holds every byte
        // but "a".
        if (complement)
            for (auto& w : set)
                w = ~w;
        ast_.sets.push_back(set);
        // The node records the set's index in ast_.sets, which firstBytes and pieceKey read back
        // through node.first.
        pieces.push_back(ast_.add(Node{Kind::Set, 0, std::uint32_t(ast_.sets.size() - 1), 0}));
        return true;
    }
};

} // namespace

RegexError parse(std::string_view pattern, Ast& ast, std::int32_t& root)
{
    // A fresh Parser per call, so position, group count and error start anew; nodes go into the
    // caller's ast.
    return Parser(pattern, ast).run(root);
}

// ---- what every match of an expression must look like -------------------------------------------

bool nullable(const Ast& ast, std::int32_t n)
{
    // Answers whether some match of n takes no bytes. Anchors count, since they take none; Plus is
    // nullable only when its operand is, a concatenation only when all its children are, and an
    // alternation when any child is.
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
        // Quest's widest match is its operand's; for "ab?c" the concatenation sums 1 + 1 + 1 = 3.
        return maxWidth(ast, ast.kid(n));
    case Kind::Concat: {
        std::size_t sum = 0;
        for (std::int32_t k : ast.children(n)) {
            std::size_t w = maxWidth(ast, k);
            // A single unbounded child makes the whole concatenation unbounded, so the sum stops
            // there.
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
    // Anchors read nothing, so they add no bytes; a concatenation then looks past them, which
    // gives "^a" the set {a}.
    case Kind::Empty: case Kind::Bol: case Kind::Eol:
        return;
    case Kind::Byte:
        insert(out, node.byte);
        return;
    case Kind::Set:
        // Four words cover the 256 byte values. Bits are ORed into out, which is never cleared
        // here, so several nodes can be collected into one set.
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
            // Each nullable child lets the next child's bytes in too: "a?b*c" gives {a, b, c},
            // stopping at "c".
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
    // Plus repeats at least once, so its operand's anchoring carries over. Star and Quest fall to
    // default, since they may match nothing and skip the anchor.
    case Kind::Plus:
        return anchoredAt(ast, ast.kid(n), atBol);
    case Kind::Concat: {
        auto kids = ast.children(n);
        // Only the first child is looked at for the start, and only the last for the end.
        return anchoredAt(ast, atBol ? kids.front() : kids.back(), atBol);
    }
    case Kind::Alt:
        // Every branch must be anchored: "^a|^b" is, but "^a|b" is not.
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
    // Worked: "(ab)c" parses as a concatenation whose first child is the concatenation of "a" and
    // "b", and it flattens to a, b, c.
    if (ast.nodes[std::size_t(n)].kind == Kind::Concat) {
        for (std::int32_t k : ast.children(n))
            flatten(ast, k, out);
    } else {
        out.push_back(n);
    }
}

// A key that two pieces share exactly when they match the same way.
void pieceKey(const Ast& ast, std::int32_t n, std::string& key)
{
    const Node& node = ast.nodes[std::size_t(n)];
    // Each key begins with the node's kind; anchors, Any and Empty add nothing more.
    key.push_back(static_cast<char>(node.kind));
    switch (node.kind) {
    case Kind::Byte:
        key.push_back(static_cast<char>(node.byte));
        break;
    case Kind::Set:
        // The set's raw words go in whole, so two sets with the same members give the same bytes.
        key.append(reinterpret_cast<const char*>(ast.sets[node.first].data()), sizeof(ByteSet));
        break;
    case Kind::Concat: case Kind::Alt: case Kind::Star: case Kind::Plus: case Kind::Quest: {
        const std::uint32_t count = node.count;
        // The raw child count and the closing ")" bound the children's keys within the parent's
        // key.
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


} // namespace vnlib::regex
