// The parent-password dialog on its own: its look (with a screenshot), the typing limit, and how each
// way of closing it answers.
#include "ParentPasswordDlg.h"
#include "tray_test_support.h"
#include "test_root.h"
#include "test_support.h"

#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/secret.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tntray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::platform::MessageRecorder;

// Runs the dialog modally; `act` runs once it shows. The dialog's result.
int ask(CParentPasswordDlg& dialog, std::function<void()> act)
{
    // Posted with a zero timer so that it runs inside exec's loop; it waits up to a minute for the
    // dialog to show before acting.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 60000));
        act();
    });
    // exec returns only once act has closed the dialog; an act that leaves it open would hang the
    // test.
    return dialog.exec();
}

class PasswordDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An application must exist before any widget is made.
        quillo::testing::ensureApplication();
        quillo::ui::applyFamilyLook(*qApp);
        // The dialog is made before the password is written, which works because the check reads
        // the store when OK is given, not at construction.
        dialog = std::make_unique<CParentPasswordDlg>();
        ASSERT_TRUE(quillo::settings::WriteParentPassword("1234"));
    }

    // Members are destroyed in reverse order, so the dialog goes first and root last.
    quillo::testing::TestRoot root;
    // Cleared before each case, so its count covers only the boxes raised by that case.
    MessageRecorder boxes;
    std::unique_ptr<CParentPasswordDlg> dialog;
};

TEST_F(PasswordDialog, LooksLikeTheFamilysWindow)
{
    CParentPasswordDlg& d = *dialog;
    EXPECT_FALSE(d.isVisible()); // made hidden
    EXPECT_EQ(d.windowTitle(), QStringLiteral("비밀번호확인"));
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.palette().color(QPalette::Window), QColor(206, 228, 255));
    // 170 x 95 dialog units of 굴림 9 points, fixed.
    EXPECT_EQ(d.size(), QSize(255, 143));
    // Equal minimum and maximum sizes show that the fixed size took hold.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());

    QStringList texts;
    for (const QLabel* label : d.findChildren<QLabel*>()) {
        texts << label->text();
        EXPECT_EQ(label->font().family(), QStringLiteral("굴림"));
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("설정하신 비밀번호를 입력해주세요")));
    EXPECT_TRUE(texts.contains(QStringLiteral("비밀번호 :")));

    QLineEdit* edit = d.passwordEdit();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    testing::typeText(edit, QStringLiteral("abcdefghijklmnopqrstuvwxy")); // 25 typed, 20 taken
    EXPECT_EQ(edit->text(), QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(edit->displayText(), QString(20, u'*'));

    for (const BitmapButton* button : {d.okButton(), d.cancelButton()}) {
        EXPECT_FALSE(button->upPicture().isNull());
        EXPECT_FALSE(button->downPicture().isNull());
        EXPECT_EQ(button->size(), button->upPicture().size());
    }
    // Comparing images compares pixels: OK and Cancel differ by caption, and up and down differ by
    // pressed face.
    EXPECT_TRUE(buttonBitmap("BUTTONOKU").toImage() != buttonBitmap("BUTTONCANCELU").toImage());
    EXPECT_TRUE(buttonBitmap("BUTTONOKU").toImage() != buttonBitmap("BUTTONOKD").toImage());
    EXPECT_TRUE(buttonBitmap("BUTTONNONE").isNull());
    // Every part lies inside the window, and the buttons apart.
    for (const QWidget* part : d.findChildren<QWidget*>()) {
        // Only direct children are checked, since only their geometry is in the dialog's
        // coordinates.
        if (part->parentWidget() == &d) {
            EXPECT_TRUE(d.rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    }
    EXPECT_FALSE(d.okButton()->geometry().intersects(d.cancelButton()->geometry()));

    edit->clear();
    testing::typeText(edit, QStringLiteral("1234"));
    EXPECT_TRUE(quillo::testing::saveScreenshot(d, root.path(), "tray_password_dialog.png"));
}

TEST_F(PasswordDialog, EachWayOfClosingAnswers)
{
    struct Case {
        const char* name;
        const char* typed;
        std::function<void(CParentPasswordDlg&)> close;
        int result;
        std::size_t boxes;
    };
    // Each case types, closes the dialog one way and expects a result and a box count; only a
    // wrong or an empty password raises a box.
    const Case cases[] = {
        {"OK button, right", "1234", [](CParentPasswordDlg& d) { QTest::mouseClick(d.okButton(), Qt::LeftButton); }, QDialog::Accepted, 0},
        {"Enter, right", "1234", [](CParentPasswordDlg& d) { QTest::keyClick(d.passwordEdit(), Qt::Key_Return); }, QDialog::Accepted, 0},
        {"OK button, wrong", "12345", [](CParentPasswordDlg& d) { QTest::mouseClick(d.okButton(), Qt::LeftButton); }, QDialog::Rejected, 1},
        {"OK button, empty", "", [](CParentPasswordDlg& d) { QTest::mouseClick(d.okButton(), Qt::LeftButton); }, QDialog::Rejected, 1},
        {"cancel button", "1234", [](CParentPasswordDlg& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); }, QDialog::Rejected, 0},
        {"Escape", "1234", [](CParentPasswordDlg& d) { QTest::keyClick(d.passwordEdit(), Qt::Key_Escape); }, QDialog::Rejected, 0},
        {"close box", "1234", [](CParentPasswordDlg& d) { d.close(); }, QDialog::Rejected, 0},
    };
    // All cases reuse one dialog, as the tray does, so each case also checks that the previous way
    // of closing emptied the box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        const int result = ask(*dialog, [&] {
            EXPECT_EQ(dialog->passwordEdit()->text(), QString()); // every question starts empty
            testing::typeText(dialog->passwordEdit(), QString::fromUtf8(c.typed));
            c.close(*dialog);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(boxes.count(), c.boxes);
        if (c.boxes > 0) {
            EXPECT_EQ(boxes.records()[0].title, QStringLiteral("Quillo"));
            EXPECT_EQ(boxes.records()[0].text, QStringLiteral("부모 비밀번호가 일치하지 않습니다."));
        }
        // Every way of closing must leave the dialog hidden before the next case.
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(PasswordDialog, EachQuestionOpensInTheMiddleOfTheScreen)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Wherever the last question was left, the next one is centred again, whole within the area.
    for (const QPoint left : {area.topLeft(), area.bottomRight() - QPoint(20, 20)}) {
        SCOPED_TRACE(QStringLiteral("left at %1,%2").arg(left.x()).arg(left.y()).toStdString());
        // Moving the dialog sets WA_Moved, which showEvent clears before placing it again.
        dialog->move(left);
        ask(*dialog, [&] {
            const QRect frame = dialog->frameGeometry();
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
            // Allowed to be within 2 pixels of the centre, measured as Manhattan distance, to
            // cover odd sizes and rounding in the frame.
            EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2);
            // reject ends the question, so ask can return.
            dialog->reject();
        });
    }
}

