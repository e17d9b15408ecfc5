// Start-up and end of the manager: the launcher's tidying, the day of a log's name, the entry
// checks, list saving, what manager mode leaves behind, and the hidden message window.
#include <fstream>

#include "AddPassUrlForm.h"
#include "Startup.h"
#include "manager_fixture.h"
#include "quillo/messages/FamilyMessages.h"

namespace quillo::manager::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The inner name must be qualified as std::chrono::day, because inside this helper the plain name
// day means the helper itself. year and month come in unqualified through the using-directive.
sys_days day(int y, unsigned m, unsigned d) { return sys_days(year(y) / month(m) / std::chrono::day(d)); }

// Creates the parent folders first, so a file can be made deep under folders that do not exist
// yet. The single byte keeps the file non-empty.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Only a name of the form log(YYYYMMDD).dat that holds a real calendar day gives a day. February
// 30 is refused, and so is a seven-digit date.
TEST(VisitLogDay, ReadsTheDayFromTheName)
{
    const struct {
        const char* name;
        std::optional<sys_days> day;
    } cases[] = {
        {"log(20030101).dat", day(2003, 1, 1)},
        {"log(20261214).dat", day(2026, 12, 14)},
        {"log(20030230).dat", std::nullopt}, // no such day
        {"log(2003011).dat", std::nullopt},
        {"log(abcdefgh).dat", std::nullopt},
        {"logfile.dat", std::nullopt},
        {"log", std::nullopt},
    };
    // Streaming the name into the assertion makes a failing row name itself.
    for (const auto& c : cases)
        EXPECT_EQ(c.day, VisitLogDay(c.name)) << c.name;
}

TEST(TidyDataFolder, DeletesOldVisitLogsAndSetAsideMailsOnly)
{
    quillo::testing::TestRoot root;
    const fs::path data = root.path() / "sysdata";
    const fs::path kid = data / "user" / "kid1";
    // With today as 2003-02-01, log(20030101) is 31 days old and log(20030102) is 30. mesg00000001
    // is 9 days old and the mesg00000002 pair is 10.
    const sys_days today = day(2003, 2, 1);
    // Mail files carry their creation day in a table: the file system's birth time cannot be set.
    const std::map<std::string, std::optional<sys_days>> created{
        {"mesg00000001.msg", today - days(9)},  {"mesg00000002.msg", today - days(10)},
        {"mesg00000002.eml", today - days(10)}, {"mesg00000003.msg", std::nullopt},
        {"mail.vsm", today - days(400)},
    };
    for (const auto& [name, when] : created)
        touch(kid / name);
    for (const char* name : {"log(20030101).dat", "log(20030102).dat", "log(20030201).dat", "log(bad).dat",
                             "logbook.txt", "bs.dat"})
        touch(data / name);
    // Stands in for the file system's creation time. A name not in the table, or a row with no
    // date, gives nullopt. Other rows give midday of the tabled day.
    const CreationTime creation = [&](const fs::path& file) -> std::optional<platform::FileTime> {
        const auto it = created.find(file.filename().string());
        if (it == created.end() || !it->second)
            return std::nullopt;
        return platform::FileTime(*it->second + 12h);
    };

    // mailsDeleted is 2 because the .msg and .eml of mesg00000002 each count. mail.vsm is kept at
    // 400 days, so the mail rule covers only the mesg files. Files whose names do not parse as a
    // log day are left alone.
    const RetentionReport report = TidyDataFolder(data, today, creation);
    EXPECT_EQ(1, report.logsDeleted);
    EXPECT_EQ(2, report.mailsDeleted);
    EXPECT_FALSE(fs::exists(data / "log(20030101).dat")); // 31 days before
    for (const char* kept : {"log(20030102).dat", "log(20030201).dat", "log(bad).dat", "logbook.txt", "bs.dat"})
        EXPECT_TRUE(fs::exists(data / kept)) << kept;
    EXPECT_TRUE(fs::exists(kid / "mesg00000001.msg"));
    EXPECT_FALSE(fs::exists(kid / "mesg00000002.msg"));
    EXPECT_FALSE(fs::exists(kid / "mesg00000002.eml"));
    EXPECT_TRUE(fs::exists(kid / "mesg00000003.msg")); // no creation date: kept
    EXPECT_TRUE(fs::exists(kid / "mail.vsm"));

    // Thirty days exactly: the log stays.
    touch(data / "log(20030101).dat");
    // On 2003-01-31, log(20030101) is 30 days old and survives, while at 31 days it went. Deletion
    // therefore begins past thirty days.
    EXPECT_EQ(0, TidyDataFolder(data, day(2003, 1, 31), creation).logsDeleted);
    // A data folder that is not there tidies nothing and fails nothing.
    EXPECT_EQ(0, TidyDataFolder(root.path() / "missing", today).logsDeleted);
}

