#include "filter_core.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>

#include "address_head.h"
#include "judged_text.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/process.h"
#include "quillo/platform/url.h"
#include "vnlibrary/loader.h"

namespace vorlan::filter {

using quillo::platform::utf8ToCp949;

namespace {

bool& forcedBlockFlag()
{
    static bool forced = false;
    return forced;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Pages of the web and of file transfers only: "http" (so also "https") or "ftp".
bool judgedScheme(std::string_view lower)
{
    return startsWith(lower, "http") || startsWith(lower, "ftp");
}

FilterCore::Hooks withDefaults(FilterCore::Hooks hooks)
{
    if (!hooks.libraryAvailable)
        hooks.libraryAvailable = [] {
            // Loaded once and kept for the life of the process: asked once.
            static const bool reachable = vnlib::loader::symbol<decltype(::CompareData)>("CompareData") != nullptr;
            return reachable;
        };
    if (!hooks.findLocalFile)
        hooks.findLocalFile = [](const std::string& url) -> std::optional<std::string> {
            auto* find = vnlib::loader::symbol<decltype(::FindLocalFile)>("FindLocalFile");
            if (!find)
                return std::nullopt;
            char buffer[FilterCore::kFindBufferSize] = {};
            find(url.c_str(), buffer, FilterCore::kFindBufferSize);
            buffer[FilterCore::kFindBufferSize - 1] = '\0';
            return std::string(buffer);
        };
    if (!hooks.checkGif)
        hooks.checkGif = [](const std::string& file) {
            return vnlib::loader::call<decltype(::CheckGifImage)>("CheckGifImage", std::int32_t{0}, file.c_str());
        };
    if (!hooks.checkJpg)
        hooks.checkJpg = [](const std::string& file) {
            return vnlib::loader::call<decltype(::CheckJpgImage)>("CheckJpgImage", std::int32_t{0}, file.c_str());
        };
    if (!hooks.startSpamChecker)
        hooks.startSpamChecker = [] { return quillo::platform::startFamilyProgram("QOSpam", {"/auto"}).has_value(); };
    return hooks;
}

} // namespace

std::string PercentEncode(std::string_view text) { return quillo::platform::percentEncode(text); }

std::string HostOf(std::string_view address)
{
    const std::string plain = WithoutUserInfo(address);
    std::string_view rest = plain;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (!rest.empty() && rest.front() == '[') {
        // [v6 address]:port
        if (auto close = rest.find(']'); close != std::string_view::npos)
            rest = rest.substr(0, close + 1);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    std::string host = quillo::ascii::lower(rest);
    while (!host.empty() && host.back() == '.')
        host.pop_back(); // "site.example." names the same host
    return host;
}

FilterCore::FilterCore(std::filesystem::path dataFolder, std::shared_ptr<Browser> browser, Hooks hooks,
                       VisitLog::Clock clock)
    : dataFolder_(std::move(dataFolder)),
      browser_(std::move(browser)),
      hooks_(withDefaults(std::move(hooks))),
      log_(dataFolder_, std::move(clock)),
      tracker_(WindowTracker::Handlers{
          [this](const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t cookie,
                 const std::shared_ptr<BrowserFrame>&, const quillo::platform::NavigationRequest& request,
                 bool*) { NavigationJudge(slotBrowser, cookie, request.url); },
          [this](int stage, const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t cookie,
                 const std::shared_ptr<BrowserFrame>& pDisp,
                 const std::string& url) { PageJudge(stage, slotBrowser, cookie, pDisp, url); },
          [this] {
              if (hooks_.limitMessage)
                  hooks_.limitMessage();
          }})
{
}

FilterCore::~FilterCore()
{
    if (running_)
        Stop();
}

bool FilterCore::ForcedBlock()
{
    return forcedBlockFlag();
}

void FilterCore::Start()
{
    if (running_)
        return;
    filterEnabled_ = true;
    auto file = [this](const char* name) { return (dataFolder_ / name).string(); };
    blockList_.InitNerovaData(file("bs.dat"));
    allowList_.InitNerovaData(file("ws.dat"));
    keywordList_.InitNerovaData(file("webfilter.dat"));
    siteList_.InitNerovaData(file("website.dat"));
    recommended_.InitNerovaData(file("webwhite.dat"));
    loadLists({&keywordList_, &siteList_, &recommended_, &blockList_, &allowList_});
    log_.Open();
    ListsChanged();
    if (keywordList_.GetFilterSize() == 0 || siteList_.GetFilterSize() == 0)
        forcedBlockFlag() = true;
    running_ = true;
    tracker_.Connect(browser_);
}

void FilterCore::loadLists(std::initializer_list<VorlanFilter*> lists)
{
    listDamage_.clear();
    for (VorlanFilter* list : lists) {
        list->LoadDataFile();
        if (!list->LastError().empty())
            listDamage_.push_back(list->LastError());
    }
}

void FilterCore::Stop()
{
    tracker_.Disconnect();
    if (running_)
        log_.Save();
    for (VorlanFilter* list : {&blockList_, &allowList_, &keywordList_, &siteList_, &recommended_})
        list->ClearAll();
    log_.Store().ClearAll();
    ListsChanged();
    blockTimer_.reset(); // a tick still pending never comes
    running_ = false;
}

void FilterCore::ReloadFilter()
{
    keywordList_.ClearAll();
    siteList_.ClearAll();
    loadLists({&keywordList_, &siteList_});
    ListsChanged();
}

void FilterCore::ReloadPrivate()
{
    blockList_.ClearAll();
    allowList_.ClearAll();
    recommended_.ClearAll();
    loadLists({&blockList_, &allowList_, &recommended_});
    ListsChanged();
}

std::string FilterCore::BlockPageAddress() const
{
    return "http://" + options_.serverHost + "/nerova/html/quillo/block.jsp";
}

std::string FilterCore::ReportPagePrefix() const
{
    return "http://" + options_.serverHost + "/nerova/html/help/singo_1.jsp?";
}

std::string FilterCore::PendingBlockPage() const
{
    return BlockPageAddress() + "?Name=" + PercentEncode(options_.userName) + "&Email=" +
           PercentEncode(options_.userEmail) + "&Comment=" + PercentEncode(pendingComment_) + "&URL=" +
           PercentEncode(pendingSite_) + "&Reason=" + std::to_string(blockReason_);
}

bool FilterCore::isProductServerPage(const std::string& url) const
{
    const std::string host = HostOf(url);
    return !host.empty() && host == HostOf("http://" + options_.serverHost);
}

// ---- matching

void FilterCore::ListsChanged()
{
    for (JudgedList& list : judged_)
        list.valid = false;
    for (RowGroup& g : groups_)
        g.valid = false;
}

namespace {

// Which list each part comes from, which of its rows it takes, and its group.
struct PartKind {
    int list;
    bool (*takes)(std::uint8_t flag, std::int32_t count);
    int group;
};

const PartKind& kindOf(int part)
{
    using F = FilterCore;
    static const PartKind kinds[] = {
        {F::kBlockList, [](std::uint8_t, std::int32_t) { return true; }, 0},
        {F::kAllowList, [](std::uint8_t, std::int32_t) { return true; }, 0},
        {F::kRecommended, [](std::uint8_t, std::int32_t count) { return count == kRecommendedOn; }, 0},
        {F::kSiteList, [](std::uint8_t flag, std::int32_t) { return flag == rowflag::kSiteAllow; }, 0},
        {F::kSiteList, [](std::uint8_t flag, std::int32_t) { return flag == rowflag::kSiteBlock; }, 0},
        {F::kKeywordList, [](std::uint8_t flag, std::int32_t) { return flag == rowflag::kKeywordText; }, 1},
        {F::kKeywordList, [](std::uint8_t flag, std::int32_t) { return flag == rowflag::kKeywordSource; }, 2},
    };
    return kinds[part];
}

} // namespace

const FilterCore::JudgedList& FilterCore::rowsOf(ListId id)
{
    VorlanFilter* lists[kListCount] = {&blockList_, &allowList_, &recommended_, &siteList_, &keywordList_};
    VorlanFilter& list = *lists[id];
    JudgedList& judged = judged_[id];
    if (judged.valid && judged.size == list.GetFilterSize() && judged.lastIndex == list.LastIndex())
        return judged;
    judged.rows.clear();
    judged.badWeights.clear();
    list.MoveFirst();
    while (list.GetNextData()) {
        if (list.Filter_Del)
            continue;
        const std::int32_t count = list.Filter_Count;
        if (count < std::numeric_limits<std::int16_t>::min() || count > std::numeric_limits<std::int16_t>::max())
            judged.badWeights.push_back(std::int32_t(judged.rows.size()));
        judged.rows.push_back(JudgedRow{utf8ToCp949(list.Filter_Data), list.Filter_Data, list.Filter_Flag,
                                        list.Filter_Condition, count});
    }
    judged.size = list.GetFilterSize();
    judged.lastIndex = list.LastIndex();
    judged.valid = true;
    for (int part = 0; part < kPartCount; ++part)
        if (kindOf(part).list == id)
            groups_[std::size_t(kindOf(part).group)].valid = false;
    return judged;
}

FilterCore::RowGroup& FilterCore::group(GroupId id)
{
    // The lists' rows first: reading them again marks their groups stale.
    for (int part = 0; part < kPartCount; ++part)
        if (kindOf(part).group == id)
            rowsOf(static_cast<ListId>(kindOf(part).list));
    RowGroup& g = groups_[id];
    if (g.valid)
        return g;
    g.rows.clear();
    g.partEnd.clear();
    std::vector<vnlib::ListMatcher::Row> rows;
    bool first = true;
    for (int part = 0; part < kPartCount; ++part) {
        const PartKind& kind = kindOf(part);
        if (kind.group != id)
            continue;
        if (first)
            g.firstPart = static_cast<PartId>(part);
        first = false;
        const JudgedList& list = judged_[std::size_t(kind.list)];
        for (std::size_t r = 0; r < list.rows.size(); ++r) {
            if (!kind.takes(list.rows[r].flag, list.rows[r].count))
                continue;
            g.rows.push_back(std::int32_t(r));
            rows.push_back({list.rows[r].pattern, list.rows[r].condition});
        }
        g.partEnd.push_back(std::int32_t(g.rows.size()));
    }
    g.matcher = std::make_unique<vnlib::ListMatcher>(rows);
    g.valid = true;
    return g;
}

bool FilterCore::hasRows(PartId part)
{
    const RowGroup& g = group(static_cast<GroupId>(kindOf(part).group));
    const std::size_t k = std::size_t(part - g.firstPart);
    return g.partEnd[k] > (k == 0 ? 0 : g.partEnd[k - 1]);
}

bool FilterCore::libraryServes(std::initializer_list<PartId> parts)
{
    for (PartId part : parts)
        if (hasRows(part))
            return hooks_.libraryAvailable();
    return true;
}

void FilterCore::firstMatches(GroupId id, const std::string& textCp949, std::array<std::int32_t, kPartCount>& first)
{
    RowGroup& g = group(id);
    first.fill(-1);
    found_.clear();
    g.matcher->matches(textCp949, found_);
    // Rows ascend, and so do the parts: the first row found in a part is that part's first match.
    std::size_t k = 0;
    for (std::int32_t at : found_) {
        while (at >= g.partEnd[k])
            ++k;
        std::int32_t& slot = first[std::size_t(g.firstPart) + k];
        if (slot < 0)
            slot = g.rows[std::size_t(at)];
    }
}

std::optional<FilterCore::ListDecision> FilterCore::decideList(const std::string& s, bool siteList)
{
    // The first list that matches decides, in this order.
    struct Step {
        PartId part;
        ListId list;
        std::int16_t verdict;
    };
    static const Step steps[] = {
        {kBlockRows, kBlockList, kBlocked},     {kAllowRows, kAllowList, kAllowedByList},
        {kRecommendedRows, kRecommended, kAllowedByList}, {kSiteAllowRows, kSiteList, kAllowedByList},
        {kSiteBlockRows, kSiteList, kBlocked},
    };
    const bool served = siteList ? libraryServes({kBlockRows, kAllowRows, kRecommendedRows, kSiteAllowRows, kSiteBlockRows})
                                 : libraryServes({kBlockRows, kAllowRows, kRecommendedRows});
    if (!served)
        return std::nullopt;
    firstMatches(kSiteRows, s, first_);
    for (const Step& step : steps) {
        if (!siteList && step.list == kSiteList)
            break;
        if (const std::int32_t row = first_[step.part]; row >= 0)
            return ListDecision{step.verdict, step.list, row};
    }
    return ListDecision{};
}

std::optional<FilterCore::ListDecision> FilterCore::DecideList(const std::string& head)
{
    return decideList(JudgedText(head), options_.filterLists);
}

std::int16_t FilterCore::ListJudge(const std::string& head)
{
    const auto decision = DecideList(head);
    return decision ? decision->verdict : std::int16_t(kNotListed);
}

std::optional<std::int16_t> FilterCore::allowedOnlyJudge(const std::string& textCp949)
{
    if (!libraryServes({kAllowRows, kRecommendedRows}))
        return std::nullopt;
    firstMatches(kSiteRows, textCp949, first_);
    return first_[kAllowRows] >= 0 || first_[kRecommendedRows] >= 0 ? kAllowedByList : kNotListed;
}

std::optional<std::int16_t> FilterCore::allowListJudge(const std::string& textCp949)
{
    const auto allowed = allowedOnlyJudge(textCp949);
    if (!allowed || *allowed == kAllowedByList)
        return allowed;
    if (!options_.filterLists)
        return kNotListed;
    if (!libraryServes({kSiteAllowRows}))
        return std::nullopt;
    return first_[kSiteAllowRows] >= 0 ? kAllowedByList : kNotListed;
}

std::optional<std::int16_t> FilterCore::keywordScore(const std::shared_ptr<BrowserFrame>& page)
{
    // The page's texts go into buffers kept from page to page; the room of a large page's is given
    // back once it was scored.
    std::string& text = pageText_;
    std::string& source = pageSource_;
    struct GiveBack {
        std::string& text;
        std::string& source;
        ~GiveBack()
        {
            for (std::string* kept : {&text, &source})
                if (kept->capacity() > (std::size_t(1) << 20))
                    std::string().swap(*kept);
        }
    } const giveBack{text, source};
    text.clear();
    source.clear();
    if (page) {
        JudgedText(page->OuterText().value_or(std::string()), text);
        JudgedText(page->OuterHTML().value_or(std::string()), source);
    }
    if (!options_.filterLists)
        return kNotListed;
    // The rows are walked in list order; only rows that match and rows whose weight lies beyond 16
    // bits can change the walk, so those are all it visits.
    const JudgedList& list = rowsOf(kKeywordList);
    if (!libraryServes({kKeywordTextRows, kKeywordSourceRows}))
        return std::nullopt;
    if (!list.badWeights.empty() && !hooks_.libraryAvailable())
        return std::nullopt; // the walk would fail at a weight beyond 16 bits or at its first match
    std::vector<std::int32_t> matched;
    for (auto [id, t] : {std::pair{kKeywordTextGroup, &text}, std::pair{kKeywordSourceGroup, &source}}) {
        RowGroup& g = group(id);
        found_.clear();
        g.matcher->matches(*t, found_);
        for (std::int32_t k : found_)
            matched.push_back(g.rows[std::size_t(k)]);
    }
    std::vector<std::int32_t> visits = matched;
    visits.insert(visits.end(), list.badWeights.begin(), list.badWeights.end());
    std::sort(visits.begin(), visits.end());
    visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
    std::sort(matched.begin(), matched.end());
    int score = 0;
    for (std::int32_t at : visits) {
        const JudgedRow& row = list.rows[std::size_t(at)];
        const std::int32_t count = row.count;
        if (count < std::numeric_limits<std::int16_t>::min() || count > std::numeric_limits<std::int16_t>::max())
            return std::nullopt; // a weight beyond 16 bits
        if (!std::binary_search(matched.begin(), matched.end(), at))
            continue;
        score += count == 0 ? kKeywordDefaultWeight : count;
        if (score < std::numeric_limits<std::int16_t>::min() || score > std::numeric_limits<std::int16_t>::max())
            return std::nullopt; // a score beyond 16 bits
        if (score > 1) {
            blockComment_ = row.data;
            return kBlocked;
        }
    }
    return kNotListed;
}

std::int16_t FilterCore::KeywordScore(const std::shared_ptr<BrowserFrame>& page)
{
    return keywordScore(page).value_or(kNotListed);
}

std::optional<bool> FilterCore::pictureTest(const std::shared_ptr<BrowserFrame>& page)
{
    if (!page)
        return std::nullopt;
    auto sources = page->ImageSources();
    if (!sources)
        return std::nullopt;
    std::vector<LocalPicture> pictures;
    for (const std::string& src : *sources)
        if (auto picture = localPicture(src))
            pictures.push_back(std::move(*picture));
    return anyObscene(pictures);
}

std::optional<FilterCore::LocalPicture> FilterCore::localPicture(const std::string& src)
{
    if (!browser_)
        return std::nullopt;
    if (const auto store = browser_->PageCacheFolder(); !store || store->empty())
        return std::nullopt; // no picture is tested while the browser's picture store cannot be found
    const auto slash = src.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string name = src.substr(slash + 1);
    const auto dot = name.rfind('.');
    const std::string ext = LowerCase(dot == std::string::npos ? std::string() : name.substr(dot + 1));
    if (ext != "gif" && ext != "jpg" && ext != "jpeg")
        return std::nullopt;
    auto local = hooks_.findLocalFile(src);
    if (!local || local->empty())
        return std::nullopt;
    return LocalPicture{std::move(*local), ext == "gif"};
}

// The pictures are tested on this thread and on up to three helpers together, each taking the next
// picture not yet begun: a page of many photographs is judged in a fraction of the time, and the
// test still ends at the first obscene picture found (those under way finish, no more are begun).
bool FilterCore::anyObscene(const std::vector<LocalPicture>& pictures)
{
    constexpr int kMostHelpers = 3;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> obscene{false};
    const auto work = [this, &pictures, &next, &obscene] {
        while (!obscene.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= pictures.size())
                return;
            if (testPicture(pictures[i]) > 0)
                obscene = true;
        }
    };
    const int helpers = std::min({kMostHelpers, QThread::idealThreadCount() - 1, int(pictures.size()) - 1});
    if (helpers > 0) {
        if (!pictureTesters_) {
            pictureTesters_ = std::make_unique<QThreadPool>();
            pictureTesters_->setMaxThreadCount(kMostHelpers);
        }
        for (int h = 0; h < helpers; ++h)
            pictureTesters_->start(work);
    }
    work();
    if (helpers > 0)
        pictureTesters_->waitForDone();
    return obscene.load();
}

std::int32_t FilterCore::testPicture(const LocalPicture& picture) const
{
    if (picture.gif) {
        const std::int32_t r = hooks_.checkGif(picture.file);
        return r > 0 ? r : 0;
    }
    const std::int32_t r = hooks_.checkJpg(picture.file);
    return r >= 1 ? r : 0;
}

// ---- the judges

void FilterCore::NavigationJudge(const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                                 const std::string& url)
{
    const std::string lower = LowerCase(url);
    if (!judgedScheme(lower))
        return;
    if (startsWith(url, ReportPagePrefix()))
        reportPageHook(url);
    if (options_.startOnWebmail) {
        const std::string welcome = LowerCase("." + options_.portalDomain + "/mail-bin/welcome.html");
        const std::string personal = LowerCase(options_.portalPersonalHost + "/mydaum");
        if (lower.find(welcome) != std::string::npos || lower.find(personal) != std::string::npos)
            if (hooks_.startSpamChecker)
                hooks_.startSpamChecker();
    }
    if (!options_.siteBlocking || !filterEnabled_)
        return;
    const std::string head = AddressHead(url);
    currentSite_ = head;
    if (ListJudge(head) != kBlocked)
        return;
    blockComment_ = kCommentListed;
    blockReason_ = kReasonListed;
    blockAction(slotBrowser, slotCookie, blockComment_);
    log_.OfferVisit(head, kBlocked); // a failure here is passed over
}

void FilterCore::reportPageHook(const std::string& address)
{
    const std::string low = LowerCase(address);
    static constexpr std::string_view key = "url=http://";
    const auto at = low.find(key);
    if (at == std::string::npos)
        return;
    std::string site = low.substr(at + key.size());
    if (startsWith(site, "www"))
        site.erase(0, 3);
    if (!site.empty() && site.back() == '/')
        site.pop_back();
    if (hooks_.reportPage)
        hooks_.reportPage(address, site);
}

void FilterCore::PageJudge(int stage, const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                           const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url)
{
    if (!options_.siteBlocking || !filterEnabled_)
        return;
    if (!judgedScheme(LowerCase(url)) || isProductServerPage(url))
        return;
    const std::string head = AddressHead(url);
    currentSite_ = head;
    const std::optional<std::int16_t> verdict = pageVerdict(stage, pDisp, head);
    if (!verdict)
        return; // the judgement of this event ends here; the next event is judged afresh
    if (*verdict == kBlocked && !blockAction(slotBrowser, slotCookie, blockComment_))
        return; // the block failed: the page goes unlogged
    log_.OfferVisit(head, *verdict);
}

std::optional<std::int16_t> FilterCore::pageVerdict(int stage, const std::shared_ptr<BrowserFrame>& pDisp,
                                                    const std::string& head)
{
    std::optional<std::int16_t> verdict;
    if (forcedBlockFlag()) {
        verdict = kBlocked;
        blockReason_ = kReasonForced;
        blockComment_ = kCommentForced;
    } else if (options_.onlyAllowed) {
        verdict = allowedOnlyJudge(JudgedText(head));
        if (verdict == kNotListed) {
            verdict = kBlocked;
            blockReason_ = kReasonAllowedOnly;
            blockComment_ = kCommentAllowedOnly;
        }
    } else {
        verdict = allowListJudge(JudgedText(head));
        if (verdict == kNotListed) {
            blockComment_.clear();
            verdict = keywordScore(pDisp);
            if (verdict == kBlocked) {
                blockComment_ += kCommentKeywordSuffix;
                blockReason_ = kReasonKeyword;
            }
        }
    }
    if (!verdict)
        return std::nullopt;
    if (options_.imageCheck && stage == 1 && *verdict == kNotListed) {
        const std::optional<bool> obscene = pictureTest(pDisp);
        if (!obscene)
            return std::nullopt;
        if (*obscene) {
            verdict = kBlocked;
            blockReason_ = kReasonPicture;
            blockComment_ = kCommentPicture;
        }
    }
    return verdict;
}

// ---- the block action

bool FilterCore::blockAction(const std::shared_ptr<BrowserWindow>& slotBrowser, std::int32_t slotCookie,
                             const std::string& comment)
{
    if (!blockTimer_) {
        blockTimer_ = std::make_unique<QTimer>();
        blockTimer_->setSingleShot(false);
        blockTimer_->setInterval(kBlockDelayMs);
        blockTimer_->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
        QObject::connect(blockTimer_.get(), &QTimer::timeout, blockTimer_.get(), [this] { blockTimerTick(); });
    }
    if (!blockTimer_->isActive())
        blockTimer_->start(); // an armed timer keeps its tick: blocks within the second open one page
    pendingComment_ = comment;
    pendingSite_ = currentSite_;
    if (!slotBrowser || !slotBrowser->SetSilent(true))
        return false;
    tracker_.QuitLastBrowser(slotCookie);
    return true;
}

void FilterCore::blockTimerTick()
{
    if (blockTimer_)
        blockTimer_->stop();
    if (browser_)
        browser_->OpenWindow(PendingBlockPage()); // a page that cannot be opened is passed over
}

} // namespace vorlan::filter
