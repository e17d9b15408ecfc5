/*
 * Builds the in-memory accounts from a mailbox folder and pulls from each mail's header the
 * sender, subject and date that the pages show. loadMailbox visits each subfolder that holds an
 * account.conf. For each one, loadAccount reads the settings and accepted senders, sets up the
 * standard folders and then the others in name order, and reads every .eml and .txt file. Header
 * reading goes from headerFields, which unfolds the header block, through summarizeHeader to
 * decodeWords and decodeWord. These turn encoded words into UTF-8, with mailText converting the
 * plain bytes around them.
 */
#include "mailbox.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace ascii = quillo::ascii;

namespace webmail {

namespace {

// This is the size limit passed to readWholeFile for every file read here, mails and account files
// alike.
constexpr std::size_t kMaxMailBytes = 8 * 1024 * 1024;
const char* const kStandardFolders[] = {kInbox, kSent, kDrafts, kSpamBox, kTrash};

std::string trimmed(std::string_view s) { return std::string(ascii::trim(s, " \t\r\n")); }

std::optional<std::string> readText(const fs::path& file)
{
    auto bytes = quillo::platform::readWholeFile(file, kMaxMailBytes);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes.value());
}

// Later lines override earlier ones for the same key, and unknown keys and lines without '=' are
// ignored. Only lines that start with '#' after trimming are comments, so 'password=a#b' keeps the
// '#'. The call fails unless a non-empty password results.
quillo::Status readAccountConf(const fs::path& file, Account& account)
{
    const auto text = readText(file);
    if (!text)
        return quillo::fail("cannot read " + file.string());
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "password")
            account.password = value;
        else if (key == "prefix")
            account.prefix = value;
    }
    if (account.password.empty())
        return quillo::fail(file.string() + " names no password");
    return {};
}

// A folder name fit for the pages: no quote or markup character, no control character.
bool usableFolderName(const std::string& name)
{
    if (name.empty() || !quillo::platform::isValidUtf8(name))
        return false;
    for (char c : name)
        if (ascii::isControl(c) || std::string_view("\"'<>&").find(c) != std::string_view::npos)
            return false;
    return true;
}

// Holds one mail file found during the scan: its file name, the index of its folder in
// account.folders, and its path.
struct MailFile {
    std::string name;
    std::size_t folder;
    fs::path path;
};

quillo::Status loadAccount(const fs::path& dir, Account& account)
{
    // The account id is the directory's own name, and it is also the key in the map that
    // loadMailbox returns.
    account.id = dir.filename().string();
    if (auto conf = readAccountConf(dir / "account.conf", account); !conf)
        return conf;
    // accepted.txt is optional: when it cannot be read, the list just stays empty. Blank lines are
    // skipped.
    if (auto accepted = readText(dir / "accepted.txt")) {
        std::istringstream in(*accepted);
        std::string line;
        while (std::getline(in, line))
            if (!(line = trimmed(line)).empty())
                account.accepted.push_back(line);
    }

    // The five standard folders come first, in this order, whether or not directories exist for
    // them.
    for (const char* name : kStandardFolders)
        account.folders.push_back(Folder{name, {}});
    // The set keeps the extra folder names sorted by byte value and without repeats.
    std::set<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Plain files and the standard folder names are skipped here. Any other directory whose
        // name fails usableFolderName makes the whole mailbox fail to load.
        if (!entry.is_directory() || std::find(std::begin(kStandardFolders), std::end(kStandardFolders), name) !=
                                         std::end(kStandardFolders))
            continue;
        if (!usableFolderName(name))
            return quillo::fail("folder name not usable on a page: " + entry.path().string());
        others.insert(name);
    }
    for (const auto& name : others)
        account.folders.push_back(Folder{name, {}});

    std::vector<MailFile> files;
    for (std::size_t f = 0; f < account.folders.size(); ++f) {
        const fs::path folderDir = dir / account.folders[f].name;
        // A standard folder without a directory stays empty. Only .eml and .txt regular files
        // directly inside the folder are taken, and subdirectories are not entered.
        if (!fs::is_directory(folderDir))
            continue;
        for (const auto& entry : fs::directory_iterator(folderDir)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && (name.ends_with(".eml") || name.ends_with(".txt")))
                files.push_back({name, f, entry.path()});
        }
    }
    // Sorting by file name across all folders, with the folder index as the tie-break, fixes the
    // id order. For example, 'a.eml' in the trash gets an earlier id than 'b.eml' in the inbox.
    std::sort(files.begin(), files.end(), [](const MailFile& a, const MailFile& b) {
        return a.name != b.name ? a.name < b.name : a.folder < b.folder;
    });
    // Ids count from 1 per account and are zero-padded to ten digits, so the first mail is
    // '0000000001' and string order matches number order.
    int number = 0;
    for (const MailFile& file : files) {
        auto bytes = readText(file.path);
        if (!bytes)
            return quillo::fail("cannot read " + file.path.string());
        Mail mail;
        char id[16];
        std::snprintf(id, sizeof id, "%010d", ++number);
        mail.id = id;
        // .txt mails are written as UTF-8 and converted to CP949 so that they are kept like .eml
        // mails. The header summary is then taken from the converted bytes.
        mail.bytes = file.name.ends_with(".txt") ? quillo::platform::utf8ToCp949(*bytes) : std::move(*bytes);
        // The read mark comes only from '.read' just before the extension.
        mail.read = file.name.ends_with(".read.eml") || file.name.ends_with(".read.txt");
        const HeaderSummary header = summarizeHeader(mail.bytes);
        mail.fromName = header.fromName;
        mail.fromAddress = header.fromAddress;
        mail.subject = header.subject;
        mail.date = header.date;
        mail.utf8 = header.utf8;
        mail.file = file.path.string();
        account.folders[file.folder].mails.push_back(std::move(mail));
    }
    return {};
}

