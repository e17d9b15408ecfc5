// webmail-register: enters an account of a webmail-server mailbox into the family's account list
// (account.dat of the data folder of $QUILLO_ROOT), so that the spam checker examines it, and adds
// friends and blocked senders to the family's e-mail list (email.dat).
//
//   webmail-register --mailbox DIR --account ID [--display NAME] [--grade 1|2] [--forget-last-id]
//                    [--friend ADDRESS]... [--blocked ADDRESS]...
//
// The password comes from the mailbox's account.conf, never from the command line. An account that
// is listed already gets the password and grade again; its last examined mail id is kept, unless
// --forget-last-id asks for its mails to be examined from the first again (a stand-in that starts
// over from its mailbox folder).
#include "mailbox.h"

#include "quillo/platform/numbers.h"
#include "quillo/platform/paths.h"
#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWEmail.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

constexpr std::uint8_t kFriend = 1;
constexpr std::uint8_t kBlocked = 0;

void usage()
{
    std::cerr << "usage: webmail-register --mailbox DIR --account ID [--display NAME] [--grade 1|2] [--forget-last-id]\n"
                 "                        [--friend ADDRESS]... [--blocked ADDRESS]...\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string mailbox, id, display;
    int grade = 2;
    bool forget = false;
    std::vector<std::pair<std::string, std::uint8_t>> addresses;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto at = std::find(args.begin(), args.end(), "--forget-last-id"); at != args.end()) {
        forget = true;
        args.erase(at);
    }
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& a = args[i];
        const std::string& value = args[i + 1];
        if (a == "--mailbox") {
            mailbox = value;
        } else if (a == "--account") {
            id = value;
        } else if (a == "--display") {
            display = value;
        } else if (a == "--grade") {
            const auto g = quillo::parseInteger<int>(value);
            if (!g || (*g != 1 && *g != 2)) {
                usage();
                return 2;
            }
            grade = *g;
        } else if (a == "--friend" || a == "--blocked") {
            addresses.emplace_back(value, a == "--friend" ? kFriend : kBlocked);
        } else {
            usage();
            return 2;
        }
    }
    if (args.size() % 2 != 0 || mailbox.empty() || id.empty()) {
        usage();
        return 2;
    }
    const auto accounts = webmail::loadMailbox(mailbox);
    if (!accounts) {
        std::cerr << "webmail-register: " << accounts.error().message << "\n";
        return 1;
    }
    const auto account = accounts->find(id);
    if (account == accounts->end()) {
        std::cerr << "webmail-register: the mailbox has no account " << id << "\n";
        return 1;
    }
    const std::string data = quillo::platform::dataFolder().string();

    vorlan::BrisaAccount list;
    list.InitNerovaData(data + "/account.dat");
    list.LoadDataFile();
    bool listed = false;
    list.MoveFirst();
    while (list.GetNextData()) {
        if (list.Filter_Del || list.Filter_Account != id)
            continue;
        listed = list.EditAccountByNumber(list.Filter_Number, display.empty() ? list.Filter_Display : display, id,
                                          forget ? std::string() : list.Filter_MailID, account->second.password, list.Filter_Server,
                                          static_cast<std::uint8_t>(grade));
        break;
    }
    if (!listed && list.AddAccountData(display.empty() ? id : display, id, "", account->second.password, "",
                                       static_cast<std::uint8_t>(grade)) < 0) {
        std::cerr << "webmail-register: " << list.LastError() << "\n";
        return 1;
    }
    if (!list.SaveDataFile()) {
        std::cerr << "webmail-register: " << list.LastError() << "\n";
        return 1;
    }

    if (!addresses.empty()) {
        vorlan::TNWEmail emails;
        emails.InitNerovaEmail(data + "/email.dat");
        emails.LoadEmailFile();
        for (const auto& [address, flag] : addresses)
            emails.AddEmailData(address, flag, 0); // an address listed already is left as it is
        if (!emails.SaveEmailFile()) {
            std::cerr << "webmail-register: " << emails.LastError() << "\n";
            return 1;
        }
    }
    std::cout << "webmail-register: account " << id << " (grade " << grade << ") is in " << data << "/account.dat\n";
    return 0;
}