TEST(EntryChecks, RefuseWhatTheFieldsCannotHold)
{
    const std::string sixty(60, 's');
    // Sixty Hangul syllables are 180 UTF-8 bytes. This string is accepted while 61 syllables are
    // not, so the site limit counts characters, not UTF-8 bytes.
    const std::string hangul60 = [] {
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += "가";
        return s;
    }();
    const struct {
        std::string site;
        bool accepted;
    } sites[] = {{"daum.net", true},       {sixty, true},  {sixty + "s", false}, {hangul60, true},
                 {hangul60 + "나", false}, {"a\tb", false}, {"a\nb", false},      {"bad\x01", false},
                 {"\xff\xfe", false},      {"   ", true}};
    // An empty result from CheckSiteEntry means accepted; otherwise the text is the message to
    // show. Tab, newline, the 0x01 byte and the raw high bytes are refused, while a site of only
    // spaces passes.
    for (const auto& c : sites)
        EXPECT_EQ(c.accepted, CheckSiteEntry(c.site).empty()) << c.site;
    // The over-long refusal names the 60-character limit in its text.
    EXPECT_NE(std::string::npos, CheckSiteEntry(sixty + "s").find("60자"));
    EXPECT_TRUE(CheckEmailEntry("kid@example.org").empty());
    // The empty address and the 51-character one are refused. So is an address followed by CR LF
    // and a second line.
    EXPECT_FALSE(CheckEmailEntry("").empty());
    EXPECT_FALSE(CheckEmailEntry(std::string(51, 'e')).empty());
    EXPECT_FALSE(CheckEmailEntry("a@b\r\nRCPT TO: c@d").empty());
}

class SiteRows : public ::testing::Test {
protected:
    // Ensures the data folder exists before any list writes bs.dat or the taken path below it.
    void SetUp() override { fs::create_directories(platform::dataFolder()); }
    // Walks the list from MoveFirst with GetNextData and skips rows flagged Filter_Del. It renders
    // each remaining row as "data/flag"; the expectations show kBlockFlag as 1 and kAllowFlag as
    // 2.
    std::vector<std::string> rows(vorlan::VorlanFilter& list)
    {
        std::vector<std::string> out;
        list.MoveFirst();
        while (list.GetNextData())
            if (!list.Filter_Del)
                out.push_back(list.Filter_Data + "/" + std::to_string(list.Filter_Flag));
        return out;
    }
    quillo::testing::TestRoot root_;
};

