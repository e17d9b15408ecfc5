/*
 * Builds the notice window: a fixed-size frame with a text view above a check-box row. The view
 * shows the fetched HTML with a default style sheet, loads no resources, and passes clicked links,
 * resolved against the page's address, to OpenPage. Closing the window writes the popup flag from
 * the check box.
 */
#include "NoticeForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QUrl>

#include "FormKit.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::manager {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 470;
constexpr int kMargin = 10;
constexpr int kBottom = 34; // the row of the check box

const char kPopupFlag[] = "Option_Notice_Popup";

// The page's look where it has no style of its own that the view understands.
const char kNoticeStyle[] = "h1 { font-size: 13pt; color: #764213; } "
                            "h2 { font-size: 10pt; color: #1e3c78; } "
                            ".date { color: #808080; } li { margin-bottom: 4px; }";

} // namespace

NoticeBrowser::NoticeBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("NoticeBrowser"));
    // The view never follows a link itself; the anchorClicked handler below is the only place
    // links go.
    setOpenLinks(false);
    setFont(ui::familyFont());
    document()->setDefaultStyleSheet(QString::fromLatin1(kNoticeStyle));
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        // A relative link is resolved against the address given to ShowPage; an absolute link
        // passes through unchanged.
        const QUrl target = base_.resolved(link);
        messages::OpenPage(target.toString(QUrl::FullyEncoded).toStdString());
    });
}

void NoticeBrowser::ShowPage(const QString& html, const std::string& address)
{
    base_ = QUrl(QString::fromStdString(address));
    setHtml(html);
}

QVariant NoticeBrowser::loadResource(int, const QUrl&)
{
    // Every resource request gets an empty value, so pictures and linked files in the page are
    // never fetched.
    return {};
}

NoticeForm::NoticeForm(QWidget* parent) : QWidget(parent, kit::kWindowFlags)
{
    kit::frame(*this, QStringLiteral("NoticeForm"), QStringLiteral("Quillo 공지사항"), QSize(kWidth, kHeight));
    // The window deletes itself once closed, since it can outlive the manager.
    setAttribute(Qt::WA_DeleteOnClose);
    browser_ = new NoticeBrowser(this);
    // The view is 500 by 426 (470 minus the 10 margin and the 34-pixel check-box row); the check
    // box starts at 442 and ends at 464.
    browser_->setGeometry(kMargin, kMargin, kWidth - 2 * kMargin, kHeight - kMargin - kBottom);
    cbDontAsk_ = new QCheckBox(QStringLiteral("오늘 하루 공지 띄우지 않음"), this);
    cbDontAsk_->setObjectName(QStringLiteral("cbDontAsk"));
    cbDontAsk_->setFont(ui::familyFont());
    cbDontAsk_->setGeometry(kMargin, kHeight - kBottom + 6, kWidth - 2 * kMargin, 22);
}

void NoticeForm::ShowPage(const std::string& html, const std::string& address)
{
    // An empty page gets a built-in fallback page, still using the address as the base for its
    // links.
    if (html.empty()) {
        browser_->ShowPage(QStringLiteral("<h1>Quillo 공지사항</h1><p>공지사항을 불러오지 못했습니다. "
                                          "인터넷 연결을 확인해 주세요.</p>"),
                           address);
        return;
    }
    browser_->ShowPage(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())), address);
}

void NoticeForm::closeEvent(QCloseEvent* event)
{
    // Unticked, the same notice shows again at the next log-on.
    settings::SetBoolRegKey(kPopupFlag, !cbDontAsk_->isChecked());
    QWidget::closeEvent(event);
}

} // namespace quillo::manager
