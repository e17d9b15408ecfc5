#pragma once
// The updater's start: only for an administrator of the machine (the registry's machine hive is
// writable), only after the parent password; then the update window.
#include <QObject>

#include <filesystem>
#include <memory>

namespace tnwupdate {

class UpdateForm;
class UpdateLoginForm;

class UpdateMainModule : public QObject {
    Q_OBJECT

public:
    UpdateMainModule();
    ~UpdateMainModule() override;

    // The store's check, the administrator probe, the Windows folder and the stray files of an update
    // that was cut off, then the login window (which reads the password at each try).
    // False (after the rights message) when the program is to end at once.
    bool Begin();

    UpdateLoginForm* loginForm() const { return login_.get(); }
    UpdateForm* updateForm() const { return update_.get(); }

private:
    void openUpdateWindow();

    std::filesystem::path windowsFolder_;
    std::unique_ptr<UpdateLoginForm> login_;
    std::unique_ptr<UpdateForm> update_;
};

} // namespace tnwupdate
