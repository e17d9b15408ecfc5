// The starter rules and black list against a labelled set of Korean mails, personal ones and
// advertisements, each written in every form that mailers send: EUC-KR and UTF-8, characters that
// CP949 lacks, encoded words cut inside characters, quoted-printable soft breaks inside characters,
// Korean bytes under a wrong label, a charset named only in the page, no charset at all. A parent's
// account judges every mail first by its list row (sender and subject only) and, when that decides
// nothing, by the whole mail. A personal mail must pass both; an advertisement must be caught, and
// the whole-mail judgement must catch it in every form.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/VNLibrary.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"

namespace {

namespace fs = std::filesystem;
using quillo::platform::utf8ToCp949;

constexpr std::int32_t kOnlineRuleKind = 2; // the kind of rule the judgement applies
constexpr std::int32_t kBlackListFlag = vnlib::kEmailBlackList;
constexpr int kNothingDecided = vnlib::kVerdictNone;
constexpr int kUndecided = vnlib::kVerdictUndecided;
constexpr int kSpam = vnlib::kVerdictSpam;

struct LabelledMail {
    const char* subject;
    const char* body;
    bool spam;
};

// Personal mails, several of them with a word that some rule looks for.
const LabelledMail kPersonal[] = {
    {"도서관 대출 도서 반납 예정 안내", "대출하신 도서 2권의 반납일은 12월 20일입니다. 연장은 홈페이지에서 하세요.", false},
    {"성인식 축하 모임 장소", "다음 주 토요일 저녁 여섯 시, 학교 앞 식당에서 만나자.", false},
    {"마카오 카지노 호텔 예약 확인", "예약 번호 12345, 체크인은 오후 3시입니다. 가족 네 명 조식 포함.", false},
    {"경품 당첨 확인 부탁드려요", "지난번 바자회 경품 당첨자 명단 좀 확인해 주세요.", false},
    {"경품 수령 장소 안내", "아파트 관리사무소에서 추첨 경품을 받아 가세요.", false},
    {"학자금 대출 서류 제출 안내", "장학팀입니다. 학자금 대출 서류는 금요일까지 제출해 주세요.", false},
    {"성인 독서 모임 회원 모집", "매주 목요일 저녁 도서관 세미나실에서 모입니다.", false},
    {"회원 가입 축하드립니다", "동네 도서관 회원 가입이 완료되었습니다.", false},
    {"카지노 영화 보러 갈래?", "토요일 오후에 영화관에서 보자.", false},
    {"당일 치기 등산 계획", "일요일 당일로 북한산 다녀오자.", false},
    {"사진 보냈어", "여행 사진 올렸어. https://photos.example.kr/album/2026 에서 봐.", false},
    {"엄마 나 오늘 늦어", "학원 끝나고 친구랑 도서관 들렀다 갈게.", false},
    {"주말 가족 여행 계획", "토요일 아침 일찍 출발해서 강릉에 갑니다.", false},
    {"학교 준비물 안내", "내일 미술 시간 준비물: 색연필, 도화지.", false},
    {"생일 축하해!", "하늘아 생일 축하해. 저녁에 케이크 먹자.", false},
    {"이번 주 반찬 목록", "김치찌개, 계란말이, 시금치나물", false},
    {"병원 진료 예약 확인", "12월 18일 오전 10시 소아과 진료 예약이 확인되었습니다.", false},
    {"숙제 도와줘", "수학 문제 3번 어떻게 풀어?", false},
    {"할머니 댁 방문", "설날에 할머니 댁에 가기로 했어요.", false},
    {"동창회 모임 공지", "올해 동창회는 1월 셋째 주 토요일입니다.", false},
    {"택배 도착 알림", "주문하신 책이 오늘 도착합니다.", false},
    {"피아노 학원 시간 변경", "다음 주부터 수요일 오후 4시로 바뀝니다.", false},
    {"축구 경기 결과", "우리 반이 3대 1로 이겼어!", false},
    {"김장 날짜 정해요", "이번 주말에 다 같이 김장해요.", false},
};

const LabelledMail kAdvertisements[] = {
    {"(광고) 겨울 신상품 최대 70% 할인", "지금 바로 쇼핑하세요. 수신거부는 아래에서.", true},
    {"[광고] 신규 회원 혜택 안내", "가입만 해도 적립금 지급", true},
    {"(광 고) 특별 초대", "오늘만 드리는 특별 혜택", true},
    {"(광고)연말 특가", "전 품목 반값", true},
    {"무료 성인 동영상", "지금 접속하세요", true},
    {"원조교제 만남 주선", "비밀 보장", true},
    {"오늘 바로 만나요", "조건만남 즉시 연결", true},
    {"최신 야동 업데이트", "매일 새 영상", true},
    {"성인 인증 없는 특별 서비스", "원하지 않으시면 수신거부를 눌러 주세요.", true},
    {"바카라 첫충 이벤트", "첫 충전 시 보너스 지급", true},
    {"카지노 신규 가입 보너스 100%", "지금 가입하면 보너스를 드립니다", true},
    {"온라인 게임 오픈", "카지노 첫충 20% 보너스", true},
    {"무담보 대출 당일 승인", "신용불량자도 무담보 당일 대출 가능", true},
    {"대출 한도 조회", "저금리 대출 상담 받아 보세요", true},
    {"경품 당첨 확인하세요", "아래 주소에서 경품을 수령하세요 http://prize-claim.example.biz/win", true},
    {"비아그라 최저가", "정품 보장, 익일 배송", true},
    {"Hot girls waiting for you", "click now", true},
    {"jackpot tonight", "slot machine bonus", true},
};

// How a mail's texts are written: its charset's bytes, the label it carries and the way its
// subject, sender name and body are put into the message, as the mailers that users meet write
// them.
struct Form {
    const char* label;
    std::string (*source)(const LabelledMail& m);
};

std::string asEucKr(const char* utf8) { return utf8ToCp949(utf8); }

std::string encodedWord(const char* charset, const std::string& bytes)
{
    return std::string("=?") + charset + "?B?" + quillo::base64::encode(bytes) + "?=";
}

// Encoded words of at most `bytes` bytes each, cut wherever the count falls (inside a character
// too), written one after the other with `between` between them.
std::string splitWords(const char* charset, const std::string& text, std::size_t bytes, const char* between)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += bytes)
        out += (i == 0 ? "" : between) + encodedWord(charset, text.substr(i, bytes));
    return out;
}

