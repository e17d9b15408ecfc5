/*
 * Builds the spam viewer window: an account tree on the left filled from AccountFolders, a
 * four-column mail list on the right filled from MailFiles and ReadMailHeader, and four buttons
 * wired to AddFriend, View, Clear and close. A click on an account node passes its stored folder
 * path to ShowAccount, which fills the list and records the folder in shown_. View then works on
 * the selected row's stored mail path, AddFriend on its address column, and Clear on shown_.
 * listing_ blocks re-entry while a listing pumps events, and closing_ lets closeEvent stop a
 * listing and keeps the destructor from removing the ".eml" copies a second time.
 */
#include "EmailListForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>

#include "SpamFolders.h"
#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "vnlibrary/api_mail.h"
#include "vorlan/TNWEmail.h"

namespace junklens {

namespace fs = std::filesystem;
namespace ui = quillo::ui;
namespace settings = quillo::settings;
namespace messages = quillo::messages;
namespace platform = quillo::platform;

namespace {

constexpr int kWidth = 615;     // the head picture's width
constexpr int kHeadHeight = 81; // and its height
constexpr int kMargin = 10;
constexpr int kTreeWidth = 150;
constexpr int kBodyHeight = 270;
constexpr int kButtonGap = 6;

// Tree nodes keep their folder in column 0 and list rows keep their mail file in kSenderColumn
// under this role; folderOf and mailOf read those exact cells back, so both sides must agree on
// the column.
constexpr int kKeyRole = Qt::UserRole; // a node's folder, a row's mail file

// Caption of the single top-level node; it gets no kKeyRole data, so folderOf returns an empty
// path for it.
const char* const kRootNode = "한메일아이디";
const char* const kClearQuestion = "삭제한 스팸메일은 복구할 수 없습니다. 삭제하시겠습니까?";
// Appended straight after the address, so the box reads "<address> 을 친구로 추가했습니다.".
const char* const kFriendAdded = " 을 친구로 추가했습니다.";
const char* const kFriendNotAdded = " 을 친구로 추가하지 못했습니다.";
// One of the two reasons AddFriend puts on a second line after kFriendNotAdded, chosen by the
// FriendHandOver outcome.
const char* const kNoManager = "Quillo 관리자가 실행 중이 아닙니다. 관리자를 연 뒤 다시 추가해 주세요.";
const char* const kNotStored = "관리자가 친구 목록에 저장하지 못했습니다.";
// Settings key that holds the address; HandFriendToManager writes it just before SendAddFriend and
// only when a manager handle is recorded.
const char* const kTempEmail = "TempEmail";
const char* const kEmailFile = "email.dat"; // the friends and blocked senders, in the data folder

// Converts through path::string(), the native narrow form, for tree captions and the keys stored
// under kKeyRole.
QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

} // namespace

// A fixed 280x64 tool window with one centred note; ShowAccount moves it over the list window and
// shows it only while a folder is read.
EmailProcessForm::EmailProcessForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("EmailProcessForm"));
    setWindowTitle(QStringLiteral("Quillo"));
    setFixedSize(280, 64);
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);
    // rect() is taken after setFixedSize, so the label covers the whole 280x64 face and the centre
    // alignment puts the text in the middle.
    ui::makeLabel(this, QStringLiteral("스팸 메일을 가져오고 있습니다."), rect(), ui::familyFont(),
                  Qt::AlignCenter)
        ->setObjectName(QStringLiteral("lbNote"));
}

