/*
 * Runs the resident tray agent: a hidden widget that owns the tray icon, its popup menu, the
 * password dialog, two timers and a message window. OnInitialUpdate reads the options, makes the
 * dialog and the menu, and starts both timers. Every menu command except settings goes through
 * WithPassword, which runs the dialog modally with the menu disabled. The two options and the two
 * pause flags together choose the icon, and a reload message rereads the options and restarts the
 * mail timer. A quit, from the menu or a message, is queued once and ends in Shutdown. Shutdown
 * sets ended_, after which timers, icon clicks, password questions and reloads do nothing.
 */
#include "TNTrayView.h"

#include "quillo/platform/process.h"
#include "quillo/settings/SettingsStore.h"

#include <QAction>

#include <climits>

namespace tntray {

namespace messages = quillo::messages;
namespace settings = quillo::settings;
namespace platform = quillo::platform;
using settings::Reader;

namespace {

constexpr char kTip[] = "Quillo";
constexpr char kReportPath[] = "/nerova/html/help/singo.jsp";

struct MenuEntry {
    int id; // 0: a separator
    const char* text;
};

// LoadMenu builds the menu in this order; entries with id 0 become separators and carry no text.
constexpr MenuEntry kMenu[] = {
    {ID_SETTINGS, "Quillo 설정하기"},
    {0, nullptr},
    {ID_CHECK_NOW, "한메일 검사하기"},
    {ID_SITE_PAUSE, "사이트 차단일시중지"},
    {ID_MAIL_PAUSE, "한메일 검사일시중지"},
    {0, nullptr},
    {ID_REPORT, "성인사이트 신고하기"},
    {0, nullptr},
    {ID_QUIT, "Quillo 종료하기"},
};

// The pause items switch between these captions according to their running state. kSiteRunning and
// kMailRunning equal the captions in kMenu, so the first toggle is the first visible change.
constexpr char kSitePaused[] = "사이트 차단실행하기";
constexpr char kSiteRunning[] = "사이트 차단일시중지";
constexpr char kMailPaused[] = "한메일 검사실행하기";
constexpr char kMailRunning[] = "한메일 검사일시중지";

constexpr int kMillisecondsPerMinute = 60000;

} // namespace

// Zero or a negative value gives 20. A value whose milliseconds would overflow an int gives 1440.
// INT_MAX / 60000 is 35791, so 35791 is kept and 35792 becomes one day. The limit assumes a real
// minute even when timing_.minute is shorter.
int MailTimerMinutes(int ostMinutes)
{
    if (ostMinutes <= 0)
        return kDefaultMailMinutes;
    if (ostMinutes > INT_MAX / kMillisecondsPerMinute)
        return kLongestMailMinutes;
    return ostMinutes;
}

std::string ReportPageAddress() { return "http://" + settings::ServerHost() + kReportPath; }

CTNTrayView::CTNTrayView(std::unique_ptr<NotificationIcon> icon, TrayTiming timing, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), timing_(timing)
{
    setObjectName(QStringLiteral("CTNTrayView"));
    // The watchdog may fire a little late, but the mail timer keeps millisecond accuracy over its
    // long period.
    watchdogTimer_.setTimerType(Qt::CoarseTimer);
    mailTimer_.setTimerType(Qt::PreciseTimer);
    // Both timeouts go through OnTimer with their timer numbers, so the ended_ check and the
    // choice of work sit in one place.
    connect(&watchdogTimer_, &QTimer::timeout, this, [this] { OnTimer(kWatchdogTimer); });
    connect(&mailTimer_, &QTimer::timeout, this, [this] { OnTimer(kMailTimer); });
    connect(icon_.get(), &NotificationIcon::notify, this, &CTNTrayView::OnTrayNotify);
    window_.on(messages::MSG_RELOAD_OPTIONS, [this] { OnReloadOptions(); });
    window_.on(messages::MSG_QUIT, [this] { OnQuitMessage(); });
}

CTNTrayView::~CTNTrayView() = default;

bool CTNTrayView::OnInitialUpdate()
{
    // Nothing else starts when the message window is invalid; the caller then ends the program.
    if (!window_.isValid())
        return false;
    // At every start, making the user's key when it is missing: the launcher starts the site blocker
    // (which makes it) at the same moment, and an agent that waited for it would never be found by
    // the updater's MSG_QUIT.
    settings::SetUserHiddenStringRegKey(messages::HWND_TRAY_AGENT, window_.endpoint().handleText());
    LoadOptions();
    // The dialog is a child of the view, so it is deleted with the view. It is made once and only
    // hidden between questions, which is why it empties its box on every way out.
    dialog_ = new CParentPasswordDlg(this);
    dialog_->hide();
    LoadMenu();
    icon_->add(TrayPicture::On, QString::fromUtf8(kTip), &menu_);
    // Pauses never survive a start: both run flags are set, and the site blocker is told that
    // blocking runs.
    siteRunning_ = true;
    mailRunning_ = true;
    NotifySiteState(true);
    RestartMailTimer();
    watchdogTimer_.start(timing_.watchdog);
    UpdateTrayIcon();
    return true;
}

bool CTNTrayView::PublishTitle() { return window_.publishTitle(messages::TRAY_AGENT_TITLE); }

void CTNTrayView::LoadMenu()
{
    for (const MenuEntry& entry : kMenu) {
        if (entry.id == 0) {
            menu_.addSeparator();
            continue;
        }
        QAction* action = menu_.addAction(QString::fromUtf8(entry.text));
        action->setData(entry.id);
        // The id is captured by value for each action, and only the settings command skips the
        // password question.
        connect(action, &QAction::triggered, this, [this, id = entry.id] {
            switch (id) {
            case ID_SETTINGS: OnSettings(); break;
            case ID_CHECK_NOW: WithPassword(&CTNTrayView::OnCheckNow); break;
            case ID_SITE_PAUSE: WithPassword(&CTNTrayView::OnSitePause); break;
            case ID_MAIL_PAUSE: WithPassword(&CTNTrayView::OnMailPause); break;
            case ID_REPORT: WithPassword(&CTNTrayView::OnReport); break;
            case ID_QUIT: WithPassword(&CTNTrayView::OnQuit); break;
            }
        });
    }
}

// Actions are matched by the id stored in their data. Separators are skipped because their empty
// data would read as 0. An unknown id gives null.
QAction* CTNTrayView::MenuAction(int id) const
{
    for (QAction* action : menu_.actions())
        if (!action->isSeparator() && action->data().toInt() == id)
            return action;
    return nullptr;
}

void CTNTrayView::SetMenuEnabled(bool enabled)
{
    // Separators are disabled too, which does no harm, and a later call with true enables every
    // action again.
    for (QAction* action : menu_.actions())
        action->setEnabled(enabled);
}

void CTNTrayView::LoadOptions()
{
    // Read from the store on every call; siteOption_ only chooses the icon, while mailOption_ also
    // decides whether a mail tick starts a check.
    siteOption_ = settings::ReadFlag(Reader::TrayAgent, settings::kSiteBlockingFlag);
    mailOption_ = settings::ReadFlag(Reader::TrayAgent, settings::kPeriodicCheckFlag);
    mailMinutes_ = settings::ReadNumber(Reader::TrayAgent, settings::kCheckIntervalName);
}

void CTNTrayView::RestartMailTimer()
{
    mailTimer_.stop();
    // The minutes are clamped first and then multiplied by the timing's minute: OST 0 with the
    // default minute gives 20 × 60000 = 1,200,000 ms.
    const auto period = MailTimerMinutes(mailMinutes_) * timing_.minute;
    mailTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(period));
}

