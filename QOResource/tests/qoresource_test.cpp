// The picture store: keys, sizes, one picture object per key, its end; and the artwork files.
#include "quillo/ui/family_look.h"
#include "quillo/ui/qoresource.h"
#include "quillo/ui/tnwbutton.h"

#include <QImage>
#include <QTest>

#include <set>

using namespace quillo::ui;

class QOResourceTest : public QObject {
    Q_OBJECT

private slots:
    void everyKeyAtItsSize_data();
    void everyKeyAtItsSize();
    void otherTextsGiveNoPicture_data();
    void otherTextsGiveNoPicture();
    void onePictureObjectPerKey();
    void endingTheStoreReleasesItsPictures();
    void factory();
    void buttonFacesForEverySize_data();
    void buttonFacesForEverySize();
    void picturesAreDrawnInTheFamilyColours();
};

// There is one row per key of the store, 14 in all, each with the pixel size its picture must
// have.
void QOResourceTest::everyKeyAtItsSize_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QSize>("size");
    QTest::newRow("LEFT") << QStringLiteral("LEFT") << QSize(182, 454);
    QTest::newRow("MAIN") << QStringLiteral("MAIN") << QSize(445, 454);
    QTest::newRow("BIGHEAD") << QStringLiteral("BIGHEAD") << QSize(615, 81);
    QTest::newRow("SMALLHEAD") << QStringLiteral("SMALLHEAD") << QSize(391, 88);
    QTest::newRow("LOGIN") << QStringLiteral("LOGIN") << QSize(298, 446);
    QTest::newRow("INTRO") << QStringLiteral("INTRO") << QSize(391, 258);
    QTest::newRow("MENU0") << QStringLiteral("MENU0") << QSize(170, 146);
    QTest::newRow("MENU1") << QStringLiteral("MENU1") << QSize(170, 146);
    QTest::newRow("MENU2") << QStringLiteral("MENU2") << QSize(170, 146);
    QTest::newRow("MENU3") << QStringLiteral("MENU3") << QSize(170, 146);
    QTest::newRow("LARGEBUTTON") << QStringLiteral("LARGEBUTTON") << QSize(141, 25);
    QTest::newRow("SMALLBUTTON") << QStringLiteral("SMALLBUTTON") << QSize(41, 21);
    QTest::newRow("MIDDLEBUTTON") << QStringLiteral("MIDDLEBUTTON") << QSize(88, 25);
    QTest::newRow("BIGBUTTON") << QStringLiteral("BIGBUTTON") << QSize(103, 25);
}

// Each row uses a fresh store, so each request here makes the holder load every picture anew.
void QOResourceTest::everyKeyAtItsSize()
{
    QFETCH(QString, key);
    QFETCH(QSize, size);
    QOResourceClass store;
    const Picture picture = store.GetPicture(key);
    // The key is the failure message, which names the missing picture.
    QVERIFY2(picture, qPrintable(key));
    QCOMPARE(pictureSize(picture), size);
}

// Every text here is near a key but not one: a change of case, spaces, a trailing nul, a prefix,
// two keys joined, full-width letters or a file name. GetPicture's exact comparison must miss each
// of them.
void QOResourceTest::otherTextsGiveNoPicture_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lower case") << QStringLiteral("left");
    QTest::newRow("mixed case") << QStringLiteral("Main");
    QTest::newRow("leading space") << QStringLiteral(" LEFT");
    QTest::newRow("trailing space") << QStringLiteral("LEFT ");
    QTest::newRow("empty") << QString();
    QTest::newRow("no such menu") << QStringLiteral("MENU4");
    QTest::newRow("a key's beginning") << QStringLiteral("MENU");
    QTest::newRow("two keys") << QStringLiteral("LEFTMAIN");
    QTest::newRow("trailing nul") << QString(QStringLiteral("LEFT") + QChar(0));
    QTest::newRow("full-width letters") << QStringLiteral("ＬＥＦＴ");
    QTest::newRow("Korean") << QStringLiteral("왼쪽");
    QTest::newRow("file name") << QStringLiteral("left.jpg");
}

