#pragma once
// The manager program in one object: start-up in either mode, the parent login, the password in
// force, and the manager's end. It owns its windows, which work on its context and ask for what
// only the manager does (the login check, the log-out, the end) through signals it connects.
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "quillo/manager/ManagerContext.h"
#include "vorlan/component.h"

namespace quillo::manager {

class HiddenHookForm;
class LoginForm;
class MainForm;

class Manager : public QObject {
    Q_OBJECT

public:
    // `windowsFolder` is the Windows folder (the data folder lies in it).
    Manager(Mode mode, std::filesystem::path windowsFolder, QObject* parent = nullptr);
    ~Manager() override;

    ManagerContext& context() { return context_; }

    // Launcher mode, start to end: settings loaded, the data folder tidied, the Run entry written,
    // the update and notice check, the settings written back, the site blocker and the tray
    // agent started.
    void RunLauncher();

    // Manager mode up to the wait for the password: lists loaded, the login window open, the
    // site blocker told, today's visit log made, the settings window filled (hidden) and the
    // hidden message window published as HWND5.
    void StartManagerMode();

    // The login check (letter case ignored): right shows the settings window, wrong shows the
    // error box and ends the manager. Either way the login window closes.
    bool CheckLogin(const std::string& typed);
    // The login window went away without a correct password: the manager ends.
    void LoginClosed();
    // Clears the logged-in flag and hides the settings window.
    void Logout();
    // Fills and shows the settings window when logged in, else shows the login window.
    void ShowSettings();

    // The manager's end (the settings window unloads): settings and changed lists written,
    // windows closed, `ended` emitted once.
    void EndManager();
    bool hasEnded() const { return ended_; }

    // The windows of manager mode (null in launcher mode and after the end).
    LoginForm* loginForm() const;
    MainForm* mainForm() const;
    HiddenHookForm* hiddenForm() const;

signals:
    void ended();

private:
    void loadManagerLists();
    void openTodaysVisitLog();
    void saveChangedSiteLists();

    ManagerContext context_;
    // The web filter's class, made at start and released at the end; the manager calls nothing on it.
    std::unique_ptr<vorlan::Component> vorlanClass_;
    QPointer<LoginForm> login_;
    QPointer<MainForm> main_;
    QPointer<HiddenHookForm> hidden_;
    bool ended_ = false;
};

} // namespace quillo::manager
