#pragma once
// The update and notice check: the product server tells its latest notice id and update stamp; at
// log-on the launcher shows a newer notice and starts the updater on a newer stamp, and the
// settings window's "업데이트 확인" offers the update in a small prompt.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace vorlan {
class BrisaHttpClass;
}

namespace quillo::manager {

class ManagerContext;

// Paths on the product server.
inline constexpr char kUpdateInfoPath[] = "/nerova/nerova20/quillo/UpdateInfo.jsp";
inline constexpr char kNoticePagePath[] = "/nerova/nerova20/quillo/notice.html";

// The server's latest notice id and update stamp.
struct ServerInfo {
    std::string noticeId;
    std::string stamp;
};

// Reads the update-information reply: CR LF lines, the first exactly "[NEROVA]", the second
// starting "MEMBER_NOTICE" (the id from its 15th character on), the fourth starting "QUILLO" (the
// stamp from its 9th character on). Nothing when any of that fails.
std::optional<ServerInfo> ParseUpdateInfo(std::string_view reply);

// Ids and stamps compare as texts, character by character ("9" is newer than "10").
bool IsNewer(std::string_view server, std::string_view stored);

// "http://" + the server host + path.
std::string ServerAddress(std::string_view path);

class UpdateCheck {
public:
    explicit UpdateCheck(ManagerContext& context);
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // Fetches and reads the reply; the server values stay empty when it failed or is not valid.
    void FetchUpdateInfo();
    const ServerInfo& server() const { return server_; }

    // Launcher steps. CheckNotice shows a notice newer than `Notice`, or the same one again while
    // Option_Notice_Popup is on, and records its id; true when a notice window opened.
    bool CheckNotice();
    // Starts the updater when the server's stamp is newer than `Update` (a failed start is
    // ignored); true when it started.
    bool CheckUpdate();

    // The settings window's check by hand: nothing more without administrator rights, "nothing to
    // update" when the stamp is not newer, else the update prompt (modeless, a child of `parent`).
    void CheckUpdateByHand(QWidget* parent);

    // Opens the notice window on the page at `address`, modeless. False when this process has no
    // windows (no desktop display): the notice is then kept to be shown at a later log-on.
    bool ShowNotice(const std::string& address);

private:
    ManagerContext& context_;
    std::unique_ptr<vorlan::BrisaHttpClass> http_;
    ServerInfo server_;
};

// The whole launcher step: fetch, notice, update, each going on when one fails.
void RunUpdateAndNoticeCheck(ManagerContext& context);

} // namespace quillo::manager
