// The dialogs of the manager that other parts build, plugged into the settings window. Each part
// adds one line here when its dialog is built:
//   registerDialog(PluggedDialog::Accounts, [](ManagerContext& c, QWidget* parent) { ... });
#include "UpdateCheck.h"
#include "quillo/manager/ManagerContext.h"

#include "AccountForm.h"
#include "FriendEmailForm.h"
#include "SpamOptionForm.h"

namespace quillo::manager {

void installPluggedDialogs()
{
    registerDialog(PluggedDialog::Accounts, OpenAccountForm);
    registerDialog(PluggedDialog::SpamOptions, OpenSpamOptionForm);
    registerDialog(PluggedDialog::FriendEmails, [](ManagerContext& c, QWidget* parent) {
        FriendEmailForm(c, FriendEmailForm::Kind::Friends, parent).exec();
    });
    registerDialog(PluggedDialog::BlockedEmails, [](ManagerContext& c, QWidget* parent) {
        FriendEmailForm(c, FriendEmailForm::Kind::BlockedSenders, parent).exec();
    });
    registerDialog(PluggedDialog::UpdateCheck,
                   [](ManagerContext& c, QWidget* parent) { UpdateCheck(c).CheckUpdateByHand(parent); });
    setUpdateAndNoticeCheck(RunUpdateAndNoticeCheck);
}

} // namespace quillo::manager