// root_ is set in the initializer list before build(), and build() must run before
// GetAccountDirectory because it creates accountTree_.
EmailListForm::EmailListForm(fs::path root, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      root_(std::move(root))
{
    build();
    GetAccountDirectory();
}

EmailListForm::~EmailListForm()
{
    // When the window was closed, closeEvent has already removed the copies; a form destroyed
    // without being closed (for example through a unique_ptr reset) removes them here instead.
    if (!closing_)
        RemoveViewCopies(root_);
}

void EmailListForm::build()
{
    setObjectName(QStringLiteral("EmailListForm"));
    setWindowTitle(QStringLiteral("스팸보기"));
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);

    ui::makeWindowHead(this, QStringLiteral("bighead.jpg"), QStringLiteral("스팸메일 보기"),
                       QStringLiteral("스팸 내용 보기를 선택하셨을때 , 윈도우 Outlook Express 설정이 안되 있는 경우 \n"
                                      "계정설정창이 나올 수 있습니다. 이때는 취소 버튼을 누르시면 됩니다."),
                       520);

    // Body top is 81 + 10 = 91, just under the head picture.
    const int top = kHeadHeight + kMargin;
    accountTree_ = new QTreeWidget(this);
    accountTree_->setObjectName(QStringLiteral("AccountTree"));
    accountTree_->setGeometry(kMargin, top, kTreeWidth, kBodyHeight);
    accountTree_->setHeaderHidden(true);
    accountTree_->setFont(ui::familyFont());
    // The clicked node goes straight to ShowAccount; a click on the root node does nothing there
    // because its key is empty.
    connect(accountTree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { ShowAccount(node); });

    emailList_ = new QTreeWidget(this);
    emailList_->setObjectName(QStringLiteral("EmailList"));
    // The list starts at 10 + 150 + 10 = 170 and is 615 - 170 - 10 = 435 wide, leaving the same 10
    // px margin on the right.
    const int listLeft = kMargin + kTreeWidth + kMargin;
    emailList_->setGeometry(listLeft, top, kWidth - listLeft - kMargin, kBodyHeight);
    emailList_->setFont(ui::familyFont());
    emailList_->setRootIsDecorated(false);
    emailList_->setUniformRowHeights(true);
    emailList_->setAllColumnsShowFocus(true);
    emailList_->setSelectionMode(QAbstractItemView::SingleSelection);
    emailList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    emailList_->setHeaderLabels({QStringLiteral("보낸사람"), QStringLiteral("보낸이메일"), QStringLiteral("제목"),
                                 QStringLiteral("차단날짜")});
    // Without last-section stretch, the date column keeps its 76 px and the subject column takes
    // what is left of the 435 px after 75 + 140 + 76.
    emailList_->header()->setStretchLastSection(false);
    emailList_->setColumnWidth(kSenderColumn, 75);
    emailList_->setColumnWidth(kEmailColumn, 140);
    emailList_->setColumnWidth(kDateColumn, 76);
    emailList_->header()->setSectionResizeMode(kSubjectColumn, QHeaderView::Stretch); // the rest
    // A double-click also selects the row in this SingleSelection list, so View finds it through
    // selectedRow rather than through the signal's arguments.
    connect(emailList_, &QTreeWidget::itemDoubleClicked, this, [this] { View(); });

    cmdFriend_ = ui::makeButton(this, QStringLiteral("cmdFriend"), QStringLiteral("친구로추가"));
    cmdView_ = ui::makeButton(this, QStringLiteral("cmdView"), QStringLiteral("내용보기"));
    cmdClear_ = ui::makeButton(this, QStringLiteral("cmdClear"), QStringLiteral("스팸비우기"));
    cmdClose_ = ui::makeButton(this, QStringLiteral("cmdClose"), QStringLiteral("닫기"));
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const int buttonsTop = top + kBodyHeight + 12;
    // Starting x is 615 - 10 - 4·width - 3·6, so four buttons of the Middle face with 6 px gaps
    // end exactly at the right margin; buttonsTop is 91 + 270 + 12 = 373.
    ui::placeButtons({cmdFriend_, cmdView_, cmdClear_, cmdClose_}, ui::ButtonFace::Middle,
                     {kWidth - kMargin - 4 * face.width() - 3 * kButtonGap, buttonsTop}, kButtonGap);
    connect(cmdFriend_, &ui::TNWButton::Click, this, &EmailListForm::AddFriend);
    connect(cmdView_, &ui::TNWButton::Click, this, &EmailListForm::View);
    connect(cmdClear_, &ui::TNWButton::Click, this, &EmailListForm::Clear);
    connect(cmdClose_, &ui::TNWButton::Click, this, &QWidget::close);
    // Height is the button row's bottom plus a 12 px margin, the same gap as above the buttons.
    setFixedSize(kWidth, buttonsTop + face.height() + 12);

    // Created hidden and parented to this form, so it is destroyed with it; ShowAccount and
    // closeEvent are the only places that show or close it.
    processForm_ = new EmailProcessForm(this);
}

