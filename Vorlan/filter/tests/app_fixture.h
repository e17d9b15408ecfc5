#pragma once
// One application object for the whole test program (the windows of the filter need widgets), in
// the family's look as every program of the family sets it.
#include <QApplication>

#include "quillo/ui/family_look.h"
#include "test_support.h"

namespace vorlan::filter::testing {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    quillo::testing::ensureApplication(); // kept for the whole run
    quillo::ui::applyFamilyLook(*qApp);
}

} // namespace vorlan::filter::testing
