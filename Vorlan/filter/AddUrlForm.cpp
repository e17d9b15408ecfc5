/*
 * Runs the web filter's window for allowing a reported site. build lays out a fixed-size head, two
 * labelled fields and two buttons. Offer stores the report page address and site, and only a
 * hidden window loads and shows itself. Login reads the password in force anew; on a match it adds
 * tbSite's text to the allow list, saves, reopens Pass_Src and closes, and on a miss it shows a
 * note and closes at the second miss. closeEvent clears both the typed and the held password each
 * time the window closes.
 */
#include "AddUrlForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>

#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/browser.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/placement.h"
#include "quillo/ui/tnwbutton.h"
#include "vnlibrary/api_frame.h"
#include "vorlan/VorlanFilter.h"

namespace vorlan::filter {

namespace settings = quillo::settings;
namespace ui = quillo::ui;
namespace platform = quillo::platform;

namespace {

constexpr int kWidth = 391;      // the head picture's width
constexpr int kHeadHeight = 88;  // and its height
// The window's fixed height, applied with setFixedSize in build.
constexpr int kHeight = 234;
// Both fields start here. The labels span x 10 to 130, ending 6 pixels left of the fields.
constexpr int kFieldLeft = 136;
constexpr int kFieldWidth = 226;
// Height of each label and field row. The buttons sit 18 pixels below the password row.
constexpr int kRowHeight = 20;

// Shown for a wrong password when the store check finds nothing damaged.
const char* const kWrongPassword = "비밀번호가 올바르지 않습니다.";

// The field is a child of parent, which owns and deletes it.
QLineEdit* makeField(QWidget* parent, const QString& name, int top, const QFont& font)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFont(font);
    field->setGeometry(kFieldLeft, top, kFieldWidth, kRowHeight);
    return field;
}

} // namespace

// The flags make a top-level window with only a title and close button. It stays on top and has a
// fixed-size frame on Windows. allowList_ is a reference, so the list must outlive the window.
AddUrlForm::AddUrlForm(VorlanFilter& allowList, const std::string& portalDomain, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      allowList_(allowList)
{
    build(portalDomain);
}

// Delegates to the first constructor, then keeps the browser. With a null browser, reopen uses
// OpenPage.
AddUrlForm::AddUrlForm(VorlanFilter& allowList, std::shared_ptr<platform::Browser> browser,
                       const std::string& portalDomain, QWidget* parent)
    : AddUrlForm(allowList, portalDomain, parent)
{
    browser_ = std::move(browser);
}

AddUrlForm::~AddUrlForm() = default;

void AddUrlForm::build(const std::string& portalDomain)
{
    setObjectName(QStringLiteral("AddUrlForm"));
    setWindowTitle(QStringLiteral("허용사이트등록"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);
    const QFont plain = ui::familyFont();

    // The head: the family's small head picture, with the heading and the note on its left part.
    const QString example = portalDomain.empty() ? QStringLiteral("daum.net") : QString::fromStdString(portalDomain);
    pbHead_ = ui::makeWindowHead(this, QStringLiteral("smallhead.jpg"), QStringLiteral("허용 사이트 추가"),
                                 QStringLiteral("차단된 사이트의 주소를 허용 목록에 추가합니다.\n"
                                                "사이트의 모든 페이지를 허용하려면 주소 앞의\n"
                                                "\"www\"를 빼고 공통된 부분만 입력하는 것이\n"
                                                "좋습니다. (예: %1)")
                                     .arg(example),
                                 300);

    // The body.
    ui::makeLabel(this, QStringLiteral("사이트를 허용 목록에 추가 하시려면, 비밀번호 확인이 필요합니다."),
                  QRect(10, kHeadHeight + 12, kWidth - 14, 16), plain)
        ->setObjectName(QStringLiteral("lbGuide"));
    // With kHeadHeight 88, the site row is at y 130 and the password row at y 158.
    const int siteTop = kHeadHeight + 42;
    const int passwordTop = siteTop + 28;
    ui::makeLabel(this, QStringLiteral("사이트URL :"), QRect(10, siteTop, kFieldLeft - 16, kRowHeight), plain,
                  Qt::AlignRight | Qt::AlignVCenter);
    ui::makeLabel(this, QStringLiteral("관리자비밀번호 :"), QRect(10, passwordTop, kFieldLeft - 16, kRowHeight), plain,
                  Qt::AlignRight | Qt::AlignVCenter);

    tbSite_ = makeField(this, QStringLiteral("tbSite"), siteTop, plain);
    tbPassword_ = makeField(this, QStringLiteral("tbPassword"), passwordTop, plain);
    tbPassword_->setEchoMode(QLineEdit::Password); // shows "*" in the family's style
    tbPassword_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    // Typing is cut at the parent password's length.
    tbPassword_->setMaxLength(settings::kParentPasswordLength);
    // Enter in the password box runs the same Login as the button.
    connect(tbPassword_, &QLineEdit::returnPressed, this, &AddUrlForm::Login);

    cmdLogin_ = ui::makeButton(this, QStringLiteral("cmdLogin"), QStringLiteral("추가하기"));
    cmdCancel_ = ui::makeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("취소"));
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const int gap = 10;
    // The two buttons are centred with a 10-pixel gap at y 158 + 20 + 18 = 196. With a face 100
    // wide, x = (391 - 200 - 10) / 2 = 90.
    ui::placeButtons({cmdLogin_, cmdCancel_}, ui::ButtonFace::Middle,
                     {(kWidth - 2 * face.width() - gap) / 2, passwordTop + kRowHeight + 18}, gap);
    connect(cmdLogin_, &ui::TNWButton::Click, this, &AddUrlForm::Login);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &AddUrlForm::Cancel);

    setTabOrder(tbSite_, tbPassword_);
}

