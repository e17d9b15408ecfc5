// JunkLens: the viewer of the spam mails set aside from the children's webmail accounts. No
// argument, no password; a second copy ends at once.
#include <QApplication>

#include <unistd.h>

#include "EmailListForm.h"
#include "SpamFolders.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/paths.h"
#include "quillo/ui/family_look.h"

int main(int argc, char** argv)
{
    const auto instance = quillo::messages::ClaimViewerInstance();
    if (!instance)
        return 0;
    // Relative names are the program folder's, as for every program of the family.
    if (::chdir(quillo::platform::programFolder().c_str()) != 0)
        return 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(junklens::EmailListForm::kProgramName));
    quillo::ui::applyFamilyLook(app);

    junklens::EmailListForm window(junklens::SpamRootFolder());
    window.show(); // centred on its screen by the family look
    return app.exec();
}