// --- header reading --------------------------------------------------------------------------------

std::string decodeQ(std::string_view text)
{
    // Decodes the Q encoding: '=EC' becomes the byte 0xEC and '_' becomes a space. An '=' not
    // followed by two hex digits is kept as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The test i + 2 < size ensures both digits exist before text[i + 2] is read.
        const int hi = c == '=' && i + 2 < text.size() ? ascii::hexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? ascii::hexDigitValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c == '_' ? ' ' : c);
        }
    }
    return out;
}

// One encoded word's text as UTF-8, or nothing when it is not one.
std::optional<std::string> decodeWord(std::string_view word)
{
    // Eight characters is the shortest valid shape: '=?', a one-character charset, '?', the
    // encoding letter, '?', an empty payload and '?='.
    if (word.size() < 8 || word.substr(0, 2) != "=?" || word.substr(word.size() - 2) != "?=")
        return std::nullopt;
    const std::string_view inner = word.substr(2, word.size() - 4);
    const std::size_t q1 = inner.find('?');
    // The encoding must be exactly one character followed by '?'.
    if (q1 == std::string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != '?')
        return std::nullopt;
    const std::string charset = ascii::lower(inner.substr(0, q1));
    const char encoding = ascii::toLower(inner[q1 + 1]);
    const std::string_view payload = inner.substr(q1 + 3);
    std::string bytes;
    if (encoding == 'b')
        bytes = quillo::base64::decodeLenient(payload);
    else if (encoding == 'q')
        bytes = decodeQ(payload);
    else
        return std::nullopt;
    // Any charset other than utf-8, whether named or unknown, is read as CP949.
    return charset == "utf-8" ? bytes : quillo::platform::cp949ToUtf8(bytes);
}

// The utf8 flag comes from the mail's Content-Type and applies only to the text outside encoded
// words.
std::string decodeWords(std::string_view text, bool utf8)
{
    std::string out;
    std::size_t pos = 0;
    bool lastWasWord = false;
    while (pos < text.size()) {
        const std::size_t start = text.find("=?", pos);
        const std::size_t end = start == std::string_view::npos ? std::string_view::npos : text.find("?=", start + 2);
        // "?=" may close the charset or encoding part: look for the one that ends the whole word.
        std::size_t close = end;
        while (close != std::string_view::npos) {
            const std::string_view candidate = text.substr(start, close + 2 - start);
            // Example: in '=?utf-8?Q?=41?=', the first '?=' follows the encoding letter, and the
            // candidate holds only three '?'. The search therefore moves on to the '?=' at the
            // end, where the candidate holds four.
            if (std::count(candidate.begin(), candidate.end(), '?') >= 4)
                break;
            close = text.find("?=", close + 1);
        }
        // When there is no further complete encoded word, the rest of the value, including an
        // unclosed '=?', is converted as plain text.
        if (start == std::string_view::npos || close == std::string_view::npos) {
            out += mailText(std::string(text.substr(pos)), utf8);
            break;
        }
        const std::string_view between = text.substr(pos, start - pos);
        // Whitespace between two decoded words is dropped, so a subject split over several encoded
        // words joins without spaces.
        if (!(lastWasWord && trimmed(between).empty()))
            out += mailText(std::string(between), utf8);
        const std::string_view word = text.substr(start, close + 2 - start);
        if (auto decoded = decodeWord(word)) {
            out += *decoded;
            lastWasWord = true;
        } else {
            // A malformed word, for example one with an encoding other than B or Q, is kept as
            // text and breaks the run of adjacent words.
            out += mailText(std::string(word), utf8);
            lastWasWord = false;
        }
        pos = close + 2;
    }
    return out;
}

