// The picture button: picture choice, clicks, caption, auto-size, stored properties, the factory
// and the family font.
#include "button_test_support.h"

#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwcontrol_component.h"

#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>

using namespace quillo::ui;
using namespace quillo::ui::testing;

namespace {

// Four distinct solid colours, one per picture, so reading a single pixel of the chosen or shown
// picture tells which of the four the button picked.
const QColor kUp(10, 120, 200);
const QColor kDown(200, 30, 30);
const QColor kOn(30, 180, 60);
const QColor kDisable(150, 150, 150);

// Bit flags for which pictures a data row installs; All is 1 | 2 | 4 | 8 = 15 and 0 installs none,
// e.g. Up | On | Disable = 13 leaves out only the down picture.
enum PictureSet { Up = 1, Down = 2, On = 4, Disable = 8, All = 15 };
// Mouse sequences that pictureChoice replays at (10, 10) before checking the picture;
// PressThenRelease ends in the hover state, as the rows expecting kOn show.
enum class Action { None, Hover, Press, HoverThenPress, PressThenRelease };


// A button of the usual size with its normal, pressed and hover pictures.
void giveUpDownOn(TNWButton& button)
{
    // The disabled picture is left unset, so a button switched off here shows its up picture, as
    // disabledButtonKeepsReactingToTheMouse checks; 88 by 25 is also the size solid() gives a
    // picture when no size is passed (bagTextRoundTrip reads one back at that size).
    button.resize(88, 25);
    button.setUpPicture(solid(kUp));
    button.setDownPicture(solid(kDown));
    button.setOnPicture(solid(kOn));
}

} // namespace

// Qt Test fixture: each private slot runs as one test in declaration order, and a slot named
// X_data fills the table whose rows X reads with QFETCH, one run per row.
class TNWButtonTest : public QObject {
    Q_OBJECT

private slots:
    void newButtonDefaults();
    void pictureChoice_data();
    void pictureChoice();
    void pressWhileHoverShowsDownThenHover();
    void hoverStaysUntilFocusLossOrNormalImage();
    void settingPicturesOtherThanUpDoesNotRepaintAtOnce();
    void clicks_data();
    void clicks();
    void disabledButtonKeepsReactingToTheMouse();
    void widgetSwitchedOffIsDrawnOffAndTakesNoMouse();
    void captionColour();
    void disabledCaptionIsDrawnLightGrey();
    void captionIsCentredAndMayStartLeftOfTheEdge();
    void shorterCaptionLeavesNoTrace();
    void autoSize();
    void propertyChangedSignals();
    void writeOrderAndDefaults();
    void readOrderAndValues();
    void readingTakesNamesInAnyCaseAndIgnoresWrongKinds();
    void absentPropertiesReadAsTheirDefaults();
    void bagTextRoundTrip();
    void bagTextRejectsMalformedInput_data();
    void bagTextRejectsMalformedInput();
    void factoryAndMembers();
    void familyFontResolvesToNanum();
};

// These defaults are what the writer leaves out of a bag (writeOrderAndDefaults) and what absent
// properties read back as (absentPropertiesReadAsTheirDefaults), so changing one here changes
// those expectations too.
void TNWButtonTest::newButtonDefaults()
{
    TNWButton button;
    QCOMPARE(button.Caption(), QStringLiteral("제목"));
    QVERIFY(button.Enabled());
    QVERIFY(!button.AutoSize());
    QVERIFY(!button.UpPicture() && !button.DownPicture() && !button.OnPicture() && !button.DisablePicture());
    QVERIFY(!button.isPressed());
    QVERIFY(!button.isHover());
    QCOMPARE(button.kind(), TNWButton::Kind::Full);
    // With mouse tracking on, Qt delivers moves without a held button, which is how the full
    // button can enter its hover state; the reduced UpdateButton has it off.
    QVERIFY(button.hasMouseTracking());
}

