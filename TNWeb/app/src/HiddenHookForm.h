#pragma once
// The manager's hidden message window (manager mode only), published as HWND5: MSG_QUIT ends the
// manager, MSG_ADD_ALLOWED_SITE opens the add-allowed-site window on PassUrl, MSG_ADD_FRIEND adds
// TempEmail to the friends and saves email.dat at once.
#include <QObject>
#include <QPointer>

#include "AddPassUrlForm.h"
#include "quillo/messages/FamilyMessages.h"

namespace quillo::manager {

class Manager;

class HiddenHookForm : public QObject {
    Q_OBJECT

public:
    explicit HiddenHookForm(Manager& manager, QObject* parent = nullptr);
    ~HiddenHookForm() override;

    messages::MessageWindow& window() { return window_; }
    AddPassUrlForm* addSiteForm() const { return addSite_; }

    // The actions, as the messages run them.
    void Quit();
    void AddAllowedSite();
    void AddFriend();

private:
    Manager& manager_;
    messages::MessageWindow window_;
    QPointer<AddPassUrlForm> addSite_;
};

} // namespace quillo::manager
