#pragma once
// The tray agent's view: all of the resident program's behaviour. It is never shown; its message
// window is the one the family addresses as HWND3.
//
// At its start it publishes HWND3, reads its options, makes the parent-password dialog (hidden),
// builds its popup menu, adds its icon, tells the site blocker that blocking runs and starts its
// two timers: the site blocker's watchdog every second and the mail timer every OST minutes.
#include "NotificationIcon.h"
#include "ParentPasswordDlg.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QAction;

namespace tntray {

// Popup menu items.
enum MenuItem : int {
    ID_SETTINGS = 32771,   // "Quillo 설정하기"
    ID_REPORT = 32772,     // "성인사이트 신고하기"
    ID_SITE_PAUSE = 32773, // "사이트 차단일시중지" / "사이트 차단실행하기"
    ID_MAIL_PAUSE = 32774, // "한메일 검사일시중지" / "한메일 검사실행하기"
    ID_CHECK_NOW = 32775,  // "한메일 검사하기"
    ID_QUIT = 32777,       // "Quillo 종료하기"
};

// Timers.
inline constexpr int kWatchdogTimer = 1000;
inline constexpr int kMailTimer = 2000;

// Answers of AskParentPassword.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;

// The mail interval when OST is empty, and in place of 0, a negative or an unreadable number.
inline constexpr int kDefaultMailMinutes = 20;
// In place of an interval whose milliseconds would not fit a timer: one day.
inline constexpr int kLongestMailMinutes = 24 * 60;

// The minutes the mail timer runs with for the minutes OST gives.
int MailTimerMinutes(int ostMinutes);

// The report page of the product's web server (no query).
std::string ReportPageAddress();

struct TrayTiming {
    std::chrono::milliseconds minute{60000};   // one minute of the mail timer (tests shorten it)
    std::chrono::milliseconds watchdog{1000};  // the site blocker's watchdog
};

class CTNTrayView : public QWidget {
    Q_OBJECT
public:
    explicit CTNTrayView(std::unique_ptr<NotificationIcon> icon, TrayTiming timing = {}, QWidget* parent = nullptr);
    ~CTNTrayView() override;

    // The view's start. False when its message window cannot be made (the program then ends).
    bool OnInitialUpdate();
    // Publishes the title by which a second start finds this one ("QuilloTrayDialog").
    bool PublishTitle();

    // Commands of the popup menu.
    void OnSettings();
    void OnCheckNow();
    void OnReport();
    void OnSitePause();
    void OnMailPause();
    void OnQuit();
    // Family messages and the icon's callback.
    void OnQuitMessage();
    void OnReloadOptions();
    void OnTrayNotify(int mouseMessage);
    void OnTimer(int id);

    // Asks for the parent password: kAnswerOk when the dialog ended with OK, else kAnswerCancel.
    int AskParentPassword();

    QMenu& Menu() { return menu_; }
    QAction* MenuAction(int id) const;
    CParentPasswordDlg& PasswordDialog() { return *dialog_; }
    NotificationIcon& Icon() { return *icon_; }
    quillo::platform::WindowHandle Handle() const { return window_.handle(); }

    bool SiteRunning() const { return siteRunning_; }
    bool MailRunning() const { return mailRunning_; }
    int MailMinutes() const { return mailMinutes_; }
    std::chrono::milliseconds MailTimerPeriod() const { return std::chrono::milliseconds(mailTimer_.interval()); }
    bool Ended() const { return ended_; }

signals:
    // The view started a program of the family (its file name and arguments), whether or not the
    // start succeeded.
    void programStarted(const QString& program, const QStringList& args);
    // The view went through its end: the program ends now.
    void ended();

private:
    void LoadOptions();
    void RestartMailTimer();
    void UpdateTrayIcon();
    void NotifySiteState(bool running);
    bool IsProcessRunning() const;
    void StartFamilyProgram(quillo::messages::FamilyProgram program, const std::vector<std::string>& args);
    void LoadMenu();
    void SetMenuEnabled(bool enabled);
    // Runs a command after a right password; nothing while another question is open or after the end.
    void WithPassword(void (CTNTrayView::*command)());
    void PostClose();
    void OnDestroy();
    void Shutdown();

    std::unique_ptr<NotificationIcon> icon_;
    TrayTiming timing_;
    quillo::messages::MessageWindow window_;
    QMenu menu_;
    QTimer watchdogTimer_;
    QTimer mailTimer_;
    CParentPasswordDlg* dialog_ = nullptr;

    bool siteOption_ = false;  // OUS
    bool mailOption_ = false;  // OUM
    bool siteRunning_ = true;  // blocking not paused
    bool mailRunning_ = true;  // checking not paused
    int mailMinutes_ = kDefaultMailMinutes;
    bool closing_ = false;
    bool ended_ = false;
};

} // namespace tntray
