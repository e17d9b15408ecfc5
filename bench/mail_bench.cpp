// Mail judging benchmarks.
//
// At start a set of real-sized message files is written to a temporary folder: plain text mails
// (2 to 20 KB), HTML mails (20 to 80 KB, quoted-printable and base64), and multipart/mixed mails
// with an alternative body and base64 attachments (100 KB up to the 307,200-byte limit), in EUC-KR;
// and the same HTML and multipart mails in UTF-8, as Korean mailers send them today: real Korean
// words, subjects and names in UTF-8 encoded words, quoted-printable in lines of 76 characters
// whose soft breaks fall wherever the column ends, inside a character's bytes too. The
// classifier holds lists of the size a family's spam checker loads: 300 friends and blocked
// senders, 500 black-list entries and 120 online rules (substring, regular-expression and number
// rules over subject, body, raw lines, recipients, attachments, tag-free text and links).
//
// Classify/<kind>: CheckMessageFile on each file (read, parse, decode, lists and rules), timed in
// turns with the plain cost of opening and reading the same files whole (bench_support.h). It
// reports messages per second (items_per_second), bytes per second and ratio_classify_to_read,
// the judging's time over the reading's.
//
// Parse/<kind>: the parser alone, as the judging uses it: each file read, split into its parts
// (LoadMessage) and the text of its unnamed leaf parts decoded and joined (CollectText). Where
// GMime is installed (libgmime-3.0-dev; the build finds it with pkg-config) it is timed in turns
// with GMime doing the same job on the same files: parsing each file into a message, reading its
// subject and sender, and decoding the content of every leaf part without a file name into memory,
// through GMime's charset filter into CP949 where the part declares another charset (the job ours
// does). Ratios: ratio_parse_to_gmime (below 1: ours is faster) and ratio_parse_to_read; for the
// UTF-8 kinds also ratio_parse_to_gmime_decode, against GMime's decoding alone, without the
// conversion.
//
// PartText/<KB>: the text of one part of that size, loaded and collected as the judging does,
// timed in turns for each way mailers write it: UTF-8 quoted-printable with soft breaks inside
// characters (the subject), UTF-8 base64 and EUC-KR quoted-printable. The ratios tell what a
// kilobyte of the UTF-8 quoted-printable form costs against the others.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mail/mail_filter.h"
#include "mail/mail_message.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"

#ifdef QUILLO_BENCH_GMIME
#include <fcntl.h>
#include <gmime/gmime.h>
#endif

namespace fs = std::filesystem;
using namespace vnlib::mail;

namespace {

enum Kind { Plain, Html, Multipart, HtmlUtf8Qp, HtmlUtf8Base64, MultipartUtf8, kKinds };
const char* const kKindNames[] = {"plain", "html", "multipart", "html-utf8-qp", "html-utf8-base64", "multipart-utf8"};
constexpr int kFilesPerKind = 24;

bool isUtf8Kind(int kind) { return kind >= HtmlUtf8Qp; }

const char* const kWords[] = {"안녕하세요", "회의", "자료", "첨부", "가족", "사진", "주말", "일정", "meeting",
                              "report",     "photo", "family", "weekend", "schedule", "the", "and", "please",
                              "thanks",     "order", "price", "delivery", "school", "homework"};

std::string cp949Words(std::mt19937& rng, std::size_t bytes)
{
    // The Korean words above are UTF-8 in this source; mails carry CP949, so Hangul is stood in for
    // by two-byte CP949 syllables drawn from the common range.
    std::string out;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kWords)) - 1);
    std::uniform_int_distribution<int> lead(0xB0, 0xC8), trail(0xA1, 0xFE), len(1, 4), line(0, 11);
    while (out.size() < bytes) {
        const int w = pick(rng);
        if (static_cast<unsigned char>(kWords[w][0]) >= 0x80) {
            for (int i = len(rng); i > 0; --i) {
                out.push_back(static_cast<char>(lead(rng)));
                out.push_back(static_cast<char>(trail(rng)));
            }
        } else {
            out += kWords[w];
        }
        out += line(rng) == 0 ? "\r\n" : " ";
    }
    out.resize(bytes);
    return out;
}

