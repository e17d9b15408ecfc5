// The library's expressions as their users see them: search, find and RegularExpression.
// The parts live beside this file: regex_parse (the syntax), regex_compile (the automaton and its
// hints), regex_dfa (the lazily built DFA) and regex_set (many patterns in one automaton).
#include "src/regex.h"

#include <cstring>

#include "src/regex_program.h"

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

std::size_t memoryUsed(const Program& program) noexcept
{
    return sizeof(Program) + program.forward.memoryUsed() + (program.backward ? program.backward->memoryUsed() : 0) +
           program.hints.required.needle().capacity() + program.hints.caseless.memoryUsed();
}

bool search(Program& prog, std::string_view text)
{
    auto stop = [](std::span<const std::int32_t>) { return true; };
    if (prog.backward) // every match ends at the end: read back from there
        return text.empty() ? prog.matchesEmpty : prog.backward->scan<true>(text, 0, stop);
    const Hints& h = prog.hints;
    std::size_t from = 0;
    // A match starts at most `offset` bytes before the literal it holds.
    auto startFrom = [&](std::size_t at, std::size_t offset) {
        if (!h.anchoredStart && offset != kInfinite && at > offset)
            from = at - offset;
    };
    if (!h.caseless.empty()) {
        bool gaveUp = false;
        const std::size_t at = h.caseless.find(text, gaveUp);
        if (at == std::string_view::npos)
            return false;
        if (!gaveUp && h.pureCaseless)
            return true;
        startFrom(at, h.caselessOffset);
    } else if (!h.required.needle().empty()) {
        const std::size_t at = h.required.find(text);
        if (at == std::string_view::npos)
            return false;
        if (h.pureLiteral)
            return true;
        startFrom(at, h.requiredOffset);
    }
    if (text.empty())
        return prog.matchesEmpty;
    return prog.forward.scan<false>(text, from, stop);
}

std::ptrdiff_t find(const Program& prog, std::string_view text)
{
    // A set of states, walked with the automaton's scratch space: the automaton stays as it is.
    const Automaton& a = prog.forward;
    const Hints& h = prog.hints;
    if (h.pureLiteral) {
        const std::size_t at = h.required.find(text);
        return at == std::string_view::npos ? -1 : std::ptrdiff_t(at);
    }
    if (h.pureCaseless) {
        bool gaveUp = false;
        const std::size_t at = h.caseless.find(text, gaveUp);
        if (!gaveUp)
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