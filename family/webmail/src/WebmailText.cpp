#include "quillo/webmail/WebmailText.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/url.h"

#include <QString>

namespace quillo::webmail {

namespace {

// The CP949 bytes of one UTF-8 character; "?" for one the code page cannot hold.
std::string codePageBytes(std::string_view character)
{
    bool ok = true;
    std::string bytes = platform::utf8ToCp949(character, &ok);
    return ok && !bytes.empty() ? bytes : std::string("?");
}

} // namespace

std::string ToPercentHex(std::string_view utf8)
{
    const auto characters = platform::utf8Characters(utf8);
    if (characters.empty())
        return {};
    return platform::percentEncode(codePageBytes(characters.front()), [](unsigned char) { return true; });
}

std::string URLEncode(std::string_view utf8)
{
    std::string out;
    for (std::string_view character : platform::utf8Characters(utf8)) {
        if (character.size() == 1 && ascii::isAlpha(character[0]))
            out += character;
        else if (character == " ")
            out.push_back('+');
        else
            out += ToPercentHex(character);
    }
    return out;
}

std::optional<std::string> LoginQueryValue(std::string_view utf8)
{
    bool ok = true;
    const std::string bytes = platform::utf8ToCp949(utf8, &ok);
    if (!ok)
        return std::nullopt;
    return platform::percentEncode(bytes);
}

bool IsPlainHostPrefix(std::string_view prefix)
{
    if (prefix.empty() || prefix.size() > 63)
        return false;
    for (char c : prefix)
        if (!ascii::isAlnum(c) && c != '-' && c != '.')
            return false;
    const char first = prefix.front();
    const char last = prefix.back();
    if (first == '.' || first == '-' || last == '.' || last == '-')
        return false;
    return prefix.find("..") == std::string_view::npos;
}

bool IsSafeMailId(std::string_view id)
{
    // A leading "." would let "." and ".." through, which a path or a server could take as a step.
    if (id.empty() || id.size() > kMaxMailIdLength || id.front() == '.')
        return false;
    for (char c : id)
        if (!ascii::isAlnum(c) && std::string_view("._-:@~").find(c) == std::string_view::npos)
            return false;
    return true;
}

bool IsAcceptableFolderName(std::string_view utf8)
{
    if (utf8.empty() || !platform::isValidUtf8(utf8))
        return false;
    // No path in a name: no separator, and no name that is a step up or a step in place.
    if (utf8.find_first_of("/\\") != std::string_view::npos)
        return false;
    const std::string_view bare = ascii::trim(utf8);
    if (bare == "." || bare == "..")
        return false;
    const QString name = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (static_cast<std::size_t>(name.size()) > kMaxFolderNameLength)
        return false;
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool IsSafeLinkQuery(std::string_view rest)
{
    if (rest.empty())
        return true;
    if (rest.front() != '?')
        return false;
    for (char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || std::string_view("\"'<>\\#").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool IdLess(std::string_view a, std::string_view b)
{
    // Code by code, as unsigned bytes: the ids are ASCII, so this is the order of their characters.
    return a < b;
}

} // namespace quillo::webmail