// Korean mail text in UTF-8: words of family and shopping mail, some English, line ends now and
// then. The text ends after the word that reaches `bytes`, so no character is cut.
std::string utf8Words(std::mt19937& rng, std::size_t bytes)
{
    static const char* const korean[] = {"안녕하세요", "회의", "자료", "첨부", "가족", "사진", "주말", "일정",
                                         "오늘", "내일", "학교", "숙제", "선생님", "감사합니다", "확인", "부탁드립니다",
                                         "할인", "이벤트", "배송", "주문", "회원", "안내", "소식", "행사",
                                         "참석", "연락", "전화", "시간", "장소", "무료"};
    static const char* const english[] = {"meeting", "report", "photo", "family", "weekend", "the", "and", "please"};
    std::string out;
    std::uniform_int_distribution<int> which(0, 9), line(0, 11);
    while (out.size() < bytes) {
        out += which(rng) < 8 ? quillo::bench::pick(rng, korean) : quillo::bench::pick(rng, english);
        out += line(rng) == 0 ? "\r\n" : " ";
    }
    return out;
}

std::string wrap76(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76)
        out += text.substr(i, 76) + "\r\n";
    return out;
}

// Base64 bodies are written in lines of 76 characters, as mailers do.
std::string base64(const std::string& bytes) { return wrap76(quillo::base64::encode(bytes)); }

std::string quotedPrintable(const std::string& text)
{
    std::string out;
    int column = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        char piece[4];
        if (b >= 0x80 || c == '=') {
            std::snprintf(piece, sizeof piece, "=%02X", b);
        } else {
            piece[0] = c;
            piece[1] = '\0';
        }
        if (c == '\n')
            column = 0;
        else if (column > 72) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += static_cast<int>(std::strlen(piece));
    }
    return out;
}

std::string header(std::mt19937& rng, int n, const std::string& contentType, const std::string& extra = "",
                   bool utf8 = false)
{
    std::string h;
    for (int hop = 0; hop < 4; ++hop)
        h += "Received: from mx" + std::to_string(hop) + ".example.net ([10.0." + std::to_string(hop) + "." +
             std::to_string(n % 250) + "]) by relay.example.net with ESMTP id " + std::to_string(rng()) + "\r\n";
    // The names and subjects: "홍길동" and "주간 소식" in the mail's charset.
    h += (utf8 ? "From: =?UTF-8?B?7ZmN6ri464+Z?=" : "From: =?euc-kr?B?x8HFqw==?=") + std::string(" <sender") +
         std::to_string(n) + "@mail" + std::to_string(n % 40) + ".example.com>\r\n";
    h += "To: kid.home@hanmail.net, \"Parent\" <parent@hanmail.net>\r\nCc: friend1@example.org, friend2@example.org\r\n";
    h += (utf8 ? "Subject: =?UTF-8?B?7KO86rCEIOyGjOyLnQ==?=" : "Subject: =?euc-kr?B?x8HFqyDH0cdf?=") +
         std::string(" weekly ") + std::to_string(n) + "\r\n";
    h += "Date: Mon, 15 Dec 2003 23:" + std::to_string(10 + n % 50) + ":00 +0900\r\n";
    h += "Message-ID: <" + std::to_string(rng()) + "@example.com>\r\nMIME-Version: 1.0\r\n";
    h += "Content-Type: " + contentType + "\r\n" + extra + "\r\n";
    return h;
}

std::string html(std::mt19937& rng, std::size_t bytes, bool utf8 = false)
{
    std::string out = "<html><head><title>news</title></head><body>";
    std::uniform_int_distribution<int> link(0, 5);
    while (out.size() < bytes) {
        out += "<p style=\"color:#333\">" + (utf8 ? utf8Words(rng, 300) : cp949Words(rng, 300)) + "</p>";
        if (link(rng) == 0)
            out += "<a href=\"http://www.shop" + std::to_string(rng() % 100) + ".example.com/item?id=" +
                   std::to_string(rng()) + "\"><img src=\"http://img.example.com/a.gif\"></a>";
    }
    return out + "</body></html>";
}

