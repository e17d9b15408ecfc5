#include "visit_log.h"

#include <cstdio>
#include <vector>

#include "address_head.h"

namespace vorlan::filter {

namespace {

std::string dayDigits(const std::tm& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
                  t.tm_mday % 100);
    return text;
}

} // namespace

VisitLog::VisitLog(std::filesystem::path dataFolder, Clock clock)
    : folder_(std::move(dataFolder)), clock_(clock ? std::move(clock) : Clock(&VisitLog::LocalNow))
{
}

std::tm VisitLog::LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string VisitLog::FileName(const std::tm& day)
{
    return "log(" + dayDigits(day) + ").dat";
}

std::string VisitLog::TimeText(const std::tm& t)
{
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s %d:%02d:%02d", (t.tm_year + 1900) % 10000,
                  (t.tm_mon + 1) % 100, t.tm_mday % 100, t.tm_hour < 12 ? "오전" : "오후", hour12,
                  t.tm_min % 100, t.tm_sec % 100);
    return text;
}

void VisitLog::openDay(const std::tm& now)
{
    day_ = dayDigits(now);
    store_.InitNerovaData((folder_ / FileName(now)).string());
    store_.LoadDataFile();
    unsaved_ = false; // the store holds what the file holds
    marked_ = 0;
}

void VisitLog::Open()
{
    openDay(clock_());
}

void VisitLog::dropOldestLiveRow(std::int16_t keep)
{
    store_.MoveFirst();
    while (store_.GetNextData()) {
        if (store_.Filter_Del || store_.Filter_Number == keep)
            continue;
        store_.DelFilterDataByNumber(store_.Filter_Number);
        ++marked_;
        return;
    }
}

void VisitLog::forgetMarkedRows()
{
    struct Live {
        std::int32_t index;
        std::uint8_t flag;
        std::string data, data2;
    };
    std::vector<Live> live;
    live.reserve(static_cast<std::size_t>(store_.GetFilterSize()));
    store_.MoveFirst();
    while (store_.GetNextData())
        if (!store_.Filter_Del)
            live.push_back({store_.Filter_Index, store_.Filter_Flag, store_.Filter_Data, store_.Filter_Data2});

    // The file just written holds the live rows with their stored numbers and the last number
    // given; it keeps only the first characters of each text, so the rows read back get their
    // whole texts again (a repeat of a long head must still meet its row).
    const std::int32_t lastIndex = store_.LastIndex();
    const std::string file = store_.FileName();
    const auto readBack = [&](VorlanFilter& store) {
        store.InitNerovaData(file);
        store.LoadDataFile();
        if (!store.LastError().empty() || store.GetFilterSize() != static_cast<std::int16_t>(live.size()) ||
            store.LastIndex() != lastIndex)
            return false;
        store.MoveFirst();
        for (const Live& row : live) {
            if (!store.GetNextData() || store.Filter_Index != row.index || store.Filter_Flag != row.flag)
                return false;
            store.EditFilterDataByNumber(store.Filter_Number, row.data, row.data2, row.flag, store.Filter_Condition, -1);
        }
        return true;
    };
    // Tried on a store aside first: when the file is not the one written (another writer came
    // between, or it cannot be read), the marked rows stay in memory until the next save.
    VorlanFilter aside;
    if (!readBack(aside))
        return;
    // Read again into the log's own store; should a writer come between the two readings, the
    // store holds what that writer wrote, as after a restart.
    (void)readBack(store_);
    marked_ = 0;
}

bool VisitLog::OfferVisit(std::string_view site, std::int16_t verdict)
{
    const std::tm now = clock_();
    if (day_ != dayDigits(now)) {
        // A new day (or no log yet): the open log keeps what it holds, the visit goes to its day.
        if (IsOpen())
            save();
        openDay(now);
    }

    const std::string head = AddressHead(FirstCharacters(WithoutUserInfo(site), kSiteLength));

    // The oldest live row gives way only to a row that is really added: a refused repeat (or an
    // empty head) must not cost the log a row, or repeated visits would empty it.
    const std::int16_t rows = store_.GetFilterSize();
    const bool full = rows > kRowLimit;
    const std::int16_t added = store_.AddFilterData(head, TimeText(now), static_cast<std::uint8_t>(verdict), 0, 0);
    if (added < 0) {
        error_ = "the log " + store_.FileName() + " holds no more rows; the visit to " + head + " is not logged";
        return false;
    }
    const bool grew = store_.GetFilterSize() > rows;
    if (full && grew)
        dropOldestLiveRow(added);
    // A refused repeat changes nothing: the file as the last save wrote it already holds every live
    // row, and writing it again would cost two disk syncs on every page of a site that is in the
    // day's log. A save that failed is tried again at the next offer.
    if (!grew && !unsaved_)
        return true;
    return save();
}

bool VisitLog::Save()
{
    if (!IsOpen())
        return true;
    return save();
}

bool VisitLog::save()
{
    unsaved_ = !store_.SaveDataFile();
    error_ = unsaved_ ? store_.LastError() : std::string();
    // The rows marked deleted leave the memory a thousand at a time, once the file is written
    // without them: the store never fills up however many heads a day brings.
    if (!unsaved_ && marked_ >= kRowLimit)
        forgetMarkedRows();
    return !unsaved_;
}

} // namespace vorlan::filter
