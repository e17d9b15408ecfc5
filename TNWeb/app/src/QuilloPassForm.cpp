/*
 * Shows the context's recommended-site filter as a two-column tree with a check box on each row,
 * and writes each row's on/off switch back to the filter. The constructor lists only live rows
 * that carry the allow flag, and stores each row's Filter_Number under kRowRole so SaveAndClose
 * can find that row again. The all and none buttons just tick every item. SaveAndClose snapshots
 * every row's Count, applies the check states, writes the file only when a switch differs, and
 * restores the snapshot if the write fails.
 */
#include "QuilloPassForm.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {
constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 392;
constexpr int kRowRole = Qt::UserRole; // the row's position in the list
} // namespace

QuilloPassForm::QuilloPassForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("QuilloPassForm"), QStringLiteral("Quillo 허용 사이트"), QSize(kWidth, kHeight));
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("Quillo 허용 사이트 모음"),
                      {QStringLiteral("정상적인 사이트임에도 불구하고 , Quillo 에 의해서 차단"),
                       QStringLiteral("될 소지가 많은 News 사이트나 포털사이트등 자녀들이"),
                       QStringLiteral("봐도 무방한 추천사이트 목록입니다. 체크되어 있는 "), QStringLiteral("사이트만 허용됩니다.")});

    lvWhiteSite_ = new QTreeWidget(this);
    lvWhiteSite_->setObjectName(QStringLiteral("lvWhiteSite"));
    lvWhiteSite_->setFont(ui::familyFont());
    lvWhiteSite_->setRootIsDecorated(false);
    lvWhiteSite_->setHeaderLabels({QStringLiteral("사이트명"), QStringLiteral("사이트주소")});
    lvWhiteSite_->setGeometry(14, kHeadHeight + 12, kWidth - 28, 236);
    lvWhiteSite_->header()->resizeSection(0, 150);

    vorlan::VorlanFilter& list = context_.lists.recommended;
    // MoveFirst rewinds the filter's cursor; each GetNextData call then fills the Filter_ fields
    // with the next row until it returns false.
    list.MoveFirst();
    while (list.GetNextData()) {
        // Deleted rows and rows of another flag never become items, so saving never touches their
        // Count.
        if (list.Filter_Del || list.Filter_Flag != kAllowFlag)
            continue;
        auto* item = new QTreeWidgetItem(lvWhiteSite_, {QString::fromStdString(list.Filter_Data2),
                                                        QString::fromStdString(list.Filter_Data)});
        item->setData(0, kRowRole, static_cast<int>(list.Filter_Number));
        // Only kRecommendedOff shows unchecked; any other Count shows checked, and saving then
        // writes kRecommendedOn, which counts as a change if the stored value differed.
        item->setCheckState(0, list.Filter_Count == kRecommendedOff ? Qt::Unchecked : Qt::Checked);
    }

    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 14, ui::ButtonFace::Middle,
                                        {{"cmdAll", "모두허용"}, {"cmdRelease", "모두해제"}, {"cmdSave", "저장후닫기"}},
                                        context_.pictures().GetPicture(QStringLiteral("MIDDLEBUTTON")));
    connect(buttons[0], &ui::TNWButton::Click, this, &QuilloPassForm::AllowAll);
    connect(buttons[1], &ui::TNWButton::Click, this, &QuilloPassForm::ReleaseAll);
    connect(buttons[2], &ui::TNWButton::Click, this, &QuilloPassForm::SaveAndClose);
}

void QuilloPassForm::tickAll(bool on)
{
    for (int i = 0; i < lvWhiteSite_->topLevelItemCount(); ++i)
        lvWhiteSite_->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void QuilloPassForm::AllowAll() { tickAll(true); }
void QuilloPassForm::ReleaseAll() { tickAll(false); }

void QuilloPassForm::SaveAndClose()
{
    vorlan::VorlanFilter& list = context_.lists.recommended;
    // The switches as they are, to put back when the file cannot be written.
    std::vector<std::pair<std::int16_t, std::int32_t>> before;
    list.MoveFirst();
    while (list.GetNextData())
        before.emplace_back(list.Filter_Number, list.Filter_Count);
    bool changed = false;
    for (int i = 0; i < lvWhiteSite_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvWhiteSite_->topLevelItem(i);
        const auto number = static_cast<std::int16_t>(item->data(0, kRowRole).toInt());
        const std::int32_t count = item->checkState(0) == Qt::Checked ? kRecommendedOn : kRecommendedOff;
        // A change is any item whose number has a different Count in the snapshot; for example,
        // item 7 left checked (kRecommendedOn) when its snapshot value was kRecommendedOff.
        for (const auto& [n, old] : before)
            if (n == number && old != count)
                changed = true;
        // The new Count is applied whether or not it differs, so the filter in memory matches the
        // check boxes before deciding whether to write.
        list.SetCountByNumber(number, count);
    }
    // When nothing differs the dialog closes without writing the file or marking the site lists.
    if (!changed) {
        accept();
        return;
    }
    if (!list.SaveDataFile()) {
        // After a failed write every row's Count goes back to its snapshot value, so memory
        // matches the file on disk and the dialog stays open.
        for (const auto& [n, old] : before)
            list.SetCountByNumber(n, old);
        kit::ShowError(QStringLiteral("Quillo 허용 사이트 목록을 저장하지 못했습니다."),
                       QString::fromStdString(list.LastError()), this);
        return;
    }
    // The site lists are marked only after the file was written.
    context_.mark(ChangeKind::SiteLists);
    accept();
}

} // namespace quillo::manager
