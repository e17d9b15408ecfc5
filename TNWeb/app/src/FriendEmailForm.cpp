/*
 * One dialog class serves two lists kept in the manager's e-mail list, told apart by the Flag on
 * each row. The constructor picks names, captions, selection mode and buttons by Kind, then loads
 * the rows of its Flag into the list box. Each list-box line keeps its row's position in the
 * e-mail list under kPositionRole, and Update and Remove reach the row through that position.
 * Insert (typed, with messages) and AddEmailList (from the import, silent) share the same checks
 * and appendRow. ListClicked keeps the edit buttons in step with the selection and runs after each
 * change of the list box.
 */
#include "FriendEmailForm.h"

#include <QLineEdit>
#include <QListWidget>

#include "FormKit.h"
#include "FriendForm.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 380;
// A line's position in the e-mail list; Update and Remove use it, not the line's row in the box.
constexpr int kPositionRole = Qt::UserRole;

const QString kBadAddress = QStringLiteral("이메일 형식이 올바르지 않습니다.");

} // namespace

FriendEmailForm::FriendEmailForm(ManagerContext& context, Kind kind, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context), kind_(kind)
{
    const bool friends = kind_ == Kind::Friends;
    kit::frame(*this, friends ? QStringLiteral("FriendEmailForm") : QStringLiteral("SpammerEmailForm"),
               friends ? QStringLiteral("친구메일") : QStringLiteral("차단할 이메일"), QSize(kWidth, kHeight));
    const QString example =
        friends ? QStringLiteral("예) chingu@") + QString::fromStdString(settings::WebmailMailDomain())
                : QStringLiteral("예) spammer@adsite.com");
    kit::smallHeadBox(this, context_.pictures(),
                      friends ? QStringLiteral("친구 메일 등록") : QStringLiteral("차단할 이메일 등록"),
                      {friends ? QStringLiteral("항상 수신할 친구 메일을 관리합니다") : QStringLiteral("차단할 이메일을 관리합니다"),
                       example});

    const int rowTop = kHeadHeight + 12;
    // The blocked-sender box takes any length; the checks refuse what the list cannot hold.
    tbEmail_ = kit::field(this, friends ? QStringLiteral("tbFriend") : QStringLiteral("tbSpammer"),
                          QRect(14, rowTop, 212, 22), friends ? kFriendTextLength : 32767);
    const auto edits = kit::editButtons(this, rowTop, "cmdInsert", "cmdUpdate", "cmdRemove");
    ui::TNWButton* insert = edits[0];
    cmdUpdate_ = edits[1];
    cmdRemove_ = edits[2];

    lbEmail_ = new QListWidget(this);
    lbEmail_->setObjectName(friends ? QStringLiteral("FriendList") : QStringLiteral("SpammerList"));
    lbEmail_->setFont(ui::familyFont());
    // Friends allow several lines at once for Remove; blocked senders are handled one at a time.
    lbEmail_->setSelectionMode(friends ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    lbEmail_->setGeometry(14, rowTop + 32, kWidth - 28, 196);

    const int buttonTop = kHeight - 25 - 14;
    ui::TNWButton* close = nullptr;
    if (friends) {
        const auto buttons = kit::buttonRow(this, kWidth, buttonTop, ui::ButtonFace::Large,
                                            {{"cmdImport", "'다음' & 주소록 가져오기"}, {"cmdClose", "닫기"}});
        cmdImport_ = buttons[0];
        close = buttons[1];
        connect(cmdImport_, &ui::TNWButton::Click, this, &FriendEmailForm::Import);
    } else {
        // The one-button row gives a vector of one, so [0] is its close button.
        close = kit::buttonRow(this, kWidth, buttonTop, ui::ButtonFace::Middle, {{"cmdClose", "닫기"}})[0];
    }

    connect(insert, &ui::TNWButton::Click, this, &FriendEmailForm::Insert);
    connect(tbEmail_, &QLineEdit::returnPressed, this, &FriendEmailForm::Insert);
    connect(cmdUpdate_, &ui::TNWButton::Click, this, &FriendEmailForm::Update);
    connect(cmdRemove_, &ui::TNWButton::Click, this, &FriendEmailForm::Remove);
    connect(close, &ui::TNWButton::Click, this, &FriendEmailForm::CloseAndSave);
    connect(lbEmail_, &QListWidget::itemSelectionChanged, this, &FriendEmailForm::ListClicked);

    // Filling first and then calling ListClicked with nothing selected starts the dialog with
    // update and remove disabled.
    GetEmailList();
    ListClicked();
}

FriendEmailForm::~FriendEmailForm() = default;

std::uint8_t FriendEmailForm::flag() const { return kind_ == Kind::Friends ? kFriendFlag : kBlockedSenderFlag; }

void FriendEmailForm::GetEmailList()
{
    vorlan::TNWEmail& list = context_.lists.emails;
    list.MoveFirst();
    while (list.GetNextData()) {
        // Deleted rows and rows of the other dialog's Flag are not shown.
        if (list.Filter_Del || list.Filter_Flag != flag())
            continue;
        auto* line = new QListWidgetItem(QString::fromStdString(list.Filter_Email), lbEmail_);
        line->setData(kPositionRole, static_cast<int>(list.Filter_Number));
    }
}

QString FriendEmailForm::CheckEmailText(const QString& text) const
{
    // Blank or longer than the dialog takes.
    const QString trimmed = text.trimmed();
    // Blankness is judged on the trimmed text, but the length limit and CheckEmailEntry see the
    // text as typed. So 58 characters plus three spaces (61) are refused.
    if (trimmed.isEmpty() || text.size() > kMaxAddressLength)
        return kBadAddress;
    // What the list's field cannot hold whole (a cut address would name another sender), control
    // characters and text that does not read.
    return QString::fromStdString(CheckEmailEntry(text.toStdString()));
}

bool FriendEmailForm::refused(const QString& text)
{
    // The format check runs before the duplicate check, so one message covers one reason.
    if (const QString why = CheckEmailText(text); !why.isEmpty()) {
        kit::ShowWarning(why, this);
        return true;
    }
    // Duplicates are looked up only among this dialog's lines, without letter case. A row of the
    // other Flag is caught only by appendRow's row count.
    if (kit::hasLine(lbEmail_, text)) {
        kit::ShowWarning(QStringLiteral("이미 같은 이메일이 존재합니다."), this);
        return true;
    }
    return false;
}

bool FriendEmailForm::appendRow(const QString& text)
{
    vorlan::TNWEmail& list = context_.lists.emails;
    const std::int16_t rowsBefore = list.RowCount();
    // The list answers with the new row's position (0 for the first row), -1 when it is full and 0
    // also when it already holds the row: only a new row counts.
    const std::int16_t position = list.AddEmailData(text.toStdString(), flag(), 0);
    // The row count tells a new row from an existing one because both can answer 0. Adding to an
    // empty list answers 0 and the count goes from 0 to 1, so it is accepted. Re-adding a held row
    // answers 0 and leaves the count as it was, so it is refused.
    if (position < 0 || list.RowCount() == rowsBefore)
        return false;
    auto* line = new QListWidgetItem(text, lbEmail_);
    line->setData(kPositionRole, static_cast<int>(position));
    return true;
}

void FriendEmailForm::ListClicked()
{
    const bool selected = !lbEmail_->selectedItems().isEmpty();
    cmdUpdate_->SetEnabled(selected);
    cmdRemove_->SetEnabled(selected);
    // The current line's text goes into the box, so Update edits it in place.
    if (selected && lbEmail_->currentItem())
        tbEmail_->setText(lbEmail_->currentItem()->text());
}

void FriendEmailForm::Insert()
{
    const QString text = tbEmail_->text();
    if (refused(text))
        return; // the text stays for a correction
    // appendRow answers false for a held row as well, and the same full-list message is shown
    // then.
    if (!appendRow(text)) {
        kit::ShowWarning(QStringLiteral("이메일 목록이 가득 차서 더 추가할 수 없습니다."), this);
        return;
    }
    tbEmail_->clear();
    tbEmail_->setFocus();
}

void FriendEmailForm::Update()
{
    QListWidgetItem* current = lbEmail_->currentItem();
    // The enabled check stops direct calls when nothing is selected.
    if (!current || !cmdUpdate_->Enabled())
        return;
    const QString text = tbEmail_->text();
    if (refused(text))
        return;
    const auto position = static_cast<std::int16_t>(current->data(kPositionRole).toInt());
    // When the list refuses the edit, the line keeps its old text and no message is shown.
    if (!context_.lists.emails.EditEmailDataByNumber(position, text.toStdString(), flag(), 0))
        return;
    current->setText(text);
}

void FriendEmailForm::Remove()
{
    if (!cmdRemove_->Enabled())
        return;
    auto removeLine = [this](int row) {
        QListWidgetItem* line = lbEmail_->item(row);
        context_.lists.emails.DelEmailDataByNumber(static_cast<std::int16_t>(line->data(kPositionRole).toInt()));
        delete lbEmail_->takeItem(row);
    };
    if (kind_ == Kind::Friends) {
        // The loop walks from the end so that takeItem does not shift lines not yet visited.
        for (int i = lbEmail_->count() - 1; i >= 0; --i)
            if (lbEmail_->item(i)->isSelected())
                removeLine(i);
    } else if (lbEmail_->currentItem() && lbEmail_->currentItem()->isSelected()) {
        removeLine(lbEmail_->currentRow());
    }
    ListClicked();
}

void FriendEmailForm::CloseAndSave()
{
    // The mark is set before saving, so it stands even when the save fails.
    context_.mark(ChangeKind::SpamLists);
    if (!context_.lists.emails.SaveEmailFile()) {
        // The edits stay in memory for another try; the old file stays whole.
        kit::ShowError(QStringLiteral("이메일 목록을 저장하지 못했습니다."),
                       QString::fromStdString(context_.lists.emails.LastError()), this);
        return;
    }
    accept();
}

bool FriendEmailForm::AddEmailList(const QString& address)
{
    // The same checks as Insert apply, without messages, and only for the friends dialog.
    if (kind_ != Kind::Friends || !CheckEmailText(address).isEmpty() || kit::hasLine(lbEmail_, address))
        return false;
    return appendRow(address);
}

void FriendEmailForm::Import()
{
    if (kind_ != Kind::Friends)
        return;
    // The import runs modally and gets this dialog so it can add through AddEmailList.
    FriendForm import(context_, *this, this);
    import.exec();
}

} // namespace quillo::manager