void CTNTrayView::UpdateTrayIcon()
{
    // The icon shows On only when both options are on and neither is paused; any one of the four
    // being false shows Off.
    const bool allOn = siteOption_ && mailOption_ && siteRunning_ && mailRunning_;
    icon_->modify(allOn ? TrayPicture::On : TrayPicture::Off);
}

void CTNTrayView::NotifySiteState(bool running)
{
    messages::SendSiteBlocking(running);
}

bool CTNTrayView::IsProcessRunning() const
{
    // The site blocker by its own executable in the program folder: another program whose name
    // merely contains the word cannot stand in for it.
    const auto program = platform::familyProgramPath(messages::ProgramFileName(messages::FamilyProgram::SiteBlocker));
    // An empty path counts as not running, so the watchdog then tries to start the site blocker.
    return !program.empty() && platform::isExecutableRunning(program);
}

void CTNTrayView::StartFamilyProgram(messages::FamilyProgram program, const std::vector<std::string>& args)
{
    // From the program folder, with an argument list; a start that fails is ignored.
    messages::StartProgram(program, args);
    QStringList shown;
    for (const std::string& arg : args)
        shown << QString::fromStdString(arg);
    emit programStarted(QString::fromUtf8(messages::ProgramFileName(program)), shown);
}

void CTNTrayView::OnTimer(int id)
{
    if (ended_)
        return;
    if (id == kWatchdogTimer) {
        // The site blocker is restarted only while the hidden value KMV reads exactly "0" and the
        // blocker is not running; any other value leaves it alone.
        if (settings::ReadHiddenText(Reader::TrayAgent, "KMV") == "0" && !IsProcessRunning())
            StartFamilyProgram(messages::FamilyProgram::SiteBlocker, {"/start"});
    } else if (id == kMailTimer) {
        // Whether a check runs already is the checker's own affair: a second one ends at once.
        if (mailRunning_ && mailOption_)
            StartFamilyProgram(messages::FamilyProgram::SpamChecker, {"/auto"});
    }
}

