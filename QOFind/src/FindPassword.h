#pragma once
// The password reset window ("비밀번호찾기").
//
// The parent types the reset code handed out by the product's support (tbOldPwd) and a new parent
// password twice. "변경하기" asks the product's web server for the installation's reset code
// (Find.jsp with the access word); when the typed code equals it, the new password becomes the
// manager password OMP, stored sealed like every write of OMP. After the outcome is shown the
// window closes, which ends the program. The window never reads OMP.
#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;
class QLineEdit;

namespace quillo::ui {
class TNWButton;
}
namespace vorlan {
class BrisaHttpClass;
}

namespace qofind {

class FindPassword : public QWidget {
    Q_OBJECT

public:
    // The reset reply is two short lines; nothing longer is taken from the server.
    static constexpr std::int64_t kMaxReplyBytes = 64 * 1024;

    explicit FindPassword(QWidget* parent = nullptr);
    ~FindPassword() override;

    // The address of the reset request: the product server's host and the access word (encoded).
    static std::string ResetAddress();

    // The Click of cmdChange ("변경하기") and of cmdCancel ("취소").
    void Change();
    void Cancel();

    // Whether a reset request is waiting for the server.
    bool isAsking() const { return asking_; }

    QLineEdit* OldPasswordBox() const { return tbOldPwd_; }
    QLineEdit* NewPasswordBox() const { return tbNewPwd_; }
    QLineEdit* ConfirmPasswordBox() const { return tbConfirmPwd_; }
    quillo::ui::TNWButton* ChangeButton() const { return cmdChange_; }
    quillo::ui::TNWButton* CancelButton() const { return cmdCancel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Outcome { ReplyError, CodeMismatch, Written, WriteFailed };

    void build();
    Outcome resetWith(const std::string& reply, const std::string& code, const std::string& password);
    void clearFields();

    QLineEdit* tbOldPwd_ = nullptr;
    QLineEdit* tbNewPwd_ = nullptr;
    QLineEdit* tbConfirmPwd_ = nullptr;
    quillo::ui::TNWButton* cmdChange_ = nullptr;
    quillo::ui::TNWButton* cmdCancel_ = nullptr;
    vorlan::BrisaHttpClass* http_ = nullptr; // the request in flight, while asking_
    bool asking_ = false;
    bool abandoned_ = false; // the window closed while the request waited
};

} // namespace qofind
