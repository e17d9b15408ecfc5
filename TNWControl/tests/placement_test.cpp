// Windows within the screen: the placement rule on its own, and real top-level windows shown
// offscreen with the family's keeper installed.
#include "quillo/ui/placement.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace quillo::ui;

namespace {

// QRect::contains counts edges, so both corners inside means the whole rectangle is inside.
bool within(const QRect& inner, const QRect& outer)
{
    return outer.contains(inner.topLeft()) && outer.contains(inner.bottomRight());
}

} // namespace

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    // The keeper is installed once for every test, as the application would install it.
    void initTestCase() { keepWindowsOnScreen(*qApp); }

    void theFrameLandsWithinTheAvailableArea()
    {
        const QRect screen(0, 0, 800, 600);
        const QRect belowPanel(0, 28, 1280, 772); // a desktop panel takes the top 28 pixels of 800
        const struct {
            const char* name;
            QRect available;
            QSize outer;
            QPoint current;
            bool centre;
            QPoint expected;
        } cases[] = {
            {"centred", screen, QSize(298, 476), QPoint(0, 0), true, QPoint(251, 62)},
            {"centred below a panel", belowPanel, QSize(298, 476), QPoint(0, 0), true, QPoint(491, 176)},
            {"kept where it fits", screen, QSize(300, 200), QPoint(100, 50), false, QPoint(100, 50)},
            {"past the bottom", belowPanel, QSize(298, 476), QPoint(100, 343), false, QPoint(100, 324)},
            {"past the right", screen, QSize(300, 200), QPoint(700, 10), false, QPoint(500, 10)},
            {"above and left", belowPanel, QSize(300, 200), QPoint(-40, 0), false, QPoint(0, 28)},
            {"larger than the area", screen, QSize(1000, 700), QPoint(50, 50), false, QPoint(0, 0)},
            {"larger, centred", belowPanel, QSize(1400, 900), QPoint(0, 0), true, QPoint(0, 28)},
        };
        // Example: "centred below a panel" gives left (1280 - 298) / 2 = 491 and top 28 + (772 -
        // 476) / 2 = 176; "past the right" gives 800 - 300 = 500; "above and left" is pulled to
        // the area's corner (0, 28).
        for (const auto& c : cases)
            QCOMPARE_EQ(placedFrameCorner(c.available, c.outer, c.current, c.centre), c.expected);
    }

    void everyKindOfTopLevelWindowShowsWithinTheScreen()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize small(298, 446);

        QWidget fresh;
        fresh.resize(small);
        fresh.show();
        // The whole frame, not just the client area, must fit in the available area.
        QVERIFY(within(fresh.frameGeometry(), available));
        QVERIFY(fresh.pos() != QPoint(0, 0)); // nobody placed it: centred

        QWidget movedOff;
        movedOff.resize(small);
        // Shown near the bottom-right corner, this window would hang past both edges unless the
        // keeper pulls it back.
        movedOff.move(available.right() - 100, available.bottom() - 20);
        movedOff.show();
        QVERIFY(within(movedOff.frameGeometry(), available));

        QWidget owner;
        owner.resize(200, 100);
        owner.move(available.right() - 220, available.bottom() - 120);
        owner.show();
        // A dialog owned by a window near the corner is still placed, because Dialog is one of the
        // placed window types.
        QDialog dialog(&owner);
        dialog.resize(small);
        dialog.show();
        QVERIFY(within(dialog.frameGeometry(), available));

        QWidget huge;
        huge.resize(available.width() + 300, available.height() + 200);
        huge.move(40, 40);
        huge.show();
        // A frame larger than the area in both directions is pinned to the area's top-left corner.
        QCOMPARE_EQ(huge.frameGeometry().topLeft(), available.topLeft());

        // Tool tips and child widgets are not windows the keeper places.
        QWidget tip(nullptr, Qt::ToolTip);
        tip.resize(100, 20);
        const QPoint tipPlace(available.right() - 10, available.bottom() - 5);
        tip.move(tipPlace);
        tip.show();
        // ToolTip is not a placed type, so the tip keeps its position even though it hangs past
        // the edge.
        QCOMPARE_EQ(tip.pos(), tipPlace);
    }
};

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
