// The compiler: a parsed expression becomes the instructions of an automaton, with the hints that
// let a search skip what cannot match.
#include <algorithm>

#include "src/regex_program.h"

namespace vnlib::regex {

namespace {

// Calls take(item, offset) for each piece in order, offset being the most bytes a match reads
// before the piece (kInfinite when there is no bound).
template <class Take>
void walkPieces(const Ast& ast, const std::vector<std::int32_t>& items, Take&& take)
{
    std::size_t offset = 0;
    for (std::int32_t item : items) {
        take(item, offset);
        const std::size_t w = maxWidth(ast, item);
        offset = (offset == kInfinite || w == kInfinite) ? kInfinite : offset + w;
    }
}

// A required literal this long is found fast enough; a shorter one may give way to a caseless run.
constexpr std::size_t kStrongLiteral = 4;

// Whether a piece matches one byte, or one of two bytes that differ in bit 0x20 alone: the byte
// (with that bit set for a pair) and the mask that the caseless scan compares with.
bool caselessPiece(const Ast& ast, const Node& node, unsigned char& byte, unsigned char& mask)
{
    if (node.kind == Kind::Byte) {
        byte = node.byte;
        mask = 0;
        return true;
    }
    if (node.kind != Kind::Set)
        return false;
    const ByteSet& set = ast.sets[node.first];
    int count = 0, low = -1, high = -1;
    for (int b = 0; b < 256 && count <= 2; ++b)
        if (contains(set, static_cast<unsigned char>(b))) {
            ++count;
            (low < 0 ? low : high) = b;
        }
    if (count == 1) {
        byte = static_cast<unsigned char>(low);
        mask = 0;
        return true;
    }
    if (count == 2 && (low ^ high) == 0x20) {
        byte = static_cast<unsigned char>(high);
        mask = 0x20;
        return true;
    }
    return false;
}

// The longest run of pieces that each match a byte or an either-case pair, when it holds a pair
// and is longer than the required literal: the caseless hint.
void addCaselessHint(const Ast& ast, const std::vector<std::int32_t>& items, Hints& h)
{
    std::string bytes, masks, bestBytes, bestMasks;
    std::size_t runOffset = 0, bestOffset = kInfinite;
    bool everyPiece = true;
    auto endRun = [&] {
        if (bytes.size() > bestBytes.size() && masks.find(char(0x20)) != std::string::npos) {
            bestBytes = bytes;
            bestMasks = masks;
            bestOffset = runOffset;
        }
        bytes.clear();
        masks.clear();
    };
    walkPieces(ast, items, [&](std::int32_t item, std::size_t offset) {
        unsigned char byte = 0, mask = 0;
        if (caselessPiece(ast, ast.nodes[std::size_t(item)], byte, mask)) {
            if (bytes.empty())
                runOffset = offset;
            bytes.push_back(static_cast<char>(byte));
            masks.push_back(static_cast<char>(mask));
        } else {
            endRun();
            everyPiece = false;
        }
    });
    endRun();
    if (bestBytes.size() < 2 || bestBytes.size() <= h.required.needle().size())
        return;
    h.pureCaseless = everyPiece && bestBytes.size() == items.size();
    h.caseless = CaselessScan(std::move(bestBytes), std::move(bestMasks));
    h.caselessOffset = bestOffset;
}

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
    std::size_t runOffset = 0;
    bool allBytes = true;
    auto endRun = [&] {
        if (run.size() > longest.size()) {
            longest = run;
            h.requiredOffset = runOffset;
        }
        run.clear();
    };
    walkPieces(ast, items, [&](std::int32_t item, std::size_t offset) {
        const Node& node = ast.nodes[std::size_t(item)];
        if (node.kind == Kind::Byte) {
            if (run.empty())
                runOffset = offset;
            run.push_back(static_cast<char>(node.byte));
        } else {
            endRun();
            allBytes = false;
        }
    });
    endRun();
    h.required = LiteralScan(longest);
    h.pureLiteral = allBytes && !longest.empty();
    if (longest.size() < kStrongLiteral)
        addCaselessHint(ast, items, h);
    return h;
}

} // namespace

std::int32_t Automaton::emitNode(const Ast& ast, std::int32_t n, std::int32_t next, bool reversed)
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
    case Kind::Star:
    case Kind::Plus: {
        // A loop: its split reads the body once more or goes on; "*" enters at the split, "+" at
        // the body.
        std::int32_t split = emit(Inst{Op::Split});
        std::int32_t body = emitNode(ast, ast.kid(n), split, reversed);
        insts[std::size_t(split)].out = body;
        insts[std::size_t(split)].arg = next;
        return node.kind == Kind::Star ? split : body;
    }
    case Kind::Quest: {
        std::int32_t body = emitNode(ast, ast.kid(n), next, reversed);
        return emit(Inst{Op::Split, 0, body, next});
    }
    }
    return next;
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

std::shared_ptr<Program> compile(std::string_view pattern, RegexError* error)
{
    Ast ast;
    std::int32_t root = -1;
    const RegexError e = parse(pattern, ast, root);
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


} // namespace vnlib::regex
