/*
 * Adds a typed site to the manager's allow-site list, but only after the manager password is
 * given. The constructor lays out the head, the two text boxes and the two buttons. Load refills
 * the boxes before each showing. AddSite checks the password first, then the site, then adds the
 * row and closes the window. closeEvent empties the password box however the window closes.
 */
#include "AddPassUrlForm.h"

#include <QCloseEvent>
#include <QLineEdit>

#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

namespace quillo::manager {

namespace {
constexpr int kWidth = kit::kSmallHeadWidth;
constexpr int kHeadHeight = kit::kSmallHeadHeight;
constexpr int kHeight = 238;
} // namespace

AddPassUrlForm::AddPassUrlForm(ManagerContext& context, QWidget* parent)
    : QWidget(parent, kit::kWindowFlags), context_(context)
{
    kit::frame(*this, QStringLiteral("AddPassUrlForm"), QStringLiteral("허용사이트추가"), QSize(kWidth, kHeight));
    const std::string portal = settings::PortalDomain();
    kit::smallHeadBox(this, context_.pictures(),
                      QStringLiteral("허용 사이트 추가"),
                      {QStringLiteral("차단된 사이트의 주소를 허용 목록에 추가합니다."),
                       QStringLiteral("사이트의 모든 페이지를 허용하려면 주소의 맨 앞"),
                       QStringLiteral("부분(www 등)을 빼고 공통된 부분만 입력하는 것이"),
                       QStringLiteral("좋습니다. 예) ") + QString::fromStdString(portal)});

    kit::label(this, QStringLiteral("사이트를 허용 목록에 추가 하시려면, 비밀번호 확인이 필요합니다."),
               QRect(12, kHeadHeight + 10, kWidth - 20, 16));
    // The site row starts below the one-line notice that begins at kHeadHeight + 10; with the
    // small head, the site row is at 88 + 38 = 126 and the password row at 154.
    const int siteTop = kHeadHeight + 38;
    kit::label(this, QStringLiteral("사이트URL :"), QRect(12, siteTop, 110, 22), ui::familyFont(), QColor(),
               Qt::AlignRight | Qt::AlignVCenter);
    kit::label(this, QStringLiteral("관리자비밀번호 :"), QRect(12, siteTop + 28, 110, 22), ui::familyFont(), QColor(),
               Qt::AlignRight | Qt::AlignVCenter);
    tbSite_ = kit::field(this, QStringLiteral("tbSite"), QRect(130, siteTop, 234, 22), 200);
    tbPassword_ = kit::field(this, QStringLiteral("tbPassword"), QRect(130, siteTop + 28, 234, 22), settings::kParentPasswordLength, true);
    // Enter in the password box runs the same action as the add button.
    connect(tbPassword_, &QLineEdit::returnPressed, this, &AddPassUrlForm::AddSite);

    // The row sits at kHeight - 25 - 14 = 199. The returned buttons come in the order of the list,
    // so index 0 adds and index 1 cancels.
    const auto buttons = kit::buttonRow(this, kWidth, kHeight - 25 - 14, ui::ButtonFace::Middle,
                                        {{"cmdLogin", "추가하기"}, {"cmdCancel", "취소"}});
    connect(buttons[0], &ui::TNWButton::Click, this, &AddPassUrlForm::AddSite);
    connect(buttons[1], &ui::TNWButton::Click, this, &QWidget::close);
}

void AddPassUrlForm::Load()
{
    tbSite_->setText(QString::fromStdString(settings::GetStringRegKey("PassUrl")));
    tbPassword_->clear();
    tbPassword_->setFocus();
}

void AddPassUrlForm::AddSite()
{
    // Only a shown window adds; a call while it is hidden returns before any check.
    if (!isVisible())
        return;
    const std::string typed = tbPassword_->text().toStdString();
    // The password is fetched anew on every try and must match with letter case. A wrong one ends
    // the dialog, so the parent starts again from Load.
    if (!settings::PasswordMatches(context_.RefreshPassword(), typed, settings::PasswordCase::Exact)) {
        kit::ShowInfo(QStringLiteral("비밀번호가 올바르지 않습니다."), this);
        close();
        return;
    }
    const QString site = tbSite_->text();
    if (const std::string why = CheckSiteEntry(site.toStdString()); !why.empty()) {
        kit::ShowInfo(QString::fromStdString(why), this);
        // Unlike a wrong password, a refused site keeps the window and both boxes as typed.
        return; // the parent may correct the site
    }
    vorlan::VorlanFilter& list = context_.lists.allowSites;
    const auto before = list.GetFilterSize();
    list.AddFilterData(site.toStdString(), std::string(), kAllowFlag, kContainsCondition, 0);
    // The changed mark is set only when the list grew; when AddFilterData leaves the size as it
    // was, the mark keeps its earlier value.
    if (list.GetFilterSize() != before)
        context_.lists.allowSitesChanged = true;
    kit::ShowInfo(site + QStringLiteral(" 를 허용목록에 추가했습니다."), this);
    close();
}

void AddPassUrlForm::closeEvent(QCloseEvent* event)
{
    // The box is emptied before the base close, on every path, so a typed password is not left for
    // the next showing.
    tbPassword_->clear();
    QWidget::closeEvent(event);
}

} // namespace quillo::manager
