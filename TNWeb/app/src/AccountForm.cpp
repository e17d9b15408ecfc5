/*
 * Builds the two account dialogs on the manager's account list and writes that list under its
 * writer lock. AccountForm reads account.dat afresh when it opens and lists each live row, keeping
 * the row's number in the item. Each add or edit goes to a fresh AccountInfoForm: InsertMode or
 * EditMode fills its held values, Open shows them modally, and afterwards m_Result and the m_
 * fields carry the entry back. Adds and removals are written at once through save() and
 * SaveAccountList, while edits stay in memory until the next write. Password copies in std::string
 * are wiped once the list or dialog has taken them.
 */
#include "AccountForm.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <optional>
#include <thread>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/secret.h"
#include "quillo/ui/tnwbutton.h"
#include "vnlibrary/spam_store_layout.h"
#include "vorlan/BrisaAccount.h"

namespace quillo::manager {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kListHeight = 392;
constexpr int kInfoHeight = 366;
constexpr int kRowRole = Qt::UserRole; // the row's position in the account list

const QString kRed = QStringLiteral("#ff0000");

// The text of a box as UTF-8, leaving no unwiped copy of the conversion behind.
std::string boxText(const QLineEdit* box)
{
    // The intermediate UTF-8 buffer is zero-filled after the copy, so the only byte copy left is
    // the returned string, which the caller wipes.
    QByteArray bytes = box->text().toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bytes.fill('\0');
    return text;
}

// Wraps the text in bold red HTML, so it shows as red only in a label whose text format is rich
// text.
QString red(const QString& text) { return QStringLiteral("<b style=\"color:%1\">%2</b>").arg(kRed, text); }

} // namespace

QString GradeText(std::uint8_t grade)
{
    return grade == kParentGrade ? QStringLiteral("부모등급") : QStringLiteral("자녀등급");
}

quillo::Status SaveAccountList(vorlan::BrisaAccount& accounts, std::chrono::milliseconds lockWait)
{
    using Clock = std::chrono::steady_clock;
    // Polls for the lock every 50 ms until the deadline; with the default 10 s that is about 200
    // tries. Whether or not the lock was obtained, the file is written afterwards, and the lock,
    // if held, is released when the optional goes out of scope at return.
    const auto until = Clock::now() + lockWait;
    std::optional<platform::SingleInstanceLock> lock;
    while (!(lock = platform::SingleInstanceLock::tryAcquire(vorlan::BrisaAccount::WriterLock)) &&
           Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!accounts.SaveDataFile()) {
        const std::string why = accounts.LastError();
        // The list's own error text is passed on when it has one; the fixed sentence covers a
        // failure that left it empty.
        return quillo::fail(why.empty() ? "the account list could not be written" : why);
    }
    return {};
}

namespace {

// Deletes the files of an account's folder of set-aside mails, then the folder; every failure is
// passed over. A link in the folder's place is taken away itself: nothing it points to is touched.
void removeSpamMailFolder(const fs::path& folder)
{
    // An empty path names no folder, so nothing is touched.
    if (folder.empty())
        return;
    std::error_code ec;
    // symlink_status does not follow links, so a link in the folder's place fails this test, skips
    // the loop and is removed as a link by the final remove.
    if (fs::is_directory(fs::symlink_status(folder, ec))) {
        // Only entries that are not directories are deleted; if a subfolder remains, the final
        // remove of the non-empty folder fails and that error is ignored like the others.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (!fs::is_directory(it->symlink_status(ec)))
                fs::remove(it->path(), ec);
    }
    fs::remove(folder, ec);
}

} // namespace

// ---- "한메일 계정 추가" ------------------------------------------------------------------------------