// The rows pin the fallback rules: a missing hover or down picture falls back to up, a disabled
// button with no disabled picture shows up, the disabled picture beats hover and press, and with
// no up picture an idle button shows nothing while a press still shows down.
void TNWButtonTest::pictureChoice_data()
{
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("action");
    QTest::addColumn<QColor>("expected"); // invalid: no picture at all

    // Actions travel as int because the column is declared int; pictureChoice casts back with
    // Action(action).
    const int none = int(Action::None), hover = int(Action::Hover), press = int(Action::Press),
              both = int(Action::HoverThenPress), released = int(Action::PressThenRelease);
    QTest::newRow("all, idle") << int(All) << true << none << kUp;
    QTest::newRow("all, hover") << int(All) << true << hover << kOn;
    QTest::newRow("all, pressed") << int(All) << true << press << kDown;
    QTest::newRow("all, hover then pressed") << int(All) << true << both << kDown;
    QTest::newRow("all, released: hover again") << int(All) << true << released << kOn;
    // With every picture present, switching off wins over any mouse state: these three rows all
    // expect the disabled picture.
    QTest::newRow("all, disabled") << int(All) << false << none << kDisable;
    QTest::newRow("all, disabled, hover") << int(All) << false << hover << kDisable;
    QTest::newRow("all, disabled, pressed") << int(All) << false << press << kDisable;
    QTest::newRow("up only, idle") << int(Up) << true << none << kUp;
    QTest::newRow("up only, hover") << int(Up) << true << hover << kUp;
    QTest::newRow("up only, pressed") << int(Up) << true << press << kUp;
    QTest::newRow("up only, disabled") << int(Up) << false << none << kUp;
    QTest::newRow("no hover picture, hover") << int(Up | Down | Disable) << true << hover << kUp;
    QTest::newRow("no down picture, pressed") << int(Up | On | Disable) << true << press << kUp;
    // Pressing after hovering with no down picture keeps the hover picture instead of dropping to
    // up, unlike the plain press two rows above.
    QTest::newRow("no down picture, hover then pressed") << int(Up | On | Disable) << true << both << kOn;
    QTest::newRow("no disable picture, disabled") << int(Up | Down | On) << false << none << kUp;
    // An invalid QColor marks the case where nothing is chosen; pictureChoice then expects the
    // white parent to show through.
    QTest::newRow("no up picture, idle") << int(Down | On | Disable) << true << none << QColor();
    QTest::newRow("no up picture, pressed") << int(Down | On | Disable) << true << press << kDown;
    QTest::newRow("nothing, disabled") << 0 << false << none << QColor();
}

void TNWButtonTest::pictureChoice()
{
    QFETCH(int, pictures);
    QFETCH(bool, enabled);
    QFETCH(int, action);
    QFETCH(QColor, expected);

    // A white, auto-filled parent gives a known background, so a button that draws no picture
    // reads as white in shownColour.
    QWidget window;
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
    TNWButton button(&window);
    button.resize(88, 25);
    // Clearing the default caption keeps text from being drawn over the picture whose colour is
    // checked.
    button.setCaption(QString());
    if (pictures & Up) button.setUpPicture(solid(kUp));
    if (pictures & Down) button.setDownPicture(solid(kDown));
    if (pictures & On) button.setOnPicture(solid(kOn));
    if (pictures & Disable) button.setDisablePicture(solid(kDisable));
    // SetEnabled is the control's own flag, not QWidget::setEnabled; the two behave differently,
    // see widgetSwitchedOffIsDrawnOffAndTakesNoMouse.
    button.SetEnabled(enabled);
    window.show();

    // (10, 10) lies inside the 88 by 25 button, so every action happens over the control.
    const QPoint inside(10, 10);
    switch (Action(action)) {
    case Action::None: break;
    case Action::Hover: sendMove(button, inside); break;
    case Action::Press: sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, inside); break;
    case Action::HoverThenPress:
        sendMove(button, inside);
        sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, inside);
        break;
    case Action::PressThenRelease:
        sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, inside);
        sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, inside);
        break;
    }

    // Both the picked picture object (by its top-left pixel) and what the button actually draws
    // are compared, so selection and painting must agree.
    const Picture chosen = button.chosenPicture();
    if (!expected.isValid()) {
        QVERIFY(!chosen);
        QCOMPARE(shownColour(button), QColor(Qt::white)); // the window shows through
        return;
    }
    QVERIFY(chosen);
    QCOMPARE(chosen->toImage().pixelColor(0, 0), expected);
    QCOMPARE(shownColour(button), expected);
}

