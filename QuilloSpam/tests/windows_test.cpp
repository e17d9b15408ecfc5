// The spam checker's three windows offscreen: their texts and parts, the progress list's rows, the
// options saved at a click, the close box that does nothing, the password rule; each window is
// grabbed to a picture (in $QUILLO_SCREENSHOT_DIR when set) to be looked at.
#include "ProcessForm.h"
#include "SpamLook.h"
#include "SpamLoginForm.h"
#include "StartFilteringForm.h"

#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/secret.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace qospam;

namespace {

// Shows the window, lets 50 ms of events run so it is painted, then saves it as <name>.png.
void grab(QWidget& window, const std::filesystem::path& folder, const std::string& name)
{
    window.show();
    QTest::qWait(50);
    QVERIFY(quillo::testing::saveScreenshot(window, folder, name + ".png"));
}

// This is QTest's own click at (5, 5), not the shared helper; it is kept in this file's unnamed
// namespace.
void click(quillo::ui::TNWButton& button) { QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5)); }

// Every part lies inside the window and no two siblings overlap.
void checkLayout(QWidget& window)
{
    // Only direct children are checked, and hidden ones are skipped. The part named Image1 may
    // overlap others but must still lie inside the window.
    const auto parts = window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* part : parts) {
        if (part->isHidden())
            continue;
        QVERIFY2(window.rect().contains(part->geometry()), qPrintable(part->objectName()));
        for (QWidget* other : parts)
            if (other != part && !other->isHidden() && other->objectName() != QStringLiteral("Image1") &&
                part->objectName() != QStringLiteral("Image1"))
                QVERIFY2(!part->geometry().intersects(other->geometry()),
                         qPrintable(part->objectName() + " / " + other->objectName()));
    }
}

} // namespace

class SpamWindowsTest : public QObject {
    Q_OBJECT

private slots:
    // One test root serves every case, and the family look gives the windows the font and palette
    // their sizes are checked against.
    void initTestCase()
    {
        root_ = std::make_unique<quillo::testing::TestRoot>();
        quillo::ui::applyFamilyLook(*qApp);
    }
    void cleanupTestCase() { root_.reset(); }

