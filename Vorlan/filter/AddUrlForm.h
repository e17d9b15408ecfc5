#pragma once
// The web filter's add-allowed-site window ("허용사이트등록").
//
// A visit of the product's report result page hands the window the page's address (Pass_Src) and
// the reported site (Pass_Url). The parent types the parent password; the site shown in tbSite (as
// the parent may have edited it) is then added to the personal allow list that the running filter
// reads (ws.dat), the list is saved, the report result page opens again (in the filter's browser
// when the window has it, else through the desktop's opener; an http or https address without
// control characters only) and the window closes. The second wrong password closes the window without adding.
//
// The window is shown not modal and stays on top. While it is open, a further report visit only
// takes the new Pass_Src and Pass_Url: the site shown stays, and the newest Pass_Src is the page
// that opens again.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCloseEvent;
class QLabel;
class QLineEdit;

namespace quillo::platform {
class Browser;
}
namespace quillo::ui {
class TNWButton;
}
namespace vorlan {
class VorlanFilter;
}

namespace vorlan::filter {

class AddUrlForm : public QWidget {
    Q_OBJECT

public:
    // allowList: the personal allow list (ws.dat) that the running filter holds; it must outlive the
    // window. portalDomain: the example of the note (the portal's own domain, without "www.").
    explicit AddUrlForm(VorlanFilter& allowList, const std::string& portalDomain = {}, QWidget* parent = nullptr);
    // The same window for the running filter: the report result page opens again in a new window
    // of the filter's browser (the watched one); without a browser, through the desktop's opener.
    AddUrlForm(VorlanFilter& allowList, std::shared_ptr<quillo::platform::Browser> browser,
               const std::string& portalDomain, QWidget* parent = nullptr);
    ~AddUrlForm() override;

    // The report result page's address as the browser received it, and the site it reports.
    const std::string& PassSrc() const { return Pass_Src; }
    const std::string& PassUrl() const { return Pass_Url; }
    // Wrong passwords typed since the window loaded.
    std::int16_t WrongPasswords() const { return Max_Count; }
    // Whether the window holds a password in force (only while it is open, and only when the
    // store let one in).
    bool HoldsPassword() const { return Option_Manager_Password.has_value(); }

    // The report-page hook: takes the two values; a window that is not visible loads, shows itself
    // and stays on top, a visible one keeps what it shows.
    void Offer(const std::string& reportAddress, const std::string& site);

    // Loading: the count of wrong passwords to 0, the password in force read, tbSite := Pass_Url,
    // an empty password box.
    void Load();
    // The Click of cmdLogin ("추가하기"), which checks against the password in force at that moment
    // (read anew: the parent may have changed it while the window was open), and of cmdCancel ("취소").
    void Login();
    void Cancel();

    // The parts.
    QLabel* HeadBox() const { return pbHead_; }
    QLineEdit* SiteBox() const { return tbSite_; }
    QLineEdit* PasswordBox() const { return tbPassword_; }
    quillo::ui::TNWButton* LoginButton() const { return cmdLogin_; }
    quillo::ui::TNWButton* CancelButton() const { return cmdCancel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const std::string& portalDomain);

    // Opens the report result page again; false when it is not a web address or did not open.
    bool reopen(const std::string& address);

    std::string Pass_Src;
    std::string Pass_Url;
    // The password in force (OMP, else the default manager password); none when OMP holds a
    // protected value that does not open here: then no typed password is accepted. It lives only
    // in memory, and only while the window is open.
    std::optional<std::string> Option_Manager_Password;
    std::int16_t Max_Count = 0;

    VorlanFilter& allowList_;
    std::shared_ptr<quillo::platform::Browser> browser_;
    QLabel* pbHead_ = nullptr;
    QLineEdit* tbSite_ = nullptr;
    QLineEdit* tbPassword_ = nullptr;
    quillo::ui::TNWButton* cmdLogin_ = nullptr;
    quillo::ui::TNWButton* cmdCancel_ = nullptr;
};

} // namespace vorlan::filter