AccountInfoForm::AccountInfoForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("AccountInfoForm"), QStringLiteral("한메일 계정 추가"), QSize(kWidth, kInfoHeight));
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("한메일 계정 추가"),
                      {QStringLiteral("'다음(Daum)' 사이트에 접속하실 때 사용하시는 아이디와"),
                       QStringLiteral("패스워드를 입력해 주세요. ")});

    // What the two grades mean, with the words to notice in red.
    QLabel* explanation = kit::label(
        this,
        red(QStringLiteral("부모메일")) + QStringLiteral("은 Quillo에서 ") +
            QStringLiteral("미리 정한 규칙에 의해서 스팸을 검사하고, 스팸으로 ") + QStringLiteral("걸러진 메일은 '다음' 의 ") +
            red(QStringLiteral("휴지통에")) + QStringLiteral(" 쌓이게 됩니다.<br>") + red(QStringLiteral("자녀메일")) +
            QStringLiteral("의 경우 친구로 등록하지 않은 메일은 모두") +
            QStringLiteral(" 스팸으로 처리하며, '다음' 에서 삭제합니다.삭제된 메일") + QStringLiteral("은 ") +
            red(QStringLiteral("차단결과보기")) + QStringLiteral(" 메뉴에서 확인할 수 있습니다."),
        QRect(16, kHeadHeight + 8, kWidth - 32, 72), ui::familyFont(), QColor(), Qt::AlignLeft | Qt::AlignTop);
    explanation->setObjectName(QStringLiteral("lbExplanation"));
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);

    // Rows are laid out downwards from just under the explanation, with top advanced by each row's
    // height plus a gap.
    int top = kHeadHeight + 90;
    kit::label(this, QStringLiteral("아이디"), QRect(40, top, 70, 22));
    tbAccount_ = kit::field(this, QStringLiteral("tbAccount"), QRect(120, top, 180, 22), kAccountEntryLength);
    top += 30;
    kit::label(this, QStringLiteral("패스워드"), QRect(40, top, 70, 22));
    tbPwd_ = kit::field(this, QStringLiteral("tbPwd"), QRect(120, top, 180, 22), kAccountEntryLength);
    tbPwd_->setEchoMode(QLineEdit::Password);
    tbPwd_->setStyleSheet(QStringLiteral("lineedit-password-character: 35;")); // "#"
    top += 34;

    auto* kind = new QGroupBox(QStringLiteral("메일유형"), this);
    kind->setObjectName(QStringLiteral("frmKind"));
    kind->setFont(ui::familyFont());
    kind->setGeometry(40, top, kWidth - 80, 46);
    optParent_ = kit::radio(kind, "optParent", QStringLiteral("부모메일"), QPoint(30, 18));
    optChild_ = kit::radio(kind, "optChild", QStringLiteral("자녀메일"), QPoint(170, 18));
    // Parent grade is the default choice; Open sets the real choice from m_Grade before showing.
    optParent_->setChecked(true);

    const auto buttons = kit::buttonRow(this, kWidth, kInfoHeight - 25 - 14, ui::ButtonFace::Middle,
                                        {{"cmdOK", "확인"}, {"cmdCancel", "취소"}},
                                        context_.pictures().GetPicture(QStringLiteral("MIDDLEBUTTON")));
    connect(buttons[0], &ui::TNWButton::Click, this, &AccountInfoForm::Ok);
    connect(buttons[1], &ui::TNWButton::Click, this, &AccountInfoForm::Cancel);
}

// Wipes the held password even when the caller never called ForgetPassword.
AccountInfoForm::~AccountInfoForm() { ForgetPassword(); }

void AccountInfoForm::EditMode(const std::string& display, const std::string& account, const std::string& password,
                               std::uint8_t grade)
{
    m_Display = display;
    m_Account = account;
    platform::wipeSecret(m_Pwd);
    // The previous password is wiped before it is overwritten, so its bytes are not left behind in
    // the released buffer.
    m_Pwd = password;
    m_Grade = grade;
}

void AccountInfoForm::InsertMode()
{
    m_Display.clear();
    m_Account.clear();
    platform::wipeSecret(m_Pwd);
    m_Server.clear();
    m_Grade = kParentGrade;
}

void AccountInfoForm::Open()
{
    // Reset so that a result left from an earlier opening cannot be read as this one's.
    m_Result = false;
    tbAccount_->setText(QString::fromStdString(m_Account));
    tbPwd_->setText(QString::fromStdString(m_Pwd));
    (m_Grade > kParentGrade ? optChild_ : optParent_)->setChecked(true);
    tbAccount_->setFocus();
    // Any grade above kParentGrade checks the child option, and kParentGrade or lower checks the
    // parent option.
    exec();
}

void AccountInfoForm::Ok()
{
    std::string account = tbAccount_->text().toStdString();
    std::string password = boxText(tbPwd_);
    // The id is checked first, so when both entries are refused only the id's reason is shown.
    std::string why = CheckAccountIdEntry(account);
    if (why.empty())
        why = CheckPasswordEntry(password);
    if (!why.empty()) {
        // The refused password copy is wiped and the dialog stays open with what was typed.
        platform::wipeSecret(password);
        kit::ShowInfo(QString::fromStdString(why), this);
        return;
    }
    m_Account = std::move(account);
    platform::wipeSecret(m_Pwd);
    m_Pwd = std::move(password);
    m_Grade = optParent_->isChecked() ? kParentGrade : kChildGrade;
    m_Result = true;
    // The spam lists are marked as changed when the entry is accepted, before the list dialog
    // stores or writes it.
    context_.mark(ChangeKind::SpamLists);
    tbPwd_->clear();
    accept();
}

