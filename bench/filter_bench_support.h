#pragma once
// What the web filter's benchmarks share beside bench_support.h: the check that the library the
// judges match through can be loaded, and a browser frame that shows a sample page.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "quillo/platform/qt/browser.h"
#include "vnlibrary/loader.h"

namespace quillo::bench {

// False, and the benchmark skipped with the reason, when the library cannot be loaded.
inline bool libraryReady(benchmark::State& state)
{
    if (!vnlib::loader::available()) {
        state.SkipWithError("VNLibrary not found: set QUILLO_PROGRAM_DIR to the program folder");
        return false;
    }
    return true;
}

// A frame of a browser window that shows `page` (kept by the caller) and no pictures.
class StaticPage : public quillo::platform::BrowserFrame {
public:
    explicit StaticPage(const SamplePage& page) : page_(page) {}
    std::optional<std::string> LocationURL() const override { return "http://news.example/today.html"; }
    std::optional<std::string> OuterText() const override { return page_.text; }
    std::optional<std::string> OuterHTML() const override { return page_.html; }
    std::optional<std::vector<std::string>> ImageSources() const override { return std::vector<std::string>{}; }

private:
    const SamplePage& page_;
};

} // namespace quillo::bench