TEST_F(SiteRows, AreWrittenOnlyWhenTheyChangedAndComeBackWhenTheWriteFails)
{
    const std::string file = (platform::dataFolder() / "bs.dat").string();
    vorlan::VorlanFilter list;
    list.InitNerovaData(file);
    list.AddFilterData("a.example", "", kBlockFlag, kContainsCondition, 0);
    list.AddFilterData("b.example", "", kBlockFlag, kContainsCondition, 0);
    ASSERT_TRUE(list.SaveDataFile());

    // Deleting the saved file makes any later write visible through fs::exists.
    fs::remove(file);
    // The same two sites plus a blank entry count as no change, so the blank is ignored. The
    // result is Unchanged and no file is written.
    auto same = SaveSiteRows(list, kBlockFlag, {"a.example", "b.example", " "});
    ASSERT_TRUE(same);
    EXPECT_EQ(SaveOutcome::Unchanged, *same);
    EXPECT_FALSE(fs::exists(file)); // nothing written

    // Dropping a.example and adding c.example is a change. The rows read back from disk are b and
    // c, both with the block flag.
    auto changed = SaveSiteRows(list, kBlockFlag, {"b.example", "c.example"});
    ASSERT_TRUE(changed);
    EXPECT_EQ(SaveOutcome::Saved, *changed);
    vorlan::VorlanFilter reread;
    reread.InitNerovaData(file);
    reread.LoadDataFile();
    EXPECT_EQ((std::vector<std::string>{"b.example/1", "c.example/1"}), rows(reread));

    // The file cannot be replaced (its name is taken by a folder): the old rows stay in memory.
    vorlan::VorlanFilter blocked;
    // The list's file path is "taken". The folder made there below means the save cannot replace
    // it, so SaveSiteRows returns an empty optional. The earlier in-memory row stays in place of
    // new.example.
    blocked.InitNerovaData((platform::dataFolder() / "taken").string());
    blocked.AddFilterData("keep.example", "", kAllowFlag, kContainsCondition, 0);
    fs::create_directories(platform::dataFolder() / "taken" / "inside");
    const auto failed = SaveSiteRows(blocked, kAllowFlag, {"new.example"});
    EXPECT_FALSE(failed);
    EXPECT_EQ((std::vector<std::string>{"keep.example/2"}), rows(blocked));
}

using ManagerStart = ManagerFixture;

TEST_F(ManagerStart, ManagerModeLeavesTodaysLogTheTraceAndItsPublishedWindow)
{
    const fs::path started = root_.path() / "started-here";
    fs::create_directories(started);
    const fs::path previous = fs::current_path();
    // The manager writes logfile.dat into the working directory. Switching to a fresh folder
    // isolates that trace, and the old directory is restored after the start.
    fs::current_path(started);
    startManager();
    fs::current_path(previous);

    const std::chrono::year_month_day today(settings::Today());
    char name[32];
    // Builds today's log name in the same log(YYYYMMDD).dat form that VisitLogDay reads.
    std::snprintf(name, sizeof name, "log(%04d%02u%02u).dat", int(today.year()), unsigned(today.month()),
                  unsigned(today.day()));
    EXPECT_EQ(8u, fs::file_size(platform::dataFolder() / name)); // the header only
    EXPECT_EQ("Init1\nInit20\nInit21\ninit22\n", quillo::testing::readFile(started / "logfile.dat"));
    // Manager mode sets PGV to "0" and publishes its window handle under HWND_MANAGER in the
    // user's hidden strings. Other programs send messages through that handle.
    EXPECT_EQ("0", settings::GetUserHiddenStringRegKey(messages::VALUE_PGV));
    EXPECT_FALSE(settings::GetUserHiddenStringRegKey(messages::HWND_MANAGER).empty());
    EXPECT_TRUE(manager_->loginForm()->isVisible());
    EXPECT_FALSE(manager_->mainForm()->isVisible());
}

