#pragma once
// "이메일가져오기": the friend import. It gathers candidate addresses from the accepted senders of
// every family webmail account ("'다음' 계정에서", read in the progress window
// "한메일 친구 목록 가져오기") and from the desktop's address book ("윈도우주소록에서") into one
// list; "친구이메일로추가" hands them all to the friend dialog, which adds the valid new ones.
// Nothing is added before that button: a source that fails midway leaves the addresses it gave in
// the list, and a message names the source that failed.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QTimer;

namespace quillo::ui {
class TNWButton;
}
namespace quillo::webmail {
class HanmailHttp;
}

namespace quillo::manager {

class FriendEmailForm;
class HanmailFriend;
class ManagerContext;

class FriendForm : public QDialog {
    Q_OBJECT

public:
    // The address book's buffer for one address, in bytes with its end mark.
    static constexpr int kAddressBuffer = 80;

    FriendForm(ManagerContext& context, FriendEmailForm& friends, QWidget* parent = nullptr);
    ~FriendForm() override;

    // Appends an address to the candidate list (no repeat test).
    void AddFriendFormEmail(const QString& address);

    void FromHanmail(); // "'다음' 계정에서": the progress window, modally
    void FromAddressBook(); // "윈도우주소록에서"
    void InsertFriends(); // "친구이메일로추가"

    QListWidget* EmailList() const { return lbEmail_; }
    HanmailFriend& Hanmail() { return *hanmail_; }

private:
    ManagerContext& context_;
    FriendEmailForm& friends_;
    std::unique_ptr<webmail::HanmailHttp> http_;
    std::unique_ptr<HanmailFriend> hanmail_;
    QListWidget* lbEmail_ = nullptr;
};

// "한메일 친구 목록 가져오기": logs in to every family account in turn, half a second after it shows.
class FriendProcessForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kStartDelayMs = 500;

    FriendProcessForm(ManagerContext& context, HanmailFriend& hanmail, QWidget* parent = nullptr);
    ~FriendProcessForm() override;

    void SetText(const QString& text);
    void Cancel(); // "취소": ends the account being imported

    QLabel* TitleLabel() const { return lbTitle_; }
    // The accounts whose accepted senders could not be read (login or page), in walk order.
    const std::vector<std::string>& FailedAccounts() const { return failed_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Walk();

    ManagerContext& context_;
    HanmailFriend& hanmail_;
    QLabel* lbTitle_ = nullptr;
    QTimer* HanmailTimer_ = nullptr;
    bool walking_ = false;
    bool stopAll_ = false;
    std::vector<std::string> failed_;
};

} // namespace quillo::manager