    // Option_Process_Form is stored as 2 before the form is built. The reload callback runs once
    // during construction and sets mode to 2, which leaves AutoCloseBox ticked and ProcessFormBox
    // clear.
    void progressWindowListsTheStepsAndSavesItsOptions()
    {
        quillo::settings::SetIntRegKey("Option_Process_Form", 2);
        std::int16_t mode = 0;
        int reloads = 0;
        ProcessForm form(mode, [&] {
            ++reloads;
            mode = 2;
        });
        QCOMPARE(form.windowTitle(), QStringLiteral("한메일 스팸 검사"));
        QCOMPARE(form.size(), QSize(368, 324));
        QVERIFY(!form.isVisible());
        QCOMPARE(reloads, 1);
        QVERIFY(form.AutoCloseBox()->isChecked());
        QVERIFY(!form.ProcessFormBox()->isChecked());
        QCOMPARE(form.EmailInfo()->text(), QStringLiteral("스팸메일을 검사하고 있습니다"));
        QCOMPARE(form.HistoryList()->headerItem()->text(0), QStringLiteral("메일체크"));
        QCOMPARE(form.HistoryList()->headerItem()->text(1), QStringLiteral("결과"));
        QCOMPARE(form.DownloadLabel()->text(), QStringLiteral("메일다운로드"));
        QCOMPARE(form.ProcessFormBox()->text(), QStringLiteral("검사시 진행 창 보이지 않음"));
        QCOMPARE(form.AutoCloseBox()->text(), QStringLiteral("검사 완료후 자동으로 창 닫기"));
        QCOMPARE(form.CancelButton()->Caption(), QStringLiteral("취소"));

        // Six ShowSpamInfo calls would add six rows; the result calls fill the last row and
        // ShowErrorInfo rewrites it. So the list ends with five rows, and row 4 carries the
        // failure text and the result "실패".
        form.FormInit();
        form.SetCancelMode(true);
        form.ShowCurrentAccount("haneul");
        QCOMPARE(form.windowTitle(), QStringLiteral("한메일 계정 검사"));
        form.ShowSpamInfo("haneul 계정에 로그인 합니다.");
        form.ShowSpamInfo("편지함 목록을 가져옵니다");
        form.ShowSpamInfo("검사할 메일 목록을 구성하고 있습니다.");
        form.ShowResultInfo("새메일:5");
        form.ShowSpamInfo("<자녀등급>으로 메일을 검사합니다.");
        form.ShowResultInfo("3/5");
        form.ShowSpamInfo("mom_kim 계정에 로그인 합니다.");
        form.ShowErrorInfo("로그인 하는데 실패했습니다.");
        QTreeWidget* list = form.HistoryList();
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(list->topLevelItem(2)->text(1), QStringLiteral("새메일:5"));
        QCOMPARE(list->topLevelItem(4)->text(0), QStringLiteral("로그인 하는데 실패했습니다."));
        QCOMPARE(list->topLevelItem(4)->text(1), QStringLiteral("실패"));
        // The failed row's icon must differ from the first row's, compared by pixmap cache key.
        QVERIFY(list->topLevelItem(4)->icon(0).cacheKey() != list->topLevelItem(0)->icon(0).cacheKey());
        // Every failure text fits its column beside the result, icon included.
        form.ShowSpamInfo("haneul 계정에 로그인 합니다.");
        // Another failed row is added before the widths are measured.
        form.ShowErrorInfo("저장된 비밀번호를 읽을 수 없습니다.");
        for (const char* failure :
             {"로그인 하는데 실패했습니다.", "편지함 목록을 가져오는데 실패했습니다.", "검사할 메일목록을 구성하는데 실패했습니다.",
              "메일을 검사하는데 실패했습니다.", "스팸메일을 삭제하는데 실패했습니다.", "휴지통을 삭제하는데 실패했습니다.",
              "저장된 비밀번호를 읽을 수 없습니다."})
            QVERIFY2(list->fontMetrics().horizontalAdvance(QString::fromUtf8(failure)) + list->style()->pixelMetric(QStyle::PM_SmallIconSize) + 12 <=
                         list->columnWidth(0),
                     failure);

        // The bar keeps its maximum for a length of 0 and skips a value above it.
        QVERIFY(form.FileProgress()->isHidden());
        form.ShowDownload(true);
        QVERIFY(!form.FileProgress()->isHidden());
        // The first call sets the maximum to 5000 and the value to 2000. (0, 2100) keeps 5000 and
        // moves the value to 2100, and (0, 9000) is above 5000 and leaves it at 2100.
        form.DownloadProgress(5000, 2000);
        form.DownloadProgress(0, 2100);
        QCOMPARE(form.FileProgress()->maximum(), 5000);
        QCOMPARE(form.FileProgress()->value(), 2100);
        form.DownloadProgress(0, 9000);
        QCOMPARE(form.FileProgress()->value(), 2100);
        checkLayout(form);
        grab(form, root_->path(), "spam_progress");

        // The close box does nothing; the button in cancel mode asks for the cancel.
        form.close();
        // close() delivers the same close request as the title bar's box, yet the form stays
        // visible.
        QVERIFY(form.isVisible());
        // The spies start before the clicks, so each count covers only what follows.
        QSignalSpy cancel(&form, &ProcessForm::cancelClicked);
        QSignalSpy closing(&form, &ProcessForm::closeClicked);
        click(*form.CancelButton());
        QCOMPARE(cancel.count(), 1);
        form.SetCancelMode(false);
        QCOMPARE(form.CancelButton()->Caption(), QStringLiteral("닫기"));
        // With cancel mode off, the same button reads "닫기" and emits closeClicked instead of
        // cancelClicked.
        click(*form.CancelButton());
        QCOMPARE(closing.count(), 1);

        // Ticking a box saves the mode at once.
        QTest::mouseClick(form.ProcessFormBox(), Qt::LeftButton);
        // The click is saved at once: the stored option reads 3, and the mode variable passed in
        // by reference follows it. The next two clicks leave 1 stored.
        std::int16_t saved = 0;
        quillo::settings::GetIntRegKey("Option_Process_Form", saved);
        QCOMPARE(saved, std::int16_t{3});
        QCOMPARE(mode, std::int16_t{3});
        QTest::mouseClick(form.ProcessFormBox(), Qt::LeftButton);
        QTest::mouseClick(form.AutoCloseBox(), Qt::LeftButton);
        quillo::settings::GetIntRegKey("Option_Process_Form", saved);
        QCOMPARE(saved, std::int16_t{1});
        // closeForm hides the form, which close() does not.
        form.closeForm();
        QVERIFY(!form.isVisible());
    }

