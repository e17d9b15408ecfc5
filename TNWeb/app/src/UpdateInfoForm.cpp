/*
 * Builds the "업데이트 알림" window: a head picture, a list of reminder terms, a hidden "don't ask" box
 * and two buttons wired to Update and Later. Load must run after construction to select the stored
 * term. Later and closeEvent change only the settings held in context_, and closeEvent runs on
 * every close, including the one Update makes.
 */
#include "UpdateInfoForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = 391; // the "SMALLHEAD" picture
constexpr int kHeadHeight = 88;
constexpr int kHeight = 214;

// The reminder terms: the item's text and its days.
constexpr struct {
    const char* text;
    // Each list item carries its days as item data; Load finds the item by that number, so a
    // stored term such as 4 matches none.
    int days;
} kTerms[] = {{"1일후알림", 1}, {"2일후알림", 2}, {"3일후알림", 3}, {"5일후알림", 5}, {"7일후알림", 7}, {"10일후알림", 10}};

} // namespace

UpdateInfoForm::UpdateInfoForm(ManagerContext& context, QWidget* parent)
    : QWidget(parent, kit::kWindowFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("UpdateInfoForm"), QStringLiteral("업데이트 알림"), QSize(kWidth, kHeight));
    kit::headBox(this, context_.pictures().GetPicture(QStringLiteral("SMALLHEAD")), QSize(kWidth, kHeadHeight),
                 QStringLiteral("업데이트 알림"),
                 {QStringLiteral("Quillo 프로그램과 성인사이트차단 정보가 "),
                  QStringLiteral("update되었습니다. 지금 update하시겠습니까?  ")});

    const int rowTop = kHeadHeight + 18;
    kit::label(this, QStringLiteral("다시 알림 :"), QRect(40, rowTop, 90, 22), ui::familyFont(), QColor(),
               Qt::AlignRight | Qt::AlignVCenter);
    cbUpdateTerm_ = new QComboBox(this);
    cbUpdateTerm_->setObjectName(QStringLiteral("cbUpdateTerm"));
    cbUpdateTerm_->setFont(ui::familyFont());
    for (const auto& term : kTerms)
        cbUpdateTerm_->addItem(QString::fromUtf8(term.text), term.days);
    cbUpdateTerm_->setGeometry(140, rowTop, 130, 22);

    cbDontAsk_ = new QCheckBox(QStringLiteral("팝업으로 알리지 않음"), this);
    cbDontAsk_->setObjectName(QStringLiteral("cbDontAsk"));
    cbDontAsk_->setFont(ui::familyFont());
    cbDontAsk_->setGeometry(140, rowTop + 26, 200, 20);
    // The box is never shown here, so unless it is checked through DontAsk() it stays unchecked
    // and every close sets updatePopup to true.
    cbDontAsk_->hide();

    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 18, ui::ButtonFace::Middle,
                                        {{"cmdUpdate", "업데이트"}, {"cmdCancel", "나중에알림"}});
    cmdUpdate_ = buttons[0];
    cmdCancel_ = buttons[1];
    connect(cmdUpdate_, &ui::TNWButton::Click, this, &UpdateInfoForm::Update);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &UpdateInfoForm::Later);
}

void UpdateInfoForm::Load()
{
    // findData gives -1 when no item has the term, and index -1 leaves nothing selected, which is
    // the case Later checks for.
    cbUpdateTerm_->setCurrentIndex(cbUpdateTerm_->findData(int(context_.settings.updateTerm)));
}

void UpdateInfoForm::Update()
{
    if (messages::StartUpdater()) {
        close();
        return;
    }
    // The updater's path is built only for the error text.
    const std::string program =
        (platform::programFolder() / messages::ProgramFileName(messages::FamilyProgram::Updater)).string();
    kit::ShowError(QStringLiteral("Quillo 업데이트 프로그램을 실행할 수 없었습니다."),
                   QString::fromStdString(program) + QStringLiteral(" 을(를) 시작하지 못했습니다."), this);
}

void UpdateInfoForm::Later()
{
    // With no term selected (the stored one is none of the list's) the stored term stays.
    if (const QVariant days = cbUpdateTerm_->currentData(); days.isValid())
        context_.settings.updateTerm = static_cast<std::int16_t>(days.toInt());
    // The check date becomes today even when the stored term is kept.
    context_.settings.updateCheck = settings::Today();
    close();
}

void UpdateInfoForm::closeEvent(QCloseEvent* event)
{
    // Runs on every close: after a started update, after "나중에알림" and for the close box.
    context_.settings.updatePopup = !cbDontAsk_->isChecked();
    QWidget::closeEvent(event);
}

} // namespace quillo::manager
