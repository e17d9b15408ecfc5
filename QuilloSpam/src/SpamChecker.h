#pragma once
// The spam checker QOSpam: start-up, the run over every registered account, the cancel and close
// steps, and its hidden main window, which receives MSG_QUIT.
//
// "/auto" checks every account at once; "/start" first shows the dialog of a check by hand. The
// progress window shows the run unless the parent chose to hide it (Option_Process_Form 3) for an
// automatic run. The run's cancel (and MSG_QUIT) stops the run after the account being checked,
// without a password; the password window it opens lets the parent also break off that account's
// running transfer with the right password (a wrong one shows nothing). The program ends through a
// one-second timer that its close step arms.
#include "HanmailClass.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/webmail/HanmailHttp.h"
#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace qospam {

class ProcessForm;
class SpamLoginForm;
class StartFilteringForm;

class SpamChecker : public QObject {
    Q_OBJECT
public:
    enum class StartMode { Manual, Automatic }; // "/start", "/auto"

    // The start argument as the command line gives it: exactly "/start" or "/auto".
    static std::optional<StartMode> ModeOfArgument(std::string_view argument);

    explicit SpamChecker(StartMode mode, QObject* parent = nullptr);
    ~SpamChecker() override;

    // Publishes HWND2, loads the lists and options, then shows the dialog of a check by hand or
    // starts the automatic check.
    void Start();

    void StartAutoCheck();
    void StartManualCheck();
    void RunSpamCheck();
    // The progress window's cancel: the stop after the current account, and the password window over
    // the progress window.
    void CancelAction();
    // The close step: saves the display options, arms the close timer and closes every window.
    void CloseForm();

    // The program's state (read by the tests).
    bool RunBusy = false;
    bool RunStop = false;
    bool CloseAfterRun = false;
    std::int16_t ProgressMode = quillo::settings::kProgressShown;
    CheckOptions Options;
    std::filesystem::path DataFolder;

    ProcessForm* processForm(); // loaded hidden on first use
    StartFilteringForm* startForm() const;
    SpamLoginForm* loginForm() const;
    quillo::messages::MessageWindow& mainWindow() { return mainWindow_; }

signals:
    // The close timer ran out: the program ends.
    void finished();

private:
    void initSpamChecker();
    // Says what of the settings store and the account list is damaged: on stderr always, and in a
    // message box when a person started the check.
    void reportDamage();
    void loadCheckOptions(bool withCheckBoxes);
    void onQuitMessage();
    void placeProgressWindow(ProcessForm& form);

    StartMode mode_;
    quillo::messages::MessageWindow mainWindow_;
    QTimer killTimer_;
    quillo::webmail::HanmailHttp http_;
    LibraryJudge judge_;
    vorlan::TNWEmail emails_;
    vorlan::TNWEmail black_;
    vorlan::TNWFilter rules_;
    vorlan::BrisaAccount accounts_;
    std::unique_ptr<HanmailClass> webmail_;
    std::unique_ptr<ProcessForm> processForm_;
    QPointer<StartFilteringForm> startForm_;
    QPointer<SpamLoginForm> loginForm_;
};

} // namespace qospam