std::string makeMail(Kind kind, int n, std::mt19937& rng)
{
    std::uniform_int_distribution<int> plainSize(2000, 20000), htmlSize(20000, 80000), attachSize(70000, 220000);
    switch (kind) {
    case Plain:
        return header(rng, n, "text/plain; charset=\"euc-kr\"", "Content-Transfer-Encoding: 8bit\r\n") +
               cp949Words(rng, static_cast<std::size_t>(plainSize(rng)));
    case Html:
        if (n % 2 == 0)
            return header(rng, n, "text/html; charset=\"euc-kr\"", "Content-Transfer-Encoding: quoted-printable\r\n") +
                   quotedPrintable(html(rng, static_cast<std::size_t>(htmlSize(rng))));
        return header(rng, n, "text/html; charset=\"euc-kr\"", "Content-Transfer-Encoding: base64\r\n") +
               base64(html(rng, static_cast<std::size_t>(htmlSize(rng) * 3 / 4)));
    case HtmlUtf8Qp:
        return header(rng, n, "text/html; charset=\"UTF-8\"", "Content-Transfer-Encoding: quoted-printable\r\n", true) +
               quotedPrintable(html(rng, static_cast<std::size_t>(htmlSize(rng)), true));
    case HtmlUtf8Base64:
        return header(rng, n, "text/html; charset=\"UTF-8\"", "Content-Transfer-Encoding: base64\r\n", true) +
               base64(html(rng, static_cast<std::size_t>(htmlSize(rng) * 3 / 4), true));
    case Multipart:
    case MultipartUtf8: {
        const bool utf8 = kind == MultipartUtf8;
        const std::string charset = utf8 ? "UTF-8" : "euc-kr";
        std::string m = header(rng, n, "multipart/mixed; boundary=\"----=_NextPart_000_0001\"", "", utf8);
        m += "This is a multi-part message in MIME format.\r\n\r\n------=_NextPart_000_0001\r\n";
        m += "Content-Type: multipart/alternative; boundary=\"----=_NextPart_001_0002\"\r\n\r\n";
        const std::string text = utf8 ? utf8Words(rng, 4000) : cp949Words(rng, 4000);
        m += "------=_NextPart_001_0002\r\nContent-Type: text/plain; charset=\"" + charset + "\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" + base64(text);
        m += "------=_NextPart_001_0002\r\nContent-Type: text/html; charset=\"" + charset + "\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(html(rng, 12000, utf8));
        m += "------=_NextPart_001_0002--\r\n\r\n";
        const int attachments = 1 + n % 3;
        std::string blob;
        const std::size_t limit = static_cast<std::size_t>(kMaxMessageFileSize) - 4096;
        for (int a = 0; a < attachments; ++a) {
            blob.resize(static_cast<std::size_t>(attachSize(rng)) / static_cast<std::size_t>(attachments));
            for (char& c : blob)
                c = static_cast<char>(rng());
            std::string part = "------=_NextPart_000_0001\r\nContent-Type: application/octet-stream; name=\"file" +
                               std::to_string(a) + (a == 0 ? ".zip" : ".jpg") +
                               "\"\r\nContent-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment\r\n\r\n" + base64(blob);
            if (m.size() + part.size() > limit)
                break;
            m += part;
        }
        m += "------=_NextPart_000_0001--\r\n";
        return m;
    }
    case kKinds:
        break;
    }
    return {};
}

struct Corpus {
    std::vector<std::string> files[kKinds];
    std::size_t bytes[kKinds] = {};

    Corpus()
    {
        const fs::path& folder = quillo::bench::scratchFolder("quillo-mail-bench");
        std::mt19937 rng(307200);
        for (int k = 0; k < kKinds; ++k) {
            for (int n = 0; n < kFilesPerKind; ++n) {
                const std::string m = makeMail(static_cast<Kind>(k), n, rng);
                const fs::path p = folder / (std::string(kKindNames[k]) + std::to_string(n) + ".msg");
                std::ofstream(p, std::ios::binary) << m;
                files[k].push_back(p.string());
                bytes[k] += m.size();
            }
        }
    }
};

Corpus& corpus()
{
    static Corpus c;
    return c;
}

