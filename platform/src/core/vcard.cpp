/*
 * Reads contacts from vCard data into Card records holding a display name, e-mail addresses and a
 * group flag. parse first turns the bytes into text, converting UTF-16 or dropping a leading
 * three-byte mark. logicalLines then unfolds the text, parseContentLine splits each line into
 * group, name, parameters and value, and CardReader walks the lines as a BEGIN/END state machine
 * that decodes FN and EMAIL values through decodeText. BookReader runs single files, or folders
 * walked in sorted order, through parse and collects the cards plus one problem summary per file
 * into an AddressBook; readAddressBooks merges several places.
 */
#include "quillo/platform/vcard.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace quillo::platform::vcard {

namespace {

// ---- the text and its lines --------------------------------------------------------------------

// The text as UTF-8 when its byte-order mark says UTF-16; nothing otherwise (the bytes are read as
// they are, their values converted one by one by their CHARSET).
std::optional<std::string> unicodeText(std::string_view bytes)
{
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return charsetToUtf8(bytes.substr(2), "UTF-16LE");
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
        return charsetToUtf8(bytes.substr(2), "UTF-16BE");
    return std::nullopt;
}

// number counts physical lines, so a folded line keeps the number of its first physical line.
struct LogicalLine {
    std::string text;
    std::size_t line = 0; // where it began, 1-based
};

// Whether a line's name and parameters (the part before the first ':') ask for quoted-printable.
bool isQuotedPrintable(std::string_view line)
{
    const std::string_view head = line.substr(0, line.find(':'));
    const std::string upper = ascii::upper(head);
    return upper.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Splits the text at CR LF, LF or CR and joins folded lines and quoted-printable soft breaks.
std::vector<LogicalLine> logicalLines(std::string_view text)
{
    std::vector<LogicalLine> out;
    bool open = false; // the last logical line may still go on
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // For example, "A\r\nB" gives "A" and "B". "A\n\nB" gives "A", a blank line, then "B",
        // because only an LF directly after the CR just consumed, or an LF standing alone, is
        // taken as part of the break.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view physical = text.substr(pos, end - pos);
        ++number;
        pos = end;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n' && (pos == end || text[end] == '\r'))
            ++pos;

        // The soft-break test runs before the folding test, so a quoted-printable continuation
        // keeps its leading blanks and may even be a blank line.
        if (open && !out.back().text.empty() && out.back().text.back() == '=' &&
            isQuotedPrintable(out.back().text)) {
            out.back().text.pop_back(); // a soft line break: the value goes on with this line
            out.back().text.append(physical);
            continue;
        }
        if (open && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            // Exactly one leading space or tab is the fold marker; any further blanks stay part of
            // the value.
            out.back().text.append(physical.substr(1));
            continue;
        }
        if (physical.find_first_not_of(" \t") == std::string_view::npos) {
            open = false; // a blank line ends the line before it and is no line of its own
            continue;
        }
        out.push_back(LogicalLine{std::string(physical), number});
        open = true;
    }
    return out;
}

// ---- content lines -------------------------------------------------------------------------------

struct Parameter {
    std::string name; // upper case
    std::vector<std::string> values;
};

struct ContentLine {
    std::string group;
    std::string name; // upper case
    std::vector<Parameter> parameters;
    std::string value; // as written (still encoded and escaped)

