#pragma once
// The web filter's working core: its state (options, the six lists, the visit log, the forced
// block), the judges that browser events run (navigation judge, page judge, list judges, keyword
// score, picture test), and the block action with its one-second timer that opens the block page.
//
// Everything runs on the thread that owns the core, through its event loop; nothing is locked. The
// one exception is the picture test, which tests a page's pictures on helper threads too and waits
// for them before it returns.
// The host facade reads the options from the settings store and drives Start, Stop and the reloads.
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <initializer_list>
#include <vector>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/settings/SettingsStore.h"
#include "src/list_matcher.h"
#include "visit_log.h"
#include "vorlan/VorlanFilter.h"
#include "window_tracker.h"

namespace vorlan::filter {

// The switches of the WConfig flags, named as the settings store names them (the flag each one
// is stored under: quillo::settings::k...Flag).
struct FilterOptions {
    bool siteBlocking = true;   // OUS: the list judge and the page judge run
    bool onlyAllowed = false;   // OOW: only the allowed sites may be visited
    bool imageCheck = true;     // OCI: the picture test at document completion
    bool startOnWebmail = true; // OUD: the spam checker starts on the webmail start pages
    bool filterLists = true;    // OUO: the site list and the keyword list take part
    bool filterKept = true;     // OBC: kept and written back only
    std::string userName;  // sent on the block page
    std::string userEmail;
    std::string serverHost = quillo::settings::kFactoryServerHost;                 // the product web server, host[:port]
    std::string portalDomain = quillo::settings::kFactoryPortalDomain;             // webmail welcome page: "." + this + "/mail-bin/welcome.html"
    std::string portalPersonalHost = quillo::settings::kFactoryPortalPersonalHost; // the portal's personal page: this + "/mydaum"
};

// Verdicts (also the visit log's Flag) and block reasons.
enum Verdict : std::int16_t { kNotListed = 0, kAllowedByList = 1, kBlocked = 2 };
enum Reason : std::int16_t {
    kReasonListed = 1,
    kReasonKeyword = 2,
    kReasonAllowedOnly = 4,
    kReasonPicture = 5,
    kReasonForced = 6,
};

inline constexpr const char* kCommentListed = "차단사이트에 등록되어 있습니다.";
inline constexpr const char* kCommentForced = "프로그램이 변경되어 강제로 사이트를 차단합니다.";
inline constexpr const char* kCommentAllowedOnly = "허락된 사이트만 접근할 수 있습니다.";
inline constexpr const char* kCommentKeywordSuffix = " 음란성 사이트 입니다.";
inline constexpr const char* kCommentPicture = "음란이미지가 포함되어 있습니다.";

// What the core calls outside itself. Empty members take the system's own: the library as the
// loader finds it, its FindLocalFile, CheckGifImage and CheckJpgImage, the spam checker started
// from the program folder, and nothing for the report page and the limit message.
struct FilterHooks {
    // Whether the library can be reached. The judges match the lists with the library's own
    // comparison, built in; without the library, a judge that would consult a row fails there.
    std::function<bool()> libraryAvailable;
    // The local copy of a page picture (empty when not cached); nothing when the library fails.
    std::function<std::optional<std::string>(const std::string& url)> findLocalFile;
    // The skin tests of a picture file. Called from several threads at once: the pictures of a
    // page are tested together.
    std::function<std::int32_t(const std::string& file)> checkGif;
    std::function<std::int32_t(const std::string& file)> checkJpg;
    // The report result page was visited: its address as received and the site it reports.
    std::function<void(const std::string& reportAddress, const std::string& site)> reportPage;
    // Starts the spam checker's automatic run; false when it could not be started.
    std::function<bool()> startSpamChecker;
    // Shows the browser-limit message (modal).
    std::function<void()> limitMessage;
};

class FilterCore {
public:
    using Browser = quillo::platform::Browser;
    using BrowserWindow = quillo::platform::BrowserWindow;
    using BrowserFrame = quillo::platform::BrowserFrame;

    using Hooks = FilterHooks;

    static constexpr int kBlockDelayMs = 1000;
    static constexpr std::int32_t kFindBufferSize = 500;

    FilterCore(std::filesystem::path dataFolder, std::shared_ptr<Browser> browser, Hooks hooks = {},
               VisitLog::Clock clock = {});
    ~FilterCore();
    FilterCore(const FilterCore&) = delete;
    FilterCore& operator=(const FilterCore&) = delete;