MailFilter& filter()
{
    static MailFilter* f = [] {
        auto* made = new MailFilter("");
        FilterManager& m = made->manager();
        for (int i = 0; i < 300; ++i)
            m.AddEmailFilter(i, static_cast<std::uint8_t>(i % 2),
                             (i % 3 == 0 ? "@friends" + std::to_string(i) + ".org"
                                         : "person" + std::to_string(i) + "@example.net," + "Name " + std::to_string(i))
                                 .c_str(),
                             0);
        for (int i = 0; i < 500; ++i)
            m.AddBlackFilter(i, 2, ("@spam" + std::to_string(i) + ".biz").c_str(), 0);
        const char* const properties[] = {"8", "9", "8,9", "10", "23", "24", "14", "5,17", "12", "22"};
        const int conditions[] = {1, 1, 4, 1, 1, 1, 4, 2, 5, 5};
        for (int i = 0; i < 120; ++i) {
            SpamFilterArgs r;
            r.Number = i;
            r.Grade = i % 2;
            r.Property = properties[i % 10];
            const std::string word = conditions[i % 10] == 4   ? "(viagra|casino" + std::to_string(i) + ")[0-9]+"
                                     : conditions[i % 10] == 5 ? std::to_string(40 + i)
                                                               : "lottery" + std::to_string(i);
            r.Word = word.c_str();
            r.Condition = conditions[i % 10];
            r.Kind = 2;
            r.Folder = "2";
            m.AddSpamFilter(r);
        }
        return made;
    }();
    return *f;
}

void readAll(const std::string& path, std::string& buffer)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        std::abort();
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    buffer.resize(static_cast<std::size_t>(size));
    if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size())
        std::abort();
    std::fclose(f);
}

// One run judges (or reads) every file of the kind once.
void Classify(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& files = corpus().files[kind];
    MailFilter& f = filter();
    int spam = 0;
    for (const auto& file : files)
        spam += f.CheckMessageFile(file.c_str(), 0) == VERDICT_SPAM;
    std::string buffer;
    quillo::bench::timeInTurns(state, {{"classify", [&] {
                                            for (const auto& file : files)
                                                benchmark::DoNotOptimize(f.CheckMessageFile(file.c_str(), 0));
                                        }},
                                       {"read", [&] {
                                            for (const auto& file : files) {
                                                readAll(file, buffer);
                                                benchmark::DoNotOptimize(buffer.data());
                                            }
                                        }}});
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().bytes[kind]));
    state.counters["avg_kb"] = static_cast<double>(corpus().bytes[kind]) / files.size() / 1024.0;
    state.counters["spam_share"] = static_cast<double>(spam) / static_cast<double>(files.size());
    state.SetLabel(kKindNames[kind]);
}

BENCHMARK(Classify)->DenseRange(Plain, kKinds - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Our parser over one file: the bytes of the text that the judging would read.
std::size_t parseOurs(const std::string& path, std::string& buffer)
{
    readAll(path, buffer);
    const MessageStream stream{buffer.data(), static_cast<long>(buffer.size())};
    std::unique_ptr<MimePart> message = LoadMessage(stream, static_cast<std::int32_t>(buffer.size()));
    TextBuffer text(kBodyTextSize);
    CollectText(*message, text);
    benchmark::DoNotOptimize(message->Header.GetSubject().data());
    benchmark::DoNotOptimize(message->Header.GetFromAddress().data());
    return text.text.size();
}

#ifdef QUILLO_BENCH_GMIME
// GMime over one file: the message parsed from the file, its subject and sender read, and the
// content of every leaf part without a file name decoded into one memory stream; with `convert`,
// a part that declares a charset other than the Korean code page passes GMime's charset filter
// into CP949 on its way.
std::size_t parseGmime(const std::string& path, bool convert)
{
    GMimeStream* file = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
    if (file == nullptr)
        std::abort();
    GMimeParser* parser = g_mime_parser_new_with_stream(file);
    g_object_unref(file);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr)
        std::abort();
    benchmark::DoNotOptimize(g_mime_message_get_subject(message));
    benchmark::DoNotOptimize(g_mime_message_get_from(message));
    GMimeStream* text = g_mime_stream_mem_new();
    struct Job {
        GMimeStream* out;
        bool convert;
    } job{text, convert};
    g_mime_message_foreach(
        message,
        [](GMimeObject*, GMimeObject* part, gpointer data) {
            const Job& job = *static_cast<Job*>(data);
            if (!GMIME_IS_PART(part) || g_mime_part_get_filename(GMIME_PART(part)) != nullptr)
                return;
            GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
            if (content == nullptr)
                return;
            const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
            if (!job.convert || charset == nullptr || quillo::platform::isCp949Charset(charset)) {
                g_mime_data_wrapper_write_to_stream(content, job.out);
                return;
            }
            GMimeStream* filtered = g_mime_stream_filter_new(job.out);
            if (GMimeFilter* filter = g_mime_filter_charset_new(charset, "CP949")) {
                g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
                g_object_unref(filter);
            }
            g_mime_data_wrapper_write_to_stream(content, filtered);
            g_mime_stream_flush(filtered);
            g_object_unref(filtered);
        },
        &job);
    const std::size_t size = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(text))->len;
    g_object_unref(text);
    g_object_unref(message);
    return size;
}
#endif

