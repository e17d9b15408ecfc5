// The dialogs of the manager that other parts build, plugged into the settings window. Each part
// adds one line here when its dialog is built:
//   registerDialog(PluggedDialog::Accounts, [](ManagerContext& c, QWidget* parent) { ... });
#include "quillo/manager/ManagerContext.h"

namespace quillo::manager {

void installPluggedDialogs() {}

} // namespace quillo::manager