void AddUrlForm::Load()
{
    // Load resets the wrong-password count, so each showing allows two tries.
    Max_Count = 0;
    Option_Manager_Password = settings::PasswordInForce(settings::Reader::WebFilter);
    // Any edit the parent made to the site box is replaced only at the next Load.
    tbSite_->setText(QString::fromStdString(Pass_Url));
    tbPassword_->clear();
}

void AddUrlForm::Offer(const std::string& reportAddress, const std::string& site)
{
    Pass_Src = reportAddress;
    Pass_Url = site;
    // While visible, only the stored values change: the shown site and the count stay, and reopen
    // uses the newest Pass_Src.
    if (isVisible())
        return;
    Load();
    ui::placeOnScreen(*this);
    show();
    raise();
    activateWindow();
    // The caret goes to the password box, since the site is already filled.
    tbPassword_->setFocus();
}

void AddUrlForm::Login()
{
    if (!isVisible())
        return; // a click that arrives after the window closed
    const std::string typed = tbPassword_->text().toStdString();
    // Read again on every try, so a password changed while the window is open takes effect.
    Option_Manager_Password = settings::PasswordInForce(settings::Reader::WebFilter);
    if (settings::PasswordMatches(Option_Manager_Password, typed, settings::PasswordCase::Exact)) {
        // A refused row (empty text, already listed) is not reported; a failed save or a page that
        // does not open are passed over: the row already works in the running filter.
        allowList_.AddFilterData(tbSite_->text().toStdString(), std::string(), rowflag::kSiteAllow, vnlib::kCompareSubstring, 0);
        allowList_.SaveDataFile();
        reopen(Pass_Src);
        close();
        return;
    }
    // A store that lets no password in says what is damaged and how to repair it.
    const auto damage = Option_Manager_Password ? settings::DamageReport{}
                                                : settings::CheckStore(settings::Reader::WebFilter);
    if (!damage.sound())
        platform::showError(QStringLiteral("Quillo"), QString::fromStdString(damage.messageText()), this);
    else
        platform::showInformation(QStringLiteral("Quillo"), QString::fromUtf8(kWrongPassword), this);
    ++Max_Count;
    // The first miss leaves the count at 1 and the window open; the second reaches 2 and closes
    // it.
    if (Max_Count >= 2)
        close();
}

bool AddUrlForm::reopen(const std::string& address)
{
    // Only a web address without control characters opens, by either way.
    const QString lower = QString::fromStdString(address.substr(0, 8)).toLower();
    if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://")))
        return false;
    // Any byte below 0x20, or 0x7F, anywhere in the whole address refuses it. The unsigned char
    // lets bytes of 0x80 and above through.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F)
            return false;
    // Login ignores this result.
    return browser_ ? browser_->OpenWindow(address) : quillo::messages::OpenPage(address);
}

void AddUrlForm::Cancel()
{
    // close goes through closeEvent, which clears the password.
    close();
}

void AddUrlForm::closeEvent(QCloseEvent* event)
{
    // The password does not stay behind in a closed window.
    tbPassword_->clear();
    // The next Load or Login reads the password again.
    Option_Manager_Password.reset();
    QWidget::closeEvent(event);
}

} // namespace vorlan::filter
