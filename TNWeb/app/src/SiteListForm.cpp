/*
 * Edits one of two personal site lists, chosen by Kind, in a list box and writes it back through
 * SaveSiteRows. The constructor binds list_ to the context's block or allow filter, fills the box
 * with that filter's live rows of the matching flag, and wires add, update, delete, save and
 * cancel. Input and Update both run the text through CheckSiteText first. Delete removes every
 * selected line, and Save hands all lines, in order, to SaveSiteRows and closes unless the write
 * fails.
 */
#include "SiteListForm.h"

#include <QLineEdit>
#include <QListWidget>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 372;

} // namespace

SiteListForm::SiteListForm(ManagerContext& context, Kind kind, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context), kind_(kind),
      list_(kind == Kind::Block ? context.lists.blockSites : context.lists.allowSites)
{
    const bool block = kind_ == Kind::Block;
    kit::frame(*this, block ? QStringLiteral("BlackSiteForm") : QStringLiteral("PassSiteForm"),
               block ? QStringLiteral("차단사이트") : QStringLiteral("허용사이트"), QSize(kWidth, kHeight));
    const QStringList lines =
        block ? QStringList{QStringLiteral("Quillo가 차단하는 사이트 이외에 개인적으로 차단할"),
                            QStringLiteral("사이트를 관리합니다. 사이트 전체를 차단해야 하는 경우"),
                            QStringLiteral("가급적 www 를 제외하고 입력하세요. 예) adultsite.com")}
              : QStringList{QStringLiteral("Quillo 가 차단하지 않고 무조건 접근을 허용할 사이트를"),
                            QStringLiteral("관리합니다. 특정 사이트의 전체를 허용하시려면 , 가급적"),
                            QStringLiteral("www. 부분은 제외하고 입력해 주세요. '다음' 사이트 전"),
                            QStringLiteral("체를 허용하시려면 ") + QString::fromStdString(settings::PortalDomain()) +
                                                QStringLiteral(" 이렇게 입력하시면 됩니다.")};
    kit::smallHeadBox(this, context_.pictures(),
                      block ? QStringLiteral("차단 사이트 관리 하기") : QStringLiteral("허용 사이트 관리 하기"), lines);

    const int rowTop = kHeadHeight + 12;
    tbSite_ = kit::field(this, block ? QStringLiteral("tbBlackSite") : QStringLiteral("tbWhiteSite"),
                         QRect(14, rowTop, 212, 22), kTextLength);
    const auto edits = kit::editButtons(this, rowTop, "cmdInput", "cmdBSUpdate", "cmdBSDelete");
    ui::TNWButton* input = edits[0];
    cmdUpdate_ = edits[1];
    cmdDelete_ = edits[2];

    lbSites_ = new QListWidget(this);
    lbSites_->setObjectName(block ? QStringLiteral("lbBlackSite") : QStringLiteral("lbWhiteSite"));
    lbSites_->setFont(ui::familyFont());
    lbSites_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbSites_->setGeometry(14, rowTop + 32, kWidth - 28, 188);

    // Only the block dialog passes the MIDDLEBUTTON picture to the button row; the allow dialog
    // passes an empty Picture.
    const ui::Picture middle = block ? context_.pictures().GetPicture(QStringLiteral("MIDDLEBUTTON")) : ui::Picture();
    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 14, ui::ButtonFace::Middle,
                                        {{"cmdApply", "저장"}, {"cmdCancel", "취소"}}, middle);
    ui::TNWButton* save = buttons[0];
    ui::TNWButton* cancel = buttons[1];

    connect(input, &ui::TNWButton::Click, this, &SiteListForm::Input);
    connect(tbSite_, &QLineEdit::returnPressed, this, &SiteListForm::Input);
    connect(cmdUpdate_, &ui::TNWButton::Click, this, &SiteListForm::Update);
    connect(cmdDelete_, &ui::TNWButton::Click, this, &SiteListForm::Delete);
    connect(save, &ui::TNWButton::Click, this, &SiteListForm::Save);
    connect(cancel, &ui::TNWButton::Click, this, &QDialog::reject);
    // A click, or the keys, that change the selection.
    connect(lbSites_, &QListWidget::itemSelectionChanged, this, &SiteListForm::ListClicked);

    // The store's live rows of this dialog's Flag, in their order.
    const std::uint8_t flag = block ? kBlockFlag : kAllowFlag;
    list_.MoveFirst();
    while (list_.GetNextData())
        if (!list_.Filter_Del && list_.Filter_Flag == flag)
            lbSites_->addItem(QString::fromStdString(list_.Filter_Data));
    // Both buttons start enabled with nothing selected; Update then returns for lack of a current
    // item, and Delete finds no selected line to remove.
    cmdUpdate_->SetEnabled(true);
    cmdDelete_->SetEnabled(true);
}

