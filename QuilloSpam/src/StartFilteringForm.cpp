/*
 * Builds the fixed-size manual-check dialog: a framed pair of check boxes preset from the
 * constructor's arguments, and two buttons centred along the bottom edge. "검사하기" emits
 * startClicked with the boxes' states at click time, and "취소" emits cancelClicked. The title bar's
 * close box is refused; only closeForm can close the window.
 */
#include "StartFilteringForm.h"

#include "SpamLook.h"

#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace qospam {

namespace {

constexpr int kWidth = 330;
constexpr int kHeight = 222;
constexpr int kMargin = 12;

} // namespace

StartFilteringForm::StartFilteringForm(bool checkRead, bool checkAgain, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("StartFilteringForm"));
    prepareWindow(*this, QStringLiteral("한메일 검사하기"), kWidth, kHeight);
    makeHead(*this, QStringLiteral("한메일 검사하기"));

    frame_ = new QGroupBox(this);
    frame_->setObjectName(QStringLiteral("Frame1"));
    // The frame sits 10 pixels below the head strip and spans the window less both margins, 330 -
    // 24 = 306 wide.
    frame_->setGeometry(kMargin, kHeadHeight + 10, kWidth - 2 * kMargin, 72);
    auto* boxes = new QVBoxLayout(frame_);
    boxes->setContentsMargins(14, 10, 14, 10);
    boxes->setSpacing(8);
    cbCheckRead_ = new QCheckBox(QStringLiteral("이미 읽은 메일도 검사하기"), frame_);
    cbCheckRead_->setObjectName(QStringLiteral("cbCheckRead"));
    cbCheckAgain_ = new QCheckBox(QStringLiteral("검사한 메일도 다시 검사하기"), frame_);
    cbCheckAgain_->setObjectName(QStringLiteral("cbCheckAgain"));
    boxes->addWidget(cbCheckRead_);
    boxes->addWidget(cbCheckAgain_);
    cbCheckRead_->setChecked(checkRead);
    cbCheckAgain_->setChecked(checkAgain);

    const QSize face = quillo::ui::buttonFaceSize(quillo::ui::ButtonFace::Middle);
    const int gap = 10;
    // Centres both buttons and their gap; with a face 100 wide, (330 - 200 - 10) / 2 = 60.
    const int left = (kWidth - 2 * face.width() - gap) / 2;
    // Keeps the buttons' bottom edge kMargin above the window's bottom.
    const int top = kHeight - kMargin - face.height();
    cmdStart_ = quillo::ui::makeButton(this, QStringLiteral("cmdStart"), QStringLiteral("검사하기"));
    cmdCancel_ = quillo::ui::makeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("취소"));
    quillo::ui::placeButtons({cmdStart_, cmdCancel_}, quillo::ui::ButtonFace::Middle, QPoint(left, top), gap);
    connect(cmdStart_, &quillo::ui::TNWButton::Click, this,
            [this] { emit startClicked(cbCheckRead_->isChecked(), cbCheckAgain_->isChecked()); });
    connect(cmdCancel_, &quillo::ui::TNWButton::Click, this, &StartFilteringForm::cancelClicked);

    // Without a primary screen the window keeps the position Qt gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void StartFilteringForm::closeForm()
{
    // The flag holds only during this close() call, so closeEvent accepts this close and still
    // refuses the title bar's.
    closing_ = true;
    close();
    closing_ = false;
}

void StartFilteringForm::closeEvent(QCloseEvent* event)
{
    if (closing_)
        event->accept();
    else
        event->ignore();
}

} // namespace qospam
