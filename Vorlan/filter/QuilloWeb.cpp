/*
 * Registers VorlanClass and QuilloWeb when the file is loaded and wires VorlanClass to a
 * FilterCore. QuilloWeb holds at most one VorlanClass: InitVorlan replaces any existing one and
 * keeps the new one only when StartVorlan succeeds, and the other calls forward to it. StartVorlan
 * changes the process's current folder, builds the hooks, applies any adjustment set through
 * AdjustOutsideCalls, then creates and starts the core with options read from the settings store.
 * StopVorlan disconnects the tracker, drops the window, writes two flags back and destroys the
 * core. An adjustment affects only cores started after it is set.
 */
#include "vorlan/QuilloWeb.h"

#include <QApplication>

#include "AddUrlForm.h"
#include "filter_core.h"
#include "outside_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"

namespace vorlan::filter {

namespace settings = quillo::settings;

namespace {

std::function<void(FilterCore::Hooks&)>& outsideCallsAdjustment()
{
    // A function-local static is built on first use, so it exists whenever AdjustOutsideCalls
    // runs, even during static initialization. It stays empty until set.
    static std::function<void(FilterCore::Hooks&)> adjust;
    return adjust;
}

// The folder of the file that holds this code (the component's library, or the program that
// links it in).
std::filesystem::path componentFolder()
{
    Dl_info info{};
    // dladdr on this function's own address names the loaded file that contains it. canonical
    // resolves links, and any failure falls back to the program's folder.
    if (dladdr(reinterpret_cast<void*>(&componentFolder), &info) != 0 && info.dli_fname) {
        std::error_code ec;
        auto file = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec)
            return file.parent_path();
    }
    return quillo::platform::programFolder();
}

// The family's information box; the windows are quit once it is closed.
void showLimitMessage()
{
    quillo::platform::showInformation(QString::fromUtf8(WindowTracker::kLimitTitle),
                                      QString::fromUtf8(WindowTracker::kLimitText));
}

// Runs RegisterFilterClasses once, during this file's static initialization.
const bool registered = [] {
    RegisterFilterClasses();
    return true;
}();

} // namespace

void RegisterFilterClasses()
{
    registerClass(classEntry<VorlanClass>());
    registerClass(classEntry<QuilloWeb>());
}

// ---- VorlanClass

VorlanClass::VorlanClass() = default;

VorlanClass::~VorlanClass()
{
    // Stops a running core, so dropping the object tears the filter down as StopVorlan does.
    if (IsStarted())
        StopVorlan();
}

bool VorlanClass::IsStarted() const
{
    // core_ can exist while not running, so both checks are needed.
    return core_ && core_->IsRunning();
}

std::vector<std::string> VorlanClass::ListDamage() const
{
    return core_ ? core_->ListDamage() : std::vector<std::string>{};
}

void AdjustOutsideCalls(std::function<void(FilterHooks&)> adjust)
{
    // Replaces any earlier adjustment. A core that is already running keeps the hooks it was built
    // with.
    outsideCallsAdjustment() = std::move(adjust);
}

FilterOptions VorlanClass::readOptions(const FilterOptions& previous) const
{
    // Starting from previous keeps the fields not read here. ReloadOption passes the current
    // options, and StartVorlan passes defaults.
    FilterOptions o = previous;
    o.siteBlocking = settings::ReadFlag(settings::Reader::WebFilter, settings::kSiteBlockingFlag);
    o.onlyAllowed = settings::ReadFlag(settings::Reader::WebFilter, settings::kOnlyAllowedFlag);
    o.startOnWebmail = settings::ReadFlag(settings::Reader::WebFilter, settings::kStartOnWebmailFlag);
    o.filterLists = settings::ReadFlag(settings::Reader::WebFilter, settings::kFilterListsFlag);
    o.filterKept = settings::ReadFlag(settings::Reader::WebFilter, settings::kFilterKeptFlag);
    o.imageCheck = settings::ReadFlag(settings::Reader::WebFilter, settings::kImageCheckFlag);
    o.userName = settings::GetStringRegKey(settings::kUserNameName);
    o.userEmail = settings::GetHiddenStringRegKey(settings::kUserEmailName);
    o.serverHost = settings::ServerHost();
    o.portalDomain = settings::PortalDomain();
    o.portalPersonalHost = settings::PortalPersonalHost();
    return o;
}