void CTNTrayView::OnTrayNotify(int mouseMessage)
{
    // Icon clicks are ignored while a question is open, so neither the manager nor the menu opens
    // over it.
    if (ended_ || (dialog_ && dialog_->isVisible()))
        return;
    if (mouseMessage == kLeftButtonDown)
        OnSettings();
    else if (mouseMessage == kRightButtonDown)
        icon_->popUpMenu(menu_);
}

int CTNTrayView::AskParentPassword()
{
    // A question that is already open answers Cancel at once rather than nesting exec, because the
    // dialog is one shared object.
    if (!dialog_ || dialog_->isVisible() || ended_)
        return kAnswerCancel;
    SetMenuEnabled(false);
    // exec runs a nested event loop, so timers and family messages are still handled during the
    // question. A quit that arrives then cancels the dialog, and ended_ is checked again
    // afterwards so the command is dropped.
    const int result = dialog_->exec();
    SetMenuEnabled(true);
    return result == QDialog::Accepted && !ended_ ? kAnswerOk : kAnswerCancel;
}

void CTNTrayView::WithPassword(void (CTNTrayView::*command)())
{
    if (AskParentPassword() == kAnswerOk)
        (this->*command)();
}

void CTNTrayView::OnSettings()
{
    if (ended_)
        return;
    // No password here: the manager asks for it itself.
    StartFamilyProgram(messages::FamilyProgram::Manager, {"/manager"});
}

void CTNTrayView::OnCheckNow() { StartFamilyProgram(messages::FamilyProgram::SpamChecker, {"/start"}); }

void CTNTrayView::OnReport() { messages::OpenPage(ReportPageAddress()); }

void CTNTrayView::OnSitePause()
{
    // Each confirmed click flips the state, and the site blocker is told the new state every time.
    siteRunning_ = !siteRunning_;
    if (QAction* item = MenuAction(ID_SITE_PAUSE))
        item->setText(QString::fromUtf8(siteRunning_ ? kSiteRunning : kSitePaused));
    NotifySiteState(siteRunning_);
    UpdateTrayIcon();
}

void CTNTrayView::OnMailPause()
{
    // Only the mail timer's starts stop; nobody is told.
    mailRunning_ = !mailRunning_;
    if (QAction* item = MenuAction(ID_MAIL_PAUSE))
        item->setText(QString::fromUtf8(mailRunning_ ? kMailRunning : kMailPaused));
    UpdateTrayIcon();
}

void CTNTrayView::OnQuit() { PostClose(); }

void CTNTrayView::OnQuitMessage() { PostClose(); }

void CTNTrayView::OnReloadOptions()
{
    if (ended_)
        return;
    LoadOptions();
    // Restarting makes a changed interval apply at once, and it also resets the countdown when the
    // interval is unchanged.
    RestartMailTimer();
    UpdateTrayIcon();
}

void CTNTrayView::PostClose()
{
    // Posted: a sender of MSG_QUIT has its answer before the end begins.
    if (closing_)
        return;
    // With closing_ set, repeated quit requests post only one OnDestroy.
    closing_ = true;
    QMetaObject::invokeMethod(this, &CTNTrayView::OnDestroy, Qt::QueuedConnection);
}

void CTNTrayView::OnDestroy()
{
    if (ended_)
        return;
    // An open question ends unanswered; the command that asked does nothing.
    if (dialog_ && dialog_->isVisible())
        dialog_->OnCancel();
    Shutdown();
}

void CTNTrayView::Shutdown()
{
    // ended_ is set first, so every guarded handler is off from here on.
    ended_ = true;
    settings::WriteUserHiddenValue(messages::VALUE_PGV, "1");
    watchdogTimer_.stop();
    mailTimer_.stop();
    messages::SendQuit(messages::HWND_SITE_BLOCKER);
    messages::SendQuit(messages::HWND_MANAGER);
    icon_->remove();
    window_.endpoint().close();
    // RunTrayAgent connects this signal to the application's quit through a queued connection, so
    // the event loop ends only after this returns.
    emit ended();
}

} // namespace tntray