    void progressWindowsFrameStartsAtTheScreensTopRight()
    {
        // Placed as a run places it, then made topmost before its frame is known (here: before
        // it is first shown; on a desktop: before the window manager has framed it): the whole
        // frame, title bar and close box included, lies on the screen, its top at the screen's top.
        std::int16_t mode = 1;
        // No options are saved in this case, so the callback does nothing.
        ProcessForm form(mode, [] {});
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The form is placed at the top right with the width twips(5685), so the frame's left edge
        // should be the screen's right edge + 1 minus that width.
        placeAtTopRight(form, twips(5685));
        setTopmostWindow(form);
        form.FormInit();
        form.SetCancelMode(true);
        // This wait succeeds only because FormInit or SetCancelMode has shown the form.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(50);
        const QRect frame = form.frameGeometry();
        // A frame taller than the client area proves there is a title bar, so the following checks
        // cover it too.
        QVERIFY2(frame.height() > form.height(), "the window has a title bar");
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                         .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QCOMPARE(frame.top(), screen.top());
        QCOMPARE(frame.left(), screen.right() + 1 - twips(5685));
        // Back to the bottom of the order: the frame stays where it was.
        setBottomWindow(form);
        QTest::qWait(50);
        QCOMPARE(form.frameGeometry().topLeft(), frame.topLeft());
        grab(form, root_->path(), "spam_progress_placed");
        form.closeForm();
    }

    void manualCheckDialogHandsOverItsTwoChoices()
    {
        // The two constructor flags become the boxes' first states: read mail checked, check-again
        // clear.
        StartFilteringForm form(true, false);
        QCOMPARE(form.windowTitle(), QStringLiteral("한메일 검사하기"));
        QVERIFY(form.CheckReadBox()->isChecked());
        QVERIFY(!form.CheckAgainBox()->isChecked());
        QCOMPARE(form.CheckReadBox()->text(), QStringLiteral("이미 읽은 메일도 검사하기"));
        QCOMPARE(form.CheckAgainBox()->text(), QStringLiteral("검사한 메일도 다시 검사하기"));
        QCOMPARE(form.StartButton()->Caption(), QStringLiteral("검사하기"));
        QCOMPARE(form.CancelButton()->Caption(), QStringLiteral("취소"));
        QCOMPARE(form.Frame()->objectName(), QStringLiteral("Frame1"));
        checkLayout(form);
        grab(form, root_->path(), "spam_manual_check");

        form.close();
        QVERIFY(form.isVisible());
        QSignalSpy start(&form, &StartFilteringForm::startClicked);
        QSignalSpy cancel(&form, &StartFilteringForm::cancelClicked);
        // Ticking CheckAgainBox before Start makes both values carried by startClicked true.
        QTest::mouseClick(form.CheckAgainBox(), Qt::LeftButton);
        click(*form.StartButton());
        QCOMPARE(start.count(), 1);
        QCOMPARE(start.at(0).at(0).toBool(), true);
        QCOMPARE(start.at(0).at(1).toBool(), true);
        click(*form.CancelButton());
        QCOMPARE(cancel.count(), 1);
        form.closeForm();
        QVERIFY(!form.isVisible());
    }

