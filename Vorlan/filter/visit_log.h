#pragma once
// The web filter's visit log: one list store file "log(yyyymmdd).dat" per day in the data folder,
// one row per address head and verdict (Flag 0 not listed, 1 allowed by a list, 2 blocked), with
// the time of the offer in Data2.
//
// The log is that of the day of each visit: an offer made on a later day than the open log's
// first saves the open log, then names and loads the log of the new day.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vorlan/VorlanFilter.h"

namespace vorlan::filter {

class VisitLog {
public:
    // The local date and time now; tests put their own clock in place.
    using Clock = std::function<std::tm()>;

    static constexpr std::int16_t kNotListed = 0;
    static constexpr std::int16_t kAllowed = 1;
    static constexpr std::int16_t kBlocked = 2;
    // Rows held (marked ones counted) before the oldest live row gives way to an added row.
    static constexpr std::int16_t kRowLimit = 1000;
    // Characters of an offered address that are looked at.
    static constexpr std::size_t kSiteLength = 80;

    explicit VisitLog(std::filesystem::path dataFolder, Clock clock = {});

    // Names the log of the current day and loads it; a missing file is left behind empty.
    void Open();
    // Offers a visit: its address head (user part dropped, first 80 characters) with its verdict.
    // A repeat of a live row, or an empty head, adds nothing, removes nothing and is no failure;
    // the file is written again only when a row was added or the last writing failed.
    // False when the row could not be added or the file could not be written (LastError() tells
    // why): true only when the file holds the visit.
    bool OfferVisit(std::string_view site, std::int16_t verdict);
    // Writes the open log (the filter's stop). False when the file could not be written.
    bool Save();

    bool IsOpen() const { return !day_.empty(); }
    // The day of the open log as eight digits, empty before Open().
    const std::string& Day() const { return day_; }
    VorlanFilter& Store() { return store_; }
    const std::string& LastError() const { return error_.empty() ? store_.LastError() : error_; }

    // "log(yyyymmdd).dat" for a day.
    static std::string FileName(const std::tm& day);
    // The time of an offer as the system shows date and time: "2026-12-14 오후 3:07:09".
    static std::string TimeText(const std::tm& time);
    // The local time now.
    static std::tm LocalNow();

private:
    void openDay(const std::tm& now);
    // Writes the open log; remembers a failure, so that the next offer writes again.
    bool save();
    // Marks the first live row deleted, passing over the row at position `keep`.
    void dropOldestLiveRow(std::int16_t keep);
    // Lets the rows marked deleted leave the memory (the file holds the live rows without them).
    void forgetMarkedRows();

    std::filesystem::path folder_;
    Clock clock_;
    std::string day_;
    VorlanFilter store_;
    std::string error_; // why the last offer or save failed
    bool unsaved_ = false;    // the last writing of the open log failed
    int marked_ = 0;           // rows marked deleted still in memory
};

} // namespace vorlan::filter
