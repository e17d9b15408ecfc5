#include "visit_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "test_root.h"

namespace vorlan::filter {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct Row {
    std::string data;
    int flag;
    std::string data2;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.data << ", " << r.flag << ", " << r.data2 << "}"; }

class VisitLogTest : public ::testing::Test {
protected:
    VisitLogTest() : folder(root.path() / "sysdata"), log(folder, [this] { return now; })
    {
        std::filesystem::create_directories(folder);
    }

    // The live rows of a log file as a fresh store reads them.
    std::vector<Row> fileRows(const std::filesystem::path& name)
    {
        VorlanFilter store;
        store.InitNerovaData((folder / name).string());
        store.LoadDataFile();
        return rows(store);
    }
    static std::vector<Row> rows(VorlanFilter& store)
    {
        std::vector<Row> out;
        store.MoveFirst();
        while (store.GetNextData())
            if (!store.Filter_Del)
                out.push_back({store.Filter_Data, store.Filter_Flag, store.Filter_Data2});
        return out;
    }

    quillo::testing::TestRoot root;
    std::filesystem::path folder;
    std::tm now = at(2026, 12, 14, 15, 7, 9);
    VisitLog log;
};

TEST(VisitLogText, NamesAndTimesFollowTheSystemsFormat)
{
    EXPECT_EQ(VisitLog::FileName(at(2003, 12, 31, 0, 0, 0)), "log(20031231).dat");
    EXPECT_EQ(VisitLog::FileName(at(2026, 1, 5, 0, 0, 0)), "log(20260105).dat");
    struct Case {
        std::tm time;
        const char* text;
    };
    const Case cases[] = {
        {at(2026, 12, 14, 0, 5, 9), "2026-12-14 오전 12:05:09"},
        {at(2026, 12, 14, 9, 30, 0), "2026-12-14 오전 9:30:00"},
        {at(2026, 12, 14, 12, 0, 0), "2026-12-14 오후 12:00:00"},
        {at(2026, 1, 2, 23, 59, 59), "2026-01-02 오후 11:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VisitLog::TimeText(c.time), c.text);
}

// One row per head and verdict, written to the day's file after every offer.
TEST_F(VisitLogTest, KeepsOneRowPerHeadAndVerdict)
{
    log.Open();
    EXPECT_EQ(log.Day(), "20261214");
    const std::string stamp = "2026-12-14 오후 3:07:09";
    EXPECT_TRUE(log.OfferVisit("http://A.example/one.html", VisitLog::kNotListed));
    EXPECT_EQ(fileRows("log(20261214).dat"), (std::vector<Row>{{"http://A.example/", 0, stamp}}));
    EXPECT_TRUE(log.OfferVisit("http://A.example/two.html", VisitLog::kNotListed)); // a repeat: no row
    EXPECT_TRUE(log.OfferVisit("http://b.example/x", VisitLog::kAllowed));
    EXPECT_TRUE(log.OfferVisit("http://b.example/y", VisitLog::kBlocked));
    EXPECT_TRUE(log.OfferVisit("", VisitLog::kNotListed)); // an empty head adds nothing, no failure
    EXPECT_EQ(fileRows("log(20261214).dat"), (std::vector<Row>{{"http://A.example/", 0, stamp},
                                                               {"http://b.example/", 1, stamp},
                                                               {"http://b.example/", 2, stamp}}));
}

// The user part of an address never reaches the log, however long it is.
TEST_F(VisitLogTest, LogsNoUserNameOrPassword)
{
    log.Open();
    EXPECT_TRUE(log.OfferVisit("http://dad:secret@site.example/private", VisitLog::kBlocked));
    EXPECT_TRUE(log.OfferVisit("http://u:" + std::string(100, 'p') + "@long.example/", VisitLog::kNotListed));
    EXPECT_EQ(rows(log.Store()), (std::vector<Row>{{"http://site.example/", 2, "2026-12-14 오후 3:07:09"},
                                                   {"http://long.example/", 0, "2026-12-14 오후 3:07:09"}}));
    std::ifstream in(folder / "log(20261214).dat", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(std::string("s\0e\0c\0r\0e\0t\0", 12)), std::string::npos);
    EXPECT_EQ(bytes.find(std::string("p\0p\0p\0p\0", 8)), std::string::npos);
}

TEST_F(VisitLogTest, CutsTheSiteToEightyCharacters)
{
    log.Open();
    const std::string host = "http://" + std::string(120, 'h') + ".example/";
    EXPECT_TRUE(log.OfferVisit(host, VisitLog::kNotListed));
    auto held = rows(log.Store());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].data, host.substr(0, 80)); // no "/" within 80 characters: the cut site is its head
    EXPECT_EQ(fileRows("log(20261214).dat").at(0).data, host.substr(0, 60));
}

// With more than 1000 rows held the oldest live row gives way to each added row; a refused repeat
// or an empty head removes nothing.
TEST_F(VisitLogTest, KeepsTheNewestRowsWhenFull)
{
    log.Open();
    auto& store = log.Store();
    for (int i = 0; i < 1001; ++i)
        ASSERT_GT(store.AddFilterData("http://s" + std::to_string(i) + ".example/", "t", 0, 0, 0), -1);
    ASSERT_TRUE(log.Save());

    EXPECT_TRUE(log.OfferVisit("http://new.example/", VisitLog::kNotListed));
    auto live = fileRows("log(20261214).dat");
    ASSERT_EQ(live.size(), 1001u);
    EXPECT_EQ(live.front().data, "http://s1.example/");
    EXPECT_EQ(live.back().data, "http://new.example/");
    EXPECT_EQ(store.GetFilterSize(), 1002); // the marked row still counts

    EXPECT_TRUE(log.OfferVisit("http://new.example/", VisitLog::kNotListed)); // refused repeat
    EXPECT_TRUE(log.OfferVisit("http://s5.example/other", VisitLog::kNotListed)); // repeat of an old row
    EXPECT_TRUE(log.OfferVisit("", VisitLog::kBlocked));
    EXPECT_EQ(fileRows("log(20261214).dat"), live);
    EXPECT_EQ(store.GetFilterSize(), 1002);

    EXPECT_TRUE(log.OfferVisit("http://new.example/", VisitLog::kBlocked)); // another verdict: a new row
    live = fileRows("log(20261214).dat");
    ASSERT_EQ(live.size(), 1001u);
    EXPECT_EQ(live.front().data, "http://s2.example/");
    EXPECT_EQ(live.back(), (Row{"http://new.example/", 2, "2026-12-14 오후 3:07:09"}));
}

// A browsing day where every page is seen twice: the log keeps the newest 1001 distinct rows
// instead of emptying itself on the repeats.
TEST_F(VisitLogTest, RepeatedVisitsKeepTheNewestRows)
{
    log.Open();
    auto site = [](int i) { return "http://s" + std::to_string(i) + ".example/"; };
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(log.OfferVisit(site(i) + "page.html", VisitLog::kNotListed));
        ASSERT_TRUE(log.OfferVisit(site(i) + "again.html", VisitLog::kNotListed));
    }
    const auto live = fileRows("log(20261214).dat");
    ASSERT_EQ(live.size(), 1001u);
    for (std::size_t k = 0; k < live.size(); ++k)
        ASSERT_EQ(live[k].data, site(999 + static_cast<int>(k))) << "row " << k;
    EXPECT_EQ(rows(log.Store()), live);
}