// The header block's fields, unfolded, names lower-cased.
std::vector<std::pair<std::string, std::string>> headerFields(const std::string& message)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream in(message);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line; it is removed so that the blank line ending the
        // header is seen as empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Reading stops at the first empty line, so body lines are never taken as fields.
        if (line.empty())
            break;
        // A line starting with a space or tab continues the previous field, joined by one space.
        // Such a line before any field, or any line without a colon, is dropped.
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
            fields.back().second += " " + trimmed(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        fields.emplace_back(ascii::lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    }
    return fields;
}

} // namespace

Folder* Account::folder(const std::string& name)
{
    // This is a linear search by exact UTF-8 name and returns nullptr when the account has no such
    // folder.
    for (Folder& f : folders)
        if (f.name == name)
            return &f;
    return nullptr;
}

const Folder* Account::folder(const std::string& name) const
{
    // The const overload reuses the non-const search and only hands the result back as const.
    return const_cast<Account*>(this)->folder(name);
}

std::optional<std::pair<Folder*, std::size_t>> Account::findMail(const std::string& mailId)
{
    // Returns the first match in folder order. The Folder pointer stays valid only as long as
    // account.folders is not resized.
    for (Folder& f : folders)
        for (std::size_t i = 0; i < f.mails.size(); ++i)
            if (f.mails[i].id == mailId)
                return std::make_pair(&f, i);
    return std::nullopt;
}

std::string mailText(const std::string& bytes, bool utf8)
{
    // Bytes flagged as UTF-8 that are not valid UTF-8 fall back to CP949 as well.
    return utf8 && quillo::platform::isValidUtf8(bytes) ? bytes : quillo::platform::cp949ToUtf8(bytes);
}

HeaderSummary summarizeHeader(const std::string& message)
{
    HeaderSummary summary;
    const auto fields = headerFields(message);
    // A first pass settles the charset before any text is decoded, because Content-Type may come
    // after Subject or From. With several Content-Type fields, the last one decides.
    for (const auto& [name, value] : fields)
        if (name == "content-type")
            summary.utf8 = ascii::lower(value).find("charset=utf-8") != std::string::npos ||
                           ascii::lower(value).find("charset=\"utf-8\"") != std::string::npos;
    const bool utf8 = summary.utf8;
    for (const auto& [name, value] : fields) {
        // Only the first Subject, Date and From fields count; later repeats are ignored.
        if (name == "subject" && summary.subject.empty()) {
            summary.subject = decodeWords(value, utf8);
        } else if (name == "date" && summary.date.empty()) {
            summary.date = value;
        } else if (name == "from" && summary.fromAddress.empty()) {
            // For '"Name" <addr>', the last '<' and '>' give the address 'addr', and the text
            // before '<', without its surrounding quotes, becomes the name 'Name'. A value without
            // angle brackets becomes the address and leaves the name empty.
            const std::size_t lt = value.rfind('<');
            const std::size_t gt = value.rfind('>');
            if (lt != std::string::npos && gt != std::string::npos && gt > lt) {
                summary.fromAddress = trimmed(value.substr(lt + 1, gt - lt - 1));
                std::string display = trimmed(value.substr(0, lt));
                if (display.size() >= 2 && display.front() == '"' && display.back() == '"')
                    display = display.substr(1, display.size() - 2);
                summary.fromName = decodeWords(display, utf8);
            } else {
                summary.fromAddress = trimmed(value);
            }
        }
    }
    return summary;
}

quillo::Result<std::map<std::string, Account>> loadMailbox(const fs::path& folder)
{
    std::map<std::string, Account> accounts;
    std::error_code ec;
    // The error_code overload reports a missing or unreachable folder as false instead of
    // throwing.
    if (!fs::is_directory(folder, ec))
        return quillo::fail("mailbox folder " + folder.string() + " not found");
    try {
        // Subdirectories without account.conf are ignored. The first account that fails to load
        // stops the whole load with its error.
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_directory() || !fs::exists(entry.path() / "account.conf"))
                continue;
            Account account;
            if (auto loaded = loadAccount(entry.path(), account); !loaded)
                return loaded.error();
            accounts.emplace(account.id, std::move(account));
        }
    } catch (const fs::filesystem_error& e) {
        return quillo::fail(e.what());
    }
    return accounts;
}

} // namespace webmail