fs::path EmailListForm::folderOf(const QTreeWidgetItem* node)
{
    // A null node gives an empty path, and so does a node without kKeyRole data, because its
    // QVariant converts to an empty string.
    return node ? fs::path(node->data(0, kKeyRole).toString().toStdString()) : fs::path();
}

fs::path EmailListForm::mailOf(const QTreeWidgetItem* row)
{
    // Reads the key from kSenderColumn, the cell ShowAccount stores it in; any other column would
    // give an empty path.
    return row ? fs::path(row->data(kSenderColumn, kKeyRole).toString().toStdString()) : fs::path();
}

void EmailListForm::GetAccountDirectory()
{
    // clear() deletes every old node, so pointers to former nodes are invalid after each refill,
    // including the one Clear triggers.
    accountTree_->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    auto* rootNode = new QTreeWidgetItem(accountTree_, {QString::fromUtf8(kRootNode)});
    rootNode->setIcon(0, folderIcon);
    QFont bold = rootNode->font(0);
    bold.setBold(true);
    rootNode->setFont(0, bold);
    // AccountFolders yields only real directories, sorted by name, so files or links beside the
    // account folders never get a node.
    for (const fs::path& folder : AccountFolders(root_)) {
        auto* node = new QTreeWidgetItem(rootNode, {pathText(folder.filename())});
        node->setIcon(0, folderIcon);
        node->setData(0, kKeyRole, pathText(folder));
    }
    rootNode->setExpanded(true);
}

void EmailListForm::ShowAccount(QTreeWidgetItem* node)
{
    const fs::path folder = folderOf(node);
    // Returns for a listing already running (a click arriving through processEvents), for the root
    // node's empty key, and for the account whose mails are already shown.
    if (listing_ || folder.empty() || folder == shown_)
        return;
    listing_ = true;
    emailList_->clear();
    // Centres the progress window over this window; both are top-level windows, so geometry() and
    // move() use the same screen coordinates.
    processForm_->move(geometry().center() - processForm_->rect().center());
    processForm_->show();
    for (const fs::path& mail : MailFiles(folder)) {
        // ReadMailHeader gives nothing for a mail it cannot read or whose text overflows a buffer;
        // such a mail is skipped and gets no row.
        if (const auto header = ReadMailHeader(mail)) {
            auto* row = new QTreeWidgetItem(emailList_,
                                            {QString::fromStdString(header->name), QString::fromStdString(header->email),
                                             QString::fromStdString(header->subject),
                                             QString::fromStdString(header->date)});
            // The full path is kept on the row so View can find the file without rebuilding it
            // from the shown texts.
            row->setData(kSenderColumn, kKeyRole, pathText(mail));
        }
        // Pumping events here lets clicks reach the window mid-listing; listing_ makes those calls
        // return, and closing_, set by closeEvent, ends the loop at the next mail.
        QApplication::processEvents(); // the window stays alive while a long folder is read
        if (closing_)
            break;
    }
    // Set only after the loop, so a later click on the same node is ignored until another account
    // is shown.
    shown_ = folder;
    processForm_->hide();
    listing_ = false;
}

QTreeWidgetItem* EmailListForm::selectedRow() const
{
    const QList<QTreeWidgetItem*> rows = emailList_->selectedItems();
    // The list allows single selection only, so the front item is the only selected row, or null
    // when none is selected.
    return rows.isEmpty() ? nullptr : rows.front();
}

void EmailListForm::View()
{
    // Nothing is selected at start or after the list is cleared, so View then does nothing.
    const QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    // A copy that cannot be made, or a mail program that does not start, shows nothing.
    if (auto copy = MakeViewCopy(mailOf(row)))
        messages::OpenDocument(*copy);
}

