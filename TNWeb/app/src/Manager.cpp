/*
 * Runs the manager in one of two modes. RunLauncher goes from start to end in a single call, while
 * StartManagerMode builds the login, settings and hidden windows and returns, leaving the login
 * window waiting for input. The windows reach back through signals: typed text goes to CheckLogin,
 * the settings window's requests go to Logout and EndManager, and the hidden window's quit request
 * reaches EndManager queued. Every path shares one ManagerContext, whose loggedIn flag decides
 * what ShowSettings shows and whether closing the login window ends the manager. EndManager does
 * its work only once.
 */
#include "Manager.h"

#include <ctime>

#include "FormKit.h"
#include "HiddenHookForm.h"
#include "LoginForm.h"
#include "MainForm.h"
#include "Startup.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/message_box.h"
#include "vorlan/QuilloWeb.h"

namespace quillo::manager {

Manager::Manager(Mode mode, std::filesystem::path windowsFolder, QObject* parent)
    : QObject(parent), context_(mode, std::move(windowsFolder))
{
    context_.administrator = settings::ProbeAdminRights();
    AppendTrace("Init1");
    vorlanClass_ = vorlan::createByProgId(vorlan::filter::VorlanClass::ProgId);
    // Settings are loaded here, so both modes start with them; RunLauncher writes them back at its
    // end.
    settings::LoadSettings(context_.settings);
}

Manager::~Manager()
{
    // The QPointer members are null for windows already deleted (for example through deleteLater
    // after EndManager), so these deletes touch only windows still alive; deleting null does
    // nothing.
    delete login_.data();
    delete main_.data();
    delete hidden_.data();
}

LoginForm* Manager::loginForm() const
{
    return login_;
}

MainForm* Manager::mainForm() const
{
    return main_;
}

HiddenHookForm* Manager::hiddenForm() const
{
    return hidden_;
}

void Manager::RunLauncher()
{
    TidyDataFolder(context_.dataFolder(), settings::Today());
    settings::WriteRunEntry();
    installPluggedDialogs();
    // The step is whatever setUpdateAndNoticeCheck registered; when it tests false, nothing was
    // registered and the check is skipped.
    if (const LauncherStep& check = updateAndNoticeCheck())
        check(context_);
    settings::SaveSettings(context_.settings);
    messages::StartSiteBlocker();
    messages::StartTrayAgent();
    // The launcher ends through the same path as manager mode; with no windows and a mode other
    // than Manager, EndManager only writes the settings and releases the class and pictures.
    EndManager();
}

void Manager::loadManagerLists()
{
    Lists& l = context_.lists;
    // Each list is given its file before it loads, since LoadDataFile reads the file named by the
    // Init call.
    l.blockSites.InitNerovaData(context_.dataFile(kBlockSitesFile));
    l.allowSites.InitNerovaData(context_.dataFile(kAllowSitesFile));
    l.blockSites.LoadDataFile();
    l.allowSites.LoadDataFile();
    l.accounts.InitNerovaData(context_.dataFile(kAccountsFile));
    l.emails.InitNerovaEmail(context_.dataFile(kEmailFile));
    l.emails.LoadEmailFile();
    l.accounts.LoadDataFile();
    l.recommended.InitNerovaData(context_.dataFile(kRecommendedFile));
    l.recommended.LoadDataFile();
}

void Manager::openTodaysVisitLog()
{
    const std::chrono::year_month_day today(settings::Today());
    // The name is zero-padded, always 17 characters (for example "log(YYYYMMDD).dat"), which fits
    // in 32.
    char name[32];
    std::snprintf(name, sizeof name, "log(%04d%02u%02u).dat", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
    vorlan::VorlanFilter& log = context_.lists.visitLog;
    log.InitNerovaData(context_.dataFile(name));
    log.LoadDataFile();
    // Saving straight after loading writes today's file out, so it exists even when nothing was
    // loaded.
    log.SaveDataFile();
}

void Manager::StartManagerMode()
{
    loadManagerLists();
    settings::WriteRunEntry();
    installPluggedDialogs();

    main_ = new MainForm(context_);
    // All signals are connected before the windows are shown, so no request can arrive
    // unconnected.
    connect(main_, &MainForm::logoutRequested, this, &Manager::Logout);
    connect(main_, &MainForm::endRequested, this, &Manager::EndManager);
    login_ = new LoginForm(context_);
    connect(login_, &LoginForm::loginRequested, this, [this](const QString& typed) { CheckLogin(typed.toStdString()); });
    connect(login_, &LoginForm::closed, this, &Manager::LoginClosed);
    // The login window comes up first; the settings window, filled below, stays hidden until
    // CheckLogin succeeds.
    kit::PlaceTopmost(*login_);
    login_->focusPassword();

    messages::AnnounceManagerMode();
    openTodaysVisitLog();
    AppendTrace("Init20");
    main_->InitForm();
    AppendTrace("Init21");
    main_->LoadPictures();
    hidden_ = new HiddenHookForm(context_);
    // Queued: the sender of MSG_QUIT gets its acknowledgement first, the manager ends right after.
    connect(hidden_, &HiddenHookForm::quitRequested, this, &Manager::EndManager, Qt::QueuedConnection);
    AppendTrace("init22");
}

bool Manager::CheckLogin(const std::string& typed)
{
    // The password is read again at each try, so a password changed elsewhere counts; a failed
    // read leaves no password in the context.
    const quillo::Result<std::string> inForce = settings::ReadPasswordInForce(settings::Reader::Manager);
    context_.settings.password = inForce ? std::optional<std::string>(*inForce) : std::nullopt;
    const bool right = settings::PasswordMatches(context_.settings.password, typed, settings::PasswordCase::IgnoreCase);
    if (!right) {
        context_.loggedIn = false;
        // A store that lets no password in says what is damaged and how to repair it.
        QString text = QStringLiteral("비밀번호가 올바르지 않습니다.");
        // Only a failed read leads to the store check, whose report replaces the plain
        // wrong-password text when it locks passwords.
        if (!inForce) {
            const settings::DamageReport damage = settings::CheckStore();
            text = damage.locksPasswords() ? QString::fromStdString(damage.messageText())
                                           : QStringLiteral("저장된 관리자 비밀번호를 읽을 수 없습니다.\n") +
                                                 QString::fromStdString(inForce.error().message);
        }
        platform::showError(QStringLiteral("부모로그인"), text, login_);
        // One wrong try ends the manager; there is no second attempt.
        EndManager();
        return false;
    }
    // loggedIn is set before the login window closes, so LoginClosed, connected to its closed
    // signal, finds it true and does not end the manager.
    context_.loggedIn = true;
    if (login_)
        login_->close();
    ShowSettings();
    return true;
}

void Manager::LoginClosed()
{
    if (!context_.loggedIn)
        EndManager();
}

void Manager::Logout()
{
    context_.loggedIn = false;
    if (main_)
        main_->hide();
}

void Manager::ShowSettings()
{
    // When logged in but the settings window is gone, this falls through to the login branch.
    if (context_.loggedIn && main_) {
        main_->InitForm();
        main_->showCentred();
    } else if (login_) {
        kit::PlaceTopmost(*login_);
    }
}

void Manager::saveChangedSiteLists()
{
    Lists& l = context_.lists;
    // The entries hold references to the context's flags, so the loop clears the real flags.
    const struct {
        bool& changed;
        vorlan::VorlanFilter& list;
        const char* what;
    } lists[] = {{l.blockSitesChanged, l.blockSites, "차단 사이트 목록을 저장하지 못했습니다."},
                 {l.allowSitesChanged, l.allowSites, "허용 사이트 목록을 저장하지 못했습니다."}};
    for (const auto& entry : lists) {
        if (!entry.changed)
            continue;
        // The flag is cleared only after a successful write; a failure shows the list's own error
        // text and leaves the list marked.
        if (entry.list.SaveDataFile())
            entry.changed = false;
        else
            kit::ShowError(QString::fromUtf8(entry.what), QString::fromStdString(entry.list.LastError()));
    }
}

void Manager::EndManager()
{
    // EndManager is reached from several signals (login closed, wrong password, end request, quit
    // message); this guard keeps the saving and the ended signal from repeating.
    if (ended_)
        return;
    ended_ = true;
    if (main_)
        main_->ReleasePictures();
    // The settings go back with the password now in force, never one this manager read earlier.
    context_.RefreshPassword();
    settings::SaveSettings(context_.settings);
    // Launcher mode never loaded the site lists, so it has nothing to save.
    if (context_.mode() == Mode::Manager)
        saveChangedSiteLists();
    vorlanClass_.reset();
    context_.pictures().Class_Terminate();
    for (QWidget* window : {static_cast<QWidget*>(login_.data()), static_cast<QWidget*>(main_.data())})
        if (window) {
            window->hide();
            // deleteLater instead of delete, because EndManager may be running inside one of these
            // windows' own slots; once the windows are deleted, the QPointers turn null and the
            // destructor skips them.
            window->deleteLater();
        }
    if (hidden_)
        hidden_->deleteLater();
    emit ended();
}

} // namespace quillo::manager
