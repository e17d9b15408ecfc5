#include "mail/mail_header.h"

#include "quillo/platform/ascii.h"

#include <array>
#include <cstring>

#include "mail/mail_charset.h"
#include "mail/mail_decode.h"
#include "mail/mail_text.h"

namespace vnlib::mail {

namespace {

constexpr std::size_t kReceivedLimit = 2047;
constexpr std::size_t kSubjectLimit = 2047;
constexpr std::size_t kSenderValueLimit = 99;
constexpr std::size_t kNameSpanLimit = 4095;
constexpr std::size_t kDateTextLimit = 99;
constexpr std::size_t kContentTypeLimit = 500;

bool isQuoteTrim(char c) noexcept { return c == ' ' || c == '\t' || c == '"' || c == '\''; }
bool isParamTrim(char c) noexcept { return c == ' ' || c == '\t' || c == '"'; }

std::string_view cutAtNul(std::string_view text) noexcept
{
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// ---- date text parsing -------------------------------------------------------------------------
//
// A date text is read word by word through a small cursor; each kind of word has its own step
// (a comment, a numeric zone, a name, a time, a group of numbers), and the words read are then
// put together into a date. The text reaching the parser is the header value cut by one character
// (see onDate), so a zone name or comment at its end may have lost its last character ("GM",
// "(EDT"): such ends are accepted. A cut digit is given back by onDate, so a year is always read
// as written.

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"january", "february", "march",     "april",
                                                     "may",     "june",     "july",      "august",
                                                     "september", "october", "november", "december"};
constexpr std::array<const char*, 14> kWeekdays = {"mon",    "tue",     "wed",       "thu",
                                                   "fri",    "sat",     "sun",       "monday",
                                                   "tuesday", "wednesday", "thursday", "friday",
                                                   "saturday", "sunday"};
constexpr std::array<const char*, 30> kZones = {
    "gmt", "ut",   "utc", "z",    "kst",  "jst",  "est", "edt", "cst",  "cdt",  "mst",  "mdt",  "pst",  "pdt",  "hst",
    "cet", "cest", "eet", "eest", "wet",  "west", "bst", "ist", "msk",  "hkt",  "sgt",  "awst", "aest", "nzst", "akst"};

template <std::size_t N>
int indexIn(const std::array<const char*, N>& names, std::string_view word) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (quillo::ascii::equalsIgnoreCase(word, names[i]))
            return static_cast<int>(i);
    return -1;
}

// Whether the word is a zone name without its last letter.
bool isCutZone(std::string_view word) noexcept
{
    for (const char* zone : kZones)
        if (std::strlen(zone) == word.size() + 1 && quillo::ascii::startsWithIgnoreCase(zone, word))
            return true;
    return false;
}

bool allDigits(std::string_view s) noexcept
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (!quillo::ascii::isDigit(c))
            return false;
    return true;
}

int toNumber(std::string_view s) noexcept
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

bool isLeap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) noexcept
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long long civilDays(int y, int m, int d) noexcept
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

MailDate invalidDate()
{
    MailDate d;
    d.Valid = false;
    d.Value = 0.0;
    d.Year = d.Month = d.Day = -1;
    d.Hour = d.Minute = d.Second = -1;
    return d;
}

struct DateNumber {
    int value;
    std::size_t digits;
};

// What the words of a date text said.
struct DateWords {
    std::vector<DateNumber> numbers;
    int month = 0; // 1 to 12, 0 when no month name came
    int hour = -1, minute = 0, second = 0;
    int meridiem = 0; // 1 am, 2 pm
    bool sawTime = false;
};

// The reading position in a date text.
class DateCursor {
public:
    explicit DateCursor(std::string_view text) : text_(text) {}

    // Skips blanks, tabs and commas; false at the end of the text.
    bool skipSeparators() noexcept
    {
        while (pos_ < text_.size() && isSeparator(text_[pos_]))
            ++pos_;
        return pos_ < text_.size();
    }
    bool atComment() const noexcept { return text_[pos_] == '('; }
    // Skips a comment such as "(KST)"; one that the text's end cut off runs to the end.
    void skipComment() noexcept
    {
        const auto close = text_.find(')', pos_);
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
    }
    // The next word: up to a separator or a comment.
    std::string_view word() noexcept
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSeparator(text_[pos_]) && text_[pos_] != '(')
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // Whether nothing but separators follows.
    bool restIsBlank() const noexcept
    {
        for (std::size_t i = pos_; i < text_.size(); ++i)
            if (!isSeparator(text_[i]))
                return false;
        return true;
    }