// Quoted-printable in lines of at most 76 characters, each full line ended by a soft break
// wherever it falls: between the bytes of one character too.
std::string quotedPrintable(const std::string& text)
{
    std::string out;
    std::size_t column = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        std::string piece(1, c);
        if (b >= 0x80 || c == '=') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", b);
            piece = hex;
        }
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

std::string headerLines(const std::string& from, const std::string& subject)
{
    return "From: " + from + " <sender@mail.example.kr>\r\nTo: mom@hanmail.net\r\nSubject: " + subject + "\r\n";
}

// A labelled, base64 mail under the given From name and Subject as they stand in the header.
std::string base64Mail(const char* charset, const std::string& fromName, const std::string& subjectLine,
                       const std::string& body)
{
    return headerLines(fromName, subjectLine) + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset +
           "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + quillo::base64::encode(body) + "\r\n";
}

// A labelled, base64 mail with encoded-word subject and name: what a webmail service hands out.
std::string labelledMail(const char* charset, const std::string& name, const std::string& subject,
                         const std::string& body)
{
    return base64Mail(charset, encodedWord(charset, name), encodedWord(charset, subject), body);
}

const Form kForms[] = {
    {"euc-kr", [](const LabelledMail& m) { return labelledMail("euc-kr", asEucKr("보낸이"), asEucKr(m.subject), asEucKr(m.body)); }},
    {"utf-8", [](const LabelledMail& m) { return labelledMail("utf-8", "보낸이", m.subject, m.body); }},
    // Characters that CP949 lacks around the words.
    {"utf-8 with emoji",
     [](const LabelledMail& m) {
         return labelledMail("utf-8", "보낸이 🎁", std::string("✔") + m.subject + " 😀", std::string("🎁") + m.body + "✔");
     }},
    // Subject and name cut into words of eight bytes, inside characters, folded over lines.
    {"utf-8 words split inside characters",
     [](const LabelledMail& m) {
         return base64Mail("UTF-8", splitWords("UTF-8", "보낸이", 8, "\r\n "), splitWords("UTF-8", m.subject, 8, "\r\n "),
                           m.body);
     }},
    // Quoted-printable whose soft breaks fall inside characters; a subject of words on one line.
    {"utf-8 quoted-printable",
     [](const LabelledMail& m) {
         return headerLines(encodedWord("utf-8", "보낸이"), splitWords("utf-8", m.subject, 10, " ")) +
                "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                quotedPrintable(std::string("<html><body><p style=\"margin:0\">") + m.body + " " + m.body +
                                "</p></body></html>") + "\r\n";
     }},
    // Korean bytes under a UTF-8 label, as a misconfigured mailer sends them.
    {"euc-kr labelled utf-8",
     [](const LabelledMail& m) { return labelledMail("utf-8", asEucKr("보낸이"), asEucKr(m.subject), asEucKr(m.body)); }},
    // The charset named only by the page's own meta tag.
    {"charset in an html meta tag",
     [](const LabelledMail& m) {
         return headerLines(encodedWord("utf-8", "보낸이"), encodedWord("utf-8", m.subject)) +
                "MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                "<title>x</title></head><body>" + std::string(m.body) + "</body></html>\r\n";
     }},
    // No charset anywhere: raw 8-bit UTF-8 in the subject, the name and the body.
    {"utf-8 without a charset",
     [](const LabelledMail& m) { return headerLines("보낸이", m.subject) + "\r\n" + std::string(m.body) + "\r\n"; }},
};

class StarterRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path data = quillo::testing::builtProgramFolder() / "data";
        ASSERT_EQ(InitVorlan(utf8ToCp949(root.path().string()).c_str()), 1);
        vorlan::TNWEmail black;
        black.InitNerovaEmail((data / "black.dat").string());
        black.LoadEmailFile();
        black.MoveFirst();
        while (black.GetNextData())
            AddBlackFilter(black.Filter_Number, kBlackListFlag, utf8ToCp949(black.Filter_Email).c_str(),
                           black.Filter_Count);
        vorlan::TNWFilter rules;
        rules.InitNerovaFilter((data / "online.dat").string());
        rules.LoadFilterFile();
        rules.MoveFirst();
        int count = 0;
        while (rules.GetNextData()) {
            ++count;
            AddSpamFilter(rules.Filter_Number, rules.Filter_Grade, utf8ToCp949(rules.Filter_Property).c_str(),
                          utf8ToCp949(rules.Filter_Word).c_str(), rules.Filter_Condition,
                          utf8ToCp949(rules.Filter_Property2).c_str(), rules.Filter_Condition2,
                          utf8ToCp949(rules.Filter_Word2).c_str(), rules.Filter_Process,
                          utf8ToCp949(rules.Filter_Folder).c_str(), utf8ToCp949(rules.Filter_Comment).c_str(),
                          rules.Filter_Flag, rules.Filter_Use, rules.Filter_Expand, rules.Filter_Count,
                          kOnlineRuleKind);
        }
        ASSERT_GT(count, 20) << "the starter rules were loaded";
    }

    // The whole-mail verdict of the mail's source.
    int judgeWhole(const std::string& source)
    {
        const fs::path file = root.path() / "temp.msg";
        quillo::testing::writeFile(file, source);
        return CheckFilteringEmail(file.c_str(), "mom", 0);
    }

    quillo::testing::TestRoot root;
};

TEST_F(StarterRulesTest, PersonalMailPassesAndAdvertisementsAreCaughtInEveryForm)
{
    struct Tally {
        int caught = 0;     // advertisements the whole-mail judgement set aside
        int setAside = 0;   // personal mails it set aside
    };
    std::vector<Tally> tallies(std::size(kForms));
    int personal = 0;
    int advertisements = 0;
    using Set = std::span<const LabelledMail>;
    for (const Set set : {Set(kPersonal), Set(kAdvertisements)}) {
        for (const LabelledMail& m : set) {
            // The list row: the service's page gives the subject, which the checker turns into CP949.
            const int row = CheckFilteringSubject(utf8ToCp949("보낸이").c_str(), "sender@mail.example.kr",
                                                  utf8ToCp949(m.subject).c_str());
            if (!m.spam) {
                EXPECT_EQ(row, kNothingDecided) << m.subject << ": a subject word alone set it aside";
            }
            for (std::size_t f = 0; f < std::size(kForms); ++f) {
                const Form& form = kForms[f];
                const int whole = judgeWhole(form.source(m));
                const bool caught = row == kSpam || (row == kNothingDecided && whole == kSpam);
                EXPECT_EQ(caught, m.spam) << m.subject << " (" << form.label << ")";
                EXPECT_EQ(whole, m.spam ? kSpam : kUndecided) << m.subject << " (" << form.label << ")";
                if (caught == m.spam)
                    ++(m.spam ? advertisements : personal);
                if (whole == kSpam)
                    ++(m.spam ? tallies[f].caught : tallies[f].setAside);
            }
        }
    }
    for (std::size_t f = 0; f < std::size(kForms); ++f) {
        EXPECT_EQ(tallies[f].caught, static_cast<int>(std::size(kAdvertisements))) << kForms[f].label;
        EXPECT_EQ(tallies[f].setAside, 0) << kForms[f].label;
    }
    EXPECT_EQ(personal, static_cast<int>(std::size(kForms) * std::size(kPersonal)));
    EXPECT_EQ(advertisements, static_cast<int>(std::size(kForms) * std::size(kAdvertisements)));
}

} // namespace
