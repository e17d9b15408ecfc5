#pragma once
// What the web filter calls outside itself (the library's matching and picture checks, the spam
// checker's start, the report page, the browser-limit message) is gathered in FilterHooks. A
// process that runs the filter without its real surroundings adjusts them here before
// VorlanClass::StartVorlan; an empty adjustment puts the system's own back. This is not part of
// the component's interface and libVorlan.so does not export it.
#include <functional>

namespace vorlan::filter {

struct FilterHooks;

void AdjustOutsideCalls(std::function<void(FilterHooks&)> adjust);

} // namespace vorlan::filter