private:
    static bool isSeparator(char c) noexcept { return c == ' ' || c == '\t' || c == ','; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// "+0900", "-0800" (or cut, "-080"): a numeric zone, which is read and not applied.
bool isNumericZone(std::string_view word) noexcept
{
    return (word[0] == '+' || word[0] == '-') && word.size() > 1 && word.size() <= 6 && allDigits(word.substr(1));
}

// A word of letters: a month, a weekday, a zone, "am" or "pm". False for any other word.
bool readName(std::string_view word, bool endsText, DateWords& w) noexcept
{
    for (char ch : word)
        if (!quillo::ascii::isAlpha(ch) && ch != '.')
            return false;
    if (word.back() == '.')
        word.remove_suffix(1);
    int m = indexIn(kMonths, word);
    if (m < 0)
        m = indexIn(kMonthNames, word);
    if (m >= 0) {
        if (w.month != 0)
            return false; // a second month
        w.month = m + 1;
        return true;
    }
    if (indexIn(kWeekdays, word) >= 0)
        return true; // read, not checked against the day
    if (indexIn(kZones, word) >= 0 || (endsText && isCutZone(word)))
        return true;
    if (quillo::ascii::equalsIgnoreCase(word, "am")) {
        w.meridiem = 1;
        return true;
    }
    if (quillo::ascii::equalsIgnoreCase(word, "pm")) {
        w.meridiem = 2;
        return true;
    }
    return false;
}

// "h:m" or "h:m:s", each part one or two digits; one time per text.
bool readTime(std::string_view word, DateWords& w) noexcept
{
    if (w.sawTime)
        return false;
    std::array<int, 3> parts{0, 0, 0};
    std::size_t count = 0;
    for (std::size_t s = 0; s <= word.size();) {
        std::size_t e = word.find(':', s);
        if (e == std::string_view::npos)
            e = word.size();
        const std::string_view p = word.substr(s, e - s);
        if (count >= 3 || !allDigits(p) || p.size() > 2)
            return false;
        parts[count++] = toNumber(p);
        s = e + 1;
    }
    if (count < 2)
        return false;
    w.hour = parts[0];
    w.minute = parts[1];
    w.second = parts[2];
    w.sawTime = true;
    return true;
}

// Numbers, alone or joined by "/", "-" or "." (2003-12-15, 12/15/2003).
bool readNumbers(std::string_view word, DateWords& w)
{
    for (std::size_t s = 0; s <= word.size();) {
        std::size_t e = s;
        while (e < word.size() && word[e] != '/' && word[e] != '-' && word[e] != '.')
            ++e;
        const std::string_view p = word.substr(s, e - s);
        if (!allDigits(p))
            return false;
        w.numbers.push_back({toNumber(p), p.size()});
        s = e + 1;
    }
    return true;
}

// Reads every word of the text; false on a word that belongs to no date.
bool readDateWords(std::string_view text, DateWords& w)
{
    DateCursor cursor(text);
    while (cursor.skipSeparators()) {
        if (cursor.atComment()) {
            cursor.skipComment();
            continue;
        }
        const std::string_view word = cursor.word();
        const bool endsText = cursor.restIsBlank();
        bool known = false;
        if (isNumericZone(word))
            known = true;
        else if (quillo::ascii::isAlpha(word[0]))
            known = readName(word, endsText, w);
        else if (word.find(':') != std::string_view::npos)
            known = readTime(word, w);
        else
            known = readNumbers(word, w);
        if (!known)
            return false;
    }
    return true;
}

// A year as written: two digits are 1930 to 2029, four digits the year itself. Any other
// number of digits is no year (0, which the range check refuses): a year is never guessed.
int fullYear(const DateNumber& year) noexcept
{
    if (year.digits <= 2)
        return year.value + (year.value < 30 ? 2000 : 1900);
    return year.digits == 4 ? year.value : 0;
}

// A year that comes first ("2003-12-15", "2003 Dec 15") is written with four digits.
int leadingYear(const DateNumber& year) noexcept { return year.digits == 4 ? year.value : 0; }

// Puts the numbers and the month name together into year, month and day.
bool assignDay(const DateWords& w, int& year, int& month, int& day) noexcept
{
    auto yearLike = [](const DateNumber& n) { return n.digits >= 3 || n.value > 31; };
    const auto& n = w.numbers;
    if (w.month != 0) {
        if (n.size() != 2)
            return false;
        month = w.month;
        if (yearLike(n[0]) && !yearLike(n[1])) {
            year = leadingYear(n[0]);
            day = n[1].value;
        } else {
            day = n[0].value;
            year = fullYear(n[1]);
        }
        return true;
    }
    if (n.size() == 3) {
        if (yearLike(n[0])) {
            year = leadingYear(n[0]);
            month = n[1].value;
            day = n[2].value;
        } else {
            month = n[0].value;
            day = n[1].value;
            year = fullYear(n[2]);
        }
        return true;
    }
    if (n.empty() && w.sawTime) { // a time alone: on the zero day of the scale
        year = 1899;
        month = 12;
        day = 30;
        return true;
    }
    return false;
}

// The hour on the 24-hour clock; false for an hour that "am" or "pm" cannot take.
bool applyMeridiem(const DateWords& w, int& hour) noexcept
{
    hour = w.hour;
    if (w.meridiem != 0) {
        if (hour < 1 || hour > 12)
            return false;
        hour = hour % 12 + (w.meridiem == 2 ? 12 : 0);
    }
    if (hour < 0)
        hour = 0;
    return true;
}

} // namespace

