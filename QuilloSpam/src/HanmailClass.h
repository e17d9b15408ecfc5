#pragma once
// HanmailClass: the check of one webmail account. It logs in, reads the folder list and the
// mail-list pages of the folders that the account's grade examines, collects the mails that are new
// since the last check, judges them (a child's account: every mail not from the family's e-mail
// list is spam and is filed for the parent; a parent's account: the library's lists and rules),
// deletes the spam on the server, empties a child's trash, and gives the id up to which the account
// has been handled. Each step is reported as a row of the progress window.
//
// A mail counts as handled when its verdict is final: passed, or (spam) filed when the account is a
// child's, and deleted with the others. The id given back is the newest handled one below every
// mail that was not handled (a download that failed, timed out or came short, a copy that could
// not be filed, a mail the judging did not reach), so the next run lists those again; spam that
// could not be filed stays on the server.
#include "FiledMails.h"
#include "MailJudge.h"
#include "SpamReports.h"

#include "quillo/webmail/WebmailSession.h"
#include "vorlan/BrisaAccount.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorlan {
class TNWEmail;
}

namespace qospam {

inline constexpr std::uint8_t kParentGrade = vorlan::BrisaAccount::ParentGrade;
inline constexpr std::uint8_t kChildGrade = vorlan::BrisaAccount::ChildGrade;

// The options of one run (set at start-up and by the dialog of a check by hand).
struct CheckOptions {
    bool manualRun = false;
    bool checkRead = false;  // also examine mails already read (a check by hand)
    bool checkAgain = false; // also examine mails examined before (a check by hand)
    bool passCafe = true;    // mails of the portal's cafes pass in a parent's account
};

struct FolderEntry {
    std::string Name;    // as the folder page gives it
    std::string Encoded; // URLEncode of the name: the value of the list and delete requests
};

struct ListedMail {
    std::string EmailID;
    std::string Name;
    std::string Email;
    std::string Subject;
    bool Read = false;
    std::string Folder; // the encoded name of its folder
    bool Spam = false;
    bool Handled = false; // its verdict is final (see above); set by FilteringEmail
};

class HanmailClass : public quillo::webmail::WebmailSession {
public:
    // emailList: the family's friends and blocked senders (email.dat) as loaded at start-up.
    // tempFile: where a mail's source is downloaded to be judged and filed. dataFolder: the data
    // folder the library was named to (its set-aside store lies below it).
    HanmailClass(quillo::webmail::HanmailHttp& http, SpamReports& reports, MailJudge& judge,
                 vorlan::TNWEmail& emailList, const CheckOptions& options, std::filesystem::path tempFile,
                 std::filesystem::path dataFolder);

    // Checks one account; the account's new last examined id, or empty when the check failed or no
    // mail was handled (the account's row then keeps its id).
    std::string StartBrisaHanmail(const std::string& id, const std::string& pwd, std::uint8_t grade,
                                  const std::string& lastId);
    // An account whose stored password cannot be read is not logged in: its login row fails with
    // the reason, and the account keeps its id.
    void ReportUnreadablePassword(const std::string& id);

    bool GetFolderList();
    void ClearFolderList() { Folders.clear(); }
    void AddFolderList(const std::string& folderName);
    bool GetEMailList(const std::string& folder, const std::string& encode);
    bool GetEMailListPage(const std::string& folder, const std::string& encode, const std::string& page);
    static void GetEmailAndName(const std::string& str, std::string& email, std::string& name);
    void ClearEmailList()
    {
        Mails.clear();
        listedIds_.clear();
    }
    // Appends a mail to examine; an id listed already in this check is not listed again.
    void AddEmailList(const std::string& emailId, const std::string& name, const std::string& email,
                      const std::string& subject, bool read, const std::string& folder);

    // Judges the listed mails; false when a download failed (the mails from it on stay unjudged).
    bool FilteringEmail();
    // Whether the address occurs, letter case ignored, in an entry of the e-mail list (of either
    // Flag), and no blocked sender's entry names it by the library's sender rule (sender_rule.h).
    bool CheckFriendEmail(const std::string& email);
    // Downloads the mail's source into TempFile; false when the mail page, its source link or the
    // whole source could not be had, or when the answer is no mail's source (HasHeaderBlock).
    bool DownloadMailSrc(const ListedMail& mail);
    // Whether a downloaded source opens with a mail's header block: header fields (folded lines
    // allowed) ending with a blank line within the first 64 KB, among them a From or a Received
    // field. An error page, an empty file or bytes of another kind do not.
    static bool HasHeaderBlock(const std::filesystem::path& file);

    // Whether the copies this check filed are on disk for good (the account's folder synced), so
    // that their mails may leave the server.
    bool CopiesKept() const;
    // Deletes the mails marked spam, at most ten and one folder a request; false at the first
    // request without a reply.
    bool DeleteSpam();
    // Empties the trash; false without a reply.
    bool DeleteRecycle();

    // Whether this grade examines the folder.
    static bool FolderExamined(std::uint8_t grade, const std::string& folderName);
    // The id up to which the listed mails were handled (see above); empty when none was.
    std::string NewestHandledId() const;

    // The state of the account being checked.
    std::string UserID;
    std::string LastID;
    std::string NewestID;
    std::uint8_t Grade = 0;
    std::filesystem::path TempFile;
    std::int16_t SpamCount = 0;
    std::int16_t PageRows = 0;
    std::vector<FolderEntry> Folders;
    std::vector<ListedMail> Mails;

private:
    // The account's first rows: its name, and its login under way.
    void reportLoginStart(const std::string& id);
    bool judgeChild(ListedMail& mail);
    bool judgeParent(ListedMail& mail);
    bool sendDelete(const std::string& folder, const std::string& ids);
    // A child's filed mail still waiting for its deletion (see FiledMails), read or not.
    bool filedBefore(const std::string& id) const;
    void recordFiled(const ListedMail& mail);
    void forgetDeleted(const std::vector<std::string>& ids);


    SpamReports& reports_;
    MailJudge& judge_;
    vorlan::TNWEmail& emailList_;
    const CheckOptions& options_;
    std::filesystem::path dataFolder_;
    std::optional<FiledMails> filed_;
    bool filedNow_ = false; // this check filed a copy
    std::unordered_set<std::string> listedIds_;
};

} // namespace qospam
