#pragma once
// "한메일 계정 목록" and its entry dialog "한메일 계정 추가": the family's webmail accounts of
// account.dat, each of parent grade (its spam goes to the service's trash) or child grade (its
// spam is filed on this PC for the parent). The spam checker examines exactly these accounts.
//
// The list dialog works on the manager's account list. Adding and removing write account.dat at
// once, an edit waits for the next "닫기", add or remove; the close box drops unsaved edits (the
// next opening reads the file again). Every write holds the account list's writer lock, so that it
// never crosses the spam checker writing back its examined mail ids. Removing an account also
// removes its folder of set-aside mails.
//
// Passwords: masked in the entry dialog, checked before they are stored, never logged, and the
// copies the dialogs hold are wiped as soon as the account list has taken them.
#include <QDialog>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "quillo/platform/result.h"
#include "vorlan/BrisaAccount.h"

class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillo::ui {
class TNWButton;
}
namespace vorlan {
class BrisaAccount;
}

namespace quillo::manager {

class ManagerContext;

// Grades of an account row.
inline constexpr std::uint8_t kParentGrade = vorlan::BrisaAccount::ParentGrade;
inline constexpr std::uint8_t kChildGrade = vorlan::BrisaAccount::ChildGrade;

// The grade as the list shows it: "부모등급" for 1, "자녀등급" for any other value.
QString GradeText(std::uint8_t grade);

// Writes the account list under its writer lock (waiting up to `lockWait` for the spam checker to
// finish its own write, then writing all the same). The error says why the file was not written.
quillo::Status SaveAccountList(vorlan::BrisaAccount& accounts,
                               std::chrono::milliseconds lockWait = std::chrono::seconds(10));

class AccountInfoForm : public QDialog {
    Q_OBJECT

public:
    explicit AccountInfoForm(ManagerContext& context, QWidget* parent = nullptr);
    ~AccountInfoForm() override;

    // The held values: what the dialog opens with and, after "확인", what the parent entered.
    std::string m_Display;
    std::string m_Account;
    std::string m_Pwd;
    std::string m_Server;
    std::uint8_t m_Grade = kParentGrade;
    bool m_Result = false;

    // Prepares an edit of an existing account.
    void EditMode(const std::string& display, const std::string& account, const std::string& password,
                  std::uint8_t grade);
    // Prepares a new account: every field empty, parent grade.
    void InsertMode();
    // Fills the boxes from the held values and shows the dialog modally; m_Result tells how it ended.
    void Open();

    // "확인": takes the entries when they can be stored (else says why and stays open).
    void Ok();
    // "취소" (the close box too).
    void Cancel();
    // Wipes the held password and empties the password box.
    void ForgetPassword();

    QLineEdit* AccountBox() const { return tbAccount_; }
    QLineEdit* PasswordBox() const { return tbPwd_; }
    QRadioButton* ParentOption() const { return optParent_; }
    QRadioButton* ChildOption() const { return optChild_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ManagerContext& context_;
    QLineEdit* tbAccount_ = nullptr;
    QLineEdit* tbPwd_ = nullptr;
    QRadioButton* optParent_ = nullptr;
    QRadioButton* optChild_ = nullptr;
};

class AccountForm : public QDialog {
    Q_OBJECT

public:
    explicit AccountForm(ManagerContext& context, QWidget* parent = nullptr);
    ~AccountForm() override;

    void Insert(); // "계정추가"
    void Edit();   // "계정편집", a double click on the list
    void Remove(); // "계정삭제"
    void Close();  // "닫기"
    // Enables "계정편집" and "계정삭제" when an item is selected.
    void CheckItemSelected();

    QTreeWidget* AccountList() const { return accountList_; }
    ui::TNWButton* EditButton() const { return cmdEdit_; }
    ui::TNWButton* RemoveButton() const { return cmdRemove_; }

private:
    void GetAccountList();
    QTreeWidgetItem* selectedItem() const;
    // Writes the list; a failure is shown. True when written.
    bool save();

    ManagerContext& context_;
    vorlan::BrisaAccount& accounts_;
    QTreeWidget* accountList_ = nullptr;
    ui::TNWButton* cmdEdit_ = nullptr;
    ui::TNWButton* cmdRemove_ = nullptr;
};

// Opens "한메일 계정 목록" modally over the settings window.
void OpenAccountForm(ManagerContext& context, QWidget* parent);

} // namespace quillo::manager