MailDate ParseDateText(std::string_view text)
{
    DateWords w;
    int year = 0, month = 0, day = 0, hour = 0;
    if (!readDateWords(cutAtNul(text), w) || !assignDay(w, year, month, day) || !applyMeridiem(w, hour))
        return invalidDate();
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || w.minute > 59 || w.second > 59)
        return invalidDate();

    MailDate d;
    d.Valid = true;
    d.Year = year;
    d.Month = month;
    d.Day = day;
    d.Hour = hour;
    d.Minute = w.minute;
    d.Second = w.second;
    const long long days = civilDays(year, month, day) - civilDays(1899, 12, 30);
    d.Value = static_cast<double>(days) + (hour * 3600 + w.minute * 60 + w.second) / 86400.0;
    return d;
}

void ParseAddress(std::string_view text, std::string& name, std::string& address)
{
    text = cutAtNul(text);
    const std::size_t lt = text.find('<');
    const std::size_t gt = text.rfind('>');
    if (lt != std::string_view::npos) {
        const std::string_view span = text.substr(0, lt);
        if (span.size() > kNameSpanLimit)
            return; // neither name nor address
        const std::string_view trimmed = TrimWith(span, isQuoteTrim);
        if (trimmed.size() >= 2) {
            std::string decoded;
            DecodeEncodedWords(trimmed, decoded, static_cast<std::size_t>(-1), WordCharset::ToAnsi);
            name.append(TrimWith(std::string_view(decoded), isQuoteTrim));
        } else {
            name.append(trimmed);
        }
    }
    const std::size_t from = lt == std::string_view::npos ? 0 : lt + 1;
    const std::size_t to = gt == std::string_view::npos ? text.size() : gt;
    if (lt != std::string_view::npos && gt != std::string_view::npos && gt < lt)
        return;
    if (to > from)
        address.append(text.substr(from, to - from));
}

void MimeHeader::AddRawLine(std::string_view line)
{
    line = cutAtNul(line);
    RawLines.emplace_back(line.substr(0, 2047));
}

void MimeHeader::DispatchField(std::string_view name, std::string_view value)
{
    value = cutAtNul(value);
    if (quillo::ascii::equalsIgnoreCase(name, "received")) {
        onReceived(value);
    } else if (quillo::ascii::equalsIgnoreCase(name, "from")) {
        ParseAddress(value.substr(0, kSenderValueLimit), FromName, FromAddress);
    } else if (quillo::ascii::equalsIgnoreCase(name, "to")) {
        onAddressList(value, ToList, true);
    } else if (quillo::ascii::equalsIgnoreCase(name, "cc")) {
        onAddressList(value, CcList, false);
    } else if (quillo::ascii::equalsIgnoreCase(name, "bcc")) {
        onAddressList(value, BccList, false);
    } else if (quillo::ascii::equalsIgnoreCase(name, "sender")) {
        ParseAddress(value.substr(0, kSenderValueLimit), SenderName, SenderAddress);
    } else if (quillo::ascii::equalsIgnoreCase(name, "return-path")) {
        ParseAddress(value, ReturnPathName, ReturnPathAddress);
    } else if (quillo::ascii::equalsIgnoreCase(name, "date")) {
        onDate(value);
    } else if (quillo::ascii::equalsIgnoreCase(name, "content-type")) {
        onContentType(value);
    } else if (quillo::ascii::equalsIgnoreCase(name, "subject")) {
        onSubject(value);
    } else if (quillo::ascii::equalsIgnoreCase(name, "content-transfer-encoding")) {
        TransferEncoding.assign(value);
    }
}

