#include "UpdateMainModule.h"

#include "UpdateForm.h"
#include "UpdateInstall.h"
#include "UpdateLoginForm.h"
#include "UpdateTexts.h"

#include <cstdio>

#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/placement.h"

namespace tnwupdate {

namespace settings = quillo::settings;

UpdateMainModule::UpdateMainModule() = default;
UpdateMainModule::~UpdateMainModule() = default;

bool UpdateMainModule::Begin()
{
    // A damaged store is told first; one that lets no password in ends the updater, since nothing
    // could be installed.
    if (const auto damage = settings::CheckStore(settings::Reader::Updater); !damage.sound()) {
        std::fprintf(stderr, "TNWUpdate: %s\n", damage.logLine().c_str());
        quillo::platform::showError(texts::kProductTitle, QString::fromStdString(damage.messageText()));
        if (damage.locksPasswords())
            return false;
    }
    if (!settings::ProbeAdminRights()) {
        quillo::platform::showInformation(texts::kProductTitle, texts::kNoAdministrator);
        return false;
    }
    windowsFolder_ = settings::GetWindowsFolder();
    // What an update that was killed left behind (partial downloads, half-written copies).
    const std::filesystem::path programs = quillo::platform::programFolder();
    if (const int removed = removeStrayFiles(programs / UpdateForm::kStagingFolderName, programs, windowsFolder_))
        std::fprintf(stderr, "TNWUpdate: removed %d file(s) left by an update that was cut off\n", removed);
    login_ = std::make_unique<UpdateLoginForm>();
    connect(login_.get(), &UpdateLoginForm::LoggedIn, this, &UpdateMainModule::openUpdateWindow);
    quillo::ui::placeOnScreen(*login_);
    login_->show();
    return true;
}

// The update window opens before the login window closes, so the program goes on.
void UpdateMainModule::openUpdateWindow()
{
    if (update_)
        return;
    update_ = std::make_unique<UpdateForm>(quillo::platform::programFolder(), windowsFolder_);
    quillo::ui::placeOnScreen(*update_);
    update_->show();
    login_->close();
}

} // namespace tnwupdate