// A day of more distinct heads than the store can hold rows (a page that opens frames to tens of
// thousands of subdomains): the log goes on keeping the newest rows, in the order of their offers,
// and every offer that says it was logged is in the file.
TEST_F(VisitLogTest, ADayOfMoreHeadsThanTheStoreHoldsKeepsTheNewestRows)
{
    constexpr int kHeads = 33500; // beyond the store's 32761 rows
    // Every offer writes and syncs the file: on a memory file system where there is one, so that
    // the day's offers take seconds, not minutes.
    std::filesystem::path dayFolder = folder;
    std::string memory = "/dev/shm/quillo-visit-log-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(memory.data()))
        dayFolder = memory;
    struct Gone {
        std::filesystem::path folder;
        ~Gone() { std::filesystem::remove_all(folder); }
    } gone{dayFolder == folder ? std::filesystem::path() : dayFolder};
    VisitLog day(dayFolder, [this] { return now; });
    day.Open();
    auto site = [](int i) { return "http://h" + std::to_string(i) + ".frames.example/"; };
    // A head longer than the 60 characters the file keeps: its repeat must still meet its row.
    const std::string longHead = "http://" + std::string(64, 'l') + ".example/";
    ASSERT_EQ(longHead.size(), 80u);
    int refused = 0;
    for (int i = 0; i < kHeads; ++i) {
        refused += !day.OfferVisit(site(i) + "frame.html", VisitLog::kBlocked);
        if (i == kHeads - 500)
            refused += !day.OfferVisit(longHead, VisitLog::kBlocked);
    }
    EXPECT_EQ(refused, 0) << day.LastError();
    EXPECT_LE(day.Store().GetFilterSize(), 2 * 1001) << "the dropped rows left the memory";
    const auto live = fileRows(dayFolder / "log(20261214).dat");
    ASSERT_EQ(live.size(), 1001u);
    EXPECT_EQ(live.back().data, site(kHeads - 1));
    EXPECT_EQ(live.front().data, site(kHeads - 1000));
    const auto held = rows(day.Store()); // the same rows, with whole texts
    ASSERT_EQ(held.size(), live.size());
    EXPECT_EQ(held.back(), live.back());
    EXPECT_EQ(held[live.size() - 500].data, longHead);
    EXPECT_EQ(live[live.size() - 500].data, longHead.substr(0, 60));

    EXPECT_TRUE(day.OfferVisit(longHead, VisitLog::kBlocked)); // a repeat: nothing added, nothing dropped
    EXPECT_EQ(fileRows(dayFolder / "log(20261214).dat"), live);
    EXPECT_TRUE(day.OfferVisit(site(kHeads), VisitLog::kBlocked));
    EXPECT_EQ(fileRows(dayFolder / "log(20261214).dat").back().data, site(kHeads));
}

