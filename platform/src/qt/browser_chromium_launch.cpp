// Starting Chromium: where its program and profile are, the switches it is started with, and the
// start of its process on the DevTools pipe.
#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include "quillo/platform/page_cache.h"
#include "quillo/platform/paths.h"

#include <cstdlib>
#include <iterator>
#include <unistd.h>

namespace quillo::platform {

namespace {

// The page Chromium opens at its start (the first OpenWindow() takes it over).
constexpr const char* kFirstPage = "about:blank";

// The browser makes no connection that the family did not ask for: no component or model
// downloads, background networking, metrics, crash reports, Safe Browsing lists, sync, translation,
// domain reliability reports, optimization hints, network time or field trials.
constexpr const char* kQuietSwitches[] = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-quic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--disable-breakpad",
    "--disable-field-trial-config",
    "--metrics-recording-only",
    "--no-pings",
    "--no-service-autorun",
    "--safebrowsing-disable-auto-update",
    "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,OptimizationHintsFetching,"
    "OptimizationGuideModelDownloading,OptimizationTargetPrediction,OptimizationGuideOnDeviceModel,Translate,"
    "MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,CertificateTransparencyComponentUpdater,"
    "InterestFeedContentSuggestions",
};
// Names that only the browser's own services use (no page a family visits lives there); some of
// these services start whatever the switches say (the on-device model list of the component
// updater), so their names do not resolve.
constexpr const char* kServiceHosts[] = {
    "update.googleapis.com",        "optimizationguide-pa.googleapis.com", "clientservices.googleapis.com",
    "safebrowsing.googleapis.com",  "content-autofill.googleapis.com",
};

bool displayPresent()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

} // namespace

ChromiumBrowser::Options ChromiumBrowser::Options::FromEnvironment()
{
    Options o;
    const char* program = std::getenv("QUILLO_CHROMIUM");
    o.program = (program && *program) ? std::filesystem::path(program) : std::filesystem::path("/usr/bin/chromium");
    const char* profile = std::getenv("QUILLO_CHROMIUM_PROFILE");
    o.profileFolder = (profile && *profile) ? std::filesystem::path(profile)
                                            : rootFolder() / "profiles" / ("chromium-" + std::to_string(::geteuid()));
    o.cacheFolder = pageCacheFolder();
    const char* headless = std::getenv("QUILLO_CHROMIUM_HEADLESS");
    o.headless = (headless && std::string(headless) == "1") || !displayPresent();
    if (const char* rules = std::getenv("QUILLO_CHROMIUM_HOST_RULES"))
        o.hostResolverRules = rules;
    return o;
}

namespace chromium {

std::vector<std::string> launchArguments(const ChromiumBrowser::Options& options)
{
    std::vector<std::string> args = {"--remote-debugging-pipe", "--user-data-dir=" + options.profileFolder.string()};
    args.insert(args.end(), std::begin(kQuietSwitches), std::end(kQuietSwitches));
    if (options.headless) {
        args.push_back("--headless");
        args.push_back("--disable-gpu");
    }
    if (::geteuid() == 0)
        args.push_back("--no-sandbox"); // Chromium refuses its sandbox to root
    // The vendor's service names resolve to nothing (the first rule that matches a name holds).
    std::string rules;
    for (const char* name : kServiceHosts)
        rules += std::string(rules.empty() ? "" : ",") + "MAP " + name + " ~NOTFOUND";
    if (!options.hostResolverRules.empty())
        rules += "," + options.hostResolverRules;
    args.push_back("--host-resolver-rules=" + rules);
    args.push_back(kFirstPage);
    return args;
}

Result<std::unique_ptr<DevToolsPipe>> launch(const ChromiumBrowser::Options& options)
{
    if (::access(options.program.c_str(), X_OK) != 0)
        return Error{options.program.string() + " is missing or not executable"};
    const std::filesystem::path& profile = options.profileFolder;
    if (profile.empty() || !ensureFolder(profile, 0700))
        return Error{"no profile folder " + profile.string()};
    return DevToolsPipe::start(options.program, launchArguments(options), profile / "quillo-chromium.log");
}

} // namespace chromium

} // namespace quillo::platform