void AccountInfoForm::Cancel()
{
    m_Result = false;
    tbPwd_->clear();
    reject();
}

void AccountInfoForm::closeEvent(QCloseEvent* event)
{
    // The close box ends the dialog like "취소": no result, and the typed password is cleared from
    // the box.
    m_Result = false;
    tbPwd_->clear();
    QDialog::closeEvent(event);
}

void AccountInfoForm::ForgetPassword()
{
    platform::wipeSecret(m_Pwd);
    tbPwd_->clear();
}

// ---- "한메일 계정 목록" ------------------------------------------------------------------------------

AccountForm::AccountForm(ManagerContext& context, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context), accounts_(context.lists.accounts)
{
    kit::frame(*this, QStringLiteral("AccountForm"), QStringLiteral("한메일 계정 목록"), QSize(kWidth, kListHeight));
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("한메일 계정 관리"), {QStringLiteral("'다음(Daum)' 메일을 관리합니다.")});

    accountList_ = new QTreeWidget(this);
    accountList_->setObjectName(QStringLiteral("AccountList"));
    accountList_->setFont(ui::familyFont());
    accountList_->setRootIsDecorated(false);
    accountList_->setHeaderLabels({QStringLiteral("메일아이디"), QStringLiteral("차단등급")});
    accountList_->setGeometry(14, kHeadHeight + 12, kWidth - 28, 236);
    accountList_->header()->resizeSection(0, 220);

    // Four buttons of the middle face across the width.
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const auto buttons = kit::buttonRow(this, kWidth, kListHeight - face.height() - 14, ui::ButtonFace::Middle,
                                        {{"cmdInsert", "계정추가"}, {"cmdEdit", "계정편집"}, {"cmdRemove", "계정삭제"},
                                         {"cmdOK", "닫기"}},
                                        context_.pictures().GetPicture(QStringLiteral("MIDDLEBUTTON")), 6);
    cmdEdit_ = buttons[1];
    cmdRemove_ = buttons[2];
    connect(buttons[0], &ui::TNWButton::Click, this, &AccountForm::Insert);
    connect(cmdEdit_, &ui::TNWButton::Click, this, &AccountForm::Edit);
    connect(cmdRemove_, &ui::TNWButton::Click, this, &AccountForm::Remove);
    connect(buttons[3], &ui::TNWButton::Click, this, &AccountForm::Close);
    connect(accountList_, &QTreeWidget::itemSelectionChanged, this, &AccountForm::CheckItemSelected);
    connect(accountList_, &QTreeWidget::itemDoubleClicked, this, [this] { Edit(); });

    // The file as it is now: edits made in memory and never saved are dropped.
    accounts_.ClearAll();
    // Loading the file again gives the row numbers that the items store and that Edit and Remove
    // look up later.
    accounts_.LoadDataFile();
    GetAccountList();
    CheckItemSelected();
}

AccountForm::~AccountForm() { platform::wipeSecret(accounts_.Filter_Pwd); }

void AccountForm::GetAccountList()
{
    accountList_->clear();
    accounts_.MoveFirst();
    while (accounts_.GetNextData()) {
        // Rows marked deleted keep their number but are not shown.
        if (accounts_.Filter_Del)
            continue;
        auto* item = new QTreeWidgetItem(accountList_, {QString::fromStdString(accounts_.Filter_Account), GradeText(accounts_.Filter_Grade)});
        item->setData(0, kRowRole, static_cast<int>(accounts_.Filter_Number));
    }
    // GetNextData fills Filter_Pwd for each row it visits, so the last one read is wiped here.
    platform::wipeSecret(accounts_.Filter_Pwd);
}

