#include "HiddenHookForm.h"

#include "AddPassUrlForm.h"
#include "FormKit.h"
#include "quillo/manager/ManagerContext.h"

namespace quillo::manager {

HiddenHookForm::HiddenHookForm(ManagerContext& context, QObject* parent) : QObject(parent), context_(context)
{
    window_.on(messages::MSG_QUIT, [this] { Quit(); });
    window_.on(messages::MSG_ADD_ALLOWED_SITE, [this] { AddAllowedSite(); });
    window_.on(messages::MSG_ADD_FRIEND, [this] { AddFriend(); });
    window_.publish(messages::HWND_MANAGER);
}

HiddenHookForm::~HiddenHookForm()
{
    delete addSite_.data();
}

void HiddenHookForm::Quit()
{
    emit quitRequested();
}

void HiddenHookForm::AddAllowedSite()
{
    if (!addSite_)
        addSite_ = new AddPassUrlForm(context_);
    addSite_->Load();
    kit::PlaceTopmost(*addSite_);
}

void HiddenHookForm::AddFriend()
{
    const std::string address = settings::GetStringRegKey("TempEmail");
    // An address that the e-mail list's field cannot hold whole, or with control characters, is
    // not taken.
    if (!CheckEmailEntry(address).empty())
        return;
    // The friend is kept in email.dat at once: the viewer confirms only what it finds there, and
    // the friend must outlive this manager even when its friend dialog is never opened.
    vorlan::TNWEmail& emails = context_.lists.emails;
    const std::int16_t rowsBefore = emails.RowCount();
    const std::int16_t added = emails.AddEmailData(address, kFriendFlag, 0);
    // (The first row's position is 0, as is "nothing added": the row count tells them apart.)
    if (emails.RowCount() > rowsBefore && !emails.SaveEmailFile())
        emails.DelEmailDataByNumber(added);
}

} // namespace quillo::manager
