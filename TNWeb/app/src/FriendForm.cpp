/*
 * Runs the friend import dialog and the progress dialog that reads the stored webmail accounts.
 * FriendForm collects addresses into its own list box from two sources: the accounts, through
 * HanmailFriend's onAddress callback, and the Windows address book, through the vnlib loader. Only
 * InsertFriends passes them on to FriendEmailForm. FriendProcessForm starts its walk from a
 * single-shot timer once shown, reads each account in turn, reports progress through onText and
 * records the accounts that failed. Each dialog sets its callback on HanmailFriend in its
 * constructor and clears it in its destructor.
 */
#include "FriendForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include "FriendEmailForm.h"
#include "FormKit.h"
#include "HanmailFriend.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/secret.h"
#include "quillo/ui/tnwbutton.h"
#include "quillo/webmail/HanmailHttp.h"
#include "vnlibrary/loader.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 372;

constexpr int kProcessWidth = 320;
constexpr int kProcessHeight = 110;

// Joins the names with ", "; {"a", "b"} gives "a, b" and an empty vector gives an empty string.
QString joined(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list << QString::fromStdString(name);
    return list.join(QStringLiteral(", "));
}

} // namespace

// ---- FriendForm ---------------------------------------------------------------------------------------

FriendForm::FriendForm(ManagerContext& context, FriendEmailForm& friends, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context), friends_(friends),
      http_(std::make_unique<webmail::HanmailHttp>(webmail::ClientBuild::Manager)),
      hanmail_(std::make_unique<HanmailFriend>(*http_))
{
    kit::frame(*this, QStringLiteral("FriendForm"), QStringLiteral("이메일가져오기"), QSize(kWidth, kHeight));
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("친구 이메일 가져오기"),
                      {QStringLiteral("'다음' 계정에서 설정하신 수신동의 목록 이나 윈도우"),
                       QStringLiteral("주소록에서 이메일을 가져와서 친구로 등록합니다.")});

    const auto sources = kit::buttonRow(this, kWidth, kHeadHeight + 12, ui::ButtonFace::Large,
                                        {{"cmdHanmail", "'다음' 계정에서"}, {"cmdWAB", "윈도우주소록에서"}});
    lbEmail_ = new QListWidget(this);
    lbEmail_->setObjectName(QStringLiteral("lbEmail"));
    lbEmail_->setFont(ui::familyFont());
    lbEmail_->setSelectionMode(QAbstractItemView::SingleSelection);
    lbEmail_->setGeometry(14, kHeadHeight + 12 + 34, kWidth - 28, 188);
    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 14, ui::ButtonFace::Large,
                                        {{"cmdInsert", "친구이메일로추가"}, {"cmdCancel", "취소"}});

    // Every address the account walk finds becomes a line of this dialog's list box.
    hanmail_->onAddress = [this](const std::string& address) { AddFriendFormEmail(QString::fromStdString(address)); };
    connect(sources[0], &ui::TNWButton::Click, this, &FriendForm::FromHanmail);
    connect(sources[1], &ui::TNWButton::Click, this, &FriendForm::FromAddressBook);
    connect(buttons[0], &ui::TNWButton::Click, this, &FriendForm::InsertFriends);
    connect(buttons[1], &ui::TNWButton::Click, this, &QDialog::reject);
}

FriendForm::~FriendForm()
{
    // The callback is cleared so it cannot reach this dialog after destruction.
    hanmail_->onAddress = nullptr;
}

void FriendForm::AddFriendFormEmail(const QString& address) { lbEmail_->addItem(address); }

void FriendForm::FromHanmail()
{
    // The walk runs inside the modal progress dialog; its failed accounts are read once it has
    // returned.
    FriendProcessForm progress(context_, *hanmail_, this);
    progress.exec();
    if (!progress.FailedAccounts().empty())
        kit::ShowInfo(QStringLiteral("다음 계정의 수신동의 목록을 가져오지 못했습니다.\r\n") +
                          joined(progress.FailedAccounts()),
                      this);
}

void FriendForm::FromAddressBook()
{
    if (vnlib::loader::LoadWabContent() == 0)
        return; // no address book on this desktop
    // The seen list starts with the lines already in the box, so repeated reads add no copies. The
    // match counts letter case.
    QStringList found;
    for (int i = 0; i < lbEmail_->count(); ++i)
        found << lbEmail_->item(i)->text();
    while (vnlib::loader::MoveNextEmail() == 1) {
        char buffer[kAddressBuffer] = {};
        const std::int32_t n = vnlib::loader::GetWabEmail(buffer, kAddressBuffer);
        // No address, or one cut to the buffer (it would name another sender).
        if (n <= 0 || n >= kAddressBuffer)
            continue;
        // Address book text comes as CP949 and is turned into UTF-8 before it is compared.
        const QString address = QString::fromStdString(platform::cp949ToUtf8(std::string_view(buffer, n)));
        if (found.contains(address))
            continue;
        found << address;
        AddFriendFormEmail(address);
    }
    char path[1024] = {};
    // The error is read before ClearWabContent; a count above zero means part of the book was not
    // read, and `path` then names it.
    const std::int32_t unread = vnlib::loader::GetWabError(path, sizeof path);
    vnlib::loader::ClearWabContent();
    if (unread > 0)
        kit::ShowInfo(QStringLiteral("주소록의 일부를 읽지 못했습니다. 읽은 이메일만 목록에 넣었습니다.\r\n") +
                          QString::fromStdString(platform::cp949ToUtf8(path)),
                      this);
}