TEST_F(PasswordDialog, CancelRightAfterAWrongPasswordLeavesTheBoxEmptyAtTheNextQuestion)
{
    // A wrong password ends the first question with a box and Rejected, with no separate Cancel.
    ask(*dialog, [&] {
        testing::typeText(dialog->passwordEdit(), QStringLiteral("999"));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
    QString shown = QStringLiteral("unset");
    const int result = ask(*dialog, [&] {
        shown = dialog->passwordEdit()->text();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // The second question still opens with an empty box, because OnOK emptied it even on the wrong
    // answer.
    EXPECT_EQ(shown, QString());
}

TEST_F(PasswordDialog, APasswordThatDoesNotOpenLetsNothingIn)
{
    fs::remove(quillo::platform::installationKeyFile()); // the sealed password no longer opens
    for (const char* typed : {"1234", "", "6179"}) {
        boxes.clear();
        const int result = ask(*dialog, [&] {
            testing::typeText(dialog->passwordEdit(), QString::fromUtf8(typed));
            QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);
        });
        EXPECT_EQ(result, QDialog::Rejected) << typed;
        // Each try raises exactly one box, the store's damage message rather than the
        // wrong-password one; the first password written and an empty one both fail.
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_NE(boxes.records()[0].text.toStdString().find("QOFind"), std::string::npos);
    }
}

// The password is read when the answer is checked: a password the parent changed in the manager
// holds at once, even for a question that was already open.
TEST_F(PasswordDialog, ThePasswordInForceIsReadAtTheCheck)
{
    const struct {
        const char* stored; // written while the question is open; nullptr: left as it is
        const char* typed;
        int result;
    } cases[] = {
        {nullptr, "1234", QDialog::Accepted},
        {"5678", "1234", QDialog::Rejected},
        {"5678", "5678", QDialog::Accepted},
        {"", "6179", QDialog::Accepted}, // an emptied password: the default holds again
        {"", "5678", QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(kept)") + " / " + c.typed);
        // Every case restarts from "1234", so a password written by the previous case does not
        // carry over.
        ASSERT_TRUE(quillo::settings::WriteParentPassword("1234"));
        const int result = ask(*dialog, [&] {
            if (c.stored) {
                // Written after the dialog is showing, so only a read made at the moment of the
                // check can see it.
                ASSERT_TRUE(quillo::settings::WriteParentPassword(c.stored));
            }
            testing::typeText(dialog->passwordEdit(), QString::fromUtf8(c.typed));
            QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);
        });
        EXPECT_EQ(result, c.result);
    }
}

} // namespace
} // namespace tntray
