// The update window: its parts, its buttons, the run it drives, the progress display and its close.
#include "UpdateForm.h"

#include "UpdateTexts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <climits>
#include <unistd.h>

#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/platform/paths.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

namespace fs = std::filesystem;

namespace tnwupdate {

namespace messages = quillo::messages;
namespace platform = quillo::platform;
namespace settings = quillo::settings;
namespace ui = quillo::ui;

namespace {

constexpr int kWidth = 391;      // the head picture's width
constexpr int kHeadHeight = 88;  // and its height
constexpr int kMargin = 20;
constexpr int kInner = kWidth - 2 * kMargin;
constexpr int kRowHeight = 16;

QProgressBar* makeBar(QWidget* parent, const QString& name, int top)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(kMargin, top, kInner, 14);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #7f9db9; background: white; }"
                                      "QProgressBar::chunk { background: #2f6db5; }"));
    return bar;
}

// A bar takes a maximum above 0 and a value up to its maximum; anything else leaves it as it was.
void restartBar(QProgressBar* bar, std::int64_t maximum)
{
    if (maximum > 0 && maximum <= INT_MAX)
        bar->setMaximum(static_cast<int>(maximum));
    bar->setValue(0);
}

void advanceBar(QProgressBar* bar, std::int64_t value)
{
    if (value >= 0 && value <= bar->maximum())
        bar->setValue(static_cast<int>(value));
}

} // namespace

// "(<received>/<total> bytes)", the total as FormatFigure shows it.
QString UpdateForm::countText(const QString& received, std::int64_t total)
{
    return QStringLiteral("(") + received + QStringLiteral("/") + FormatFigure(total) + QStringLiteral(" bytes)");
}