// A store that can take no more rows is said, never taken for a logged visit.
TEST_F(VisitLogTest, AVisitThatCouldNotBeLoggedIsNotReportedAsLogged)
{
    log.Open();
    auto& store = log.Store();
    for (int i = 0; store.AddFilterData("http://f" + std::to_string(i) + ".example/", "t", 0, 0, 0) >= 0; ++i) {
    }
    EXPECT_FALSE(log.OfferVisit("http://one-more.example/", VisitLog::kNotListed));
    EXPECT_NE(log.LastError().find("http://one-more.example/"), std::string::npos) << log.LastError();
}

// A filter running past midnight writes each visit into the log of the visit's day, and the new
// day's log keeps what another writer put there before.
TEST_F(VisitLogTest, WritesEachVisitIntoTheLogOfItsDay)
{
    {
        VorlanFilter manager; // the manager made the next day's file already
        manager.InitNerovaData((folder / "log(20261215).dat").string());
        manager.LoadDataFile();
        manager.AddFilterData("http://early.example/", "x", 1, 0, 0);
        ASSERT_TRUE(manager.SaveDataFile());
    }
    now = at(2026, 12, 14, 23, 59, 59);
    log.Open();
    EXPECT_TRUE(log.OfferVisit("http://a.example/", VisitLog::kNotListed));
    now = at(2026, 12, 15, 0, 0, 1);
    EXPECT_TRUE(log.OfferVisit("http://b.example/", VisitLog::kBlocked));
    EXPECT_TRUE(log.OfferVisit("http://a.example/", VisitLog::kNotListed));
    EXPECT_EQ(log.Day(), "20261215");

    EXPECT_EQ(fileRows("log(20261214).dat"),
              (std::vector<Row>{{"http://a.example/", 0, "2026-12-14 오후 11:59:59"}}));
    EXPECT_EQ(fileRows("log(20261215).dat"), (std::vector<Row>{{"http://early.example/", 1, "x"},
                                                               {"http://b.example/", 2, "2026-12-15 오전 12:00:01"},
                                                               {"http://a.example/", 0, "2026-12-15 오전 12:00:01"}}));
}

// Each save puts a new file in place: a repeat, which changes nothing, leaves the file alone.
TEST_F(VisitLogTest, WritesTheFileOnlyWhenARowWasAdded)
{
    log.Open();
    const std::filesystem::path file = folder / "log(20261214).dat";
    const auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    ASSERT_TRUE(log.OfferVisit("http://a.example/one.html", VisitLog::kNotListed));
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    for (const char* repeat : {"http://a.example/two.html", "http://a.example/", ""})
        EXPECT_TRUE(log.OfferVisit(repeat, VisitLog::kNotListed));
    EXPECT_EQ(inode(), first);
    EXPECT_TRUE(log.OfferVisit("http://a.example/three.html", VisitLog::kBlocked)); // another verdict
    EXPECT_NE(inode(), first);
    EXPECT_EQ(fileRows("log(20261214).dat").size(), 2u);
}

TEST_F(VisitLogTest, ReportsAFileThatCannotBeWritten)
{
    const std::filesystem::path missing = root.path() / "missing" / "sysdata";
    VisitLog lost(missing, [this] { return now; });
    lost.Open();
    EXPECT_FALSE(lost.OfferVisit("http://a.example/", VisitLog::kNotListed));
    EXPECT_FALSE(lost.LastError().empty());
    // A repeat adds nothing, but the row that was never written is written again.
    EXPECT_FALSE(lost.OfferVisit("http://a.example/again", VisitLog::kNotListed));
    std::filesystem::create_directories(missing);
    EXPECT_TRUE(lost.OfferVisit("http://a.example/again", VisitLog::kNotListed));
    VorlanFilter written;
    written.InitNerovaData((missing / "log(20261214).dat").string());
    written.LoadDataFile();
    EXPECT_EQ(rows(written), (std::vector<Row>{{"http://a.example/", 0, "2026-12-14 오후 3:07:09"}}));
    std::filesystem::remove_all(missing);
    EXPECT_FALSE(lost.Save());
    // Offers before Open() open the day's log themselves.
    VisitLog fresh(folder, [this] { return now; });
    EXPECT_TRUE(fresh.OfferVisit("http://a.example/", VisitLog::kNotListed));
    EXPECT_EQ(fileRows("log(20261214).dat").size(), 1u);
}

} // namespace
} // namespace vorlan::filter
