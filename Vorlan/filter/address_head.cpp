#include "address_head.h"

namespace vorlan::filter {

std::string WithoutUserInfo(std::string_view address)
{
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    const std::size_t start = scheme + 3;
    std::size_t end = address.find_first_of("/?#\\", start);
    if (end == std::string_view::npos)
        end = address.size();
    const auto at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    std::string out(address.substr(0, start));
    out.append(address.substr(start + at + 1));
    return out;
}

std::string AddressHead(std::string_view address)
{
    const std::string plain = WithoutUserInfo(address);
    const auto scheme = plain.find("://");
    const std::size_t from = scheme == std::string::npos ? 2 : scheme + 3;
    const auto slash = from < plain.size() ? plain.find('/', from) : std::string::npos;
    if (slash == std::string::npos)
        return plain;
    return plain.substr(0, slash + 1);
}

std::string FirstCharacters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i; // continuation bytes belong to the character just taken
    }
    return std::string(text.substr(0, i));
}

} // namespace vorlan::filter