void FriendForm::InsertFriends()
{
    // AddEmailList silently skips refused or held addresses, and the dialog closes either way.
    for (int i = 0; i < lbEmail_->count(); ++i)
        friends_.AddEmailList(lbEmail_->item(i)->text());
    accept();
}

// ---- FriendProcessForm ----------------------------------------------------------------------------------

FriendProcessForm::FriendProcessForm(ManagerContext& context, HanmailFriend& hanmail, QWidget* parent)
    : QDialog(parent, kit::kDialogFlags), context_(context), hanmail_(hanmail)
{
    kit::frame(*this, QStringLiteral("FriendProcessForm"), QStringLiteral("한메일 친구 목록 가져오기"),
               QSize(kProcessWidth, kProcessHeight));
    lbTitle_ = kit::label(this, QString(), QRect(10, 18, kProcessWidth - 20, 20), ui::familyFont(), QColor(),
                          Qt::AlignCenter);
    lbTitle_->setObjectName(QStringLiteral("lbTitle"));
    auto* cancel = kit::buttonRow(this, kProcessWidth, kProcessHeight - 25 - 16, ui::ButtonFace::Middle,
                                  {{"cmdCancel", "취소"}})[0];
    connect(cancel, &ui::TNWButton::Click, this, &FriendProcessForm::Cancel);

    // The single-shot timer lets exec() show the dialog and start its event loop before Walk
    // begins.
    HanmailTimer_ = new QTimer(this);
    HanmailTimer_->setObjectName(QStringLiteral("HanmailTimer"));
    HanmailTimer_->setSingleShot(true);
    HanmailTimer_->setTimerType(Qt::PreciseTimer);
    HanmailTimer_->setInterval(kStartDelayMs);
    connect(HanmailTimer_, &QTimer::timeout, this, &FriendProcessForm::Walk);
    // Progress text from the account walk goes to the title label.
    hanmail_.onText = [this](const QString& text) { SetText(text); };
}

FriendProcessForm::~FriendProcessForm()
{
    hanmail_.onText = nullptr;
}

void FriendProcessForm::SetText(const QString& text) { lbTitle_->setText(text); }

void FriendProcessForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show event during the walk does not start the timer again.
    if (!walking_)
        HanmailTimer_->start();
}

void FriendProcessForm::closeEvent(QCloseEvent* event)
{
    if (walking_) {
        // The close box during the walk ends it: the account being read stops and no other begins.
        stopAll_ = true;
        hanmail_.CancelSpamFilter();
        // Ignoring the close keeps the dialog until Walk ends it with accept.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FriendProcessForm::Cancel()
{
    // Cancel stops only the account being read; later accounts are still read because stopAll_
    // stays unset.
    if (walking_)
        hanmail_.CancelSpamFilter();
}

void FriendProcessForm::Walk()
{
    HanmailTimer_->stop();
    walking_ = true;
    vorlan::BrisaAccount& accounts = context_.lists.accounts;
    // The rows first: the walk handles window messages, and the account list must not move under it.
    struct Account {
        std::string id, pwd;
        bool pwdUnreadable;
    };
    std::vector<Account> rows;
    accounts.MoveFirst();
    while (accounts.GetNextData())
        if (!accounts.Filter_Del)
            rows.push_back({accounts.Filter_Account, accounts.Filter_Pwd, accounts.Filter_PwdUnreadable});
    for (Account& account : rows) {
        if (account.pwdUnreadable) {
            // A password this installation cannot read is not the account's: no login with it.
            failed_.push_back(account.id);
        } else if (!stopAll_) {
            const HanmailFriend::Outcome outcome = hanmail_.GetFriendListFromHanmail(account.id, account.pwd);
            // Only these two outcomes count as failures; any other outcome is not reported.
            if (outcome == HanmailFriend::Outcome::LoginFailed || outcome == HanmailFriend::Outcome::PageFailed)
                failed_.push_back(account.id);
        }
        // Every copied password is wiped, including those of skipped or unreadable accounts.
        platform::wipeSecret(account.pwd);
    }
    walking_ = false;
    // accept ends the exec() started by FromHanmail, after walking_ is cleared so the close is not
    // refused.
    accept();
}

} // namespace quillo::manager