// Pressing clears hover and a release inside sets it again, so the release shows the same hover
// picture object without a new move.
void TNWButtonTest::pressWhileHoverShowsDownThenHover()
{
    TNWButton button;
    giveUpDownOn(button);

    sendMove(button, {5, 5});
    QVERIFY(button.isHover());
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    QVERIFY(button.isPressed());
    QVERIFY(!button.isHover());
    QCOMPARE(button.chosenPicture(), button.DownPicture());
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    QVERIFY(!button.isPressed());
    QVERIFY(button.isHover());
    QCOMPARE(button.chosenPicture(), button.OnPicture());
    // The same picture objects are shown, not copies.
    QCOMPARE(button.chosenPicture().get(), button.OnPicture().get());
}

// Hover ends only on focus loss or NormalImage, not on leaving the control; focus loss clears the
// pressed state as well.
void TNWButtonTest::hoverStaysUntilFocusLossOrNormalImage()
{
    TNWButton button;
    giveUpDownOn(button);

    sendMove(button, {5, 5});
    // The Leave event is sent straight to the button, since no real pointer moves in this test.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QVERIFY2(button.isHover(), "leaving the control does not end the hover state");

    sendFocusOut(button);
    QVERIFY(!button.isHover());

    sendMove(button, {5, 5});
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    QVERIFY(button.isPressed());
    sendFocusOut(button);
    QVERIFY(!button.isPressed());

    sendMove(button, {5, 5});
    QVERIFY(button.isHover());
    button.NormalImage();
    QVERIFY(!button.isHover());
    QCOMPARE(button.chosenPicture(), button.UpPicture());

    // Without a hover picture, pointer moves leave the state alone.
    TNWButton plain;
    plain.setUpPicture(solid(kUp));
    sendMove(plain, {5, 5});
    QVERIFY(!plain.isHover());
}

void TNWButtonTest::settingPicturesOtherThanUpDoesNotRepaintAtOnce()
{
    // The down, hover and disabled pictures take effect at the next paint; the up picture paints.
    TNWButton button;
    button.resize(88, 25);
    button.setUpPicture(solid(kUp));
    button.SetEnabled(false);
    button.setDisablePicture(solid(kDisable));
    // chosenPicture follows each setter at once, even for pictures whose change is not repainted
    // right away.
    QCOMPARE(button.chosenPicture(), button.DisablePicture());
    // Clearing the disabled picture on a switched-off button falls back to the up picture;
    // clearing that too leaves nothing chosen.
    button.setDisablePicture({});
    QCOMPARE(button.chosenPicture(), button.UpPicture());
    button.setUpPicture({});
    QVERIFY(!button.chosenPicture());
}

// A click needs a left press and a left release inside the control while Enabled is set; pictures
// play no part. The inside test uses the 88 by 25 rectangle with exclusive right and bottom edges:
// (87, 24) is the last pixel in, (88, 24) is out.
void TNWButtonTest::clicks_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("mouseButton");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<int>("clicks");

    const int left = Qt::LeftButton, right = Qt::RightButton;
    QTest::newRow("released inside") << true << int(All) << left << QPoint(40, 12) << 1;
    QTest::newRow("released on the last pixel") << true << int(All) << left << QPoint(87, 24) << 1;
    QTest::newRow("released outside") << true << int(All) << left << QPoint(120, 12) << 0;
    QTest::newRow("released just outside") << true << int(All) << left << QPoint(88, 24) << 0;
    QTest::newRow("disabled") << false << int(All) << left << QPoint(40, 12) << 0;
    QTest::newRow("only an up picture") << true << int(Up) << left << QPoint(40, 12) << 1;
    QTest::newRow("no pictures at all") << true << 0 << left << QPoint(40, 12) << 1;
    QTest::newRow("right button") << true << int(All) << right << QPoint(40, 12) << 0;
}