    void parentPasswordWindowAcceptsOnlyThePasswordInForce()
    {
        struct Case {
            const char* stored;
            const char* typed;
            bool accepted;
        };
        // With nothing stored, only "6179" opens, and an empty entry does not. Once "Garden7" is
        // stored, only that exact, case-sensitive text opens, and "6179" no longer does.
        const Case cases[] = {
            {"", "6179", true}, {"", "6178", false}, {"", "", false},
            {"Garden7", "Garden7", true}, {"Garden7", "GARDEN7", false}, {"Garden7", "6179", false},
        };
        QWidget owner;
        // Each form is created with this owner as its parent, so the last check can find any that
        // remain.
        owner.setGeometry(100, 100, 368, 324);
        for (const Case& c : cases) {
            QVERIFY(quillo::settings::WriteParentPassword(c.stored));
            auto* form = new SpamLoginForm(&owner);
            QSignalSpy accepted(form, &SpamLoginForm::passwordAccepted);
            QSignalSpy gone(form, &QObject::destroyed);
            form->show();
            form->PasswordBox()->setText(QString::fromUtf8(c.typed));
            click(*form->OKButton());
            QCOMPARE(accepted.count(), c.accepted ? 1 : 0);
            // QTRY_COMPARE keeps processing events until the form has been destroyed.
            QTRY_COMPARE(gone.count(), 1); // it closes either way, without a message
        }

        // With the installation's key damaged no password opens, not even the default one; OK
        // says what is damaged.
        QVERIFY(quillo::settings::WriteParentPassword("Garden7"));
        const std::filesystem::path key = quillo::platform::installationKeyFile();
        // The key file is moved aside and replaced by a five-byte file, then put back after the
        // block.
        std::filesystem::rename(key, key.string() + ".kept");
        std::ofstream(key) << "short";
        {
            // The recorder catches the message boxes raised inside the braces, so the single error
            // can be counted and read.
            quillo::platform::MessageRecorder boxes;
            auto* damaged = new SpamLoginForm(&owner);
            // A damaged key leaves ParentPassword empty as soon as the form is constructed.
            QVERIFY(!damaged->ParentPassword);
            QSignalSpy accepted(damaged, &SpamLoginForm::passwordAccepted);
            damaged->show();
            damaged->PasswordBox()->setText(QStringLiteral("6179"));
            click(*damaged->OKButton());
            QCOMPARE(accepted.count(), 0);
            QCOMPARE(boxes.count(), std::size_t{1});
            QCOMPARE(boxes.records().front().kind, quillo::platform::MessageKind::Error);
            QVERIFY(boxes.records().front().text.contains(QStringLiteral("QuilloSetup")));
        }
        std::filesystem::rename(key.string() + ".kept", key);

        // The stored password is cleared so that "6179" applies to the look checks that follow.
        QVERIFY(quillo::settings::WriteParentPassword(""));
        auto* form = new SpamLoginForm(&owner);
        QCOMPARE(form->windowTitle(), QStringLiteral("부모확인"));
        QCOMPARE(form->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("비밀번호"));
        QCOMPARE(form->OKButton()->Caption(), QStringLiteral("확인"));
        QCOMPARE(form->CancelButton()->Caption(), QStringLiteral("취소"));
        QCOMPARE(form->PasswordBox()->maxLength(), 20);
        form->PasswordBox()->setText(QStringLiteral("6179"));
        // The box echoes each character as '#', so four typed characters show as "####".
        QCOMPARE(form->PasswordBox()->displayText(), QStringLiteral("####"));
        checkLayout(*form);
        grab(*form, root_->path(), "spam_parent_password");
        QSignalSpy accepted(form, &SpamLoginForm::passwordAccepted);
        click(*form->CancelButton());
        QCOMPARE(accepted.count(), 0);
        // Cancel closes the form with no signal, and the owner ends with no login form among its
        // children.
        QTRY_VERIFY(owner.findChildren<SpamLoginForm*>().isEmpty());
    }

private:
    // Created in initTestCase and released in cleanupTestCase; its path is the folder each grab
    // passes for the screenshots.
    std::unique_ptr<quillo::testing::TestRoot> root_;
};

// QTEST_MAIN creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(SpamWindowsTest)
#include "windows_test.moc"
