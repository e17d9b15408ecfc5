#pragma once
// Runs a part of a test in a fresh process of the test program, for code that leaves a mark on
// its process that nothing may take back (a flag set once for the life of the process): the mark
// stays in that process and the other tests of the program never see it.
#include <functional>

namespace quillo::testing {

// Runs `body` in a fresh process and records a failure of the calling test when a check in it
// failed or it did not end. The process is the test program started again (GoogleTest's
// "threadsafe" death test), which runs the calling test from its start up to this call, fixture
// included, and then `body`: whatever comes before the call must leave no mark on the process.
// The failures of `body` are shown in the calling test's failure.
void inFreshProcess(const std::function<void()>& body);

} // namespace quillo::testing
