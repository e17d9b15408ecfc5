#include "fresh_process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quillo::testing {
namespace {

// The statement of the death test: runs the body with its checks' results held here, writes the
// failures to standard error (which the death test shows when the exit code is not 0), and ends
// the process, 0 when nothing failed.
[[noreturn]] void runAndExit(const std::function<void()>& body)
{
    ::testing::TestPartResultArray results;
    {
        // Checks on other threads go to the program's reporter, and checks on this thread to this
        // thread's, which the caller may have set (a check of the expected failures): both here.
        using Reporter = ::testing::ScopedFakeTestPartResultReporter;
        Reporter others(Reporter::INTERCEPT_ALL_THREADS, &results);
        Reporter thisThread(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed())
            continue;
        ++failures;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}

} // namespace

void inFreshProcess(const std::function<void()>& body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runAndExit(body), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace quillo::testing