    // The values of a parameter (upper-cased name), the bare values of the 2.1 form included.
    std::vector<std::string> parameter(std::string_view wanted) const
    {
        std::vector<std::string> values;
        for (const Parameter& p : parameters)
            if (p.name == wanted)
                values.insert(values.end(), p.values.begin(), p.values.end());
        return values;
    }
};

bool isNameCharacter(char c) { return ascii::isAlnum(c) || c == '-' || c == '_'; }

// The parameter that a bare word of the 2.1 form stands for.
std::string bareParameterName(std::string_view word)
{
    static constexpr std::string_view kEncodings[] = {"QUOTED-PRINTABLE", "BASE64", "8BIT", "7BIT", "B"};
    for (const std::string_view e : kEncodings)
        if (ascii::equalsIgnoreCase(word, e))
            return "ENCODING";
    return "TYPE";
}

std::optional<ContentLine> parseContentLine(std::string_view line)
{
    ContentLine out;
    // For example, "item1.EMAIL;TYPE=INTERNET,pref:a@b" gives group "item1", name "EMAIL", TYPE
    // values "INTERNET" and "pref", and value "a@b".
    std::size_t i = 0;
    auto readName = [&]() {
        const std::size_t start = i;
        while (i < line.size() && isNameCharacter(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    std::string_view name = readName();
    if (i < line.size() && line[i] == '.') {
        out.group = std::string(name);
        ++i;
        name = readName();
    }
    if (name.empty())
        return std::nullopt;
    out.name = ascii::upper(name);

    while (i < line.size() && line[i] == ';') {
        ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != '=' && line[i] != ';' && line[i] != ':')
            ++i;
        const std::string_view pname = line.substr(start, i - start);
        if (pname.empty())
            continue; // ";;" or ";:" written by a careless exporter
        // Spaces are allowed in a parameter name, for example "X TYPE", but any other character
        // outside a name makes the whole line unreadable.
        for (const char c : pname)
            if (!isNameCharacter(c) && c != ' ')
                return std::nullopt;
        if (i >= line.size() || line[i] != '=') {
            // A bare 2.1 word such as "HOME" becomes TYPE=HOME, and one such as "QUOTED-PRINTABLE"
            // becomes ENCODING. Only these bare values are upper-cased; values written after "="
            // keep their case.
            out.parameters.push_back(Parameter{bareParameterName(pname), {ascii::upper(pname)}});
            continue;
        }
        ++i; // '='
        Parameter p{ascii::upper(pname), {}};
        for (;;) {
            std::string value;
            if (i < line.size() && line[i] == '"') {
                // A quoted value runs to the next quote, with no escapes. Text after the closing
                // quote other than ",", ";" or ":" makes the line fail at the ":" check.
                const std::size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos)
                    return std::nullopt;
                value = std::string(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < line.size() && line[i] != ',' && line[i] != ';' && line[i] != ':')
                    ++i;
                value = std::string(line.substr(valueStart, i - valueStart));
            }
            p.values.push_back(std::move(value));
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        out.parameters.push_back(std::move(p));
    }
    // A line with no ":" after its name and parameters is not a content line.
    if (i >= line.size() || line[i] != ':')
        return std::nullopt;
    out.value = std::string(line.substr(i + 1));
    return out;
}

// ---- values ----------------------------------------------------------------------------------------

std::string decodeQuotedPrintable(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // "=C3" becomes the single byte 0xC3. A "=" that is not followed by two hex digits,
        // including one near the end, is kept as written.
        if (in[i] == '=' && i + 2 < in.size()) {
            const int hi = ascii::hexDigitValue(in[i + 1]);
            const int lo = ascii::hexDigitValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// "\," "\;" "\:" "\\" and "\n" of the 3.0 and 4.0 forms.
std::string unescapeText(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            const char next = in[++i];
            // Any other escaped character is kept without its backslash; a backslash at the very
            // end is kept as it is.
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

struct DecodedText {
    std::string utf8;
    bool clean = true; // no byte had to be replaced
};

// A text value in UTF-8: decoded by its ENCODING, converted from its CHARSET, unescaped.
DecodedText decodeText(const ContentLine& line, std::string_view version, bool textIsUnicode)
{
    std::string bytes = line.value;
    bool encoded = false;
    // Encodings are applied in the order they are listed.
    for (const std::string& e : line.parameter("ENCODING")) {
        if (ascii::equalsIgnoreCase(e, "QUOTED-PRINTABLE")) {
            bytes = decodeQuotedPrintable(bytes);
            encoded = true;
        } else if (ascii::equalsIgnoreCase(e, "B") || ascii::equalsIgnoreCase(e, "BASE64")) {
            bytes = base64::decodeLenient(bytes);
            encoded = true;
        }
    }
    DecodedText out;
    const std::vector<std::string> charsets = line.parameter("CHARSET");
    std::optional<std::string> converted;
    // Text that came from a UTF-16 file is already UTF-8, so its CHARSET is only applied to bytes
    // that an ENCODING has produced.
    if (!charsets.empty() && (encoded || !textIsUnicode))
        converted = charsetToUtf8(bytes, charsets.front(), &out.clean);
    if (!converted) {
        // No CHARSET (or one the converter does not know): text that a UTF-16 file gave is UTF-8
        // already; other bytes are UTF-8 when they are, else the Korean code page.
        out.clean = true;
        if ((textIsUnicode && !encoded) || isValidUtf8(bytes))
            converted = std::move(bytes);
        else
            converted = cp949ToUtf8(bytes, &out.clean);
    }
    // The 2.1 form has no backslash escapes, so only later versions are unescaped. The version
    // used is the one the card has declared so far.
    out.utf8 = version == "2.1" ? std::move(*converted) : unescapeText(*converted);
    return out;
}

// The address of an EMAIL value: blanks, a "mailto:" and angle brackets around it taken off.
std::string cleanEmail(std::string_view text)
{
    // For example, " mailto:<a@b> " becomes "mailto:<a@b>", then "<a@b>", then "a@b".
    text = ascii::trim(text);
    if (ascii::startsWithIgnoreCase(text, "mailto:"))
        text = ascii::trim(text.substr(7));
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = ascii::trim(text.substr(1, text.size() - 2));
    return std::string(text);
}

bool hasControlCharacter(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return ascii::isControl(c); });
}

// ---- cards ---------------------------------------------------------------------------------------------

class CardReader {
public:
    CardReader(ParseResult& result, bool textIsUnicode) : result_(result), textIsUnicode_(textIsUnicode) {}

    // Lines go through a state machine. Outside a card everything is ignored except BEGIN:VCARD.
    // Inside a card, the first unreadable line marks the whole card as broken, and END:VCARD
    // either drops it or keeps it.
    void line(const LogicalLine& logical)
    {
        const std::optional<ContentLine> content = parseContentLine(logical.text);
        if (content && content->name == "BEGIN" && ascii::equalsIgnoreCase(ascii::trim(content->value), "VCARD")) {
            // A second BEGIN without an END reports the open card as cut short and starts over.
            if (inCard_)
                drop("the card ends before its END:VCARD");
            inCard_ = true;
            broken_.clear();
            card_ = Card{};
            card_.line = logical.line;
            cardProblems_.clear();
            return;
        }
        if (!inCard_)
            return; // text between cards
        if (!content) {
            // Only the first unreadable line is recorded; the card is still read to its END.
            if (broken_.empty())
                broken_ = "line " + std::to_string(logical.line) + " is no vCard line";
            return;
        }
        if (content->name == "END" && ascii::equalsIgnoreCase(ascii::trim(content->value), "VCARD")) {
            // A broken card is dropped with one problem, and the e-mail problems it collected are
            // discarded with it.
            if (!broken_.empty()) {
                drop(broken_);
            } else {
                // The problems of a kept card are only published at its END, so they never outlive
                // a dropped card.
                for (Problem& p : cardProblems_)
                    result_.problems.push_back(std::move(p));
                result_.cards.push_back(std::move(card_));
            }
            inCard_ = false;
            return;
        }
        property(*content);
    }

    void finish()
    {
        if (inCard_)
            drop("the card ends before its END:VCARD");
        inCard_ = false;
    }

private:
    void drop(const std::string& why)
    {
        result_.problems.push_back(Problem{card_.line, "card at line " + std::to_string(card_.line) + ": " + why});
    }

    void property(const ContentLine& content)
    {
        const std::string& name = content.name;
        if (name == "VERSION") {
            // VERSION affects how later FN and EMAIL lines are decoded, so it counts only for the
            // lines after it. Each FN replaces the one before.
            card_.version = std::string(ascii::trim(content.value));
        } else if (name == "FN") {
            card_.name = std::string(ascii::trim(decodeText(content, card_.version, textIsUnicode_).utf8));
        } else if (name == "EMAIL") {
            email(content);
        } else if ((name == "KIND" || name == "X-ADDRESSBOOKSERVER-KIND") &&
                   ascii::equalsIgnoreCase(ascii::trim(content.value), "group")) {
            card_.kind = CardKind::Group;
        } else if (name == "X-EVOLUTION-LIST" && ascii::equalsIgnoreCase(ascii::trim(content.value), "TRUE")) {
            card_.kind = CardKind::Group;
        }
    }

    void email(const ContentLine& content)
    {
        const DecodedText text = decodeText(content, card_.version, textIsUnicode_);
        std::string address = cleanEmail(text.utf8);
        // Addresses that are empty after cleaning are skipped without a problem.
        if (address.empty())
            return;
        const std::string where = "card at line " + std::to_string(card_.line) + ": ";
        if (!text.clean || hasControlCharacter(address))
            cardProblems_.push_back(Problem{card_.line, where + "an e-mail address with characters that do not read"});
        else if (address.size() > kMaxEmailBytes)
            cardProblems_.push_back(Problem{card_.line, where + "an e-mail address longer than " +
                                                            std::to_string(kMaxEmailBytes) + " bytes"});
        else
            card_.emails.push_back(std::move(address));
    }

    ParseResult& result_;
    bool textIsUnicode_;
    bool inCard_ = false;
    std::string broken_;
    Card card_;
    std::vector<Problem> cardProblems_;
};

// ---- address books ---------------------------------------------------------------------------------

// More files than any desktop's address book holds; a folder beyond it is a problem, not a hang.
constexpr std::size_t kMaxFiles = 100000;

bool isVCardFileName(const fs::path& file)
{
    const std::string name = file.filename().string();
    return ascii::endsWithIgnoreCase(name, ".vcf") || ascii::endsWithIgnoreCase(name, ".vcard");
}

class BookReader {
public:
    explicit BookReader(AddressBook& book) : book_(book) {}

    void file(const fs::path& path)
    {
        // The count covers every file tried, including those that fail to read. tooMany_ makes the
        // limit be reported only once.
        if (book_.files >= kMaxFiles) {
            if (!tooMany_)
                book_.problems.push_back(SourceProblem{path, "more than " + std::to_string(kMaxFiles) +
                                                                 " vCard files: the rest is not read"});
            tooMany_ = true;
            return;
        }
        ++book_.files;
        Result<std::string> bytes = readWholeFile(path, kMaxFileBytes);
        if (!bytes) {
            book_.problems.push_back(SourceProblem{path, bytes.error().message});
            return;
        }
        ParseResult parsed = parse(*bytes);
        for (Card& card : parsed.cards) {
            card.file = path;
            book_.cards.push_back(std::move(card));
        }
        if (!parsed.problems.empty()) {
            // For example, three problems become the first message plus " (and 2 more)".
            std::string message = parsed.problems.front().message;
            if (parsed.problems.size() > 1)
                message += " (and " + std::to_string(parsed.problems.size() - 1) + " more)";
            book_.problems.push_back(SourceProblem{path, std::move(message)});
        }
    }

    void folder(const fs::path& path, int depth)
    {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        // Entries are gathered first and sorted by path, so cards come out in the same order on
        // every run. If listing fails part way, the whole folder is skipped with one problem.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            book_.problems.push_back(SourceProblem{path, "cannot list the folder: " + ec.message()});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            // Names beginning with "." (hidden entries) are skipped.
            if (name.empty() || name[0] == '.')
                continue;
            std::error_code sec;
            // symlink_status does not follow links, so a link to a folder is never walked. A link
            // to a regular vCard file is still read.
            const fs::file_status own = entry.symlink_status(sec);
            if (sec)
                continue;
            if (fs::is_directory(own)) {
                // Top-level folders start at depth 1, so subfolders are walked only while depth is
                // below kMaxFolderDepth.
                if (depth < kMaxFolderDepth)
                    folder(entry.path(), depth + 1);
                continue;
            }
            if (!isVCardFileName(entry.path()))
                continue;
            if (fs::is_regular_file(own) || (fs::is_symlink(own) && fs::is_regular_file(entry.status(sec))))
                file(entry.path());
        }
    }

private:
    AddressBook& book_;
    bool tooMany_ = false;
};

} // namespace

ParseResult parse(std::string_view bytes)
{
    ParseResult result;
    const std::optional<std::string> unicode = unicodeText(bytes);
    std::string_view text = unicode ? std::string_view(*unicode) : bytes;
    // The UTF-8 byte-order mark (EF BB BF) is only removed when the text was not converted from
    // UTF-16.
    if (!unicode && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // The reader is told whether the text came from UTF-16, so it does not apply CHARSET again to
    // values that were never encoded.
    CardReader reader(result, unicode.has_value());
    for (const LogicalLine& line : logicalLines(text))
        reader.line(line);
    reader.finish();
    return result;
}

Result<AddressBook> readAddressBook(const fs::path& place)
{
    std::error_code ec;
    // status follows links, so the place may be a link to a file or a folder.
    const fs::file_status status = fs::status(place, ec);
    if (ec || !fs::exists(status))
        return fail("no address book at " + place.string());
    AddressBook book;
    BookReader reader(book);
    if (fs::is_directory(status))
        reader.folder(place, 1);
    else if (fs::is_regular_file(status))
        reader.file(place);
    else
        return fail("neither a vCard file nor a folder: " + place.string());
    return book;
}

Result<AddressBook> readAddressBooks(const std::vector<fs::path>& places)
{
    AddressBook all;
    bool found = false;
    for (const fs::path& place : places) {
        Result<AddressBook> book = readAddressBook(place);
        // A place that is missing or of the wrong kind is skipped quietly; only finding none at
        // all is an error.
        if (!book)
            continue;
        found = true;
        for (Card& card : book->cards)
            all.cards.push_back(std::move(card));
        for (SourceProblem& problem : book->problems)
            all.problems.push_back(std::move(problem));
        all.files += book->files;
    }
    if (!found) {
        std::string names;
        for (const fs::path& place : places)
            names += (names.empty() ? "" : ", ") + place.string();
        // An empty list of places gives "no address book at any place".
        return fail("no address book at " + (names.empty() ? std::string("any place") : names));
    }
    return all;
}

std::vector<fs::path> defaultAddressBookPlaces()
{
    const fs::path home = homeFolder();
    const fs::path dataHome = userDataFolder();
    std::vector<fs::path> places;
    // Places whose base folder is unknown (an empty path) are left out; the remaining places keep
    // the order shown.
    if (!dataHome.empty())
        places.push_back(dataHome / "contacts");
    if (!home.empty()) {
        places.push_back(home / ".contacts");
        places.push_back(home / ".kde" / "share" / "apps" / "kabc" / "std.vcf");
    }
    return places;
}

} // namespace quillo::platform::vcard