    // Start-up: judges on, the six lists named and loaded, the forced block set when the site list
    // or the keyword list is empty, then the browser's windows attached (failures there passed over).
    void Start();
    // Empties the slots, saves the visit log, releases the lists and stops the block timer.
    void Stop();
    bool IsRunning() const { return running_; }

    void SetOptions(const FilterOptions& options) { options_ = options; }
    const FilterOptions& Options() const { return options_; }
    // Clear and load again: the keyword list and the site list / the personal lists and the
    // recommended sites. The forced block is not computed again.
    void ReloadFilter();
    void ReloadPrivate();
    void EnableWeb(bool enable) { filterEnabled_ = enable; }
    bool FilterEnabled() const { return filterEnabled_; }

    // The forced block of this process: set at a start with an empty site or keyword list, never
    // cleared while the process runs.
    static bool ForcedBlock();

    // The judges (called by the tracker's slots; public for tests).
    void NavigationJudge(const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                         const std::string& url);
    void PageJudge(int stage, const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                   const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url);
    // 0 not listed, 1 allowed, 2 blocked; 0 when the library fails.
    std::int16_t ListJudge(const std::string& head);
    // The list and row that decide ListJudge: the list (kBlockList ... kSiteList) and the row's
    // place among that list's live rows, or -1 for both when no row matches; nothing when the
    // library fails.
    struct ListDecision {
        std::int16_t verdict = 0;
        int list = -1;
        std::int32_t row = -1;
        bool operator==(const ListDecision&) const = default;
    };
    std::optional<ListDecision> DecideList(const std::string& head);
    enum ListId { kBlockList, kAllowList, kRecommended, kSiteList, kKeywordList, kListCount };
    // The keyword score of a page: 2 (and BlockComment the deciding row's Data) or 0; 0 when the
    // library fails.
    std::int16_t KeywordScore(const std::shared_ptr<BrowserFrame>& page);

    // Block page and report page addresses of the product web server.
    std::string BlockPageAddress() const;
    std::string ReportPagePrefix() const;
    // The block page address for the pending block, values percent-encoded.
    std::string PendingBlockPage() const;

    // Working values, for tests.
    const std::string& CurrentSite() const { return currentSite_; }
    const std::string& BlockComment() const { return blockComment_; }
    std::int16_t BlockReason() const { return blockReason_; }
    bool BlockTimerActive() const { return blockTimer_ && blockTimer_->isActive(); }

    WindowTracker& Tracker() { return tracker_; }
    VisitLog& Log() { return log_; }
    VorlanFilter& BlockList() { return blockList_; }
    VorlanFilter& AllowList() { return allowList_; }
    VorlanFilter& Recommended() { return recommended_; }
    VorlanFilter& SiteList() { return siteList_; }
    VorlanFilter& KeywordList() { return keywordList_; }
    const std::filesystem::path& DataFolder() const { return dataFolder_; }

    // What the last loads found damaged in the lists (one line for each damaged list file; see
    // VorlanFilter::LastError); empty when every list read whole.
    const std::vector<std::string>& ListDamage() const { return listDamage_; }

    // Tells the judges that a list was changed in place (other than by adding rows, which they
    // notice themselves): its rows are read again at the next judgement.
    void ListsChanged();

private:
    // Loads the lists and keeps what each load found damaged.
    void loadLists(std::initializer_list<VorlanFilter*> lists);

    // A list's live rows as the judges use them: the pattern already in the code page. Made once
    // per load of the list (and again when its row count or last index moved), not per judgement.
    struct JudgedRow {
        std::string pattern; // Data in the code page
        std::string data;    // Data as stored (the comment of a keyword block)
        std::uint8_t flag = 0;
        std::uint8_t condition = 0;
        std::int32_t count = 0;
    };
    struct JudgedList {
        bool valid = false;
        std::int16_t size = -1;
        std::int32_t lastIndex = -1;
        std::vector<JudgedRow> rows;
        std::vector<std::int32_t> badWeights; // keyword rows whose weight lies beyond 16 bits
    };
    // The rows that one step of a judge consults (a part), prepared to be matched in one pass with
    // the other parts of their group: made at their first use after the lists' rows were read.
    enum PartId {
        kBlockRows,         // the personal block list, every row
        kAllowRows,         // the personal allow list, every row
        kRecommendedRows,   // the recommended sites that are switched on
        kSiteAllowRows,     // the site list's allow rows
        kSiteBlockRows,     // the site list's block rows
        kKeywordTextRows,   // keywords of the page's text
        kKeywordSourceRows, // keywords of the page's source
        kPartCount
    };
    // The site lists' parts are one group (an address is read once for all of them); the keyword
    // parts are a group each (they read different texts).
    enum GroupId { kSiteRows, kKeywordTextGroup, kKeywordSourceGroup, kGroupCount };
    struct RowGroup {
        bool valid = false;
        PartId firstPart = kBlockRows;
        std::vector<std::int32_t> rows;    // places in their lists' JudgedList::rows, part after part
        std::vector<std::int32_t> partEnd; // where each part's rows end in rows
        std::unique_ptr<vnlib::ListMatcher> matcher;
    };