void QOResourceTest::otherTextsGiveNoPicture()
{
    QFETCH(QString, text);
    QOResourceClass store;
    QVERIFY(!store.GetPicture(text));
    // After a miss, a real key still works, because a miss leaves no holder behind and the hit
    // loads one then.
    QVERIFY(store.GetPicture(QStringLiteral("LEFT"))); // the store still works afterwards
}

void QOResourceTest::onePictureObjectPerKey()
{
    QOResourceClass store;
    // Identity is checked by raw pointer, so every key must yield its own object, not a shared
    // one.
    std::set<const QPixmap*> seen;
    for (const auto& entry : qoresource::PictureKeys) {
        const QString key = QString::fromUtf16(entry.key);
        const Picture first = store.GetPicture(key);
        const Picture second = store.GetPicture(key);
        QVERIFY(first);
        // The same key asked twice gives the very same object, since the holder keeps one picture
        // per index between requests.
        QCOMPARE(first.get(), second.get());
        QVERIFY2(seen.insert(first.get()).second, "every key has its own picture");
    }
    // A caller's copy stays valid and unchanged whatever the store does later.
    const Picture kept = store.GetPicture(QStringLiteral("MAIN"));
    // Picture holds shared ownership, so the caller's copy keeps the pixmap alive after the store
    // drops its holder.
    const QImage before = kept->toImage();
    store.Class_Terminate();
    QCOMPARE(kept->toImage(), before);
}

void QOResourceTest::endingTheStoreReleasesItsPictures()
{
    // A weak_ptr watches the pixmap without keeping it alive, which lets the test see when the
    // last owner lets go.
    std::weak_ptr<const QPixmap> watched;
    {
        QOResourceClass store;
        Picture main = store.GetPicture(QStringLiteral("MAIN"));
        watched = main;
        // Once the caller's copy is gone, only the holder can be keeping the picture, which the
        // next check proves.
        main.reset();
        QVERIFY2(!watched.expired(), "the holder keeps the pictures between requests");
        store.Class_Terminate();
        QVERIFY2(watched.expired(), "Class_Terminate releases them");

        // A new request loads them again, as new objects.
        const Picture again = store.GetPicture(QStringLiteral("MAIN"));
        QVERIFY(again);
        QCOMPARE(pictureSize(again), QSize(445, 454));
        watched = again;
    }
    // Leaving the scope runs the destructor, which calls Class_Terminate and drops the reloaded
    // pictures too.
    QVERIFY2(watched.expired(), "the store's end releases them");

    QOResourceClass store;
    // Class_Initialize does nothing, and Class_Terminate on a store that never loaded only resets
    // an empty holder. The store still serves pictures afterwards.
    store.Class_Initialize();
    store.Class_Terminate(); // nothing loaded yet: nothing to release
    QVERIFY(store.GetPicture(QStringLiteral("LOGIN")));
}

void QOResourceTest::factory()
{
    // Each id is tried as given and in lower case, because CreateObject compares ids without
    // regard to ASCII case.
    for (std::string_view id : {qoresource::QOResourceClassId, std::string_view("{3c3f36c4-2f5a-4aeb-88b7-4608308bf3f0}"),
                                qoresource::QOResourceProgId, std::string_view("qoresource.qoresourceclass")}) {
        auto store = qoresource::CreateObject(id);
        QVERIFY(store);
        QVERIFY(store->GetPicture(QStringLiteral("SMALLHEAD")));
    }
    // The empty text, the interface id, another class's prog id and the prog id one letter short
    // must all give no object.
    for (std::string_view id : {std::string_view(""), qoresource::QOResourceInterfaceId,
                                std::string_view("TNWControl.TNWButton"), std::string_view("QOResource.QOResourceClas")}) {
        QVERIFY(!qoresource::CreateObject(id));
    }
}