QTreeWidgetItem* AccountForm::selectedItem() const
{
    const QList<QTreeWidgetItem*> selected = accountList_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void AccountForm::CheckItemSelected()
{
    const bool selected = selectedItem() != nullptr;
    cmdEdit_->SetEnabled(selected);
    cmdRemove_->SetEnabled(selected);
}

bool AccountForm::save()
{
    // On failure the list in memory keeps its change; only the file is behind, and the next save
    // tries again.
    if (const quillo::Status saved = SaveAccountList(accounts_); !saved) {
        kit::ShowError(QStringLiteral("메일 계정 목록을 저장하지 못했습니다."), QString::fromStdString(saved.error().message),
                       this);
        return false;
    }
    return true;
}

void AccountForm::Insert()
{
    AccountInfoForm info(context_, this);
    info.InsertMode();
    info.Open();
    if (info.m_Result) {
        // A negative position means the list refused the row; otherwise it is the number the new
        // item keeps for later edits and removals.
        const std::int16_t position = accounts_.AddAccountData(info.m_Display, info.m_Account, std::string(), info.m_Pwd,
                                                               info.m_Server, info.m_Grade);
        if (position < 0) {
            kit::ShowError(QStringLiteral("메일 계정을 더 추가할 수 없습니다."), QString::fromStdString(accounts_.LastError()),
                           this);
        } else {
            auto* item = new QTreeWidgetItem(accountList_, {QString::fromStdString(info.m_Account), GradeText(info.m_Grade)});
            item->setData(0, kRowRole, static_cast<int>(position));
        }
    }
    info.ForgetPassword();
    // Runs even when the entry was cancelled or refused, so it also writes any edits still pending
    // in memory; the notice below is shown after every add attempt.
    save();
    kit::ShowInfo(QStringLiteral("'다음' 에서 설정한 '수신동의목록'을 Quillo의 친구이메일 목록에\r\n"
                                 "추가 하시려면, Quillo 의 [친구이메일관리] 에서 추가하실 수 있습니다."),
                  this);
}

void AccountForm::Edit()
{
    QTreeWidgetItem* item = selectedItem();
    if (!item)
        return;
    // The item stores the account's row number, not its place in the tree, so deleted rows hidden
    // from the tree do not shift the lookup.
    const auto position = static_cast<std::int16_t>(item->data(0, kRowRole).toInt());
    if (!accounts_.GotoDataByNumber(position))
        return;
    AccountInfoForm info(context_, this);
    info.EditMode(accounts_.Filter_Display, accounts_.Filter_Account, accounts_.Filter_Pwd, accounts_.Filter_Grade);
    // GotoDataByNumber loaded the row's password into Filter_Pwd; once the entry dialog holds its
    // own copy, this one is wiped.
    platform::wipeSecret(accounts_.Filter_Pwd);
    info.Open();
    if (info.m_Result) {
        // The account's last examined mail is forgotten: its next check takes every unread mail as new.
        if (accounts_.EditAccountByNumber(position, info.m_Display, info.m_Account, std::string(), info.m_Pwd,
                                          info.m_Server, info.m_Grade)) {
            // Only the tree is updated here; the file is written by the next add, remove or "닫기".
            item->setText(0, QString::fromStdString(info.m_Account));
            item->setText(1, GradeText(info.m_Grade));
        } else {
            kit::ShowError(QStringLiteral("메일 계정을 고치지 못했습니다."), QString::fromStdString(accounts_.LastError()), this);
        }
    }
    info.ForgetPassword();
}

void AccountForm::Remove()
{
    QTreeWidgetItem* item = selectedItem();
    if (!item)
        return;
    platform::MessageRequest question{platform::MessageKind::Question, QString::fromLatin1(kit::kProductTitle),
                                      QStringLiteral("계정을 삭제하시면, 계정과 관련된 모든 데이터가\r\n초기화 됩니다. 삭제하시겠습니까?"),
                                      this};
    question.informationIcon = true;
    if (platform::showMessage(question) != platform::MessageAnswer::Yes)
        return;
    // The folder is found from the id shown in the item, so it is removed before the row that
    // names it is deleted.
    removeSpamMailFolder(vnlib::store::AccountFolderOfId(context_.dataFolder(), item->text(0).toStdString()));
    accounts_.DelAccounByNumber(static_cast<std::int16_t>(item->data(0, kRowRole).toInt()));
    // Deleting the item takes it out of the tree, which changes the selection; CheckItemSelected
    // then updates the buttons.
    delete item;
    save();
    CheckItemSelected();
}

void AccountForm::Close()
{
    // When the write fails, the error is shown and the dialog stays open, so the edits are not
    // lost.
    if (save())
        accept();
}

void OpenAccountForm(ManagerContext& context, QWidget* parent)
{
    AccountForm form(context, parent);
    form.exec();
}

} // namespace quillo::manager
