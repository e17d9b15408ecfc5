// Many patterns in one automaton: the pattern set.
#include <algorithm>
#include <cstring>

#include "src/regex_program.h"

namespace vnlib::regex {

namespace {

constexpr std::size_t kMaxWays = 64; // ways an expression of a set is spread into, at the most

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
            if (parse(e.bytes, ast, root) != RegexError::None)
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
    a.budget = std::clamp(a.insts.size() * kSetDfaBudgetPerInstruction, kSetDfaMinBudget, kSetDfaMaxBudget);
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
    else if (text.size() >= Automaton::kStreamedText && automaton_->streamed())
        automaton_->scanStreams(text, collect);
    else
        automaton_->scan<false>(text, 0, collect);
    for (std::size_t k = before; k < ids.size(); ++k)
        found_[std::size_t(ids[k])] = 0;
}

} // namespace vnlib::regex
