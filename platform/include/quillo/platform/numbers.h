#pragma once
// Number parsing: the one home of turning texts into integers.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quillo {

// The whole text as a decimal integer of type T: an optional '-' (signed types only), then digits
// and nothing else. Nothing on an empty text, any other byte, or a value out of T's range.
template <class T>
std::optional<T> parseInteger(std::string_view text) noexcept
{
    static_assert(std::is_integral_v<T>);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// C's atoi on the leading part of a text: blanks (space, tab, CR, LF, VT, FF), an optional sign,
// digits; whatever follows is ignored. The value is clamped to int's range; 0 when no digit comes.
int leadingInt(std::string_view text) noexcept;

// The same, clamped to a 64-bit range.
std::int64_t leadingInt64(std::string_view text) noexcept;

} // namespace quillo
