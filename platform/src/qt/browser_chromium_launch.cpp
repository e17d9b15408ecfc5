// Starting Chromium: where its program and profile are, the switches and profile settings it is
// started with, the family's session it brings back, and the start of its process on the DevTools
// pipe.
#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"
#include "devtools_pipe.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/numbers.h"
#include "quillo/platform/page_cache.h"
#include "quillo/platform/paths.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace quillo::platform {

using chromium::kBlankPage;

namespace {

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
// updater), so they are sent to a proxy that is not there. A proxy script does it rather than
// --host-resolver-rules, which makes Chromium show an "unsupported command-line flag" bar in every
// window. (The address is a loopback one, so no name is looked up and no packet leaves.)
constexpr const char* kServiceHosts[] = {
    "update.googleapis.com",        "optimizationguide-pa.googleapis.com", "clientservices.googleapis.com",
    "safebrowsing.googleapis.com",  "content-autofill.googleapis.com",
};
constexpr const char* kNoProxyHost = "127.0.0.1";
constexpr const char* kNoProxy = "127.0.0.1:9";

// The profile settings the browser starts with: the browser's own sign-in is off (signing in to a
// site within a page still works), and it offers no translation.
const QJsonObject& profileSettings()
{
    static const QJsonObject settings{
        {"signin", QJsonObject{{"allowed", false}, {"allowed_on_next_startup", false}}},
        {"translate", QJsonObject{{"enabled", false}}},
    };
    return settings;
}
constexpr std::size_t kMostPreferences = std::size_t(32) << 20;

// While the browser runs, this file in its profile says so; it goes when the family closes the
// browser. A browser started while it is still there (the last one was ended by an update, a
// crash or a kill) brings back the family's last session.
constexpr const char* kSessionMark = "quillo-session-open";

// How long a browser of the profile that is still ending (its pipe was closed) is waited for.
constexpr std::chrono::seconds kEndingBrowserWait{30};

bool displayPresent()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

std::string proxyScript()
{
    std::string script = "function FindProxyForURL(url, host) {\n";
    for (const char* name : kServiceHosts)
        script += "  if (host == \"" + std::string(name) + "\") return \"PROXY " + kNoProxy + "\";\n";
    script += "  return \"DIRECT\";\n}\n";
    return "data:application/x-javascript-config;base64," +
           QByteArray::fromStdString(script).toBase64().toStdString();
}

// Puts the settings of profileSettings() into one profile's preferences, keeping the rest. A file
// that is not a JSON object is what Chromium itself would throw away; one that cannot be read is
// left alone.
Status applySettingsTo(const std::filesystem::path& folder)
{
    const std::filesystem::path file = folder / "Preferences";
    QJsonObject preferences;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto text = readWholeFile(file, kMostPreferences);
        if (!text)
            return text.error();
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
        if (doc.isObject())
            preferences = doc.object();
    }
    bool changed = false;
    for (auto group = profileSettings().begin(); group != profileSettings().end(); ++group) {
        QJsonObject values = preferences.value(group.key()).toObject();
        const QJsonObject wanted = group.value().toObject();
        for (auto value = wanted.begin(); value != wanted.end(); ++value)
            if (values.value(value.key()) != value.value()) {
                values.insert(value.key(), value.value());
                changed = true;
            }
        preferences.insert(group.key(), values);
    }
    if (!changed)
        return {};
    const QByteArray bytes = QJsonDocument(preferences).toJson(QJsonDocument::Compact);
    return replaceFileAtomically(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                 ReplaceOptions{.mode = 0600});
}

// The settings go into the first profile ("Default") and into every other profile the family made
// in the browser's folder ("Profile 1", ...; the browser opens the one used last).
Status applyProfileSettings(const std::filesystem::path& profile)
{
    const std::filesystem::path first = profile / "Default";
    if (!ensureFolder(first, 0700))
        return Error{"no profile folder " + first.string()};
    if (auto applied = applySettingsTo(first); !applied)
        return applied;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(profile, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == first || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(it->path() / "Preferences", ec)))
            continue;
        if (auto applied = applySettingsTo(it->path()); !applied)
            return applied;
    }
    if (ec)
        return Error{"the profiles in " + profile.string() + " cannot be listed: " + ec.message()};
    return {};
}

