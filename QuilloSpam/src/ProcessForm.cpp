/*
 * The progress window of a check. Each step adds a row to a two-column history list, with the
 * step's text and, later, its result. SetErrorInfo and SetResultInfo rewrite the last row only, so
 * each must follow the SetSpamInfo of its step. The two check boxes edit the progress mode, which
 * is held by reference with the owner and saved to the settings at each click. The window closes
 * only through closeForm; a close from the title bar is ignored. The button emits cancelClicked or
 * closeClicked, depending on SetCancelMode.
 */
#include "ProcessForm.h"

#include "SpamLook.h"

#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

namespace qospam {

namespace {

// The window has a fixed size, and every position below is derived from these two values and
// kMargin.
constexpr int kWidth = twips(5520);  // 368
constexpr int kHeight = twips(4860); // 324
constexpr int kMargin = 8;
constexpr int kListHeight = 128;
constexpr int kResultColumnWidth = 86;

// Shown in red in the result column of a row that failed.
const char* const kFailed = "실패";

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

} // namespace

ProcessForm::ProcessForm(std::int16_t& progressMode, std::function<void()> reloadSettings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      progressMode_(progressMode), reloadSettings_(std::move(reloadSettings))
{
    setObjectName(QStringLiteral("ProcessForm"));
    prepareWindow(*this, QStringLiteral("한메일 스팸 검사"), kWidth, kHeight);

    QLabel* head = makeHead(*this, QStringLiteral("스팸메일을 검사하고 있습니다"));
    // The heading's label is found by its name inside the head, then renamed to lbEmailInfo.
    lbEmailInfo_ = head->findChild<QLabel*>(QStringLiteral("lbHeading"));
    lbEmailInfo_->setObjectName(QStringLiteral("lbEmailInfo"));

    historyList_ = new QTreeWidget(this);
    historyList_->setObjectName(QStringLiteral("HistoryList"));
    // The list sits 6 px below the head and spans the width inside both margins: 368 - 16 = 352
    // px.
    historyList_->setGeometry(kMargin, kHeadHeight + 6, kWidth - 2 * kMargin, kListHeight);
    historyList_->setColumnCount(2);
    historyList_->setHeaderLabels({QStringLiteral("메일체크"), QStringLiteral("결과")});
    historyList_->setRootIsDecorated(false);
    historyList_->setUniformRowHeights(true);
    historyList_->setSelectionMode(QAbstractItemView::NoSelection);
    historyList_->setFocusPolicy(Qt::NoFocus);
    // The step column takes all the width left over, and the result column keeps a fixed 86 px.
    historyList_->header()->setStretchLastSection(false);
    historyList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    historyList_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    historyList_->header()->resizeSection(1, kResultColumnWidth);
    historyList_->setStyleSheet(QStringLiteral("QTreeWidget { background: white; }"));

    // The download row lies 6 px below the list, that is kHeadHeight + 140.
    const int downloadTop = kHeadHeight + 6 + kListHeight + 6;
    lbDownload_ = new QLabel(QStringLiteral("메일다운로드"), this);
    lbDownload_->setObjectName(QStringLiteral("lbDownload"));
    lbDownload_->setGeometry(kMargin, downloadTop, 78, 16);
    fileProgress_ = new QProgressBar(this);
    fileProgress_->setObjectName(QStringLiteral("fileProgress"));
    // The bar begins 80 px right of the margin, beside its 78 px label, and is 368 - 16 - 80 = 272
    // px wide.
    fileProgress_->setGeometry(kMargin + 80, downloadTop, kWidth - 2 * kMargin - 80, 16);
    fileProgress_->setTextVisible(false);
    // A range of 0..100 applies until SetDownProgress is given a positive maximum.
    fileProgress_->setRange(0, 100);
    fileProgress_->setValue(0);

    const int optionsTop = downloadTop + 24;
    cbProcessForm_ = new QCheckBox(QStringLiteral("검사시 진행 창 보이지 않음"), this);
    cbProcessForm_->setObjectName(QStringLiteral("cbProcessForm"));
    cbProcessForm_->setGeometry(kMargin, optionsTop, 240, 18);
    cbAutoClose_ = new QCheckBox(QStringLiteral("검사 완료후 자동으로 창 닫기"), this);
    cbAutoClose_->setObjectName(QStringLiteral("cbAutoClose"));
    cbAutoClose_->setGeometry(kMargin, optionsTop + 22, 240, 18);
    // Connected to clicked, not toggled, so setChecked in setBoxesFromMode does not call
    // CheckOption or write the settings. Only a user's click does.
    connect(cbProcessForm_, &QCheckBox::clicked, this, &ProcessForm::CheckOption);
    connect(cbAutoClose_, &QCheckBox::clicked, this, &ProcessForm::CheckOption);

    const QSize face = quillo::ui::buttonFaceSize(quillo::ui::ButtonFace::Middle);
    cmdCancel_ = quillo::ui::makeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("취소"));
    // Places the button in the bottom-right corner, one margin in from both edges.
    quillo::ui::placeButtons({cmdCancel_}, quillo::ui::ButtonFace::Middle,
                             QPoint(kWidth - kMargin - face.width(), kHeight - kMargin - face.height()), 0);
    connect(cmdCancel_, &quillo::ui::TNWButton::Click, this, &ProcessForm::onButton);

    // The download row stays hidden until ShowDownload(true).
    ProgressVisible(false);
    // Loading reads the settings and sets the boxes; the window stays hidden.
    if (reloadSettings_)
        reloadSettings_();
    setBoxesFromMode();
}

ProcessForm::~ProcessForm() = default;

// The account is not shown; the title is always the same text.
void ProcessForm::SetCurrentAccount(const QString&) { setWindowTitle(QStringLiteral("한메일 계정 검사")); }

void ProcessForm::SetSpamInfo(const QString& info, int image)
{
    // The new row's result cell is empty until SetResultInfo or SetErrorInfo fills it. The list
    // scrolls to show the row.
    auto* row = new QTreeWidgetItem(historyList_, {info, QString()});
    row->setIcon(0, image == kErrorIcon ? errorIcon() : stepIcon());
    historyList_->scrollToItem(row);
}

void ProcessForm::SetErrorInfo(const QString& info, int image)
{
    // With no rows the index is -1, topLevelItem gives null and nothing changes.
    QTreeWidgetItem* row = historyList_->topLevelItem(historyList_->topLevelItemCount() - 1);
    if (!row)
        return;
    row->setText(0, info);
    row->setIcon(0, image == kErrorIcon ? errorIcon() : stepIcon());
    row->setText(1, QString::fromUtf8(kFailed));
    row->setForeground(1, QColor(204, 32, 32));
}

void ProcessForm::SetResultInfo(const QString& info)
{
    if (QTreeWidgetItem* row = historyList_->topLevelItem(historyList_->topLevelItemCount() - 1))
        row->setText(1, info);
}

void ProcessForm::ProgressVisible(bool visible)
{
    fileProgress_->setVisible(visible);
    lbDownload_->setVisible(visible);
}

void ProcessForm::SetDownProgress(std::int32_t max, std::int32_t cur)
{
    // A maximum of 0 or less, such as an unknown length, keeps the previous maximum. A position
    // outside 0..maximum is dropped: with a maximum of 1000, 1200 leaves the bar where it was.
    if (max > 0)
        fileProgress_->setMaximum(max);
    if (cur >= 0 && cur <= fileProgress_->maximum())
        fileProgress_->setValue(cur);
}

void ProcessForm::SetCancelMode(bool cancel)
{
    // This mode decides which signal the button emits.
    mode_ = cancel ? ButtonMode::Cancel : ButtonMode::Close;
    cmdCancel_->setCaption(cancel ? QStringLiteral("취소") : QStringLiteral("닫기"));
}

void ProcessForm::setBoxesFromMode()
{
    // Any other mode value leaves both boxes unchecked.
    cbAutoClose_->setChecked(progressMode_ == kProgressShownAndClosed);
    cbProcessForm_->setChecked(progressMode_ == kProgressHidden);
}

void ProcessForm::FormInit()
{
    // Rereads the settings and resets the boxes and the download row each time, before the window
    // is shown for a new check.
    if (reloadSettings_)
        reloadSettings_();
    setBoxesFromMode();
    ProgressVisible(false);
    show();
}

void ProcessForm::CheckOption()
{
    // The hide box wins: with both boxes checked, the mode is kProgressHidden.
    if (cbProcessForm_->isChecked())
        progressMode_ = kProgressHidden;
    else
        progressMode_ = cbAutoClose_->isChecked() ? kProgressShownAndClosed : kProgressShown;
    quillo::settings::SetIntRegKey(quillo::settings::kProgressFormName, progressMode_);
}

void ProcessForm::ClearHistory() { historyList_->clear(); }

void ProcessForm::closeForm()
{
    // The flag lets closeEvent accept only this close, and it is cleared again once close()
    // returns.
    closing_ = true;
    close();
    closing_ = false;
}

void ProcessForm::onButton()
{
    if (mode_ == ButtonMode::Close)
        emit closeClicked();
    else
        emit cancelClicked();
}

void ProcessForm::closeEvent(QCloseEvent* event)
{
    // A close from the title bar is ignored; the button's signals are the user's way out.
    if (closing_)
        event->accept();
    else
        event->ignore();
}

// These wrappers take UTF-8 strings; error rows get the error icon, and new rows get the step
// icon.
void ProcessForm::ShowCurrentAccount(const std::string& user) { SetCurrentAccount(text(user)); }
void ProcessForm::ShowSpamInfo(const std::string& info) { SetSpamInfo(text(info), kStepIcon); }
void ProcessForm::ShowErrorInfo(const std::string& info) { SetErrorInfo(text(info), kErrorIcon); }
void ProcessForm::ShowResultInfo(const std::string& info) { SetResultInfo(text(info)); }
void ProcessForm::ShowDownload(bool visible) { ProgressVisible(visible); }
void ProcessForm::DownloadProgress(std::int32_t contentLength, std::int32_t bytesReceived)
{
    SetDownProgress(contentLength, bytesReceived);
}

} // namespace qospam
