// The updater's reduced button, as the updater builds it in (the static library).
#include "button_test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillo::ui;
using namespace quillo::ui::testing;

// Checks where UpdateButton, a TNWButton of Kind::Reduced, departs from the full button: no hover
// state, focus loss keeps the press, NormalImage does nothing, and the hover picture is neither
// stored nor read.
class UpdateButtonTest : public QObject {
    Q_OBJECT

private slots:
    void noHoverState();
    void pressAndRelease();
    void focusLossKeepsThePressedState();
    void disabledAndClicks();
    void storedPropertiesLeaveOutTheHoverPicture();
};

namespace {

const QColor kUp(10, 120, 200);
const QColor kDown(200, 30, 30);
const QColor kOn(30, 180, 60);
const QColor kDisable(150, 150, 150);

// All four pictures are set; on UpdateButton the hover picture is dropped, as noHoverState checks.
void giveAllPictures(TNWButton& button)
{
    button.resize(88, 25);
    button.setUpPicture(solid(kUp));
    button.setDownPicture(solid(kDown));
    button.setOnPicture(solid(kOn));
    button.setDisablePicture(solid(kDisable));
}

} // namespace

void UpdateButtonTest::noHoverState()
{
    UpdateButton button;
    // Later calls go through the TNWButton reference, the path a host holding the base type takes.
    TNWButton& asButton = button;
    QCOMPARE(button.kind(), TNWButton::Kind::Reduced);
    QCOMPARE(button.Caption(), QStringLiteral("제목"));
    QVERIFY(!button.hasMouseTracking());
    giveAllPictures(asButton);
    QVERIFY2(!asButton.OnPicture(), "the reduced button keeps no hover picture");

    sendMove(button, {5, 5});
    QVERIFY(!button.isHover());
    QCOMPARE(shownColour(button), kUp);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    QVERIFY2(!button.isHover(), "releasing does not set a hover state");
    QCOMPARE(shownColour(button), kUp);
}

void UpdateButtonTest::pressAndRelease()
{
    UpdateButton button;
    giveAllPictures(button);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    QVERIFY(button.isPressed());
    QCOMPARE(shownColour(button), kDown);
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    QVERIFY(!button.isPressed());
    QCOMPARE(shownColour(button), kUp);

    // Without a down picture pressing changes nothing.
    UpdateButton plain;
    plain.resize(88, 25);
    plain.setUpPicture(solid(kUp));
    sendButton(plain, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    // Without a down picture a press does not even enter the pressed state.
    QVERIFY(!plain.isPressed());
}

void UpdateButtonTest::focusLossKeepsThePressedState()
{
    UpdateButton button;
    giveAllPictures(button);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    sendFocusOut(button);
    // The full button clears the press on focus loss; the reduced one keeps it.
    QVERIFY(button.isPressed());
    static_cast<TNWButton&>(button).NormalImage(); // not part of the reduced button: does nothing
    QVERIFY(button.isPressed());
}

void UpdateButtonTest::disabledAndClicks()
{
    UpdateButton button;
    giveAllPictures(button);
    QSignalSpy spy(&button, &TNWButton::Click);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    QCOMPARE(spy.count(), 1);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    // A release at x = 200, outside the 88-wide control, gives no click.
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {200, 5});
    QCOMPARE(spy.count(), 1);

    button.SetEnabled(false);
    QCOMPARE(button.captionColour(), QColor(0xCC, 0xCC, 0xCC));
    QCOMPARE(shownColour(button), kDisable);
    sendButton(button, QEvent::MouseButtonPress, Qt::LeftButton, {5, 5});
    sendButton(button, QEvent::MouseButtonRelease, Qt::LeftButton, {5, 5});
    QCOMPARE(spy.count(), 1);

    // AutoSize still follows the up picture on the reduced button.
    button.setAutoSize(true);
    button.setUpPicture(solid(kUp, {103, 25}));
    QCOMPARE(button.size(), QSize(103, 25));
}

void UpdateButtonTest::storedPropertiesLeaveOutTheHoverPicture()
{
    UpdateButton button;
    giveAllPictures(button);
    button.setAutoSize(true);
    button.SetEnabled(false);
    button.setCaption(QStringLiteral("시작"));
    PropertyBag bag;
    button.WriteProperties(bag);
    QStringList names;
    for (const auto& entry : bag.entries()) {
        names << entry.first;
    }
    // The full button's write order without OnPicture.
    QCOMPARE(names, QStringList({"AutoSize", "Enabled", "DownPicture", "UpPicture", "DisablePicture", "Caption"}));

    // A bag of the full button: the hover picture is neither asked for nor taken.
    bag.WriteProperty(QStringLiteral("OnPicture"), solid(kOn));
    UpdateButton loaded;
    loaded.ReadProperties(bag);
    // OnPicture is missing from the read log, so the extra entry is never looked at.
    QCOMPARE(bag.readLog(), QStringList({"AutoSize", "Enabled", "Caption", "DownPicture", "UpPicture", "DisablePicture"}));
    QVERIFY(!static_cast<TNWButton&>(loaded).OnPicture());
    QCOMPARE(loaded.Caption(), QStringLiteral("시작"));
    QVERIFY(!loaded.Enabled());
}

QTEST_MAIN(UpdateButtonTest)
#include "update_button_test.moc"
