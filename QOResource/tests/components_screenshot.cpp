// A window with every kind of picture button in every state and every picture of the store, laid
// out as the family's windows use them; grabbed to components.png in the working folder.
#include "quillo/ui/family_look.h"
#include "quillo/ui/qoresource.h"
#include "quillo/ui/tnwbutton.h"
#include "button_test_support.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quillo::ui;

namespace {

// Makes a child label placed at `at` and sized to its text, black in the family font unless told
// otherwise. The window owns it as its Qt parent. The translucent background lets the family
// background drawn under the window show around the letters.
QLabel* label(QWidget* parent, const QString& text, QPoint at, QFont font = familyFont(), QColor colour = Qt::black)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->move(at);
    l->adjustSize();
    return l;
}

// An empty Picture (a key the store lacks) is not dereferenced, which leaves a label with no
// pixmap at that place.
QLabel* picture(QWidget* parent, const Picture& picture, QPoint at)
{
    auto* l = new QLabel(parent);
    if (picture) {
        l->setPixmap(*picture);
    }
    l->move(at);
    l->adjustSize();
    return l;
}

// The order of the states matches the state columns of the face grid, which turns a column index
// straight into a state with Show(s). Up, Hover, Down and Disabled must therefore stay 0 to 3.
enum class Show { Up, Hover, Down, Disabled };

TNWButton* button(QWidget* parent, ButtonFace face, const QString& caption, QPoint at, Show show = Show::Up,
                  bool reduced = false)
{
    // With reduced set, the button is an UpdateButton, the updater's variant that the tests show
    // carries no hover face.
    TNWButton* b = reduced ? new UpdateButton(parent) : new TNWButton(parent);
    // With autoSize on, applying the faces gives the button the face's size, for example 88×25 for
    // the middle face.
    b->setAutoSize(true);
    applyButtonFaces(*b, face);
    b->setCaption(caption);
    b->SetEnabled(show != Show::Disabled);
    b->move(at);
    // The point (5, 5) lies inside every face, even the smallest one of 41×21, so the synthetic
    // mouse events land on the button.
    const QPoint inside(5, 5);
    // Hover and Down are reached through the button's own mouse handling, by a move or a left
    // press, rather than by setting a state directly. The grab therefore shows what a real pointer
    // would produce.
    if (show == Show::Hover)
        testing::sendMove(*b, inside);
    else if (show == Show::Down)
        testing::sendButton(*b, QEvent::MouseButtonPress, Qt::LeftButton, inside);
    return b;
}

} // namespace

class ComponentsScreenshot : public QObject {
    Q_OBJECT

private slots:
    // This runs once before grabTheWindow, so the family look is already on the application when
    // the window and its widgets are made.
    void initTestCase() { applyFamilyLook(*qApp); }
    void grabTheWindow();
};

