// The personal site list dialogs, the recommended sites editor and the visit-log viewer, on the
// lists of a manager in manager mode.
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>

#include "AddPassUrlForm.h"
#include "QuilloPassForm.h"
#include "SiteListForm.h"
#include "WebLogForm.h"
#include "manager_fixture.h"

namespace quillo::manager::testing {
namespace {

// One row of a list file as read back; the defaulted == lets whole vectors be compared in
// EXPECT_EQ.
struct Row {
    std::string data;
    int flag;
    int count;
    bool operator==(const Row&) const = default;
};

// Reads a file through its own VorlanFilter rather than the manager's loaded lists, so it shows
// what is on disk; the second data field is not read.
std::vector<Row> fileRows(const std::string& file)
{
    vorlan::VorlanFilter list;
    list.InitNerovaData(file);
    list.LoadDataFile();
    std::vector<Row> rows;
    list.MoveFirst();
    while (list.GetNextData())
        rows.push_back({list.Filter_Data, list.Filter_Flag, list.Filter_Count});
    return rows;
}

class Dialogs : public ManagerFixture {
protected:
    // Writes the rows with kContainsCondition before the manager logs in and loads them; the
    // ASSERT in this helper ends only the helper, and the test goes on with a recorded failure.
    void writeList(const char* name, const std::vector<std::tuple<std::string, std::string, int, int>>& rows)
    {
        vorlan::VorlanFilter list;
        list.InitNerovaData(dataFile(name));
        for (const auto& [data, data2, flag, count] : rows)
            list.AddFilterData(data, data2, static_cast<std::uint8_t>(flag), kContainsCondition, count);
        ASSERT_TRUE(list.SaveDataFile());
    }
};

TEST_F(Dialogs, TheBlockListDialogAddsEditsAndRemovesLines)
{
    // Two rows with Flag 1 and one with Flag 2, so the block dialog shows only the first two.
    writeList("bs.dat", {{"one.example", "", 1, 0}, {"two.example", "", 1, 0}, {"allow.example", "", 2, 0}});
    Manager& m = loggedIn();
    SiteListForm d(m.context(), SiteListForm::Kind::Block, m.mainForm());
    d.show();
    EXPECT_EQ(QStringLiteral("차단사이트"), d.windowTitle());
    EXPECT_EQ((QStringList{"one.example", "two.example"}), lines(d.SiteList())); // Flag 1 only

    // Every step must empty the site box. A step with a message must raise exactly that one box,
    // and a step with nullptr must raise none. A spaces-only entry is accepted without a box.
    const struct {
        const char* step;
        const char* text;
        const char* message; // nullptr: no box
    } adds[] = {
        {"new line", "three.example", nullptr},
        {"repeat in other case", "ONE.example", "같은 값이 이미 존재합니다."},
        {"empty", "", "URL을 입력해 주세요."},
        {"spaces only", "   ", nullptr},
        {"too long", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "사이트 주소는 60자까지 입력할 수 있습니다."},
        {"control character", "bad\tsite", "사이트 주소에 제어 문자는 쓸 수 없습니다."},
    };
    for (const auto& a : adds) {
        // Cleared for each step, so the count holds only that step's boxes.
        boxes_.clear();
        d.SiteBox()->setText(QString::fromUtf8(a.text));
        d.Input();
        EXPECT_TRUE(d.SiteBox()->text().isEmpty()) << a.step;
        if (a.message) {
            ASSERT_EQ(1u, boxes_.count()) << a.step;
            EXPECT_EQ(QString::fromUtf8(a.message), boxes_.records()[0].text) << a.step;
        } else {
            EXPECT_EQ(0u, boxes_.count()) << a.step;
        }
    }
    // Only the new address and the spaces-only line were appended, in the order given.
    EXPECT_EQ((QStringList{"one.example", "two.example", "three.example", "   "}), lines(d.SiteList()));

    // "수정" before any click changes nothing; a line edited to itself in other case is a repeat.
    d.SiteBox()->setText(QStringLiteral("changed.example"));
    // No line has been clicked yet, so "수정" has no target and the first line keeps its text.
    d.Update();
    EXPECT_EQ(QStringLiteral("one.example"), d.SiteList()->item(0)->text());
    select(d.SiteList(), {1});
    d.ListClicked();
    EXPECT_EQ(QStringLiteral("two.example"), d.SiteBox()->text());
    boxes_.clear();
    d.SiteBox()->setText(QStringLiteral("TWO.example"));
    d.Update();
    EXPECT_EQ(QStringLiteral("같은 값이 이미 존재합니다."), boxes_.records().at(0).text);
    d.SiteBox()->setText(QStringLiteral("second.example"));
    d.Update();
    EXPECT_EQ(QStringLiteral("second.example"), d.SiteList()->item(1)->text());

    // Three selected lines go at once; the buttons grey.
    select(d.SiteList(), {0, 2, 3});
    d.Delete();
    EXPECT_EQ((QStringList{"second.example"}), lines(d.SiteList()));
    EXPECT_FALSE(d.UpdateButton()->Enabled());
    EXPECT_FALSE(d.DeleteButton()->Enabled());

    // A spaces-only line is added once more before the save, to show the save leaves it out.
    d.SiteBox()->setText(QStringLiteral("   "));
    d.Input();
    // Save hides the dialog and marks the site lists as changed. The file then holds only the one
    // non-blank block line, and the Flag 2 row that bs.dat had is not written back.
    d.Save();
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(m.context().marks.siteLists);
    // The spaces-only line is not kept, nor the allow row of the other Flag.
    EXPECT_EQ((std::vector<Row>{{"second.example", 1, 0}}), fileRows(dataFile("bs.dat")));
}

TEST_F(Dialogs, CancelKeepsTheListAndAFailedSaveKeepsTheDialogWithItsEdits)
{
    // The allow dialog works on ws.dat with Flag 2 rows.
    writeList("ws.dat", {{"kids.example", "", 2, 0}});
    Manager& m = loggedIn();
    {
        SiteListForm d(m.context(), SiteListForm::Kind::Allow, m.mainForm());
        d.show();
        EXPECT_EQ(QStringLiteral("허용사이트"), d.windowTitle());
        d.SiteBox()->setText(QStringLiteral("more.example"));
        d.Input();
        // "취소" leaves no mark, and the manager's allow list keeps its single entry.
        d.reject(); // "취소"
    }
    EXPECT_FALSE(m.context().marks.siteLists);
    EXPECT_EQ(1, m.context().lists.allowSites.GetFilterSize());

    // Saving unchanged lines writes nothing and marks nothing.
    {
        SiteListForm d(m.context(), SiteListForm::Kind::Allow, m.mainForm());
        d.show();
        // Deleting the file first shows that saving unchanged lines writes nothing.
        fs::remove(dataFile("ws.dat"));
        d.Save();
        EXPECT_FALSE(fs::exists(dataFile("ws.dat")));
        EXPECT_FALSE(m.context().marks.siteLists);
    }

    // The file's place is taken: the error is shown, the dialog and its lines stay.
    fs::create_directories(dataFile("ws.dat") + "/taken");
    SiteListForm d(m.context(), SiteListForm::Kind::Allow, m.mainForm());
    d.show();
    d.SiteBox()->setText(QStringLiteral("more.example"));
    d.Input();
    boxes_.clear();
    d.Save();
    ASSERT_EQ(1u, boxes_.count());
    EXPECT_EQ(platform::MessageKind::Error, boxes_.records()[0].kind);
    // The dialog stays open with both its lines, while the manager's list and marks stay as they
    // were.
    EXPECT_TRUE(boxes_.records()[0].text.startsWith(QStringLiteral("허용 사이트 목록을 저장하지 못했습니다.")));
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ((QStringList{"kids.example", "more.example"}), lines(d.SiteList()));
    EXPECT_FALSE(m.context().marks.siteLists);
    EXPECT_EQ(1, m.context().lists.allowSites.GetFilterSize());
}

// The allow list's hint and the hint of the blocked page's "allow this site" window show the
// portal's domain setting as their example, not a host derived from another setting.
TEST_F(Dialogs, TheAllowListHintsShowThePortalDomain)
{
    // The personal host is set to a different value so the test can tell that the hints do not use
    // it.
    ASSERT_TRUE(settings::SetStringRegKey(settings::kPortalPersonalHostName, "www.personal.example"));
    Manager& m = loggedIn();
    const auto hasLabel = [](const QWidget& w, const QString& text) {
        bool found = false;
        for (const QLabel* label : w.findChildren<QLabel*>())
            found = found || label->text() == text;
        return found;
    };
    for (const char* domain : {"", "portal.example"}) {
        ASSERT_TRUE(settings::SetStringRegKey(settings::kPortalDomainName, domain));
        // With an empty domain setting, the hints fall back to "daum.net" as their example.
        const QString example = *domain ? QString::fromUtf8(domain) : QStringLiteral("daum.net");
        SiteListForm d(m.context(), SiteListForm::Kind::Allow, m.mainForm());
        EXPECT_TRUE(hasLabel(d, QStringLiteral("체를 허용하시려면 ") + example + QStringLiteral(" 이렇게 입력하시면 됩니다.")))
            << domain;
        AddPassUrlForm add(m.context());
        EXPECT_TRUE(hasLabel(add, QStringLiteral("좋습니다. 예) ") + example)) << domain;
    }
}

TEST_F(Dialogs, TheRecommendedSitesEditorWritesOnlyTheSwitches)
{
    // Three Flag 2 rows with Counts 0, 1 and 5, and one Flag 1 row that the editor does not show.
    writeList("webwhite.dat", {{"news.example", "뉴스", 2, 0},
                               {"kids.example", "어린이", 2, 1},
                               {"odd.example", "기타", 2, 5},
                               {"hidden.example", "숨김", 1, 0}});
    Manager& m = loggedIn();
    {
        QuilloPassForm d(m.context(), m.mainForm());
        d.show();
        QTreeWidget* view = d.SiteView();
        ASSERT_EQ(3, view->topLevelItemCount()); // Flag 2 rows only
        EXPECT_EQ(QStringLiteral("어린이"), view->topLevelItem(1)->text(0));
        EXPECT_EQ(QStringLiteral("kids.example"), view->topLevelItem(1)->text(1));
        EXPECT_EQ(Qt::Checked, view->topLevelItem(0)->checkState(0));
        EXPECT_EQ(Qt::Unchecked, view->topLevelItem(1)->checkState(0)); // Count 1: off
        EXPECT_EQ(Qt::Checked, view->topLevelItem(2)->checkState(0));   // any other Count: on
        view->topLevelItem(1)->setCheckState(0, Qt::Checked);
        // Saving writes Count 0 for every checked row, so the 5 also becomes 0, and the Flag 1 row
        // comes back unchanged.
        d.SaveAndClose();
    }
    EXPECT_TRUE(m.context().marks.siteLists);
    EXPECT_EQ((std::vector<Row>{{"news.example", 2, 0}, {"kids.example", 2, 0}, {"odd.example", 2, 0},
                                {"hidden.example", 1, 0}}),
              fileRows(dataFile("webwhite.dat")));

    // The marks are reset so the next block measures only its own effect.
    m.context().marks = {};
    {
        QuilloPassForm d(m.context(), m.mainForm());
        d.show();
        d.ReleaseAll();
        d.close(); // the close box writes nothing
    }
    EXPECT_FALSE(m.context().marks.siteLists);
    // The first row still has the Count 0 that the earlier save wrote.
    EXPECT_EQ(0, fileRows(dataFile("webwhite.dat"))[0].count);
    {
        QuilloPassForm d(m.context(), m.mainForm());
        d.show();
        // ReleaseAll and then a save set every Flag 2 row to Count 1, while the Flag 1 row keeps
        // 0.
        d.ReleaseAll();
        d.SaveAndClose();
    }
    for (const Row& r : fileRows(dataFile("webwhite.dat")))
        EXPECT_EQ(r.flag == 2 ? 1 : 0, r.count) << r.data;
}

TEST_F(Dialogs, TheVisitLogViewerShowsTheDaysNewestFirstWithTheirCounts)
{
    // The three days are written out of order to show that the tree sorts them.
    writeList("log(20030510).dat", {{"http://old.example/", "", 0, 0}});
    writeList("log(20030512).dat",
              {{"http://blocked.example/", "", 2, 0}, {"http://daum.net/", "", 1, 0}, {"http://kbs.co.kr/", "", 1, 0}});
    writeList("log(20030511).dat", {{"http://plain.example/", "", 0, 0}});
    Manager& m = loggedIn();
    WebLogForm d(m.context(), m.mainForm());
    d.show();
    QTreeWidgetItem* root = d.DayTree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(QStringLiteral("웹접속일자"), root->text(0));
    ASSERT_GE(root->childCount(), 3);
    // Counted from the end, because today's log sorts above the three written days.
    EXPECT_EQ(QStringLiteral("2003년05월12일"), root->child(root->childCount() - 3)->text(0));
    // Today's log (made at start, empty) is newest; the days of 2003 follow, newest first.
    EXPECT_EQ(QStringLiteral("2003년05월10일"), root->child(root->childCount() - 1)->text(0));

    // In file order: one Flag 2 row counts as blocked and two Flag 1 rows count as passed, with
    // none plain.
    d.ShowNode(root->child(root->childCount() - 3));
    EXPECT_EQ(3, d.VisitList()->topLevelItemCount());
    EXPECT_EQ(QStringLiteral("차단"), d.VisitList()->topLevelItem(0)->text(1));
    EXPECT_EQ(QStringLiteral("허용"), d.VisitList()->topLevelItem(1)->text(1));
    EXPECT_EQ(QStringLiteral("1"), d.BlockCount()->text());
    EXPECT_EQ(QStringLiteral("2"), d.PassCount()->text());
    EXPECT_EQ(QStringLiteral("0"), d.NormalCount()->text());

    // The root has no file name, so the list empties and the counters drop to 0.
    d.ShowNode(root);
    EXPECT_EQ(0, d.VisitList()->topLevelItemCount());
    EXPECT_EQ(QStringLiteral("0"), d.BlockCount()->text());
    EXPECT_EQ(QStringLiteral("0"), d.PassCount()->text());
}

} // namespace
} // namespace quillo::manager::testing
