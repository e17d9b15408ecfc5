#include "SpamChecker.h"

#include "AccountFile.h"
#include "MailJudge.h"
#include "ProcessForm.h"
#include "SpamLoginForm.h"
#include "SpamLook.h"
#include "StartFilteringForm.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"

#include <QDir>

#include <cstdio>

namespace qospam {

namespace settings = quillo::settings;
namespace messages = quillo::messages;

namespace {

constexpr int kCloseDelayMs = 1000;
// The progress window's left edge lies this far left of the screen's right edge.
constexpr int kProgressOffset = twips(5685);

} // namespace

std::optional<SpamChecker::StartMode> SpamChecker::ModeOfArgument(std::string_view argument)
{
    if (argument == "/start")
        return StartMode::Manual;
    if (argument == "/auto")
        return StartMode::Automatic;
    return std::nullopt;
}

SpamChecker::SpamChecker(StartMode mode, QObject* parent)
    : QObject(parent), mode_(mode), http_(quillo::webmail::ClientBuild::SpamChecker)
{
    killTimer_.setSingleShot(true);
    killTimer_.setInterval(kCloseDelayMs);
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        killTimer_.stop();
        emit finished();
    });
    mainWindow_.on(messages::MSG_QUIT, [this] { onQuitMessage(); });
}

SpamChecker::~SpamChecker()
{
    delete loginForm_.data();
    delete startForm_.data();
}

void SpamChecker::Start()
{
    mainWindow_.publish(messages::HWND_SPAM_CHECKER);
    initSpamChecker();
    reportDamage();
    if (mode_ == StartMode::Automatic) {
        StartAutoCheck();
        return;
    }
    startForm_ = new StartFilteringForm(Options.checkRead, Options.checkAgain);
    connect(startForm_, &StartFilteringForm::startClicked, this, [this](bool read, bool again) {
        Options.checkRead = read;
        Options.checkAgain = again;
        StartManualCheck();
    });
    connect(startForm_, &StartFilteringForm::cancelClicked, this, [this] {
        killTimer_.start();
        startForm_->closeForm();
    });
    startForm_->show();
}

void SpamChecker::initSpamChecker()
{
    QDir::setCurrent(QString::fromStdString(quillo::platform::programFolder().string()));
    DataFolder = std::filesystem::path(settings::GetWindowsFolder()) / "sysdata";
    emails_.InitNerovaEmail((DataFolder / "email.dat").string());
    black_.InitNerovaEmail((DataFolder / "black.dat").string());
    rules_.InitNerovaFilter((DataFolder / "online.dat").string());
    accounts_.InitNerovaData((DataFolder / "account.dat").string());
    InitLibrary(DataFolder);
    LoadAndPushLists(black_, rules_, emails_);
    accounts_.ClearAll();
    accounts_.LoadDataFile();

    loadCheckOptions(true);
    // The checker reports to the progress window, loaded hidden until a run shows it. The mail being
    // judged lies in the user's own run folder, which only the user can read.
    webmail_ = std::make_unique<HanmailClass>(http_, *processForm(), judge_, emails_, Options,
                                              quillo::platform::runFolder() / "temp.msg", DataFolder);
}

void SpamChecker::reportDamage()
{
    std::vector<std::string> unreadable;
    accounts_.MoveFirst();
    while (accounts_.GetNextData())
        if (!accounts_.Filter_Del && accounts_.Filter_PwdUnreadable)
            unreadable.push_back(accounts_.Filter_Account);
    const StoreDamage damage =
        DescribeDamage(settings::CheckStore(settings::Reader::SpamChecker), DataFolder / "account.dat", unreadable);
    if (damage.logLine.empty())
        return;
    std::fprintf(stderr, "QOSpam: %s\n", damage.logLine.c_str());
    // An automatic run must not wait on a box nobody sees: its rows say which accounts were left out.
    if (mode_ == StartMode::Manual)
        quillo::platform::showError(QStringLiteral("Quillo"), QString::fromStdString(damage.messageText));
}