void QOResourceTest::buttonFacesForEverySize_data()
{
    // The face travels through the test data as an int and is turned back into a ButtonFace in the
    // test.
    QTest::addColumn<int>("face");
    QTest::addColumn<QString>("storeKey");
    QTest::newRow("large") << int(ButtonFace::Large) << QStringLiteral("LARGEBUTTON");
    QTest::newRow("middle") << int(ButtonFace::Middle) << QStringLiteral("MIDDLEBUTTON");
    QTest::newRow("small") << int(ButtonFace::Small) << QStringLiteral("SMALLBUTTON");
    QTest::newRow("big") << int(ButtonFace::Big) << QStringLiteral("BIGBUTTON");
}

void QOResourceTest::buttonFacesForEverySize()
{
    QFETCH(int, face);
    QFETCH(QString, storeKey);
    const auto which = ButtonFace(face);
    const ButtonFaces faces = buttonFaces(which);
    const QSize size = buttonFaceSize(which);
    // All four state faces must exist and share the face's size, for example 88×25 for the middle
    // face.
    for (const Picture& picture : {faces.up, faces.down, faces.on, faces.disable}) {
        QVERIFY(picture);
        QCOMPARE(pictureSize(picture), size);
    }
    // The up, down and hover faces must be distinct objects, so a state change shows a different
    // picture.
    QVERIFY(faces.up.get() != faces.down.get() && faces.down.get() != faces.on.get());
    // While held, the faces are shared by every button.
    QCOMPARE(buttonFaces(which).on.get(), faces.on.get());
    // The store's button picture is the up face.
    QOResourceClass store;
    // Pixels are compared rather than pointers: the store's picture and the up face are separate
    // objects with the same image.
    QCOMPARE(store.GetPicture(storeKey)->toImage(), faces.up->toImage());

    TNWButton button;
    button.setAutoSize(true);
    applyButtonFaces(button, which);
    QCOMPARE(button.size(), size);
    QCOMPARE(button.DownPicture().get(), faces.down.get());
    UpdateButton reduced;
    applyButtonFaces(reduced, which);
    // The reduced button is read through its TNWButton base. It must hold no hover face, yet share
    // the up face object.
    QVERIFY(!static_cast<TNWButton&>(reduced).OnPicture());
    QCOMPARE(reduced.UpPicture().get(), faces.up.get());
}

void QOResourceTest::picturesAreDrawnInTheFamilyColours()
{
    // The faces differ by state, and the backgrounds carry the family colour at their foot.
    const ButtonFaces faces = buttonFaces(ButtonFace::Middle);
    // The point (44, 18) lies inside the 88×25 middle face, low in its body, where the colour of
    // each state shows.
    const QColor up = faces.up->toImage().pixelColor(44, 18);
    const QColor on = faces.on->toImage().pixelColor(44, 18);
    const QColor disable = faces.disable->toImage().pixelColor(44, 18);
    QVERIFY2(on.red() > on.blue() + 40, "the hover face is warm");
    QVERIFY2(up.blue() > up.red(), "the up face is blue");
    QVERIFY2(qAbs(disable.red() - disable.blue()) < 40 && disable.red() < 200, "the disabled face is grey");

    QOResourceClass store;
    const QImage main = store.GetPicture(QStringLiteral("MAIN"))->toImage();
    // (20, 440) lies 14 rows above the foot of the 445×454 MAIN picture. Its colour must be within
    // 8 of (206, 228, 255) in each channel.
    const QColor foot = main.pixelColor(20, 440);
    QVERIFY(qAbs(foot.red() - 206) <= 8 && qAbs(foot.green() - 228) <= 8 && qAbs(foot.blue() - 255) <= 8);
}

QTEST_MAIN(QOResourceTest)
#include "qoresource_test.moc"
