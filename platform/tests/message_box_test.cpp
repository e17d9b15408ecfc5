// The family's message boxes: the recorder that tests put in place, the order of answerers, and the
// real box of the default answerer (its look, texts, buttons and answers), shown offscreen.
#include "quillo/platform/qt/message_box.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <gtest/gtest.h>

using namespace quillo::platform;

namespace {

// Makes sure an application object exists, then returns it only if it is a QApplication; a plain
// QCoreApplication gives null, which the box tests reject.
QApplication* guiApp()
{
    quillo::testing::ensureApplication();
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// What the real box showed, read while it was open, and the button the "user" pressed.
struct Seen {
    // Set once a modal message box was found, so a test can tell "no box appeared" apart from "a
    // box with empty fields".
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QColor background;
    QString fontFamily;
    qreal pointSize = 0;
    Qt::TextFormat format = Qt::AutoText;
};

// Waits for the modal box, reads it, then presses the button with `press` as caption (or closes
// the box with Escape when `press` is empty).
Seen answerRealBox(const std::function<void()>& show, const QString& press)
{
    // The timer has to be started before `show` runs, because `show` blocks in the box's modal
    // loop until the box closes. The timer then fires every 10 ms inside that loop. It does
    // nothing until a QMessageBox is the active modal widget. It then stops, so the box is read
    // and answered only once.
    Seen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        seen.background = box->palette().color(QPalette::Window);
        seen.fontFamily = box->font().family();
        seen.pointSize = box->font().pointSizeF();
        // Only when QUILLO_SCREENSHOT_DIR is set, a picture of the box is saved, named by the
        // icon's enum value. Cases with the same icon overwrite the same file.
        if (const char* dir = std::getenv("QUILLO_SCREENSHOT_DIR"))
            box->grab().save(QString::fromUtf8(dir) + "/message_box_" + QString::number(int(seen.icon)) + ".png");
        // An empty `press` rejects the box, as Escape or the close box would. The cases expect
        // this to come back as No for a question, Cancel for a retry question and Ok for a notice.
        if (press.isEmpty()) {
            box->reject();
            return;
        }
        // Buttons are matched by their caption. Clicking one ends the modal loop, so `show()`
        // returns and `seen` holds what was read.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == press)
                b->click();
    });
    poll.start();
    show();
    return seen;
}

} // namespace

TEST(MessageBox, RecorderRecordsEveryBoxAndGivesItsAnswersInOrder)
{
    // No is the fallback, and one Yes is queued. Each box takes the next queued answer if there is
    // one, and the fallback otherwise.
    MessageRecorder recorder(MessageAnswer::No);
    recorder.queueAnswer(MessageAnswer::Yes);

    showInformation("Quillo", "비밀번호가 올바르지 않습니다.");
    // The queue is taken box by box, whatever the kind: the notice took the queued Yes, so the
    // question gets the fallback.
    EXPECT_FALSE(askYesNo("Quillo", "종료하시겠습니까?"));
    recorder.queueAnswer(MessageAnswer::Yes);
    EXPECT_TRUE(askYesNo("Quillo", "삭제하시겠습니까?"));
    showError("오류", "파일을 저장할 수 없습니다.");
    // The queue is empty again, because the second question took the Yes queued just before it. A
    // box with a null parent therefore also gets the fallback No.
    EXPECT_EQ(showMessage({MessageKind::Question, "t", "x", nullptr}), MessageAnswer::No);

    // Five records, one per call above, kept in call order whatever the kind.
    const auto r = recorder.records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].kind, MessageKind::Information);
    EXPECT_EQ(r[0].title, "Quillo");
    EXPECT_EQ(r[0].text, QStringLiteral("비밀번호가 올바르지 않습니다."));
    EXPECT_EQ(r[1].kind, MessageKind::Question);
    EXPECT_EQ(r[1].text, QStringLiteral("종료하시겠습니까?"));
    EXPECT_EQ(r[3].kind, MessageKind::Error);
    EXPECT_EQ(r[3].title, QStringLiteral("오류"));

    recorder.clear();
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(MessageBox, RecorderHookSeesTheBoxBeforeItIsAnswered)
{
    MessageRecorder recorder;
    int answeredBefore = -1;
    // The hook runs with the record already counted (count is 1 inside it), before the call gets
    // its answer.
    recorder.onMessage([&](const MessageRecorder::Record& rec) {
        answeredBefore = int(recorder.count());
        EXPECT_EQ(rec.text, "x");
    });
    showInformation("Quillo", "x");
    EXPECT_EQ(answeredBefore, 1);
}

TEST(MessageBox, NestedRecordersPutBackTheAnswererTheyReplaced)
{
    MessageRecorder outer(MessageAnswer::Yes);
    {
        MessageRecorder inner(MessageAnswer::No);
        EXPECT_FALSE(askYesNo("Quillo", "a"));
        EXPECT_EQ(inner.count(), 1u);
    }
    EXPECT_TRUE(askYesNo("Quillo", "b"));
    ASSERT_EQ(outer.count(), 1u);
    EXPECT_EQ(outer.records()[0].text, "b");

    // A plain answerer in place of the recorder, then the recorder's own again.
    MessageAnswerer before = setMessageAnswerer([](const MessageRequest&) { return MessageAnswer::Yes; });
    outer.setFallback(MessageAnswer::No);
    EXPECT_TRUE(askYesNo("Quillo", "c"));
    // With the recorder back in place, its fallback is now No. "d" is recorded, so "b" and "d"
    // make the count of 2.
    setMessageAnswerer(std::move(before));
    EXPECT_FALSE(askYesNo("Quillo", "d"));
    EXPECT_EQ(outer.count(), 2u);
}

