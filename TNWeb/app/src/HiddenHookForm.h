#pragma once
// The manager's hidden message window (manager mode only), published as HWND5: MSG_QUIT asks the
// manager to end (quitRequested), MSG_ADD_ALLOWED_SITE opens the add-allowed-site window on
// PassUrl, MSG_ADD_FRIEND adds TempEmail to the friends and saves email.dat at once.
#include <QObject>
#include <QPointer>

#include "AddPassUrlForm.h"
#include "quillo/messages/FamilyMessages.h"

namespace quillo::manager {

class ManagerContext;

class HiddenHookForm : public QObject {
    Q_OBJECT

public:
    explicit HiddenHookForm(ManagerContext& context, QObject* parent = nullptr);
    ~HiddenHookForm() override;

    messages::MessageWindow& window() { return window_; }
    AddPassUrlForm* addSiteForm() const { return addSite_; }

    // The actions, as the messages run them.
    void Quit();
    void AddAllowedSite();
    void AddFriend();

signals:
    // MSG_QUIT came; the manager ends (after the sender got its acknowledgement, when connected
    // queued).
    void quitRequested();

private:
    ManagerContext& context_;
    messages::MessageWindow window_;
    QPointer<AddPassUrlForm> addSite_;
};

} // namespace quillo::manager
