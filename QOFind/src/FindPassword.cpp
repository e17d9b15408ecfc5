/*
 * Builds the password reset window, with three password rows under a head picture and two centred
 * buttons, and runs the reset when the parent asks for it. Change checks the typed fields, sends
 * one HTTP request to the address from ResetAddress and hands the reply to resetWith. resetWith
 * compares the reply's second line with the typed code and writes the new password only when they
 * match. One message box reports the outcome and the window then closes. Change and closeEvent
 * share asking_, http_ and abandoned_: a close during the request terminates it through http_ and
 * marks it abandoned, so Change writes nothing afterwards.
 */
#include "FindPassword.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>

#include <string_view>
#include <vector>

#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/url.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "vorlan/BrisaHttpClass.h"
#include "vorlan/component.h"

namespace qofind {

namespace settings = quillo::settings;
namespace ui = quillo::ui;
namespace platform = quillo::platform;

namespace {

// The rows start at kHeadHeight + 18 = 106 and are kRowStep apart, at 106, 136 and 166; each label
// is kFieldLeft - kLabelLeft - 8 = 92 pixels wide and ends 8 pixels before its field.
constexpr int kWidth = 391; // the head picture's width
constexpr int kHeadHeight = 88; // and its height
constexpr int kLabelLeft = 40;
constexpr int kFieldLeft = 140;
constexpr int kFieldWidth = 210;
constexpr int kRowHeight = 20;
constexpr int kRowStep = 30;

const char* const kTitle = "Quillo";
// The percent-encoded access word is appended right after "Command=", so it is the last and only
// query value.
const char* const kFindPath = "/nerova/nerova20/quillo/Find.jsp?Command=";
// resetWith accepts a reply only when this mark is its whole first line, byte for byte.
const char* const kReplyMark = "[NEROVA]";

const char* const kConfirmDiffers = "새로운 비밀번호를 확인하시고 , 다시 입력해 주세요.";
const char* const kReplyError = "이전 암호를 불러올때 에러가 발생했습니다.";
const char* const kCodeMismatch = "이전 암호가 일치하지 않습니다.";
const char* const kWritten = "암호를 변경했습니다.";
const char* const kWriteFailed = "새 암호를 저장하지 못했습니다. 암호는 바뀌지 않았습니다.";

// The reply's lines, split at CR LF.
std::vector<std::string_view> replyLines(std::string_view reply)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = reply.find("\r\n", pos);
        // On the last piece a length of npos takes the rest of the reply.
        lines.push_back(reply.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            return lines;
        // Skips the two bytes of the CR LF just found.
        pos = end + 2;
    }
}

QLineEdit* makePasswordField(QWidget* parent, const QString& name, int top, const QFont& font)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFont(font);
    field->setGeometry(kFieldLeft, top, kFieldWidth, kRowHeight);
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    // Typing beyond the settings' password length is refused here, so a new password can never be
    // longer than what the store takes.
    field->setMaxLength(settings::kParentPasswordLength);
    return field;
}

} // namespace

// The flags give a fixed-size window with a title and a close button only.
FindPassword::FindPassword(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    build();
}

FindPassword::~FindPassword() = default;

void FindPassword::build()
{
    setObjectName(QStringLiteral("FindPassword"));
    setWindowTitle(QStringLiteral("비밀번호찾기"));
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);
    const QFont plain = ui::familyFont();

    ui::makeWindowHead(this, QStringLiteral("smallhead.jpg"), QStringLiteral("비밀번호 찾기"),
                       QStringLiteral("관리자 비밀번호를 잊으셨을 때 새 비밀번호로 바꿉니다.\n"
                                      "\"기존 암호\"에는 고객센터에서 안내받은 확인 코드를\n"
                                      "입력해 주세요."),
                       300);

    int top = kHeadHeight + 18;
    const QString labels[] = {QStringLiteral("기존 암호"), QStringLiteral("새 암호"), QStringLiteral("새 암호 확인")};
    const QString names[] = {QStringLiteral("tbOldPwd"), QStringLiteral("tbNewPwd"), QStringLiteral("tbConfirmPwd")};
    // Pointers to the members let the loop assign each created field to its own member.
    QLineEdit** fields[] = {&tbOldPwd_, &tbNewPwd_, &tbConfirmPwd_};
    for (int i = 0; i < 3; ++i) {
        ui::makeLabel(this, labels[i], QRect(kLabelLeft, top, kFieldLeft - kLabelLeft - 8, kRowHeight), plain);
        *fields[i] = makePasswordField(this, names[i], top, plain);
        // Return in any of the three fields runs Change, just like the button.
        connect(*fields[i], &QLineEdit::returnPressed, this, &FindPassword::Change);
        top += kRowStep;
    }

    cmdChange_ = ui::makeButton(this, QStringLiteral("cmdChange"), QStringLiteral("변경하기"));
    cmdCancel_ = ui::makeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("취소"));
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const int gap = 10;
    top += 8;
    // Centres the two buttons: x = (391 - 2·w - 10) / 2, so a face 80 wide starts at 110 and the
    // second button at 200.
    ui::placeButtons({cmdChange_, cmdCancel_}, ui::ButtonFace::Middle, {(kWidth - 2 * face.width() - gap) / 2, top}, gap);
    connect(cmdChange_, &ui::TNWButton::Click, this, &FindPassword::Change);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &FindPassword::Cancel);
    // The height ends 18 pixels below the buttons, so every part lies inside the fixed window.
    setFixedSize(kWidth, top + face.height() + 18);
    setTabOrder(tbOldPwd_, tbNewPwd_);
    setTabOrder(tbNewPwd_, tbConfirmPwd_);
}

