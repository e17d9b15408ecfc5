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
// Matching never recurses and never backtracks: the expression becomes a Thompson automaton that is
// run as a set of states over the text (Find), or through a lazily built DFA (Search). Both take time
// linear in the text for a given pattern and a bounded amount of stack, whatever the pattern.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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

class Program;

// Compiles a pattern; nullptr (and the reason in *error) when it does not compile.
std::shared_ptr<Program> compile(std::string_view pattern, RegexError* error = nullptr);

// Whether the program matches somewhere in text (lazy DFA). The program's DFA cache changes, so a
// program may be searched by one thread at a time.
bool search(Program& program, std::string_view text);

// The byte position in text at which the leftmost match starts, or -1.
std::ptrdiff_t find(const Program& program, std::string_view text);

// Bytes held by the program: its automaton and its DFA cache.
std::size_t memoryUsed(const Program& program) noexcept;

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