SiteListForm::~SiteListForm() = default;

// Three checks in order, each with its own message: empty text, a line already in the box, then
// CheckSiteEntry, whose empty result means the text is accepted.
bool SiteListForm::CheckSiteText(const QString& text)
{
    if (text.isEmpty()) {
        kit::ShowInfo(QStringLiteral("URL을 입력해 주세요."), this);
        return true;
    }
    // The duplicate check covers the whole box, so on Update, saving a line with its own unchanged
    // text is refused as a duplicate.
    if (kit::hasLine(lbSites_, text)) {
        kit::ShowInfo(QStringLiteral("같은 값이 이미 존재합니다."), this);
        return true;
    }
    if (const std::string why = CheckSiteEntry(text.toStdString()); !why.empty()) {
        kit::ShowInfo(QString::fromStdString(why), this);
        return true;
    }
    return false;
}

void SiteListForm::ListClicked()
{
    const bool selected = !lbSites_->selectedItems().isEmpty();
    // The box text is copied only when a current item exists; with several rows selected it shows
    // the current one.
    if (selected && lbSites_->currentItem())
        tbSite_->setText(lbSites_->currentItem()->text());
    cmdUpdate_->SetEnabled(selected);
    cmdDelete_->SetEnabled(selected);
}

void SiteListForm::Input()
{
    const QString text = tbSite_->text();
    // The box is cleared and refocused whether the text was added or refused.
    if (!CheckSiteText(text))
        lbSites_->addItem(text);
    tbSite_->clear();
    tbSite_->setFocus();
}

void SiteListForm::Update()
{
    QListWidgetItem* current = lbSites_->currentItem();
    // The enabled check matters because ListClicked disables the button when the selection becomes
    // empty.
    if (!current || !cmdUpdate_->Enabled())
        return;
    const QString text = tbSite_->text();
    // Unlike Input, Update leaves the edit box text in place.
    if (!CheckSiteText(text))
        current->setText(text);
}

void SiteListForm::Delete()
{
    if (!cmdDelete_->Enabled())
        return;
    // Walking from the end keeps the lower indexes valid while takeItem shifts later rows up;
    // takeItem returns the item, which is deleted here.
    for (int i = lbSites_->count() - 1; i >= 0; --i)
        if (lbSites_->item(i)->isSelected())
            delete lbSites_->takeItem(i);
    // Refreshes the edit box and buttons from whatever selection remains after removal.
    ListClicked();
}

void SiteListForm::Save()
{
    std::vector<std::string> rows;
    for (int i = 0; i < lbSites_->count(); ++i)
        rows.push_back(lbSites_->item(i)->text().toStdString());
    // The rows go in the list box's order, and the flag matches the one used to fill the box; the
    // result carries either an error or a SaveOutcome.
    const auto saved = SaveSiteRows(list_, kind_ == Kind::Block ? kBlockFlag : kAllowFlag, rows);
    // On failure the dialog stays open with the edits kept.
    if (!saved) {
        kit::ShowError(kind_ == Kind::Block ? QStringLiteral("차단 사이트 목록을 저장하지 못했습니다.")
                                            : QStringLiteral("허용 사이트 목록을 저장하지 못했습니다."),
                       QString::fromStdString(saved.error().message), this);
        return; // the edits stay for another try
    }
    // Only a Saved result marks the site lists and clears this list's changed flag; any other
    // result closes without marking.
    if (*saved == SaveOutcome::Saved) {
        context_.mark(ChangeKind::SiteLists);
        (kind_ == Kind::Block ? context_.lists.blockSitesChanged : context_.lists.allowSitesChanged) = false;
    }
    accept();
}

} // namespace quillo::manager