void TNWButtonTest::clicks()
{
    QFETCH(bool, enabled);
    QFETCH(int, pictures);
    QFETCH(int, mouseButton);
    QFETCH(QPoint, releaseAt);
    QFETCH(int, clicks);

    TNWButton button;
    button.resize(88, 25);
    if (pictures & Up) button.setUpPicture(solid(kUp));
    if (pictures & Down) button.setDownPicture(solid(kDown));
    if (pictures & On) button.setOnPicture(solid(kOn));
    if (pictures & Disable) button.setDisablePicture(solid(kDisable));
    button.SetEnabled(enabled);
    // Each row sends exactly one press at (40, 12) and one release, so the counted Click emissions
    // are 0 or 1.
    QSignalSpy spy(&button, &TNWButton::Click);

    // The column holds the Qt::MouseButton as int; the cast restores it for the events.
    const auto which = Qt::MouseButton(mouseButton);
    sendButton(button, QEvent::MouseButtonPress, which, {40, 12});
    sendButton(button, QEvent::MouseButtonRelease, which, releaseAt);
    QCOMPARE(spy.count(), clicks);
}

// SetEnabled(false) blocks Click but not the press and hover bookkeeping; the state kept while off
// decides the picture once the button is on again.
void TNWButtonTest::disabledButtonKeepsReactingToTheMouse()
{
    TNWButton button;
    giveUpDownOn(button);
    button.SetEnabled(false);
    QSignalSpy spy(&button, &TNWButton::Click);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    QVERIFY(button.isPressed());
    QCOMPARE(button.chosenPicture(), button.UpPicture()); // no disabled picture: the up picture
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    // The release inside sets hover even while switched off, which is why the hover picture shows
    // after re-enabling.
    QVERIFY(button.isHover());
    QCOMPARE(spy.count(), 0);
    // Switched on again, the state it kept shows.
    button.SetEnabled(true);
    QCOMPARE(button.chosenPicture(), button.OnPicture());
}