    const JudgedList& rowsOf(ListId id);
    RowGroup& group(GroupId id);
    bool hasRows(PartId part);
    // For each part of a group, the first row that matches a text (lower-cased, in the code
    // page): its place in its list's rows, or -1.
    void firstMatches(GroupId id, const std::string& textCp949, std::array<std::int32_t, kPartCount>& first);
    // The judges' steps below give nothing where the judgement of the event ends: where a row
    // would be consulted and the library is out of reach, or the page cannot be read.
    //
    // False when one of the parts has rows and the library is out of reach: the walk would have
    // failed at the first of those rows.
    bool libraryServes(std::initializer_list<PartId> parts);
    std::optional<ListDecision> decideList(const std::string& textCp949, bool siteList);
    // The allow lists (personal, recommended) / and then the site list's allow rows, over a head
    // already lower-cased and in the code page.
    std::optional<std::int16_t> allowedOnlyJudge(const std::string& textCp949);
    std::optional<std::int16_t> allowListJudge(const std::string& textCp949);
    std::optional<std::int16_t> keywordScore(const std::shared_ptr<BrowserFrame>& page);
    // Whether a picture of the page is obscene.
    std::optional<bool> pictureTest(const std::shared_ptr<BrowserFrame>& page);
    // The page judge's verdict for a page at `head`, setting the block reason and comment when it
    // blocks.
    std::optional<std::int16_t> pageVerdict(int stage, const std::shared_ptr<BrowserFrame>& pDisp,
                                            const std::string& head);
    // A page picture's local copy, when it is one that is tested and the store has it.
    struct LocalPicture {
        std::string file;
        bool gif = false;
    };
    std::optional<LocalPicture> localPicture(const std::string& src);
    // Whether any of the pictures is obscene; a picture that is not begun once one was found is
    // never tested.
    bool anyObscene(const std::vector<LocalPicture>& pictures);
    std::int32_t testPicture(const LocalPicture& picture) const;
    void reportPageHook(const std::string& address);
    bool blockAction(const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                     const std::string& comment);
    void blockTimerTick();
    bool isProductServerPage(const std::string& url) const;

    std::filesystem::path dataFolder_;
    std::shared_ptr<Browser> browser_;
    Hooks hooks_;
    FilterOptions options_;
    bool filterEnabled_ = true;
    bool running_ = false;

    VorlanFilter blockList_;   // bs.dat
    VorlanFilter allowList_;   // ws.dat
    VorlanFilter keywordList_; // webfilter.dat
    VorlanFilter siteList_;    // website.dat
    VorlanFilter recommended_; // webwhite.dat
    std::vector<std::string> listDamage_;
    VisitLog log_;             // log(yyyymmdd).dat
    std::array<JudgedList, kListCount> judged_;
    std::array<RowGroup, kGroupCount> groups_;
    std::array<std::int32_t, kPartCount> first_{}; // scratch of the judges
    std::vector<std::int32_t> found_;
    std::string pageText_, pageSource_; // a page's texts as the keyword score reads them, room kept
    std::unique_ptr<QThreadPool> pictureTesters_; // the picture test's helpers, made at first need

    std::string currentSite_;
    std::string blockComment_;
    std::int16_t blockReason_ = 0;
    std::string pendingComment_;
    std::string pendingSite_;
    std::unique_ptr<QTimer> blockTimer_;

    WindowTracker tracker_;
};

// Helpers of the judges.
// Percent-encodes every byte but the unreserved characters (letters, digits, "-._~").
std::string PercentEncode(std::string_view text);
// The host of an address ("" when it has none), lower-cased, without user part and port.
std::string HostOf(std::string_view address);

} // namespace vorlan::filter
