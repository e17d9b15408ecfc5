#include "mail/mail_header.h"

#include "quillo/platform/ascii.h"

#include <array>
#include <cstring>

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

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"january", "february", "march",     "april",
                                                     "may",     "june",     "july",      "august",
                                                     "september", "october", "november", "december"};
constexpr std::array<const char*, 14> kWeekdays = {"mon",    "tue",     "wed",       "thu",
                                                   "fri",    "sat",     "sun",       "monday",
                                                   "tuesday", "wednesday", "thursday", "friday",
                                                   "saturday", "sunday"};
constexpr std::array<const char*, 14> kZones = {"gmt", "ut",  "utc", "z",   "kst", "jst", "est",
                                                "edt", "cst", "cdt", "mst", "mdt", "pst", "pdt"};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <std::size_t N>
int indexIn(const std::array<const char*, N>& names, std::string_view word) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (quillo::ascii::equalsIgnoreCase(word, names[i]))
            return static_cast<int>(i);
    return -1;
}

bool allDigits(std::string_view s) noexcept
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (!isDigit(c))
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

struct DateNumber {
    int value;
    std::size_t digits;
};

MailDate invalidDate()
{
    MailDate d;
    d.Valid = false;
    d.Value = 0.0;
    d.Year = d.Month = d.Day = -1;
    d.Hour = d.Minute = d.Second = -1;
    return d;
}

} // namespace

MailDate ParseDateText(std::string_view text)
{
    text = cutAtNul(text);
    std::vector<DateNumber> numbers;
    int month = 0;
    int hour = -1, minute = 0, second = 0;
    int meridiem = 0; // 1 am, 2 pm
    bool sawTime = false;

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == ',') {
            ++i;
            continue;
        }
        if (c == '(') { // a comment such as "(KST)"
            const auto close = text.find(')', i);
            if (close == std::string_view::npos)
                return invalidDate();
            i = close + 1;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',' && text[j] != '(')
            ++j;
        const std::string_view word = text.substr(i, j - i);
        i = j;

        if ((word[0] == '+' || word[0] == '-') && word.size() > 1 &&
            word.size() <= 6 && allDigits(word.substr(1))) {
            continue; // a numeric zone: no zone is applied
        }
        if (isAlpha(word[0])) {
            const bool allLetters = [&] {
                for (char ch : word)
                    if (!isAlpha(ch) && ch != '.')
                        return false;
                return true;
            }();
            if (!allLetters)
                return invalidDate();
            std::string_view w = word;
            if (!w.empty() && w.back() == '.')
                w.remove_suffix(1);
            int m = indexIn(kMonths, w);
            if (m < 0)
                m = indexIn(kMonthNames, w);
            if (m >= 0) {
                if (month != 0)
                    return invalidDate();
                month = m + 1;
                continue;
            }
            if (indexIn(kWeekdays, w) >= 0 || indexIn(kZones, w) >= 0)
                continue;
            if (quillo::ascii::equalsIgnoreCase(w, "am")) {
                meridiem = 1;
                continue;
            }
            if (quillo::ascii::equalsIgnoreCase(w, "pm")) {
                meridiem = 2;
                continue;
            }
            return invalidDate();
        }
        if (word.find(':') != std::string_view::npos) { // time h:m or h:m:s
            if (sawTime)
                return invalidDate();
            std::array<int, 3> parts{0, 0, 0};
            std::size_t count = 0;
            std::size_t s = 0;
            while (s <= word.size()) {
                std::size_t e = word.find(':', s);
                if (e == std::string_view::npos)
                    e = word.size();
                const std::string_view p = word.substr(s, e - s);
                if (count >= 3 || !allDigits(p) || p.size() > 2)
                    return invalidDate();
                parts[count++] = toNumber(p);
                s = e + 1;
            }
            if (count < 2)
                return invalidDate();
            hour = parts[0];
            minute = parts[1];
            second = parts[2];
            sawTime = true;
            continue;
        }
        // Numbers, alone or joined by "/", "-" or "." (2003-12-15, 12/15/2003).
        std::size_t s = 0;
        while (s <= word.size()) {
            std::size_t e = s;
            while (e < word.size() && word[e] != '/' && word[e] != '-' && word[e] != '.')
                ++e;
            const std::string_view p = word.substr(s, e - s);
            if (!allDigits(p))
                return invalidDate();
            numbers.push_back({toNumber(p), p.size()});
            s = e + 1;
        }
    }

    int year = 0, mon = 0, day = 0;
    auto yearLike = [](const DateNumber& n) { return n.digits >= 3 || n.value > 31; };
    if (month != 0) {
        if (numbers.size() != 2)
            return invalidDate();
        mon = month;
        if (yearLike(numbers[0]) && !yearLike(numbers[1])) {
            year = numbers[0].value;
            day = numbers[1].value;
        } else {
            day = numbers[0].value;
            year = numbers[1].value;
            if (year < 100 && numbers[1].digits <= 2)
                year += year < 30 ? 2000 : 1900;
        }
    } else if (numbers.size() == 3) {
        if (yearLike(numbers[0])) {
            year = numbers[0].value;
            mon = numbers[1].value;
            day = numbers[2].value;
        } else {
            mon = numbers[0].value;
            day = numbers[1].value;
            year = numbers[2].value;
            if (year < 100 && numbers[2].digits <= 2)
                year += year < 30 ? 2000 : 1900;
        }
    } else if (numbers.empty() && sawTime) {
        year = 1899;
        mon = 12;
        day = 30;
    } else {
        return invalidDate();
    }

    if (meridiem != 0) {
        if (hour < 1 || hour > 12)
            return invalidDate();
        hour = hour % 12 + (meridiem == 2 ? 12 : 0);
    }
    if (hour < 0)
        hour = 0;
    if (year < 100 || year > 9999 || mon < 1 || mon > 12 || day < 1 || day > daysInMonth(year, mon) ||
        hour > 23 || minute > 59 || second > 59)
        return invalidDate();

    MailDate d;
    d.Valid = true;
    d.Year = year;
    d.Month = mon;
    d.Day = day;
    d.Hour = hour;
    d.Minute = minute;
    d.Second = second;
    const long long days = civilDays(year, mon, day) - civilDays(1899, 12, 30);
    d.Value = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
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
            DecodeEncodedWords(trimmed, decoded);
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
        std::string decoded;
        if (DecodeEncodedWords(value, decoded, kSubjectLimit))
            Subject = std::move(decoded);
        else
            Subject.assign(value);
    } else if (quillo::ascii::equalsIgnoreCase(name, "content-transfer-encoding")) {
        TransferEncoding.assign(value);
    }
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
