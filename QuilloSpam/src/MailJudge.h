#pragma once
// The library's mail functions as the spam checker calls them: texts in UTF-8 here, handed to the
// library in the system's code page (CP949). The library is loaded from the program folder at the
// first call and kept; a function that cannot be reached gives its failure value.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlan {
class TNWEmail;
class TNWFilter;
} // namespace vorlan

namespace qospam {

// Verdicts of the library.
inline constexpr int kNoDecision = 0;
inline constexpr int kUndecided = 1;
inline constexpr int kTrusted = 2;
inline constexpr int kSpam = 3;

class MailJudge {
public:
    virtual ~MailJudge() = default;
    // 0 nothing decided, 2 a friend, 3 spam (on sender and subject alone).
    virtual int CheckFilteringSubject(const std::string& name, const std::string& email, const std::string& subject) = 0;
    // 0 the file cannot be read, 1 undecided, 2 trusted, 3 spam.
    virtual int CheckFilteringEmail(const std::filesystem::path& messageFile, const std::string& id, bool passCafe) = 0;
    // True when the mail's copy was filed in the set-aside store under the folder.
    virtual bool SendSpamFolder(const std::filesystem::path& messageFile, const std::string& folderName) = 0;
};

// The library of the program folder.
class LibraryJudge : public MailJudge {
public:
    int CheckFilteringSubject(const std::string& name, const std::string& email, const std::string& subject) override;
    int CheckFilteringEmail(const std::filesystem::path& messageFile, const std::string& id, bool passCafe) override;
    bool SendSpamFolder(const std::filesystem::path& messageFile, const std::string& folderName) override;
};

// Names the data folder to the library (InitVorlan); its lists start empty.
void InitLibrary(const std::filesystem::path& dataFolder);
// Empties the library's black list and rules and fills them from the lists as loaded: every black-list
// row with Flag 2, whatever its own Flag; every rule with Kind 2.
void PushBlackListAndRules(vorlan::TNWEmail& black, vorlan::TNWFilter& rules);
// Empties the library's e-mail list and fills it from the loaded friends and blocked senders.
void PushEmailList(vorlan::TNWEmail& emails);
// Start-up's order: the black list and the rules loaded from their files (as the lists name them)
// and pushed, then the e-mail list loaded and pushed.
void LoadAndPushLists(vorlan::TNWEmail& black, vorlan::TNWFilter& rules, vorlan::TNWEmail& emails);

} // namespace qospam