// QWidget::setEnabled is Qt's: on the button itself (through a QWidget pointer) or on its window,
// it leaves the button's own flag alone, takes the mouse away and draws the button as off.
void TNWButtonTest::widgetSwitchedOffIsDrawnOffAndTakesNoMouse()
{
    QWidget window;
    auto* button = new TNWButton(&window);
    giveUpDownOn(*button);
    button->setDisablePicture(solid(kDisable));
    QSignalSpy spy(button, &TNWButton::Click);
    // The same checks run twice, first switching the button itself, then its parent window; the
    // static_cast gives the initializer list a single element type.
    for (QWidget* switched : {static_cast<QWidget*>(button), &window}) {
        switched->setEnabled(false);
        QVERIFY(button->Enabled());
        QCOMPARE(button->chosenPicture(), button->DisablePicture());
        // The same 0xCC grey that SetEnabled(false) gives, so both ways of switching off look
        // alike.
        QCOMPARE(button->captionColour(), QColor(0xCC, 0xCC, 0xCC));
        sendButton(*button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
        sendButton(*button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
        QVERIFY(!button->isPressed());
        QCOMPARE(spy.count(), 0);

        switched->setEnabled(true);
        QCOMPARE(button->chosenPicture(), button->UpPicture());
        sendButton(*button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
        sendButton(*button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
        QCOMPARE(spy.count(), 1);
        // Resetting the count lets the second pass again expect exactly one click.
        spy.clear();
        // The release above left the hover state set; NormalImage clears it so the second pass
        // starts on the up picture, which its UpPicture check requires.
        button->NormalImage();
    }
}

void TNWButtonTest::captionColour()
{
    TNWButton button;
    QPalette palette = button.palette();
    palette.setColor(button.foregroundRole(), QColor(1, 2, 3));
    button.setPalette(palette);
    QCOMPARE(button.captionColour(), QColor(1, 2, 3)); // the control's own until Enabled is set

    button.SetEnabled(false);
    QCOMPARE(button.captionColour(), QColor(0xCC, 0xCC, 0xCC));
    button.SetEnabled(true);
    // Once SetEnabled has run, switching on gives plain black rather than the palette colour set
    // above.
    QCOMPARE(button.captionColour(), QColor(0, 0, 0));

    // Reading the stored properties sets the flag but keeps the colour.
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Enabled"), false);
    button.ReadProperties(bag);
    QVERIFY(!button.Enabled());
    QCOMPARE(button.captionColour(), QColor(0, 0, 0));
}

// A real grab is checked pixel by pixel: everything must be grey, something below 0xF0 proves text
// was drawn, and nothing below 0xC0 proves no darker ink than the 0xCC caption; switched on, the
// black caption must push some pixel below 0x40.
void TNWButtonTest::disabledCaptionIsDrawnLightGrey()
{
    TNWButton button;
    button.setFont(familyFont(9.0, true));
    button.resize(88, 25);
    button.setUpPicture(solid(Qt::white));
    button.setCaption(QStringLiteral("확인"));
    button.SetEnabled(false);

    const QImage image = button.grab().toImage();
    // Starting at 255 and keeping the minimum red channel finds the darkest pixel; with red equal
    // to green checked, red stands for the grey level.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            QCOMPARE(c.red(), c.green()); // grey, nothing else
            darkest = std::min(darkest, c.red());
        }
    }
    QVERIFY2(darkest < 0xF0, "the caption is drawn");
    QVERIFY2(darkest >= 0xC0, "no pixel darker than the light grey caption");

    button.SetEnabled(true);
    const QImage enabled = button.grab().toImage();
    // Only red is read here; the black caption alone pulls the minimum down.
    int darkestEnabled = 255;
    for (int y = 0; y < enabled.height(); ++y) {
        for (int x = 0; x < enabled.width(); ++x) {
            darkestEnabled = std::min(darkestEnabled, enabled.pixelColor(x, y).red());
        }
    }
    QVERIFY(darkestEnabled < 0x40);
}

// captionOrigin centres by integer division of the free space, e.g. width 88 and an advance of 30
// give x = (88 - 30) / 2 = 29; a caption wider than the control gives a negative x, so it is
// centred and cut off on both sides rather than pinned to the left edge.
void TNWButtonTest::captionIsCentredAndMayStartLeftOfTheEdge()
{
    TNWButton button;
    button.resize(88, 25);
    button.setCaption(QStringLiteral("닫기"));
    // Expected values use the metrics of the button's own font, so the test follows whatever font
    // the platform resolves.
    const QFontMetrics metrics(button.font());
    const QPoint origin = button.captionOrigin();
    QCOMPARE(origin.x(), (88 - metrics.horizontalAdvance(QStringLiteral("닫기"))) / 2);
    QCOMPARE(origin.y(), (25 - metrics.height()) / 2);

    button.resize(30, 25);
    button.setCaption(QStringLiteral("'다음' & 주소록 가져오기"));
    QVERIFY(button.captionOrigin().x() < 0);
}

// A long caption is painted, then replaced by a short one; the result must match a fresh button
// pixel for pixel, so repainting has to cover all the area the old text used.
void TNWButtonTest::shorterCaptionLeavesNoTrace()
{
    TNWButton button;
    button.resize(141, 25);
    // The explicit size makes the picture 141 by 25, filling the widened control.
    button.setUpPicture(solid(Qt::white, {141, 25}));
    button.setCaption(QStringLiteral("사이트접속기록보기"));
    (void)button.grab();
    // The grab above has already painted the long caption, so this change must clear what it left
    // behind.
    button.setCaption(QStringLiteral("닫기"));

    TNWButton fresh;
    fresh.resize(141, 25);
    fresh.setUpPicture(solid(Qt::white, {141, 25}));
    fresh.setCaption(QStringLiteral("닫기"));
    QCOMPARE(button.grab().toImage(), fresh.grab().toImage());
}

// AutoSize sets the control to the up picture's size each time it is applied: when switched on, on
// a new up picture, in SetEnabled and on show.
void TNWButtonTest::autoSize()
{
    TNWButton button;
    button.resize(50, 50);
    button.setUpPicture(solid(kUp, {141, 25}));
    QCOMPARE(button.size(), QSize(50, 50)); // off: the size stays

    button.setAutoSize(true);
    QCOMPARE(button.size(), QSize(141, 25));
    button.setUpPicture(solid(kUp, {41, 21}));
    QCOMPARE(button.size(), QSize(41, 21));

    // Other pictures never size the control; no up picture leaves the size alone.
    button.setDownPicture(solid(kDown, {200, 40}));
    QCOMPARE(button.size(), QSize(41, 21));
    button.setUpPicture({});
    QCOMPARE(button.size(), QSize(41, 21));

    // Setting Enabled applies it too (after a host resized the control by hand).
    button.setUpPicture(solid(kUp, {88, 25}));
    button.resize(10, 10);
    // SetEnabled applies AutoSize although it only changes the flag, undoing the hand resize to 10
    // by 10.
    button.SetEnabled(false);
    QCOMPARE(button.size(), QSize(88, 25));

    // Showing the control applies it.
    button.resize(10, 10);
    button.show();
    QCOMPARE(button.size(), QSize(88, 25));
}

// propertyChanged carries the property's name as its first argument, one emission per setter call
// in call order.
void TNWButtonTest::propertyChangedSignals()
{
    TNWButton button;
    QSignalSpy spy(&button, &TNWButton::propertyChanged);
    button.setAutoSize(true);
    button.SetEnabled(false);
    button.setDownPicture(solid(kDown));
    button.setOnPicture(solid(kOn));
    button.setUpPicture(solid(kUp));
    // Setting an empty disabled picture still signals, though none was set before.
    button.setDisablePicture({});
    button.setCaption(QStringLiteral("확인"));
    QStringList names;
    for (const auto& args : spy) {
        names << args.at(0).toString();
    }
    QCOMPARE(names, QStringList({"AutoSize", "Enabled", "DownPicture", "OnPicture", "UpPicture",
                                 "DisablePicture", "Caption"}));
}

// Only values that differ from the defaults are stored, and always in the same order, whatever
// order they were set in.
void TNWButtonTest::writeOrderAndDefaults()
{
    TNWButton fresh;
    PropertyBag empty;
    fresh.WriteProperties(empty);
    QVERIFY2(empty.entries().empty(), "defaults are not stored");

    TNWButton button;
    // Set in another order than the one written.
    button.setCaption(QStringLiteral("확인"));
    button.setDisablePicture(solid(kDisable));
    button.setUpPicture(solid(kUp));
    button.setOnPicture(solid(kOn));
    button.setDownPicture(solid(kDown));
    button.SetEnabled(false);
    button.setAutoSize(true);
    PropertyBag bag;
    button.WriteProperties(bag);
    QStringList names;
    for (const auto& entry : bag.entries()) {
        names << entry.first;
    }
    QCOMPARE(names, QStringList({"AutoSize", "Enabled", "DownPicture", "OnPicture", "UpPicture",
                                 "DisablePicture", "Caption"}));
    // Indices follow that order: 0 AutoSize, 1 Enabled, 4 UpPicture, 6 Caption; the stored picture
    // is the button's own object, not a copy.
    QCOMPARE(std::get<bool>(bag.entries()[0].second), true);
    QCOMPARE(std::get<bool>(bag.entries()[1].second), false);
    QCOMPARE(std::get<Picture>(bag.entries()[4].second).get(), button.UpPicture().get());
    QCOMPARE(std::get<QString>(bag.entries()[6].second), QStringLiteral("확인"));
}

// Reading asks for Caption right after Enabled and before the pictures, an order that differs from
// the write order.
void TNWButtonTest::readOrderAndValues()
{
    TNWButton source;
    source.setAutoSize(true);
    source.setUpPicture(solid(kUp, {103, 25}));
    source.setDownPicture(solid(kDown, {103, 25}));
    source.setOnPicture(solid(kOn, {103, 25}));
    source.setDisablePicture(solid(kDisable, {103, 25}));
    source.setCaption(QStringLiteral("저장후닫기"));
    PropertyBag bag;
    source.WriteProperties(bag);

    TNWButton button;
    // Shrunk to 5 by 5 first so the final size check proves AutoSize was applied from the 103 by
    // 25 up picture.
    button.resize(5, 5);
    button.ReadProperties(bag);
    QCOMPARE(bag.readLog(), QStringList({"AutoSize", "Enabled", "Caption", "DownPicture", "OnPicture",
                                         "UpPicture", "DisablePicture"}));
    QVERIFY(button.AutoSize());
    QVERIFY(button.Enabled());
    QCOMPARE(button.Caption(), QStringLiteral("저장후닫기"));
    QCOMPARE(button.UpPicture().get(), source.UpPicture().get());
    QCOMPARE(button.OnPicture().get(), source.OnPicture().get());
    QCOMPARE(button.size(), QSize(103, 25)); // reading ends by applying AutoSize
}

// Names match in any case; a value of the wrong kind, like text for a picture or the string "-1"
// for a bool, is ignored and the default stays.
void TNWButtonTest::readingTakesNamesInAnyCaseAndIgnoresWrongKinds()
{
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("caption"), QStringLiteral("취소"));
    bag.WriteProperty(QStringLiteral("ENABLED"), false);
    bag.WriteProperty(QStringLiteral("UpPicture"), QStringLiteral("not a picture"));
    bag.WriteProperty(QStringLiteral("autosize"), QStringLiteral("-1"));
    TNWButton button;
    button.ReadProperties(bag);
    QCOMPARE(button.Caption(), QStringLiteral("취소"));
    QVERIFY(!button.Enabled());
    QVERIFY(!button.UpPicture());
    QVERIFY(!button.AutoSize());

    // A name written twice in another case replaces the entry where it stands.
    bag.WriteProperty(QStringLiteral("Caption"), QStringLiteral("확인"));
    // Writing "Caption" after "caption" replaces the first entry in place and keeps its original
    // spelling, so the count stays 4.
    QCOMPARE(bag.entries().size(), size_t(4));
    QCOMPARE(bag.entries()[0].first, QStringLiteral("caption"));
    QCOMPARE(std::get<QString>(bag.entries()[0].second), QStringLiteral("확인"));
}

void TNWButtonTest::absentPropertiesReadAsTheirDefaults()
{
    // The writer leaves out what equals its default, so a bag without a property means the default,
    // whatever the button held before.
    TNWButton button;
    button.resize(50, 50);
    giveUpDownOn(button);
    button.setDisablePicture(solid(kDisable));
    button.setCaption(QStringLiteral("확인"));
    button.SetEnabled(false);
    button.setAutoSize(true);

    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Caption"), true); // another kind: the default too
    button.ReadProperties(bag);
    QVERIFY(!button.AutoSize());
    QVERIFY(button.Enabled());
    QCOMPARE(button.Caption(), QStringLiteral("제목"));
    QVERIFY(!button.UpPicture() && !button.DownPicture() && !button.OnPicture() && !button.DisablePicture());
    QCOMPARE(button.captionColour(), QColor(0xCC, 0xCC, 0xCC)); // reading leaves the caption colour
}

// The caption mixes quotes, a backslash and a newline to exercise the text form's escaping; the
// round trip must rebuild equal values and write the same text again.
void TNWButtonTest::bagTextRoundTrip()
{
    TNWButton source;
    source.SetEnabled(false);
    source.setUpPicture(solid(kUp));
    source.setDisablePicture(solid(kDisable));
    source.setCaption(QStringLiteral("\"따옴표\" \\ 와\n줄바꿈"));
    PropertyBag bag;
    source.WriteProperties(bag);

    // The result converts to false on failure and then carries error().message; on success it is
    // dereferenced to reach the bag.
    auto parsed = PropertyBag::fromText(bag.toText());
    QVERIFY2(parsed, parsed ? "" : parsed.error().message.c_str());
    TNWButton button;
    button.ReadProperties(*parsed);
    QCOMPARE(button.Caption(), source.Caption());
    QVERIFY(!button.Enabled());
    QVERIFY(button.UpPicture());
    // Pictures come back as pixel data: the colour at (3, 3) and the 88 by 25 size survive the
    // text form.
    QCOMPARE(button.UpPicture()->toImage().pixelColor(3, 3), kUp);
    QCOMPARE(button.DisablePicture()->size(), QSize(88, 25));
    // The down picture was never set, so it was not written and reads back absent.
    QVERIFY(!button.DownPicture());
    QCOMPARE(parsed->toText(), bag.toText());
}

void TNWButtonTest::bagTextRejectsMalformedInput_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no equals sign") << QByteArray("Caption \"x\"\n");
    QTest::newRow("empty name") << QByteArray(" = -1\n");
    QTest::newRow("name with spaces") << QByteArray("Up Picture = -1\n");
    QTest::newRow("unknown value") << QByteArray("Enabled = yes\n");
    QTest::newRow("unterminated text") << QByteArray("Caption = \"abc\n");
    QTest::newRow("quote inside text") << QByteArray("Caption = \"a\"b\"\n");
    QTest::newRow("unknown escape") << QByteArray("Caption = \"a\\qb\"\n");
    QTest::newRow("escape at the end") << QByteArray("Caption = \"ab\\\"\n");
    QTest::newRow("bad base64") << QByteArray("UpPicture = png:@@@@\n");
    // Valid base64 whose bytes are not a PNG image, unlike the bad-base64 row.
    QTest::newRow("not a png") << QByteArray("UpPicture = png:") + QByteArray("hello world").toBase64() + "\n";
    // The explicit length 6 keeps the leading NUL byte, which the C string constructor would stop
    // at.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe=\x01\x02", 6);
}

