#pragma once
// One application object for the whole test program (the windows of the filter need widgets).
#include <QApplication>

#include "quillo/ui/family_look.h"

namespace vorlan::filter::testing {

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "vorlan_filter_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    auto* app = new QApplication(argc, argv); // kept for the whole run
    quillo::ui::applyFamilyLook(*app);        // as every program of the family does
}

} // namespace vorlan::filter::testing
