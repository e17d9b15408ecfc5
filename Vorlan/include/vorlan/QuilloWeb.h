#pragma once
// The web filter's classes: VorlanClass carries the filter (start, stop, reloads, the browser
// slots' events through its core), QuilloWeb is the facade a host drives.
//
// A host (#include <vorlan/QuilloWeb.h>, linked with the component), on the thread whose event
// loop runs for as long as the filter runs:
//   quillo::platform::setCurrentBrowser(quillo::platform::createBrowser(kind));
//   auto web = vorlan::createAs<vorlan::filter::QuilloWeb>("Vorlan.QuilloWeb");
//   web->InitVorlan(0);
//   ... web->ReloadOption(); web->ReloadFilter(); web->ReloadPrivate(); web->EnableWeb(false); ...
//   web->UninitVorlan();
// Members other than InitVorlan fail (false, nothing changed) before InitVorlan and after
// UninitVorlan.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorlan/component.h"

namespace vorlan::filter {

class AddUrlForm;
class FilterCore;
struct FilterOptions;

class VorlanClass : public Component {
public:
    static constexpr std::string_view ClassId = "{3BDEE012-FE05-44A2-A335-62F66B203720}";
    static constexpr std::string_view InterfaceId = "{D3C84EDB-CCDB-40A0-AE50-11EACA3838AD}";
    static constexpr std::string_view ProgId = "Vorlan.VorlanClass";

    VorlanClass();
    ~VorlanClass() override;
    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // Start-up (options, data folder, lists, visit log of the day), then the browser's windows;
    // false when the start-up failed.
    bool StartVorlan(std::int32_t hwnd);
    void StopVorlan();
    void ReloadOption();
    void ReloadFilter();
    void ReloadPrivate();
    void EnableWeb(bool enable);
    // WConfig of the machine / of the current user, in hidden-string form.
    void SaveHiddenValue(const std::string& name, const std::string& value);
    std::string LoadHiddenValue(const std::string& name);
    void QuitLastBrowser(std::int32_t cookie);

    bool IsStarted() const;
    // What the last start or reload found damaged in the lists: one line for each damaged list
    // file, naming it and what of it was dropped; empty when every list read whole.
    std::vector<std::string> ListDamage() const;
    std::int32_t HostWindow() const { return hostWindow_; }
    FilterCore* Core() { return core_.get(); }
    // The add-allowed-site window, once a report page opened it (null before).
    AddUrlForm* AddSiteWindow() { return addUrlForm_.get(); }

private:
    FilterOptions readOptions(const FilterOptions& previous) const;
    void offerReport(const std::string& reportAddress, const std::string& site);

    std::int32_t hostWindow_ = 0;
    std::unique_ptr<FilterCore> core_;
    std::unique_ptr<AddUrlForm> addUrlForm_;
};

class QuilloWeb : public Component {
public:
    static constexpr std::string_view ClassId = "{DD28F184-564D-41F3-9DF3-8B9C4ED65266}";
    static constexpr std::string_view InterfaceId = "{0EE57792-D487-48DD-8D2B-32A1F6628921}";
    static constexpr std::string_view ProgId = "Vorlan.QuilloWeb";

    QuilloWeb();
    ~QuilloWeb() override;
    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // Makes the filter instance and starts it; false when the start-up failed.
    bool InitVorlan(std::int32_t spamHwnd);
    // Stops and releases the instance; false when none runs.
    bool UninitVorlan();
    bool ReloadOption();
    bool ReloadFilter();
    bool ReloadPrivate();
    bool EnableWeb(bool enable);
    bool SaveHiddenValue(const std::string& name, const std::string& value);
    // The value's plain text; nothing when no instance runs.
    std::optional<std::string> LoadHiddenValue(const std::string& name);

    // The running instance (null before InitVorlan and after UninitVorlan).
    VorlanClass* Instance() { return instance_.get(); }

private:
    // Runs `call` on the running instance; false when none runs.
    template <class Call>
    bool onInstance(Call call)
    {
        if (!instance_)
            return false;
        call(*instance_);
        return true;
    }

    std::unique_ptr<VorlanClass> instance_;
};

// Adds VorlanClass and QuilloWeb to the component's factory (done once when the library loads;
// calling it again changes nothing).
void RegisterFilterClasses();

} // namespace vorlan::filter