TEST(MessageBox, DefaultShowsARealFamilyBoxAndGivesThePressedAnswer)
{
    ASSERT_NE(guiApp(), nullptr) << "the test program's application object is no QApplication";

    struct Case {
        MessageKind kind;
        QString press;
        QMessageBox::Icon icon;
        QStringList buttons;
        MessageAnswer answer;
    };
    const Case cases[] = {
        {MessageKind::Information, "확인", QMessageBox::Information, {"확인"}, MessageAnswer::Ok},
        {MessageKind::Warning, "확인", QMessageBox::Warning, {"확인"}, MessageAnswer::Ok},
        {MessageKind::Error, "", QMessageBox::Critical, {"확인"}, MessageAnswer::Ok},
        {MessageKind::Question, "예", QMessageBox::Question, {"예", "아니요"}, MessageAnswer::Yes},
        {MessageKind::Question, "아니요", QMessageBox::Question, {"예", "아니요"}, MessageAnswer::No},
        // Closing a question (Escape or the close box) is a no.
        {MessageKind::Question, "", QMessageBox::Question, {"예", "아니요"}, MessageAnswer::No},
        {MessageKind::RetryCancel, "다시 시도", QMessageBox::Information, {"다시 시도", "취소"}, MessageAnswer::Retry},
        {MessageKind::RetryCancel, "취소", QMessageBox::Information, {"다시 시도", "취소"}, MessageAnswer::Cancel},
        // Closing a retry question is a cancel.
        {MessageKind::RetryCancel, "", QMessageBox::Information, {"다시 시도", "취소"}, MessageAnswer::Cancel},
    };
    for (const Case& c : cases) {
        const QString text = QStringLiteral("비밀번호가 <b>올바르지</b> 않습니다.");
        // Starts at Ok, so a case that expects Ok shows it only through the error row, where
        // closing the box still yields Ok.
        MessageAnswer got = MessageAnswer::Ok;
        // The text carries bold tags, so the plain-text check below shows the tags stand in the
        // box as written.
        const Seen seen = answerRealBox([&] { got = showMessage({c.kind, "Quillo", text, nullptr}); }, c.press);
        ASSERT_TRUE(seen.shown) << int(c.kind);
        EXPECT_EQ(got, c.answer) << c.press.toStdString();
        EXPECT_EQ(seen.title, "Quillo");
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText); // a text is never read as markup
        EXPECT_EQ(seen.icon, c.icon);
        // Both lists are sorted, so only the set of captions is compared and not the order the box
        // lists its buttons in.
        QStringList sortedSeen = seen.buttons, sortedWant = c.buttons;
        sortedSeen.sort();
        sortedWant.sort();
        EXPECT_EQ(sortedSeen, sortedWant);
        // Every kind must show the same window colour, font family and 9-point size.
        EXPECT_EQ(seen.background, QColor(206, 228, 255));
        EXPECT_EQ(seen.fontFamily, QStringLiteral("굴림"));
        EXPECT_DOUBLE_EQ(seen.pointSize, 9.0);
    }
}

TEST(MessageBox, AQuestionCanStandUnderTheInformationIcon)
{
    ASSERT_NE(guiApp(), nullptr) << "the test program's application object is no QApplication";
    MessageRequest request{MessageKind::Question, "Quillo", QStringLiteral("삭제하시겠습니까?"), nullptr};
    // Only the icon changes: the box keeps its Yes/No buttons and answers.
    request.informationIcon = true;
    MessageAnswer got = MessageAnswer::No;
    const Seen seen = answerRealBox([&] { got = showMessage(request); }, "예");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    QStringList buttons = seen.buttons;
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"아니요", "예"}));
    EXPECT_EQ(got, MessageAnswer::Yes);

    // The recorder keeps which icon was asked for.
    MessageRecorder recorder;
    showMessage(request);
    askYesNo("Quillo", "x");
    ASSERT_EQ(recorder.count(), 2u);
    EXPECT_TRUE(recorder.records()[0].informationIcon);
    EXPECT_FALSE(recorder.records()[1].informationIcon);
}

TEST(MessageBox, BoxOfATopmostWindowStaysAboveIt)
{
    ASSERT_NE(guiApp(), nullptr) << "the test program's application object is no QApplication";
    QWidget window;
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The box is built and not shown. Its parent is the given window, and it takes the parent's
    // stay-on-top flag.
    std::unique_ptr<QMessageBox> box(makeFamilyMessageBox({MessageKind::Information, "Quillo", "x", &window}));
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(box->parentWidget(), &window);

    QWidget plain;
    std::unique_ptr<QMessageBox> other(makeFamilyMessageBox({MessageKind::Information, "Quillo", "x", &plain}));
    // A parent without the flag gives a box without it.
    EXPECT_FALSE(other->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}
