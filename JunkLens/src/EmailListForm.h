#pragma once
// The viewer's window ("스팸보기") and its small progress window ("Quillo").
//
// Left, the tree of webmail accounts whose spam was set aside; right, the mails of the account
// clicked, with sender, address, subject and date. The parent opens a mail in the desktop's mail
// program (a private ".eml" copy handed to the opener), empties an account's folder, or hands a
// sender's address to the running manager as a new friend. No password is asked. When the window
// closes, every ".eml" copy below the store is deleted.
#include <QWidget>

#include <filesystem>
#include <string>

class QCloseEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillo::ui {
class TNWButton;
}

namespace junklens {

// Shown while a folder is listed.
class EmailProcessForm : public QWidget {
    Q_OBJECT

public:
    explicit EmailProcessForm(QWidget* parent = nullptr);
};

// What became of a friend handed to the manager.
enum class FriendHandOver {
    Stored,    // email.dat now holds the address as a friend
    NoManager, // no manager runs in manager mode (no handle, or the handle of one that ended)
    NotStored, // the manager got it but email.dat does not hold it (refused, not saved, no answer)
};

// Hands `address` to the running manager (TempEmail, then MSG_ADD_FRIEND to HWND5) and reads
// `emailFile` afterwards to tell whether it was kept.
FriendHandOver HandFriendToManager(const std::string& address, const std::filesystem::path& emailFile);

class EmailListForm : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kProgramName = "JunkLens";
    // Column of each text in EmailList.
    enum Column { kSenderColumn, kEmailColumn, kSubjectColumn, kDateColumn };

    // root: the folder that holds one folder per account (the data folder's "user" folder).
    explicit EmailListForm(std::filesystem::path root, QWidget* parent = nullptr);
    ~EmailListForm() override;

    // Fills the tree anew: the root node "한메일아이디" and one node per account folder.
    void GetAccountDirectory();
    // A click on a tree node: lists the account's mails (not for the root node, nor for the
    // account already shown).
    void ShowAccount(QTreeWidgetItem* node);
    // "내용보기" and a double-click on a row: the selected mail opens in the desktop's mail program.
    void View();
    // "스팸비우기": after the parent's yes, every file of the account shown is deleted.
    void Clear();
    // "친구로추가": the selected row's address goes to the running manager as a new friend; the
    // confirmation shows only when email.dat holds it, else the box says why it was not kept.
    void AddFriend();

    const std::filesystem::path& rootFolder() const { return root_; }
    // The account folder whose mails the list holds (empty at start).
    const std::filesystem::path& shownFolder() const { return shown_; }

    QTreeWidget* AccountTree() const { return accountTree_; }
    QTreeWidget* EmailList() const { return emailList_; }
    EmailProcessForm* ProcessForm() const { return processForm_; }
    quillo::ui::TNWButton* FriendButton() const { return cmdFriend_; }
    quillo::ui::TNWButton* ViewButton() const { return cmdView_; }
    quillo::ui::TNWButton* ClearButton() const { return cmdClear_; }
    quillo::ui::TNWButton* CloseButton() const { return cmdClose_; }

    // The folder a tree node stands for (empty for the root node).
    static std::filesystem::path folderOf(const QTreeWidgetItem* node);
    // The mail file a row stands for.
    static std::filesystem::path mailOf(const QTreeWidgetItem* row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    QTreeWidgetItem* selectedRow() const;

    std::filesystem::path root_;
    std::filesystem::path shown_;
    bool listing_ = false;
    bool closing_ = false;
    QTreeWidget* accountTree_ = nullptr;
    QTreeWidget* emailList_ = nullptr;
    EmailProcessForm* processForm_ = nullptr;
    quillo::ui::TNWButton* cmdFriend_ = nullptr;
    quillo::ui::TNWButton* cmdView_ = nullptr;
    quillo::ui::TNWButton* cmdClear_ = nullptr;
    quillo::ui::TNWButton* cmdClose_ = nullptr;
};

} // namespace junklens