std::string FindPassword::ResetAddress()
{
    return "http://" + settings::ServerHost() + kFindPath + platform::percentEncode(settings::ResetAccessWord());
}

void FindPassword::Change()
{
    if (asking_ || !isVisible())
        return; // a click while the server is asked, or after the window closed
    const std::string code = tbOldPwd_->text().toStdString();
    // An empty code returns silently: no message, and the server is not asked.
    if (code.empty())
        return;
    const std::string password = tbNewPwd_->text().toStdString();
    // The strings are compared as UTF-8 bytes, so letter case counts. Two empty fields pass, and
    // the empty password is then written.
    if (password != tbConfirmPwd_->text().toStdString()) {
        platform::showInformation(QString::fromUtf8(kTitle), QString::fromUtf8(kConfirmDiffers), this);
        return;
    }

    auto http = vorlan::createAs<vorlan::BrisaHttpClass>(vorlan::BrisaHttpClass::ProgId);
    if (!http) {
        close(); // no way to ask the server: the window closes without a message
        return;
    }
    // Stays ReplyError only if the try block leaves early; every path that reaches the switch has
    // set it.
    Outcome outcome = Outcome::ReplyError;
    try {
        // Limits how much of the reply the request takes.
        http->MaxReplyBytes = kMaxReplyBytes;
        // These are set before ExecuteUrl because the window's events, including a close, run
        // while it waits. A second Change then returns at the first check, and closeEvent finds
        // the request through http_.
        asking_ = true;
        http_ = http.get();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const std::string reply = http->ExecuteUrl(ResetAddress());
        QApplication::restoreOverrideCursor();
        // http_ is cleared right after the request, so closeEvent never terminates a finished
        // request.
        http_ = nullptr;
        asking_ = false;
        if (abandoned_)
            return; // the parent closed the window meanwhile: nothing is written
        // Only a reply that arrived without a close gets this far.
        outcome = resetWith(reply, code, password);
    } catch (...) {
        // Any other failure closes the window without a message.
        if (asking_)
            QApplication::restoreOverrideCursor();
        http_ = nullptr;
        asking_ = false;
        close();
        return;
    }

    // Exactly one box is shown per outcome; only a failed write uses the error kind.
    switch (outcome) {
    case Outcome::ReplyError:
        platform::showInformation(QString::fromUtf8(kTitle), QString::fromUtf8(kReplyError), this);
        break;
    case Outcome::CodeMismatch:
        platform::showInformation(QString::fromUtf8(kTitle), QString::fromUtf8(kCodeMismatch), this);
        break;
    case Outcome::Written:
        platform::showInformation(QString::fromUtf8(kTitle), QString::fromUtf8(kWritten), this);
        break;
    case Outcome::WriteFailed:
        platform::showError(QString::fromUtf8(kTitle), QString::fromUtf8(kWriteFailed), this);
        break;
    }
    // Each path that shows a message also closes the window, which ends the program.
    close();
}

FindPassword::Outcome FindPassword::resetWith(const std::string& reply, const std::string& code,
                                              const std::string& password)
{
    const std::vector<std::string_view> lines = replyLines(reply);
    // Fewer than two lines means there is no code line, as with a reply of just "[NEROVA]".
    if (lines.size() < 2 || lines[0] != kReplyMark)
        return Outcome::ReplyError;
    // A trailing blank in the typed code also makes it differ.
    if (code != lines[1])
        return Outcome::CodeMismatch; // letter case counts
    // A failed write is reported separately, so it is not shown as success.
    return settings::WriteParentPassword(password) ? Outcome::Written : Outcome::WriteFailed;
}

void FindPassword::Cancel() { close(); }

void FindPassword::clearFields()
{
    for (QLineEdit* field : {tbOldPwd_, tbNewPwd_, tbConfirmPwd_}) {
        field->clear();
        field->setText(QString()); // drops the typed text from the undo history too
    }
}

void FindPassword::closeEvent(QCloseEvent* event)
{
    // Both are needed: asking_ alone would be true before http_ is set during a request.
    if (asking_ && http_) {
        abandoned_ = true;
        http_->Class_Terminate(); // the waiting request ends at once and gives an empty text
    }
    // This runs on every close, by Cancel, by a finished Change or by the title bar, so the typed
    // texts never outlive the window.
    clearFields();
    QWidget::closeEvent(event);
}

} // namespace qofind