UpdateForm::UpdateForm(fs::path programFolder, fs::path windowsFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      programFolder_(std::move(programFolder)), windowsFolder_(std::move(windowsFolder))
{
    build();
    load();
}

UpdateForm::~UpdateForm() = default;

void UpdateForm::build()
{
    setObjectName(QStringLiteral("UpdateForm"));
    setWindowTitle(texts::kUpdateCaption);
    setAutoFillBackground(true);
    ui::applyFamilyBackground(*this);
    const QFont plain = ui::familyFont();

    ui::makeWindowHead(this, QStringLiteral("smallhead.jpg"), texts::kUpdateHeading, texts::kUpdateNote, 300);

    int top = kHeadHeight + 14;
    lbTitle_ = ui::makeLabel(this, texts::kTitleReady, QRect(kMargin, top, kInner, 18), ui::headingFont());
    lbTitle_->setObjectName(QStringLiteral("lbTitle"));
    QPalette navy = lbTitle_->palette();
    navy.setColor(QPalette::WindowText, ui::headingColour());
    lbTitle_->setPalette(navy);

    top += 30;
    lbFileName_ = ui::makeLabel(this, QStringLiteral("파일진행도"), QRect(kMargin, top, kInner / 2, kRowHeight), plain);
    lbFileName_->setObjectName(QStringLiteral("lbFileName"));
    lbFileCount_ = ui::makeLabel(this, QStringLiteral("bytes"), QRect(kMargin + kInner / 2, top, kInner / 2, kRowHeight),
                                 plain, Qt::AlignRight | Qt::AlignVCenter);
    lbFileCount_->setObjectName(QStringLiteral("lbFileCount"));
    fileProgressBar_ = makeBar(this, QStringLiteral("FileProgressBar"), top + 19);

    top += 48;
    lbFileList_ = ui::makeLabel(this, QStringLiteral("전체진행도"), QRect(kMargin, top, kInner / 2, kRowHeight), plain);
    lbFileList_->setObjectName(QStringLiteral("lbFileList"));
    lbTotalCount_ = ui::makeLabel(this, QStringLiteral("bytes"), QRect(kMargin + kInner / 2, top, kInner / 2, kRowHeight),
                                  plain, Qt::AlignRight | Qt::AlignVCenter);
    lbTotalCount_->setObjectName(QStringLiteral("lbTotalCount"));
    fileListProgressBar_ = makeBar(this, QStringLiteral("FileListProgressBar"), top + 19);

    cmdStart_ = new ui::UpdateButton(this);
    cmdStart_->setObjectName(QStringLiteral("cmdStart"));
    cmdStart_->setCaption(QStringLiteral("시작"));
    cmdCancel_ = new ui::UpdateButton(this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setCaption(QStringLiteral("마침"));
    const QSize face = ui::buttonFaceSize(ui::ButtonFace::Middle);
    const int gap = 10;
    top += 56;
    ui::placeButtons({cmdStart_, cmdCancel_}, ui::ButtonFace::Middle, {(kWidth - 2 * face.width() - gap) / 2, top}, gap);
    connect(cmdStart_, &ui::TNWButton::Click, this, &UpdateForm::Start);
    connect(cmdCancel_, &ui::TNWButton::Click, this, &UpdateForm::CancelClicked);
    setFixedSize(kWidth, top + face.height() + 18);
}

// What loading the window does; every failure is ignored and the next step runs.
void UpdateForm::load()
{
    if (::chdir(programFolder_.c_str()) != 0) {
        // The run addresses every file by its full path; the current folder only mirrors the program's.
    }
    stagingFolder_ = programFolder_ / kStagingFolderName;
    platform::ensureFolder(stagingFolder_, 0700);
    stagingLock_ = std::make_unique<StagingLock>(stagingFolder_);
    stoppedFamily_ = messages::SendQuit(messages::HWND_TRAY_AGENT) == messages::SendResult::Delivered;
    setFinishMode();
    baseAddress_ = "http://" + settings::ServerHost() + kUpdatePath;
    runner_ = std::make_unique<UpdateRunner>(programFolder_, windowsFolder_, stagingFolder_, baseAddress_, this);
    connect(runner_.get(), &UpdateRunner::statusChanged, this, &UpdateForm::setStatus);
    connect(runner_.get(), &UpdateRunner::fileListProgress, this, [this](int ordinal, int count) {
        lbFileList_->setText(QStringLiteral(" 전체진행률 (%1/%2)").arg(ordinal).arg(count));
    });
    connect(runner_.get(), &UpdateRunner::fileStarted, this, &UpdateForm::ShowFileStart);
    connect(runner_.get(), &UpdateRunner::fileProgress, this, &UpdateForm::ShowFileProgress);
    connect(runner_.get(), &UpdateRunner::totalStarted, this, &UpdateForm::ShowTotalStart);
    connect(runner_.get(), &UpdateRunner::totalProgress, this, &UpdateForm::ShowTotalProgress);
}

void UpdateForm::Start()
{
    if (runner_->isRunning())
        return;
    cmdStart_->SetEnabled(false);
    setCancelMode();
    runner_->StallLimit = StallLimit;
    showRunEnd(runner_->Run());
}

// The buttons after a run; a cancelled run closes the window.
void UpdateForm::showRunEnd(UpdateRunner::Outcome outcome)
{
    using Outcome = UpdateRunner::Outcome;
    switch (outcome) {
    case Outcome::Refused:
        cmdStart_->SetEnabled(true);
        setFinishMode();
        break;
    case Outcome::NothingToFetch:
    case Outcome::Completed:
        setFinishMode();
        break;
    case Outcome::Stopped:
        break; // "취소" stays: the parent confirms the end
    case Outcome::Cancelled:
        cancelledRun_ = true;
        closeWindow();
        break;
    }
}

void UpdateForm::CancelClicked()
{
    if (finishMode_) {
        if (isRunning())
            return; // a cancelled run still ending
        if (!messages::StartManager(messages::ManagerMode::Launcher) && stoppedFamily_) {
            // No manager to start them: the programs this window ended are started here.
            messages::StartSiteBlocker();
            messages::StartTrayAgent();
        }
        closeWindow();
        return;
    }
    if (!platform::askYesNo(texts::kProductTitle, texts::kAskCancel, this))
        return;
    runner_->Cancel();
    cmdStart_->SetEnabled(true);
    setFinishMode();
}

void UpdateForm::setFinishMode()
{
    finishMode_ = true;
    cmdCancel_->SetEnabled(true);
    cmdCancel_->setCaption(QStringLiteral("마침"));
}

void UpdateForm::setCancelMode()
{
    finishMode_ = false;
    cmdCancel_->SetEnabled(true);
    cmdCancel_->setCaption(QStringLiteral("취소"));
}

void UpdateForm::setStatus(const QString& text) { lbTitle_->setText(text); }

QString UpdateForm::FormatFigure(std::int64_t value)
{
    if (value == 0)
        return {};
    // English digits group by three with commas, whatever the machine's own locale.
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(static_cast<qlonglong>(value));
}

// The display steps write the labels whatever the bar did.
void UpdateForm::ShowFileStart(const QString& name, std::int64_t size)
{
    restartBar(fileProgressBar_, size);
    lbFileName_->setText(QStringLiteral(" 파일 ") + name);
    lbFileCount_->setText(QStringLiteral(" ") + countText(QStringLiteral("0"), size));
}

void UpdateForm::ShowFileProgress(std::int64_t received, std::int64_t size)
{
    advanceBar(fileProgressBar_, received);
    lbFileCount_->setText(QStringLiteral(" ") + countText(FormatFigure(received), size));
}

void UpdateForm::ShowTotalStart(std::int64_t total)
{
    restartBar(fileListProgressBar_, total);
    lbTotalCount_->setText(countText(QStringLiteral("0"), total));
}

void UpdateForm::ShowTotalProgress(std::int64_t received, std::int64_t total)
{
    advanceBar(fileListProgressBar_, received);
    lbTotalCount_->setText(countText(FormatFigure(received), total));
}

void UpdateForm::closeWindow()
{
    closingAllowed_ = true;
    close();
}

void UpdateForm::removeStagingFolder()
{
    std::error_code ec;
    fs::remove_all(stagingFolder_, ec);
}

void UpdateForm::closeEvent(QCloseEvent* event)
{
    if (!closingAllowed_) {
        event->ignore(); // the close box is refused: the window ends through its own buttons
        return;
    }
    if (runner_)
        runner_->StopTransfer();
    removeStagingFolder();
    if (cancelledRun_ && stoppedFamily_) {
        // A cancelled update starts again what its window ended (the manager would offer the
        // update again at once, so the site blocker and the tray agent are started directly).
        messages::StartSiteBlocker();
        messages::StartTrayAgent();
    }
    QWidget::closeEvent(event);
}

} // namespace tnwupdate