void SpamChecker::loadCheckOptions(bool withCheckBoxes)
{
    Options.passCafe = settings::ReadFlag(settings::Reader::SpamChecker, settings::kPassCafeMailFlag);
    ProgressMode = static_cast<std::int16_t>(settings::ReadNumber(settings::Reader::SpamChecker, settings::kProgressFormName));
    if (withCheckBoxes) {
        Options.checkRead = settings::ReadFlag(settings::Reader::SpamChecker, "Option_Check_Read");
        Options.checkAgain = settings::ReadFlag(settings::Reader::SpamChecker, "Option_Check_Again");
    }
}

ProcessForm* SpamChecker::processForm()
{
    if (!processForm_) {
        processForm_ = std::make_unique<ProcessForm>(ProgressMode, [this] { loadCheckOptions(false); });
        connect(processForm_.get(), &ProcessForm::cancelClicked, this, &SpamChecker::CancelAction);
        connect(processForm_.get(), &ProcessForm::closeClicked, this, &SpamChecker::CloseForm);
    }
    return processForm_.get();
}

StartFilteringForm* SpamChecker::startForm() const { return startForm_.data(); }

SpamLoginForm* SpamChecker::loginForm() const { return loginForm_.data(); }

void SpamChecker::StartAutoCheck()
{
    if (accounts_.GetAccountSize() > 0) {
        Options.manualRun = false;
        RunSpamCheck();
    } else {
        CloseForm();
    }
}

void SpamChecker::StartManualCheck()
{
    Options.manualRun = true;
    RunSpamCheck();
}

void SpamChecker::placeProgressWindow(ProcessForm& form) { placeAtTopRight(form, kProgressOffset); }

void SpamChecker::RunSpamCheck()
{
    if (RunBusy)
        return;
    RunBusy = true;
    RunStop = false;
    bool shown = false;
    if (Options.manualRun || ProgressMode == kProgressShown || ProgressMode == kProgressShownAndClosed) {
        if (startForm_)
            startForm_->closeForm();
        ProcessForm& form = *processForm();
        form.ClearHistory();
        placeProgressWindow(form);
        form.FormInit();
        form.SetCancelMode(true);
        setTopmostWindow(form);
        shown = true;
    }

    std::vector<NewestId> newest;
    try {
        accounts_.MoveFirst();
        while (accounts_.GetNextData()) {
            const vorlan::BrisaAccount& row = accounts_;
            if (!row.Filter_Del && row.Filter_PwdUnreadable) {
                // Sending the empty stand-in for a password would only fail the login at the
                // service: the row is told why, and keeps its id.
                webmail_->ReportUnreadablePassword(row.Filter_Account);
            } else if (!row.Filter_Del) {
                const std::string result =
                    webmail_->StartBrisaHanmail(row.Filter_Account, row.Filter_Pwd, row.Filter_Grade, row.Filter_MailID);
                if (!result.empty())
                    newest.push_back({row.Filter_Index, row.Filter_Account, result});
            }
            if (RunStop)
                break;
        }
    } catch (...) {
        // A fault ends the run; what was found so far is still written.
    }
    RunBusy = false;
    MergeNewestIds(DataFolder / "account.dat", newest);

    if (processForm_)
        processForm_->SetCancelMode(false);
    if (ProgressMode == kProgressShownAndClosed || CloseAfterRun || (!Options.manualRun && !shown))
        CloseForm();
}

void SpamChecker::CancelAction()
{
    ProcessForm& form = *processForm();
    setBottomWindow(form);
    // The run stops after the account being checked, whatever happens in the password window; the
    // right password also breaks off that account's running transfer.
    RunStop = true;
    if (!loginForm_) {
        loginForm_ = new SpamLoginForm(&form);
        connect(loginForm_, &SpamLoginForm::passwordAccepted, this, [this] { webmail_->CancelSpamFilter(); });
    }
    loginForm_->show();
    setTopmostWindow(form);
    loginForm_->raise();
    loginForm_->activateWindow();
}

void SpamChecker::CloseForm()
{
    processForm()->CheckOption();
    killTimer_.start();
    processForm_->closeForm();
    if (loginForm_)
        loginForm_->close();
    if (startForm_)
        startForm_->closeForm();
}

void SpamChecker::onQuitMessage()
{
    if (RunBusy) {
        // The run stops after the account being checked (the cancel sets the stop), and the
        // checker then closes.
        CloseAfterRun = true;
        CancelAction();
    } else {
        CloseForm();
    }
}

} // namespace qospam