bool VorlanClass::StartVorlan(std::int32_t hwnd)
{
    // A second start on a running core returns true without taking the new hwnd.
    if (IsStarted())
        return true;
    hostWindow_ = hwnd;
    // The host keeps the component's folder as its current folder from here on.
    const auto folder = componentFolder();
    // On a failed chdir no core is made, and InitVorlan then drops the instance.
    if (::chdir(folder.c_str()) != 0)
        return false;
    const auto data = quillo::platform::dataFolder();

    FilterCore::Hooks hooks;
    hooks.limitMessage = showLimitMessage;
    // Captures this, which is safe only because core_, holding the hook, is destroyed in
    // StopVorlan before this object goes.
    hooks.reportPage = [this](const std::string& address, const std::string& site) { offerReport(address, site); };
    // The adjustment runs after the defaults are set, so it may replace either hook.
    if (outsideCallsAdjustment())
        outsideCallsAdjustment()(hooks);
    core_ = std::make_unique<FilterCore>(data, quillo::platform::currentBrowser(), std::move(hooks));
    // Options are set before Start, so the core starts with the stored settings.
    core_->SetOptions(readOptions(FilterOptions{}));
    core_->Start();
    return true;
}

void VorlanClass::offerReport(const std::string& reportAddress, const std::string& site)
{
    // A process with only a QCoreApplication, or no application, ignores the report.
    if (!core_ || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return; // no windows in this process
    // Made once per core and bound to its allow list and portal domain. It is kept until
    // StopVorlan.
    if (!addUrlForm_) {
        addUrlForm_ = std::make_unique<AddUrlForm>(core_->AllowList(), quillo::platform::currentBrowser(),
                                                   core_->Options().portalDomain);
    }
    addUrlForm_->Offer(reportAddress, site);
}

void VorlanClass::StopVorlan()
{
    if (!core_)
        return;
    core_->Tracker().Disconnect();
    // The window holds a reference to core_'s allow list, so it is destroyed before the core.
    addUrlForm_.reset();
    const FilterOptions& o = core_->Options();
    // The core's current filterLists and filterKept are stored as "1" or "0" before it stops.
    settings::SetHiddenStringRegKey(settings::kFilterListsFlag, o.filterLists ? "1" : "0");
    settings::SetHiddenStringRegKey(settings::kFilterKeptFlag, o.filterKept ? "1" : "0");
    core_->Stop();
    core_.reset();
}

void VorlanClass::ReloadOption()
{
    if (core_)
        core_->SetOptions(readOptions(core_->Options()));
}

void VorlanClass::ReloadFilter()
{
    if (core_)
        core_->ReloadFilter();
}

void VorlanClass::ReloadPrivate()
{
    if (core_)
        core_->ReloadPrivate();
}

void VorlanClass::EnableWeb(bool enable)
{
    if (core_)
        core_->EnableWeb(enable);
}

void VorlanClass::SaveHiddenValue(const std::string& name, const std::string& value)
{
    settings::SetHiddenStringRegKey(name, value);
}

std::string VorlanClass::LoadHiddenValue(const std::string& name)
{
    return settings::GetUserHiddenStringRegKey(name);
}

void VorlanClass::QuitLastBrowser(std::int32_t cookie)
{
    if (core_)
        core_->Tracker().QuitLastBrowser(cookie);
}

// ---- QuilloWeb

QuilloWeb::QuilloWeb() = default;

QuilloWeb::~QuilloWeb()
{
    if (instance_)
        UninitVorlan();
}

bool QuilloWeb::InitVorlan(std::int32_t spamHwnd)
{
    // Any running instance is stopped and replaced.
    if (instance_)
        UninitVorlan();
    instance_ = std::make_unique<VorlanClass>();
    // On failure no instance remains, so the forwarding calls have nothing to reach.
    if (!instance_->StartVorlan(spamHwnd)) {
        instance_.reset();
        return false;
    }
    return true;
}

bool QuilloWeb::UninitVorlan()
{
    if (!instance_)
        return false;
    instance_->StopVorlan();
    instance_.reset();
    return true;
}

bool QuilloWeb::ReloadOption()
{
    return onInstance([](VorlanClass& v) { v.ReloadOption(); });
}

bool QuilloWeb::ReloadFilter()
{
    return onInstance([](VorlanClass& v) { v.ReloadFilter(); });
}

bool QuilloWeb::ReloadPrivate()
{
    return onInstance([](VorlanClass& v) { v.ReloadPrivate(); });
}

bool QuilloWeb::EnableWeb(bool enable)
{
    return onInstance([&](VorlanClass& v) { v.EnableWeb(enable); });
}

bool QuilloWeb::SaveHiddenValue(const std::string& name, const std::string& value)
{
    return onInstance([&](VorlanClass& v) { v.SaveHiddenValue(name, value); });
}

std::optional<std::string> QuilloWeb::LoadHiddenValue(const std::string& name)
{
    // Without an instance the result is an empty optional, unlike an empty stored value.
    if (!instance_)
        return std::nullopt;
    return instance_->LoadHiddenValue(name);
}

} // namespace vorlan::filter