void TNWButtonTest::bagTextRejectsMalformedInput()
{
    QFETCH(QByteArray, text);
    const auto parsed = PropertyBag::fromText(text);
    QVERIFY(!parsed);
    // rfind starting at position 0 matches only at the start, so this is a prefix test.
    QVERIFY(parsed.error().message.rfind("line 1: ", 0) == 0);
}

// Every id in the first list must yield a TNWButton, the lower-case prog id included; every id in
// the second list must yield nothing.
void TNWButtonTest::factoryAndMembers()
{
    using namespace quillo::ui::tnwcontrol;
    for (std::string_view id : {TNWButtonClassId, std::string_view("{953340ed-312b-48ca-bd57-85587c6bd982}"),
                                TNWButtonProgId, std::string_view("tnwcontrol.tnwbutton")}) {
        auto control = CreateControl(id);
        QVERIFY(control);
        QVERIFY(qobject_cast<TNWButton*>(control.get()));
    }
    QWidget parent;
    // The optional second argument becomes the new control's parent widget.
    auto child = CreateControl(TNWButtonProgId, &parent);
    QCOMPARE(child->parentWidget(), &parent);
    child.reset();

    for (std::string_view id : {std::string_view(""), std::string_view("953340ED-312B-48CA-BD57-85587C6BD982"),
                                std::string_view("TNWControl.TNWButtons"), TNWButtonInterfaceId,
                                std::string_view("QOResource.QOResourceClass")}) {
        QVERIFY(!CreateControl(id));
    }
    // Ids can be given as the DispId enum or as a raw integer; the last id has no name and yields
    // an empty view.
    QCOMPARE(MemberName(DispId::UpPicture), std::string_view("UpPicture"));
    QCOMPARE(MemberName(0x6003000B), std::string_view("NormalImage"));
    QCOMPARE(MemberName(1), std::string_view("Click"));
    QVERIFY(MemberName(0x68030007).empty());

    // The button's properties are reachable by their member names.
    TNWButton button;
    // QObject::setProperty returns true only for properties declared to Qt's meta-object system,
    // so these checks also prove Caption and Enabled are declared there.
    QVERIFY(button.setProperty("Caption", QStringLiteral("확인")));
    QCOMPARE(button.Caption(), QStringLiteral("확인"));
    QVERIFY(button.setProperty("Enabled", false));
    QVERIFY(!button.Enabled());
}

// The failure message names the font alias file so its path can be checked when loading fails.
void TNWButtonTest::familyFontResolvesToNanum()
{
    QVERIFY2(loadFamilyFonts(), qPrintable(QString::fromStdString(fontAliasFile().string())));
    const QFont heading = headingFont();
    QVERIFY(heading.bold());
    QCOMPARE(heading.pointSizeF(), 9.0);
    // QFontInfo reports the family actually resolved, not the one asked for, so this proves
    // NanumGothic was found.
    const QFontInfo info(familyFont());
    QCOMPARE(info.family(), QStringLiteral("NanumGothic"));
    const QFontMetrics metrics(familyFont());
    // Every Hangul character used in the captions above must have a glyph in the resolved font.
    for (QChar c : QStringLiteral("제목닫기확인")) {
        QVERIFY2(metrics.inFont(c), "Hangul is in the resolved font");
    }
}

// QTEST_MAIN provides main() and the application object these widget tests need; the .moc include
// compiles the meta-object code for the Q_OBJECT class declared in this source file.
QTEST_MAIN(TNWButtonTest)
#include "tnwbutton_test.moc"
