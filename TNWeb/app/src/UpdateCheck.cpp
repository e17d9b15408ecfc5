#include "UpdateCheck.h"

#include <QApplication>
#include <QPointer>

#include <vector>

#include "FormKit.h"
#include "NoticeForm.h"
#include "UpdateInfoForm.h"
#include "quillo/manager/ManagerContext.h"
#include "quillo/messages/ProgramLauncher.h"
#include "vorlan/BrisaHttpClass.h"

namespace quillo::manager {

namespace {

// The largest reply taken: the update information is four short lines, the notice one page.
constexpr std::int64_t kMaxReplyBytes = 1 << 20;

constexpr std::string_view kReplyMark = "[NEROVA]";
constexpr std::string_view kNoticeKey = "MEMBER_NOTICE"; // the id from the 15th character on
constexpr std::string_view kStampKey = "QUILLO";         // the stamp from the 9th character on
constexpr std::size_t kNoticeIdStart = 14;
constexpr std::size_t kStampStart = 8;

std::vector<std::string_view> crlfLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 2);
    }
}

std::string rest(std::string_view line, std::size_t from)
{
    return from < line.size() ? std::string(line.substr(from)) : std::string();
}

// The notice window of this process, while it is open (a second check shows its page there).
QPointer<NoticeForm>& openNotice()
{
    static QPointer<NoticeForm> form;
    return form;
}

} // namespace

std::optional<ServerInfo> ParseUpdateInfo(std::string_view reply)
{
    const std::vector<std::string_view> lines = crlfLines(reply);
    if (lines.size() < 4 || lines[0] != kReplyMark || !lines[1].starts_with(kNoticeKey) ||
        !lines[3].starts_with(kStampKey))
        return std::nullopt;
    return ServerInfo{rest(lines[1], kNoticeIdStart), rest(lines[3], kStampStart)};
}

bool IsNewer(std::string_view server, std::string_view stored)
{
    return server > stored;
}

std::string ServerAddress(std::string_view path)
{
    return "http://" + settings::ServerHost() + std::string(path);
}

UpdateCheck::UpdateCheck(ManagerContext& context)
    : context_(context), http_(vorlan::createAs<vorlan::BrisaHttpClass>(vorlan::BrisaHttpClass::ProgId))
{
    if (http_)
        http_->MaxReplyBytes = kMaxReplyBytes;
}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::FetchUpdateInfo()
{
    server_ = {};
    if (!http_)
        return;
    if (std::optional<ServerInfo> info = ParseUpdateInfo(http_->ExecuteUrl(ServerAddress(kUpdateInfoPath))))
        server_ = std::move(*info);
}

bool UpdateCheck::CheckNotice()
{
    const std::string& stored = context_.settings.notice;
    if (!(IsNewer(server_.noticeId, stored) || (server_.noticeId == stored && context_.settings.noticePopup)))
        return false;
    // The id is stored at once: the settings' save does not write it.
    context_.settings.notice = server_.noticeId;
    settings::SetStringRegKey("Notice", server_.noticeId);
    const bool shown = ShowNotice(ServerAddress(kNoticePagePath));
    if (!shown)
        context_.settings.noticePopup = true; // no window here: shown at a later log-on
    return shown;
}

bool UpdateCheck::CheckUpdate()
{
    return IsNewer(server_.stamp, context_.settings.update) && messages::StartUpdater();
}

void UpdateCheck::CheckUpdateByHand(QWidget* parent)
{
    FetchUpdateInfo();
    if (!context_.administrator)
        return;
    if (!IsNewer(server_.stamp, context_.settings.update)) {
        kit::ShowInfo(QStringLiteral("업데이트할 사항이 없습니다."), parent);
        return;
    }
    // One prompt at a time: a second check brings the open one forward.
    auto* form = parent ? parent->findChild<UpdateInfoForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!form) {
        form = new UpdateInfoForm(context_, parent);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->Load();
    }
    form->show();
    form->raise();
    form->activateWindow();
}

bool UpdateCheck::ShowNotice(const std::string& address)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // The page is fetched before the window opens, so the window shows it whole.
    const std::string page = http_ ? http_->ExecuteUrl(address) : std::string();
    QPointer<NoticeForm>& form = openNotice();
    if (!form)
        form = new NoticeForm();
    form->ShowPage(page, address);
    form->show();
    form->raise();
    return true;
}

void RunUpdateAndNoticeCheck(ManagerContext& context)
{
    UpdateCheck check(context);
    check.FetchUpdateInfo();
    check.CheckNotice();
    check.CheckUpdate();
}

} // namespace quillo::manager
