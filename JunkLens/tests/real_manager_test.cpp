// The viewer's "친구로추가" reaching the real manager's hidden window in manager mode, in this
// process: the friend lands in the manager's e-mail list and in email.dat at once.
#include "EmailListForm.h"
#include "SpamFolders.h"

#include <QApplication>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "Manager.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/VNLibrary.h"
#include "vnlibrary/loader.h"

namespace junklens {
namespace {

namespace fs = std::filesystem;
using quillo::manager::Manager;
using quillo::manager::Mode;

// One live entry of an e-mail list. The defaulted == lets EXPECT_EQ on vectors check order,
// address and flag together.
struct FriendRow {
    std::string email;
    int flag;
    bool operator==(const FriendRow&) const = default;
};

TEST(ViewerAndManager, AddingAFriendInTheViewerReachesTheRealManagersEmailList)
{
    quillo::testing::TestRoot root;
    quillo::testing::ensureApplication();
    quillo::ui::applyFamilyLook(*qApp);
    // Collects the message boxes shown while it lives; their count and text are checked after the
    // click.
    quillo::platform::MessageRecorder boxes;
    ASSERT_TRUE(quillo::settings::ApplyFactorySettings());
    const fs::path data = quillo::platform::dataFolder();
    fs::create_directories(data);

    // One blocked mail of the child's account in the set-aside store, filed by the library.
    ASSERT_TRUE(vnlib::loader::available()) << vnlib::loader::loadError();
    // The library is set up on the data folder and answers 1 when set up.
    ASSERT_EQ(vnlib::loader::InitVorlan(data.c_str()), 1);
    using vnlib::loader::call;
    const fs::path mail = root.path() / "incoming.msg";
    // The sender's display name is written in CP949, not UTF-8.
    std::ofstream(mail, std::ios::binary) << "From: " << quillo::platform::utf8ToCp949("할머니")
                                          << " <grandma@hanmail.net>\r\nTo: kid@hanmail.net\r\nSubject: hello\r\n"
                                             "Date: Mon, 14 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n";
    // The filter on the grandmother's address makes the check below give 3, and SendSpamFolder
    // then files the mail in kidsong's set-aside store, where the viewer finds it.
    ASSERT_EQ((call<decltype(::AddEmailFilter)>("AddEmailFilter", 0, 1, 0, "grandma@hanmail.net", 0)), 1);
    ASSERT_EQ((call<decltype(::CheckFilteringEmail)>("CheckFilteringEmail", 0, mail.c_str(), "kidsong", 0)), 3);
    ASSERT_EQ((call<decltype(::SendSpamFolder)>("SendSpamFolder", 0, mail.c_str(), "kidsong")), 1);

    // The manager in manager mode, its e-mail list already holding one friend.
    {
        vorlan::TNWEmail list;
        list.InitNerovaEmail((data / "email.dat").string());
        list.AddEmailData("mom@hanmail.net", 1, 0);
        ASSERT_TRUE(list.SaveEmailFile());
    }
    auto manager = std::make_unique<Manager>(Mode::Manager, quillo::platform::windowsFolder());
    manager->StartManagerMode();

    EmailListForm viewer(SpamRootFolder());
    viewer.show();
    // The top-level item's children are the accounts; the loop picks the one shown as "kidsong".
    QTreeWidgetItem* top = viewer.AccountTree()->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    QTreeWidgetItem* account = nullptr;
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == QStringLiteral("kidsong"))
            account = top->child(i);
    ASSERT_NE(account, nullptr);
    viewer.ShowAccount(account);
    // Exactly the one mail filed above must be listed, so the click acts on it.
    ASSERT_EQ(1, viewer.EmailList()->topLevelItemCount());
    viewer.EmailList()->setCurrentItem(viewer.EmailList()->topLevelItem(0));
    auto* button = viewer.findChild<quillo::ui::TNWButton*>(QStringLiteral("cmdFriend"));
    ASSERT_NE(button, nullptr);
    // The click goes through the button, as a user's would, reaching the manager's hidden window
    // in this process.
    QTest::mouseClick(button, Qt::LeftButton);

    std::vector<FriendRow> rows;
    // This reads the manager's in-memory list directly; entries marked deleted are skipped.
    vorlan::TNWEmail& emails = manager->context().lists.emails;
    emails.MoveFirst();
    while (emails.GetNextData())
        if (!emails.Filter_Del)
            rows.push_back({emails.Filter_Email, emails.Filter_Flag});
    // The old friend stays first and the new one is appended with flag 1.
    EXPECT_EQ((std::vector<FriendRow>{{"mom@hanmail.net", 1}, {"grandma@hanmail.net", 1}}), rows);
    // Exactly one box, the viewer's confirmation; any error box would raise the count.
    ASSERT_EQ(1u, boxes.count());
    EXPECT_EQ(QStringLiteral("grandma@hanmail.net 을 친구로 추가했습니다."), boxes.records()[0].text);
    // email.dat holds the new friend while the manager still runs, its friend dialog never opened.
    std::vector<FriendRow> stored;
    // A separate list reads email.dat from disk, so equal rows show the manager saved the file
    // when it added the friend.
    vorlan::TNWEmail file;
    file.InitNerovaEmail((data / "email.dat").string());
    file.LoadEmailFile();
    file.MoveFirst();
    while (file.GetNextData())
        if (!file.Filter_Del)
            stored.push_back({file.Filter_Email, file.Filter_Flag});
    EXPECT_EQ(rows, stored);
    // Ends the manager while the viewer and the test root still exist.
    manager.reset();
}

} // namespace
} // namespace junklens
