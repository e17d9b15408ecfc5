/*
 * Sets up the spam checker's tests in a data folder under a test root, which starts with the built
 * program's black.dat and online.dat. The constructor must run first, since it creates the folder
 * that every other method reads or writes. emails and account write through new list objects and
 * abort on a failed save. lastIds and filed read the results back for assertions. pushLists hands
 * the black list, the rules and the root's own e-mail list to the library through InitLibrary and
 * LoadAndPushLists.
 */
#include "spam_test_support.h"

#include "MailJudge.h"

#include "quillo/ui/tnwbutton.h"
#include "vorlan/TNWFilter.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace qospam::testing {

void click(quillo::ui::TNWButton& button)
{
    // The press holds LeftButton and the release holds none, so the pair reads as one left click.
    // Both land at (5, 5) inside the button, and the global point comes from mapToGlobal.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const QPoint at(5, 5);
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, button.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    }
}

std::string mailId(int n)
{
    char id[16];
    // "%010d" pads with zeros to ten digits: 42 becomes "0000000042". Sixteen bytes hold even a
    // signed eleven-character value plus the terminator.
    std::snprintf(id, sizeof id, "%010d", n);
    return id;
}

// data_ is built from root_ in the initializer list, so root_ must stay declared before data_ in
// the class.
SpamRoot::SpamRoot() : data_(root_.path() / "windows" / "sysdata")
{
    fs::create_directories(data_);
    for (const char* file : {"black.dat", "online.dat"})
        fs::copy_file(quillo::testing::builtProgramFolder() / "data" / file, data_ / file);
    // emailList_ is named to email.dat once here; pushLists later passes this same object to the
    // library.
    emailList_.InitNerovaEmail((data_ / "email.dat").string());
}

void SpamRoot::emails(const std::vector<std::string>& friends, const std::vector<std::string>& blocked)
{
    // A separate list object writes email.dat, so emailList_ keeps its own state. The last
    // argument is 0 for every entry.
    vorlan::TNWEmail list;
    list.InitNerovaEmail((data_ / "email.dat").string());
    for (const auto& a : friends)
        list.AddEmailData(a, 1, 0);
    for (const auto& a : blocked)
        list.AddEmailData(a, 0, 0);
    // A failed save aborts the whole test run instead of letting later checks read a stale file.
    if (!list.SaveEmailFile())
        std::abort();
}

std::int32_t SpamRoot::account(const std::string& display, const std::string& id, const std::string& password,
                               std::uint8_t grade, const std::string& lastId)
{
    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData((data_ / "account.dat").string());
    // Earlier rows are loaded first so that saving keeps accounts added by previous calls;
    // LastIndex is read only after the save succeeds.
    accounts.LoadDataFile();
    if (accounts.AddAccountData(display, id, lastId, password, "", grade) < 0 || !accounts.SaveDataFile())
        std::abort();
    return accounts.LastIndex();
}

std::map<std::string, std::string> SpamRoot::lastIds() const
{
    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData((data_ / "account.dat").string());
    accounts.LoadDataFile();
    std::map<std::string, std::string> out;
    accounts.MoveFirst();
    // A later row with the same account replaces the earlier one in the map.
    while (accounts.GetNextData())
        out[accounts.Filter_Account] = accounts.Filter_MailID;
    return out;
}

std::vector<std::string> SpamRoot::filed(const std::string& account) const
{
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload makes a missing account folder give an empty list instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(data_ / "user" / account, ec))
        if (entry.path().extension() == ".msg")
            out.push_back(entry.path().filename().string());
    // With mailId's zero-padded names, name order is also numeric order.
    std::sort(out.begin(), out.end());
    return out;
}

void SpamRoot::pushLists()
{
    // The library is pointed at the data folder before the lists are loaded into it.
    InitLibrary(data_);
    vorlan::TNWEmail black;
    vorlan::TNWFilter rules;
    black.InitNerovaEmail((data_ / "black.dat").string());
    rules.InitNerovaFilter((data_ / "online.dat").string());
    LoadAndPushLists(black, rules, emailList_);
}

} // namespace qospam::testing