TEST_F(ManagerStart, TheHiddenWindowAddsFriendsOffersSitesAndQuits)
{
    {
        // Seeds email.dat with one friend and one blocked sender before the start, so the manager
        // begins with two rows.
        vorlan::TNWEmail emails;
        emails.InitNerovaEmail(dataFile("email.dat"));
        emails.AddEmailData("friend@example.org", kFriendFlag, 0);
        emails.AddEmailData("spammer@example.org", kBlockedSenderFlag, 0);
        ASSERT_TRUE(emails.SaveEmailFile());
    }
    Manager& m = startManager();
    vorlan::TNWEmail& emails = m.context().lists.emails;
    const struct {
        const char* address;
        std::int16_t rowsAfter;
    } friends[] = {{"new@example.org", 3},          {"friend@example.org", 3}, // already a friend
                   {"spammer@example.org", 4},      // a friend row beside the blocked one
                   {"a@b.example\r\nX: y", 4},      // refused
                   {"", 4}};
    for (const auto& f : friends) {
        // The address travels in the TempEmail registry value; SendAddFriend only tells the
        // manager to read it.
        settings::SetStringRegKey("TempEmail", f.address);
        EXPECT_EQ(messages::SendResult::Delivered, messages::SendAddFriend());
        EXPECT_EQ(f.rowsAfter, emails.RowCount()) << f.address;
        // Kept in email.dat at once, not only when a friend dialog closes.
        vorlan::TNWEmail onDisk;
        onDisk.InitNerovaEmail(dataFile("email.dat"));
        onDisk.LoadEmailFile();
        EXPECT_EQ(f.rowsAfter, onDisk.RowCount()) << f.address;
    }

    // A site offered for the allow list: the exact password adds it, in memory until the end.
    settings::WriteParentPassword("Abc");
    // The manager is restarted after the password is written, so the new instance runs with "Abc"
    // in force.
    manager_.reset();
    Manager& again = startManager();
    // PassUrl carries the offered site to the hidden window before MSG_ADD_ALLOWED_SITE is sent.
    settings::SetStringRegKey("PassUrl", "good-kids.example");
    ASSERT_EQ(messages::SendResult::Delivered,
              messages::SendToPublished(messages::HWND_MANAGER, messages::MSG_ADD_ALLOWED_SITE));
    AddPassUrlForm* form = again.hiddenForm()->addSiteForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(QStringLiteral("good-kids.example"), form->SiteBox()->text());
    form->PasswordBox()->setText(QStringLiteral("abc")); // the login would take it; this window does not
    form->AddSite();
    // The wrong-case password adds nothing, shows the refusal box and hides the form.
    EXPECT_EQ(0, again.context().lists.allowSites.GetFilterSize());
    EXPECT_EQ(QStringLiteral("비밀번호가 올바르지 않습니다."), boxes_.records().back().text);
    EXPECT_FALSE(form->isVisible());

    messages::SendToPublished(messages::HWND_MANAGER, messages::MSG_ADD_ALLOWED_SITE);
    // The second offer reuses the same form, which is still held in the form pointer. The site box
    // is edited after the offer, and the edited text is what gets added.
    form->SiteBox()->setText(QStringLiteral("edited-kids.example"));
    form->PasswordBox()->setText(QStringLiteral("Abc"));
    form->AddSite();
    EXPECT_EQ(QStringLiteral("edited-kids.example 를 허용목록에 추가했습니다."), boxes_.records().back().text);
    EXPECT_EQ(1, again.context().lists.allowSites.GetFilterSize());
    const auto rowsOnDisk = [] {
        vorlan::VorlanFilter written;
        written.InitNerovaData(dataFile("ws.dat"));
        written.LoadDataFile();
        return written.GetFilterSize();
    };
    // The added site is only in memory; ws.dat still has no rows.
    EXPECT_EQ(0, rowsOnDisk());

    // MSG_QUIT ends the manager; the changed allow list reaches ws.dat.
    bool ended = false;
    QObject::connect(&again, &Manager::ended, [&] { ended = true; });
    EXPECT_EQ(messages::SendResult::Delivered, messages::SendQuit(messages::HWND_MANAGER));
    // settle runs pending events on each poll, so the quit message is handled and the ended signal
    // can fire.
    ASSERT_TRUE(quillo::testing::waitFor([&] {
        settle();
        return ended;
    }));
    vorlan::VorlanFilter written;
    written.InitNerovaData(dataFile("ws.dat"));
    written.LoadDataFile();
    ASSERT_EQ(1, written.GetFilterSize());
    written.MoveFirst();
    written.GetNextData();
    EXPECT_EQ("edited-kids.example", written.Filter_Data);
    EXPECT_EQ(kAllowFlag, written.Filter_Flag);
}

} // namespace
} // namespace quillo::manager::testing
