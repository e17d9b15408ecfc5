#pragma once
// What the test programs share beside TestRoot: a scoped environment variable, polling with a
// time limit, the build's folders, whole-file reads, programs run to their end, and the one
// application object of a test program that opens windows (and waiting while it handles events).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QWidget;

namespace quillo::testing {

// Sets an environment variable for one test and puts the old value back (or removes it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Asks `pred` every 10 ms until it holds (true) or `limit` has passed (false).
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// How long a test waits for what must come (a program starting or ending, a message, a reply)
// before it fails: long, for a machine loaded by parallel runs or a sanitizer build; a passing
// test never waits it out, so the length costs nothing.
inline constexpr std::chrono::milliseconds kPatience{60000};

// The folder of the running test program (<build>/tests), where the helper programs of the tests
// are built too.
std::filesystem::path testsFolder();

// The build's program folder: QUILLO_PROGRAM_DIR (set for every registered test), else "bin"
// beside the tests folder, for a test program started by hand.
std::filesystem::path builtProgramFolder();

// The source tree: QUILLO_SOURCE_DIR, else the current folder.
std::filesystem::path sourceFolder();

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Makes `bytes` the whole of `file`, making its folder first; false when it cannot be written.
bool writeFile(const std::filesystem::path& file, std::string_view bytes);

// What a recording stand-in program noted in `file`: one line a start, its arguments separated by
// tabs. Each start's arguments, in order (an empty list for a start without arguments).
std::vector<std::vector<std::string>> readRecordedStarts(const std::filesystem::path& file);

// Starts args[0] with `args`. Standard output goes to `output` and standard error to `errors`
// (each left as it is when empty; `append` keeps what the files hold). The process id, or -1.
pid_t spawnProgram(const std::vector<std::string>& args, const std::filesystem::path& output = {},
                   const std::filesystem::path& errors = {}, bool append = false);

// Waits up to `limit` for the child to end: its exit code (128 + the signal when a signal ended
// it), or nothing while it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Runs args[0] to its end, output and errors both appended to `output` (when given): its exit
// code, -1 when it still ran after `limit` (it is then ended), -2 when it could not be started.
int runToExit(const std::vector<std::string>& args, const std::filesystem::path& output = {},
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// Makes the program's QApplication on first use (offscreen unless QT_QPA_PLATFORM names another
// platform). Defined in test_application.cpp, which test programs with Qt compile in.
void ensureApplication();

// Handles the program's Qt events while it waits: asks `pred` after each round (up to 20 ms of
// events, then a pause of 10 ms) until it holds (true) or `limit` has passed (false). Defined in
// test_application.cpp.
bool runEventsUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = kPatience);

// Grabs the window as it is drawn now and saves it as <fileName> in `folder` and, when
// QUILLO_SCREENSHOT_DIR is set, there too (for a person to look at). False when the grab is empty
// or cannot be saved. Defined in test_application.cpp.
bool saveScreenshot(QWidget& window, const std::filesystem::path& folder, const std::string& fileName);

} // namespace quillo::testing