// The process of a browser that still holds the profile (Chromium's lock names "<host>-<pid>"), 0
// when none does.
pid_t browserHoldingProfile(const std::filesystem::path& profile)
{
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(profile / "SingletonLock", ec).string();
    if (ec)
        return 0;
    const auto dash = target.rfind('-');
    const auto pid = dash == std::string::npos ? std::nullopt : parseInteger<pid_t>(target.substr(dash + 1));
    if (!pid || *pid <= 0)
        return 0;
    return (::kill(*pid, 0) == 0 || errno == EPERM) ? *pid : 0;
}

// A browser of the profile whose pipe was closed (the site blocker before this one ended) takes a
// moment to save its session and end; a new one started meanwhile would hand its start to it.
Status awaitEndingBrowser(const std::filesystem::path& profile)
{
    const auto deadline = std::chrono::steady_clock::now() + kEndingBrowserWait;
    pid_t holder = browserHoldingProfile(profile);
    while (holder != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder = browserHoldingProfile(profile);
    }
    if (holder != 0)
        return Error{"the profile " + profile.string() + " is still used by process " + std::to_string(holder)};
    return {};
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

std::vector<std::string> launchArguments(const ChromiumBrowser::Options& options, bool restoreSession)
{
    std::vector<std::string> args = {"--remote-debugging-pipe", "--user-data-dir=" + options.profileFolder.string()};
    args.insert(args.end(), std::begin(kQuietSwitches), std::end(kQuietSwitches));
    if (options.headless) {
        args.push_back("--headless");
        args.push_back("--disable-gpu");
    }
    if (::geteuid() == 0)
        args.push_back("--no-sandbox"); // Chromium refuses its sandbox to root
    args.push_back("--proxy-pac-url=" + proxyScript());
    // Rules of the caller's own map names elsewhere; the proxy that is not there stays where it is.
    if (!options.hostResolverRules.empty())
        args.push_back("--host-resolver-rules=EXCLUDE " + std::string(kNoProxyHost) + "," + options.hostResolverRules);
    if (restoreSession)
        args.push_back("--restore-last-session"); // the restored tabs take the place of the first page
    else
        args.push_back(kBlankPage); // the first page, which the first OpenWindow() takes over
    return args;
}

bool sessionLeftOpen(const ChromiumBrowser::Options& options)
{
    std::error_code ec;
    return !options.profileFolder.empty() && std::filesystem::exists(options.profileFolder / kSessionMark, ec);
}

void sessionClosedByFamily(const ChromiumBrowser::Options& options)
{
    std::error_code ec;
    std::filesystem::remove(options.profileFolder / kSessionMark, ec);
}

Status sessionOpened(const ChromiumBrowser::Options& options)
{
    return replaceFileAtomically(options.profileFolder / kSessionMark, "", ReplaceOptions{.mode = 0600});
}

Result<std::unique_ptr<DevToolsPipe>> launch(const ChromiumBrowser::Options& options)
{
    if (::access(options.program.c_str(), X_OK) != 0)
        return Error{options.program.string() + " is missing or not executable"};
    const std::filesystem::path& profile = options.profileFolder;
    if (profile.empty() || !ensureFolder(profile, 0700))
        return Error{"no profile folder " + profile.string()};
    if (auto ended = awaitEndingBrowser(profile); !ended)
        return ended.error();
    if (auto applied = applyProfileSettings(profile); !applied)
        return Error{"its settings could not be written: " + applied.error().message};
    const bool restore = options.restoreSession && sessionLeftOpen(options);
    if (auto marked = sessionOpened(options); !marked)
        return Error{"its session cannot be marked: " + marked.error().message};
    return DevToolsPipe::start(options.program, launchArguments(options, restore), profile / "quillo-chromium.log");
}

} // namespace chromium

bool ChromiumBrowser::ResumeSession()
{
    if (IsRunning() || !chromium::sessionLeftOpen(options_))
        return false;
    options_.restoreSession = true;
    const bool started = ensureStarted();
    options_.restoreSession = false;
    return started;
}

} // namespace quillo::platform