void ComponentsScreenshot::grabTheWindow()
{
    // The store outlives every picture request in this function, and its holder loads all pictures
    // at the first GetPicture.
    QOResourceClass store;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillo 구성 요소"));
    // The size is fixed because the test checks it at the end: the grabbed image must be exactly
    // 1370×880.
    window.setFixedSize(1370, 880);
    applyFamilyBackground(window);

    const QColor navy = headingColour();
    const QColor blue(0, 0, 192);
    const QColor orange(255, 128, 0);

    // Main window: the strip with its menu, and the spam panel.
    picture(&window, store.GetPicture(QStringLiteral("LEFT")), {10, 10});
    picture(&window, store.GetPicture(QStringLiteral("MENU1")), {16, 122});
    label(&window, QStringLiteral("홈페이지 가기  |  비밀번호 변경"), {28, 296}, familyFont(9), navy);
    label(&window, QStringLiteral("프로그램버전 : 1.0"), {28, 322}, familyFont(8.25), orange);
    label(&window, QStringLiteral("온라인필터 : 1.0"), {28, 338}, familyFont(8.25), orange);
    button(&window, ButtonFace::Big, QStringLiteral("유해사이트 신고"), {50, 364});
    button(&window, ButtonFace::Big, QStringLiteral("스팸메일 신고"), {50, 394});

    const QPoint panel(192, 10);
    picture(&window, store.GetPicture(QStringLiteral("MAIN")), panel);
    label(&window, QStringLiteral("스팸메일 차단 설정하기"), panel + QPoint(24, 22), headingFont(), navy);
    label(&window, QStringLiteral("스팸메일 차단 기능을 설정합니다"), panel + QPoint(24, 64));
    label(&window, QStringLiteral("현재 스팸메일 차단 기능은 '다음(Daum)' 메일만 지원합니다."), panel + QPoint(24, 82));
    struct Row { QString title; QString line; QString caption; Show show; };
    // The four rows together show each button state once, in the order Up, Hover, Down, Disabled.
    const Row rows[4] = {
        {QStringLiteral("메일 계정 등록"), QStringLiteral("- 스팸검사를 할 한메일 계정을 등록합니다."), QStringLiteral("메일계정등록"), Show::Up},
        {QStringLiteral("이메일 관리"), QStringLiteral("- 통과시킬 이메일과 차단할 이메일을 관리합니다."), QStringLiteral("친구이메일관리"), Show::Hover},
        {QStringLiteral("차단할 이메일"), QStringLiteral("- 받지 않을 보낸사람을 관리합니다."), QStringLiteral("차단할이메일관리"), Show::Down},
        {QStringLiteral("추가 옵션 설정"), QStringLiteral("- 스팸검사 주기, 검사 진행창등 추가 옵션을 설정합니다."), QStringLiteral("추가 옵션 설정"), Show::Disabled},
    };
    for (int i = 0; i < 4; ++i) {
        // Rows are 72 px apart. Row 0's title sits at (192+24, 10+120) = (216, 130), and row 3's
        // sits at (216, 346).
        const QPoint at = panel + QPoint(24, 120 + i * 72);
        label(&window, rows[i].title, at, familyFont(9, true), blue);
        label(&window, rows[i].line, at + QPoint(8, 20));
        // The button sits 264 px right of and 34 px below its row's title, under the description
        // line.
        button(&window, ButtonFace::Large, rows[i].caption, at + QPoint(264, 34), rows[i].show);
    }
    button(&window, ButtonFace::Middle, QStringLiteral("닫기"), panel + QPoint(341, 414));

    // Login window.
    const QPoint login(650, 10);
    picture(&window, store.GetPicture(QStringLiteral("LOGIN")), login);
    label(&window, QStringLiteral("설정하신 비밀번호를 입력하세요"), login + QPoint(40, 224), headingFont(), navy);
    label(&window, QStringLiteral("비밀번호 :"), login + QPoint(40, 264));
    auto* password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("secret"));
    // The field is placed by hand beside the "비밀번호 :" label, 5 px higher so that the two share a
    // baseline.
    password->setGeometry(QRect(login + QPoint(104, 259), QSize(150, 22)));
    button(&window, ButtonFace::Middle, QStringLiteral("확인"), login + QPoint(54, 310));
    button(&window, ButtonFace::Middle, QStringLiteral("취소"), login + QPoint(156, 310));
    button(&window, ButtonFace::Large, QStringLiteral("비밀번호발송(Email)"), login + QPoint(78, 350));

    // Intro and the small head of a dialog.
    picture(&window, store.GetPicture(QStringLiteral("INTRO")), {960, 10});
    const QPoint head(960, 280);
    picture(&window, store.GetPicture(QStringLiteral("SMALLHEAD")), head);
    label(&window, QStringLiteral("한메일 계정 관리"), head + QPoint(16, 18), headingFont(), navy);
    label(&window, QStringLiteral("'다음(Daum)' 메일을 관리합니다."), head + QPoint(22, 44));
    button(&window, ButtonFace::Middle, QStringLiteral("계정추가"), head + QPoint(16, 104));
    button(&window, ButtonFace::Middle, QStringLiteral("계정편집"), head + QPoint(110, 104));
    button(&window, ButtonFace::Middle, QStringLiteral("계정삭제"), head + QPoint(204, 104), Show::Disabled);
    button(&window, ButtonFace::Middle, QStringLiteral("닫기"), head + QPoint(298, 104));
    button(&window, ButtonFace::Small, QStringLiteral("..."), head + QPoint(16, 140));

    // The visit-log head and the four menu pictures.
    const QPoint big(10, 480);
    picture(&window, store.GetPicture(QStringLiteral("BIGHEAD")), big);
    label(&window, QStringLiteral("최근 1 주일 사이에 접속한 기록입니다."), big + QPoint(18, 16), headingFont(), navy);
    label(&window, QStringLiteral("차단사이트 : "), big + QPoint(22, 44));
    label(&window, QStringLiteral("12"), big + QPoint(92, 44), familyFont(9, true), Qt::red);
    label(&window, QStringLiteral("통과사이트 : "), big + QPoint(140, 44));
    label(&window, QStringLiteral("3"), big + QPoint(210, 44), familyFont(9, true), Qt::red);
    label(&window, QStringLiteral("정상사이트 :"), big + QPoint(258, 44));
    label(&window, QStringLiteral("248"), big + QPoint(324, 44), familyFont(9, true), Qt::red);
    // The MENU%1 pattern yields MENU0 to MENU3 at x = 640, 820, 1000 and 1180. The last one is 170
    // wide, so it ends at 1350, inside the 1370-px window.
    for (int i = 0; i < 4; ++i) {
        picture(&window, store.GetPicture(QStringLiteral("MENU%1").arg(i)), {640 + i * 180, 480});
    }

    // Every face in every state, and the updater's reduced button.
    const QPoint grid(10, 650);
    // These four captions head the state columns in Show order, 160 px apart from x = 180.
    const QString states[4] = {QStringLiteral("보통"), QStringLiteral("마우스 위"), QStringLiteral("누름"),
                               QStringLiteral("사용 안 함")};
    label(&window, QStringLiteral("그림 단추"), grid, headingFont(), navy);
    for (int s = 0; s < 4; ++s) {
        label(&window, states[s], grid + QPoint(170 + s * 160, 0), familyFont(9, true), navy);
    }
    struct FaceRow { ButtonFace face; QString name; QString caption; };
    const FaceRow faceRows[4] = {
        {ButtonFace::Large, QStringLiteral("큰 단추 (141×25)"), QStringLiteral("사이트접속기록보기")},
        {ButtonFace::Big, QStringLiteral("넓은 단추 (103×25)"), QStringLiteral("업데이트")},
        {ButtonFace::Middle, QStringLiteral("중간 단추 (88×25)"), QStringLiteral("저장후닫기")},
        {ButtonFace::Small, QStringLiteral("작은 단추 (41×21)"), QStringLiteral("추가")},
    };
    for (int r = 0; r < 4; ++r) {
        // Face rows are 34 px apart, starting 26 px below the heading. Row 0 is at y = 676 and row
        // 3 at y = 778.
        const QPoint row = grid + QPoint(0, 26 + r * 34);
        label(&window, faceRows[r].name, row + QPoint(0, 5));
        for (int s = 0; s < 4; ++s) {
            // Show(s) turns the column index into the state, so column s shows state s for every
            // face.
            button(&window, faceRows[r].face, faceRows[r].caption, row + QPoint(170 + s * 160, 0), Show(s));
        }
    }
    // The updater's row sits 26 + 4×34 + 8 = 170 px below the grid, at y = 820. Its 25-px-tall
    // buttons end at 845, inside the 880-px window.
    const QPoint reduced = grid + QPoint(0, 26 + 4 * 34 + 8);
    label(&window, QStringLiteral("업데이트 단추"), reduced + QPoint(0, 5));
    button(&window, ButtonFace::Middle, QStringLiteral("시작"), reduced + QPoint(170, 0), Show::Up, true);
    button(&window, ButtonFace::Middle, QStringLiteral("로그인"), reduced + QPoint(330, 0), Show::Hover, true);
    button(&window, ButtonFace::Middle, QStringLiteral("마침"), reduced + QPoint(490, 0), Show::Down, true);
    button(&window, ButtonFace::Middle, QStringLiteral("닫기"), reduced + QPoint(650, 0), Show::Disabled, true);
    // No faces are applied to this button, so autoSize has nothing to size it by. Its geometry is
    // set by hand to the middle face's 88×25, showing how a button without pictures draws.
    auto* bare = new TNWButton(&window);
    bare->setGeometry(QRect(reduced + QPoint(810, 0), QSize(88, 25)));
    label(&window, QStringLiteral("← 그림 없는 단추"), reduced + QPoint(904, 5));

    window.show();
    // The grab is taken only once the window is exposed, so the image holds the painted widgets.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage image = window.grab().toImage();
    const QString path = QDir::current().filePath(QStringLiteral("components.png"));
    // The file goes into the working folder, and a failed save fails the test.
    QVERIFY(image.save(path));
    qInfo("screenshot: %s", qPrintable(path));
    QCOMPARE(image.size(), QSize(1370, 880));
}

// QTEST_MAIN makes the QApplication that initTestCase reaches through qApp.
QTEST_MAIN(ComponentsScreenshot)
#include "components_screenshot.moc"