void MimeHeader::onSubject(std::string_view value)
{
    // A subject without encoded words may be raw 8-bit text in an undeclared charset, read whole
    // before it is cut.
    const bool raw = value.find("=?") == std::string_view::npos;
    std::string decoded;
    if (!DecodeEncodedWords(value, decoded, raw ? static_cast<std::size_t>(-1) : kSubjectLimit, WordCharset::ToAnsi)) {
        Subject.assign(value);
        return;
    }
    if (raw) {
        decoded = UndeclaredToAnsi(decoded);
        if (decoded.size() > kSubjectLimit)
            decoded.resize(kSubjectLimit);
    }
    Subject = std::move(decoded);
}

void MimeHeader::onReceived(std::string_view value)
{
    std::size_t candidate = std::string_view::npos;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '[') {
            candidate = i;
        } else if (value[i] == ']' && candidate != std::string_view::npos) {
            Received.assign(value.substr(candidate + 1, std::min(i - candidate - 1, kReceivedLimit)));
            return;
        }
    }
}

void MimeHeader::onAddressList(std::string_view value, std::vector<AddressItem>& list, bool isTo)
{
    bool first = true;
    std::size_t s = 0;
    while (s < value.size()) {
        std::size_t e = value.find(',', s);
        if (e == std::string_view::npos)
            e = value.size();
        if (e > s) {
            const std::string_view piece = value.substr(s, e - s);
            if (isTo && first)
                ParseAddress(piece, FirstToName, FirstToAddress);
            first = false;
            AddressItem item;
            ParseAddress(piece, item.RecipientName, item.RecipientAddress);
            list.push_back(std::move(item));
        }
        s = e + 1;
    }
}

void MimeHeader::onDate(std::string_view value)
{
    const std::size_t comma = value.find(',');
    const std::size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    const std::size_t plus = value.rfind('+');
    // The text ends before the character that precedes the last "+", else before the last one.
    std::size_t end = 0;
    if (plus != std::string_view::npos)
        end = plus == 0 ? 0 : plus - 1;
    else
        end = value.empty() ? 0 : value.size() - 1;
    // A digit at the cut belongs to the date (the last digit of a year or of the seconds): it is
    // kept, so that a year is read from its own four digits and never completed by a guess.
    if (end < value.size() && quillo::ascii::isDigit(value[end]))
        ++end;
    std::string_view text;
    if (end > start)
        text = value.substr(start, std::min(end - start, kDateTextLimit));
    Date = ParseDateText(text);
}

void MimeHeader::onContentType(std::string_view value)
{
    if (value.size() >= kContentTypeLimit)
        return;
    std::size_t s = 0;
    while (s < value.size()) {
        std::size_t e = value.find(';', s);
        if (e == std::string_view::npos)
            e = value.size();
        if (e > s) {
            const std::string_view piece = value.substr(s, e - s);
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                Params["type"] = std::string(piece);
            } else {
                std::string key(TrimWith(piece.substr(0, eq), isParamTrim));
                quillo::ascii::lowerInPlace(key);
                const std::string_view raw = TrimWith(piece.substr(eq + 1), isParamTrim);
                std::string val;
                if (!DecodeEncodedWords(raw, val))
                    val.assign(raw);
                Params[key] = std::move(val);
            }
        }
        s = e + 1;
    }
}

const char* MimeHeader::itemText(const std::vector<AddressItem>& list, std::int32_t i, bool address) noexcept
{
    if (i < 0 || static_cast<std::size_t>(i) >= list.size())
        return nullptr;
    const AddressItem& item = list[static_cast<std::size_t>(i)];
    return address ? item.RecipientAddress.c_str() : item.RecipientName.c_str();
}

std::string MimeHeader::param(const std::string& name) const
{
    const auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
}

bool MimeHeader::IsMultipart() const
{
    const auto it = Params.find("type");
    return it != Params.end() && it->second.compare(0, 9, "multipart") == 0;
}

bool MimeHeader::HasName() const { return !param("name").empty() || !param("filename").empty(); }

std::string MimeHeader::GetAttachmentName() const
{
    std::string n = param("name");
    return n.empty() ? param("filename") : n;
}

} // namespace vnlib::mail
