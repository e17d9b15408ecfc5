// Test helper: stands in for the manager's hidden message window. It publishes its window as
// HWND5; at every MSG_ADD_FRIEND it appends the value of TempEmail, as it reads it right then, to
// the journal given as its one argument; it ends on MSG_QUIT.
#include "quillo/messages/FamilyMessages.h"
#include "quillo/settings/SettingsStore.h"

#include <QCoreApplication>

#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const std::string journal = argv[1];
    namespace messages = quillo::messages;
    messages::MessageWindow window;
    window.on(messages::MSG_ADD_FRIEND, [&] {
        std::ofstream(journal, std::ios::app) << quillo::settings::GetStringRegKey("TempEmail") << '\n';
    });
    window.on(messages::MSG_QUIT, [] { QCoreApplication::quit(); });
    if (!window.isValid() || !window.publish(messages::HWND_MANAGER))
        return 3;
    return app.exec();
}
