#pragma once
// What the spam checker's tests share: a root with the data folder and the starter lists, the
// webmail stand-in over a mailbox the test writes, the family's account and e-mail lists, and a
// recorder of the progress window's rows.
#include "HanmailClass.h"
#include "SpamReports.h"
#include "standin.h"
#include "test_root.h"
#include "test_support.h"

#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWEmail.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillo::ui {
class TNWButton;
}

namespace qospam::testing {

// A click of a picture button (press and release inside it).
void click(quillo::ui::TNWButton& button);

struct Row {
    std::string text;
    std::string result;
    bool error = false;
};

class RecordedReports : public SpamReports {
public:
    std::vector<Row> rows;
    int downloads = 0;

    void ShowCurrentAccount(const std::string&) override {}
    void ShowSpamInfo(const std::string& text) override { rows.push_back({text, {}, false}); }
    void ShowErrorInfo(const std::string& text) override
    {
        if (!rows.empty())
            rows.back() = {text, "실패", true};
    }
    void ShowResultInfo(const std::string& text) override
    {
        if (!rows.empty())
            rows.back().result = text;
    }
    void ShowDownload(bool) override { ++downloads; }
    void DownloadProgress(std::int32_t, std::int32_t) override {}

    std::vector<std::string> errors() const
    {
        std::vector<std::string> out;
        for (const Row& r : rows)
            if (r.error)
                out.push_back(r.text);
        return out;
    }
};

// A ten-digit mail id as the stand-in gives them.
std::string mailId(int n);

// A root with the data folder, the starter black list and rules, and the library named to it.
class SpamRoot {
public:
    SpamRoot();

    const std::filesystem::path& data() const { return data_; }
    std::filesystem::path root() const { return root_.path(); }
    // The family's e-mail list (email.dat): friends (Flag 1) and blocked senders (Flag 0).
    void emails(const std::vector<std::string>& friends, const std::vector<std::string>& blocked = {});
    // Adds an account to account.dat; its stored number.
    std::int32_t account(const std::string& display, const std::string& id, const std::string& password,
                         std::uint8_t grade, const std::string& lastId = {});
    // The account rows as the file holds them: id -> last examined id.
    std::map<std::string, std::string> lastIds() const;
    // The message files filed for an account.
    std::vector<std::string> filed(const std::string& account) const;
    // Loads the lists into the library as the checker does at start-up.
    void pushLists();
    vorlan::TNWEmail& emailList() { return emailList_; }

private:
    quillo::testing::TestRoot root_;
    std::filesystem::path data_;
    vorlan::TNWEmail emailList_;
};

} // namespace qospam::testing
