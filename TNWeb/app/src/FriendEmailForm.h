#pragma once
// "친구메일" and "차단할 이메일": the friends (e-mail rows of Flag 1, whose mail always passes) and
// the blocked senders (Flag 0) of the family's e-mail list email.dat. One dialog class serves both.
// Every add, edit and delete goes into the manager's e-mail list at once; "닫기" writes the whole
// file and marks the spam lists as changed; the close box only closes (the edits stay in memory and
// reach the file at the next "닫기" of either dialog).
#include <QDialog>

#include <cstdint>

class QLineEdit;
class QListWidget;

namespace quillo::ui {
class TNWButton;
}

namespace quillo::manager {

class ManagerContext;

class FriendEmailForm : public QDialog {
    Q_OBJECT

public:
    enum class Kind { Friends, BlockedSenders };
    // The longest address the dialog takes (the list's own field holds fewer, see CheckEmailText).
    static constexpr int kMaxAddressLength = 60;
    static constexpr int kFriendTextLength = 80;

    FriendEmailForm(ManagerContext& context, Kind kind, QWidget* parent = nullptr);
    ~FriendEmailForm() override;

    Kind kind() const { return kind_; }

    // The buttons' actions and the list box's click.
    void Insert(); // "추가"
    void Update(); // "수정"
    void Remove(); // "삭제"
    void CloseAndSave(); // "닫기"
    void Import(); // "'다음' & 주소록 가져오기" (friends only): the friend import, modally
    void ListClicked();

    // An address from the friend import: added as a friend without any message when it passes the
    // checks and is not listed yet; else nothing happens. True when it was added.
    bool AddEmailList(const QString& address);

    QLineEdit* EmailBox() const { return tbEmail_; }
    QListWidget* EmailList() const { return lbEmail_; }
    ui::TNWButton* UpdateButton() const { return cmdUpdate_; }
    ui::TNWButton* RemoveButton() const { return cmdRemove_; }
    ui::TNWButton* ImportButton() const { return cmdImport_; }

private:
    std::uint8_t flag() const;
    // Why the text cannot be stored, or empty when it can.
    QString CheckEmailText(const QString& text) const;
    // Refuses the text with a message; true when it was refused.
    bool refused(const QString& text);
    // Adds a row of the dialog's Flag and its line; false when the list is full or holds it already.
    bool appendRow(const QString& text);
    void GetEmailList();

    ManagerContext& context_;
    Kind kind_;
    QLineEdit* tbEmail_ = nullptr;
    QListWidget* lbEmail_ = nullptr;
    ui::TNWButton* cmdUpdate_ = nullptr;
    ui::TNWButton* cmdRemove_ = nullptr;
    ui::TNWButton* cmdImport_ = nullptr;
};

} // namespace quillo::manager
