#pragma once
// The library's regular expressions: a small syntax on bytes (not characters).
//
//   expression  branch ( "|" branch )*            an empty branch matches the empty text
//   branch      piece*
//   piece       atom ( "*" | "+" | "?" )?
//   atom        "(" expression ")"  at most nine groups in an expression
//               "."                 any one byte
//               "^" / "$"           start / end of the whole text (line breaks are ordinary bytes)
//               "[" set "]"         "[^" complements; "]" or "-" first is a member; x-y is a range
//                                   of bytes compared as signed 8-bit values; "-" last is a member
//               "\" byte            that byte itself
//               any other byte      itself; in a run of ordinary bytes an operator takes the last
//
// A compile fails on: no pattern, a tenth group, an unmatched "(" or ")", an operator where an atom
// is expected, an operator right after another, "*" or "+" after an atom that can match the empty
// text, an unclosed "[", a range whose first end is above its second, a trailing "\".
//
// The parts: regex_parse (the syntax, into a tree), regex_compile (the tree into an automaton, with
// hints), regex_dfa (the lazily built DFA), regex_set (the pattern set), regex.cpp (search, find).
//
// Matching never recurses and never backtracks: the expression becomes a Thompson automaton that is
// run through a lazily built DFA (search) or as a set of states (find). Both take time linear in the
// text for a given pattern and a bounded amount of memory, whatever the pattern. Searching first
// looks for what every match must hold (a literal, a run of letters of either case such as
// "[Cc][Aa][Ss][Ee]", a byte that can begin a match) with memchr-like scans, and an expression that
// can only match at the end of the text is read backwards from there.
//
// A PatternSet compiles many patterns into one automaton that tells, in one pass over a text, which
// of them match somewhere in it.
//
// Memory. A compiled expression holds its automaton (a few instructions for each byte of the
// pattern, 12 bytes each, and its byte sets) and a cache of DFA states of at most
// kExpressionDfaBudget bytes; an expression that can only match at the end of the text has a second
// automaton, read backwards, with a cache of its own. A PatternSet's cache gets
// kSetDfaBudgetPerInstruction bytes for each instruction of its automaton, but no less than
// kSetDfaMinBudget and no more than kSetDfaMaxBudget. The caches grow as texts ask for states; a
// cache that would pass its budget is emptied and built again from the current position, so memory
// stays within the budget and time stays linear (a byte costs at most the making of one state, in
// time linear in the automaton), only slower on texts that need many more states than fit. Find
// uses a set of states instead of the cache: memory linear in the automaton. The library's cache of
// compiled patterns (shared_expression.h) has limits of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vnlib {

enum class RegexError {
    None,
    MissingPattern,   // no pattern at all
    TooManyGroups,    // a tenth "("
    UnmatchedParen,   // ")" without "(" or "(" without ")"
    NothingToRepeat,  // "*", "+" or "?" where an atom is expected
    NestedRepeat,     // an operator right after another
    EmptyOperand,     // "*" or "+" after an atom that can match the empty text
    UnmatchedBracket, // "[" without "]"
    InvalidRange,     // range whose first end is greater than its second
    TrailingBackslash // "\" as the last byte
};

const char* regexErrorText(RegexError error) noexcept;

namespace regex {

// The budgets of the DFA caches, in bytes (see Memory above).
inline constexpr std::size_t kExpressionDfaBudget = std::size_t(1) << 20;
inline constexpr std::size_t kSetDfaBudgetPerInstruction = 64;
inline constexpr std::size_t kSetDfaMinBudget = std::size_t(4) << 20;
inline constexpr std::size_t kSetDfaMaxBudget = std::size_t(32) << 20;

class Program;
class Automaton;

// Compiles a pattern; nullptr (and the reason in *error) when it does not compile.
std::shared_ptr<Program> compile(std::string_view pattern, RegexError* error = nullptr);

// Whether the program matches somewhere in text (lazy DFA). The program's DFA cache changes, so a
// program may be searched by one thread at a time.
bool search(Program& program, std::string_view text);

// The byte position in text at which the leftmost match starts, or -1.
std::ptrdiff_t find(const Program& program, std::string_view text);

// Bytes held by the program: its automata and their DFA caches.
std::size_t memoryUsed(const Program& program) noexcept;

// Many patterns in one automaton. Each entry is a regular expression, or a literal (its bytes match
// wherever they occur); an expression that does not compile takes no part. Ids are the caller's
// (0 or more, not necessarily dense; two entries may share one). The DFA is built as texts are
// read, within a bounded amount of memory: one thread at a time.
class PatternSet {
public:
    struct Entry {
        std::string_view bytes;
        std::int32_t id = 0;
        bool literal = false;
    };

    PatternSet();
    explicit PatternSet(std::span<const Entry> entries);
    ~PatternSet();
    PatternSet(PatternSet&&) noexcept;
    PatternSet& operator=(PatternSet&&) noexcept;

    // Appends to ids the id of every entry that matches somewhere in text, each id once, in no
    // particular order.
    void matches(std::string_view text, std::vector<std::int32_t>& ids);

    bool empty() const noexcept;
    std::size_t memoryUsed() const noexcept;

private:
    std::unique_ptr<Automaton> automaton_;
    std::vector<std::uint8_t> found_; // by id: reported in the current scan
};

} // namespace regex

// One compiled expression. Each Compile replaces what the instance held; before any compile and
// after a failed one, nothing matches (Find gives -1). Copies share the compiled program and its
// working space: an instance and its copies are used by one thread at a time.
class RegularExpression {
public:
    RegularExpression() = default;

    bool Compile(const char* pattern);
    bool Compile(std::string_view pattern);

    // Byte position of the leftmost match in text, or -1.
    std::ptrdiff_t Find(const char* text) const;
    std::ptrdiff_t Find(std::string_view text) const;

    // Whether Find would give a position (faster: no position is worked out).
    bool Search(std::string_view text);

    bool compiled() const noexcept { return program_ != nullptr; }
    RegexError error() const noexcept { return error_; }

    // Takes a program compiled elsewhere (the shared cache); nullptr means a failed compile.
    void assign(std::shared_ptr<regex::Program> program, RegexError error) noexcept;

private:
    std::shared_ptr<regex::Program> program_;
    RegexError error_ = RegexError::None;
};

} // namespace vnlib
