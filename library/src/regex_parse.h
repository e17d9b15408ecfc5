#pragma once
// Reading a pattern of the library's syntax (regex.h) into a tree of nodes, and what the tree tells
// about every match of it. The expressions and the pattern sets are compiled from such trees.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/regex.h"

namespace vnlib::regex {

using ByteSet = std::array<std::uint64_t, 4>;

inline bool contains(const ByteSet& set, unsigned char b) noexcept { return (set[b >> 6] >> (b & 63)) & 1u; }
inline void insert(ByteSet& set, unsigned char b) noexcept { set[b >> 6] |= std::uint64_t(1) << (b & 63); }

constexpr std::size_t kInfinite = std::numeric_limits<std::size_t>::max();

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

// Reads pattern into ast (which may hold other trees already); root names the new tree's root.
// The errors and their order are those of the syntax in regex.h.
RegexError parse(std::string_view pattern, Ast& ast, std::int32_t& root);

// ---- what every match of a tree must look like

// Whether n can match the empty text.
bool nullable(const Ast& ast, std::int32_t n);
// The most bytes a match of n takes, or kInfinite.
std::size_t maxWidth(const Ast& ast, std::int32_t n);
// The bytes that can be the first byte a match of n reads (n not nullable for this to mean much).
void firstBytes(const Ast& ast, std::int32_t n, ByteSet& out);
// Whether every match of n begins at the start of the text (atBol) or ends at its end.
bool anchoredAt(const Ast& ast, std::int32_t n, bool atBol);
// The pieces that follow each other in every match of n: a concatenation's children, with the
// children of concatenations inside taken in their place.
void flatten(const Ast& ast, std::int32_t n, std::vector<std::int32_t>& out);
// A key that two pieces share exactly when they match the same way.
void pieceKey(const Ast& ast, std::int32_t n, std::string& key);

} // namespace vnlib::regex