// One run parses (or reads) every file of the kind once.
void Parse(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& files = corpus().files[kind];
    std::string buffer;
    std::size_t ours = 0;
    for (const auto& file : files)
        ours += parseOurs(file, buffer);
    std::vector<quillo::bench::Alternative> alternatives = {{"parse", [&] {
                                                                 for (const auto& file : files)
                                                                     benchmark::DoNotOptimize(parseOurs(file, buffer));
                                                             }}};
#ifdef QUILLO_BENCH_GMIME
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    std::size_t theirs = 0;
    for (const auto& file : files)
        theirs += parseGmime(file, true);
    state.counters["gmime_text_share"] = ours == 0 ? 0.0 : static_cast<double>(theirs) / static_cast<double>(ours);
    alternatives.push_back({"gmime", [&] {
                                for (const auto& file : files)
                                    benchmark::DoNotOptimize(parseGmime(file, true));
                            }});
    if (isUtf8Kind(kind))
        alternatives.push_back({"gmime_decode", [&] {
                                    for (const auto& file : files)
                                        benchmark::DoNotOptimize(parseGmime(file, false));
                                }});
#endif
    alternatives.push_back({"read", [&] {
                                for (const auto& file : files) {
                                    readAll(file, buffer);
                                    benchmark::DoNotOptimize(buffer.data());
                                }
                            }});
    quillo::bench::timeInTurns(state, alternatives);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().bytes[kind]));
    state.SetLabel(kKindNames[kind]);
}

BENCHMARK(Parse)->DenseRange(Plain, kKinds - 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One part of `bytes` bytes of HTML in a message of its own: UTF-8 quoted-printable, UTF-8 base64
// or EUC-KR quoted-printable.
std::string partMessage(const char* charset, bool qp, std::size_t bytes)
{
    std::mt19937 rng(static_cast<unsigned>(bytes));
    const bool utf8 = std::strcmp(charset, "UTF-8") == 0;
    const std::string body = html(rng, bytes, utf8);
    return std::string("Content-Type: text/html; charset=\"") + charset + "\"\r\nContent-Transfer-Encoding: " +
           (qp ? "quoted-printable" : "base64") + "\r\n\r\n" + (qp ? quotedPrintable(body) : base64(body));
}

std::size_t collectPart(const std::string& bytes)
{
    const MessageStream stream{bytes.data(), static_cast<long>(bytes.size())};
    std::unique_ptr<MimePart> message = LoadMessage(stream, static_cast<std::int32_t>(bytes.size()));
    TextBuffer text(kBodyTextSize);
    CollectText(*message, text);
    return text.text.size();
}

void PartText(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const std::string utf8Qp = partMessage("UTF-8", true, bytes);
    const std::string utf8Base64 = partMessage("UTF-8", false, bytes);
    const std::string eucQp = partMessage("euc-kr", true, bytes);
    auto timed = [](const std::string& message) {
        return [&message] { benchmark::DoNotOptimize(collectPart(message)); };
    };
    quillo::bench::timeInTurns(state, {{"utf8_qp", timed(utf8Qp)},
                                       {"utf8_base64", timed(utf8Base64)},
                                       {"euckr_qp", timed(eucQp)}});
    state.SetLabel(std::to_string(state.range(0)) + " KB of HTML");
}

BENCHMARK(PartText)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

QUILLO_BENCH_MAIN()