void EmailListForm::Clear()
{
    // Refused while a listing runs, because the list is being filled by the loop in ShowAccount.
    if (listing_)
        return;
    platform::MessageRequest question{platform::MessageKind::Question, QStringLiteral("Quillo"),
                                      QString::fromUtf8(kClearQuestion), this};
    // The question is asked under the information icon rather than the question icon.
    question.informationIcon = true;
    if (platform::showMessage(question) != platform::MessageAnswer::Yes)
        return;
    // With no account shown yet there is nothing to empty, even after a yes.
    if (shown_.empty())
        return;
    // Removes every non-directory entry, including the index and any ".eml" copy, and passes over
    // failures.
    EmptyAccountFolder(shown_);
    emailList_->clear();
    // The tree is rebuilt but shown_ stays, so clicking the emptied account again is ignored and
    // the list stays empty even if a mail is filed meanwhile.
    GetAccountDirectory();
}

namespace {

// Scans every record of the file from the first; deleted records and non-friend flags are skipped,
// and the address must match byte for byte, so letter case counts.
bool IsStoredFriend(const fs::path& emailFile, const std::string& address)
{
    vorlan::TNWEmail emails;
    emails.InitNerovaEmail(emailFile.string());
    emails.LoadEmailFile();
    emails.MoveFirst();
    while (emails.GetNextData())
        if (!emails.Filter_Del && emails.Filter_Flag == vnlib::kEmailFriend && emails.Filter_Email == address)
            return true;
    return false;
}

} // namespace

FriendHandOver HandFriendToManager(const std::string& address, const fs::path& emailFile)
{
    // Without a manager in manager mode there is nobody to take the friend.
    if (settings::GetUserHiddenStringRegKey(messages::HWND_MANAGER).empty())
        return FriendHandOver::NoManager;
    // Written only after the handle check, so with no manager recorded TempEmail is left as it
    // was.
    settings::SetStringRegKey(kTempEmail, address);
    switch (messages::SendAddFriend()) {
    case platform::SendResult::Delivered:
        // The manager has run its action: the friend counts once email.dat holds it.
        return IsStoredFriend(emailFile, address) ? FriendHandOver::Stored : FriendHandOver::NotStored;
    case platform::SendResult::NoWindow:
        return FriendHandOver::NoManager; // the handle a manager left behind when it ended
    // Any other send result is treated as a manager that got no chance to keep the friend.
    default:
        return FriendHandOver::NotStored;
    }
}

void EmailListForm::AddFriend()
{
    const QTreeWidgetItem* row = selectedRow();
    if (!row)
        return;
    // The address is the text of the email column as shown, not read again from the mail file.
    const QString address = row->text(kEmailColumn);
    const QString title = QString::fromUtf8(kProgramName);
    // email.dat is looked up in the platform data folder each time, so the check sees what the
    // manager has just saved.
    const FriendHandOver outcome = HandFriendToManager(address.toStdString(), platform::dataFolder() / kEmailFile);
    if (outcome == FriendHandOver::Stored) {
        platform::showInformation(title, address + QString::fromUtf8(kFriendAdded), this);
        return;
    }
    // A Stored outcome has already returned above, so only NoManager and NotStored reach here.
    const char* why = outcome == FriendHandOver::NoManager ? kNoManager : kNotStored;
    platform::showWarning(title, address + QString::fromUtf8(kFriendNotAdded) + QStringLiteral("\r\n") + QString::fromUtf8(why),
                          this);
}

void EmailListForm::closeEvent(QCloseEvent* event)
{
    // Set first, so a listing loop still pumping events breaks at its next check and the
    // destructor does not remove the copies again.
    closing_ = true;
    processForm_->close();
    // Removes the copies of every account folder, not only those this window made, so leftovers
    // from an earlier run go too.
    RemoveViewCopies(root_);
    QWidget::closeEvent(event);
}

} // namespace junklens
