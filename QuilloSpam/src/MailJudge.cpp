/*
 * Wraps the library's mail functions, converting every text from UTF-8 to CP949 first. Each call
 * goes through the loader by the function's name and declared type, and the value given after the
 * name is returned when the function cannot be reached. At start-up the data folder is named to
 * the library with InitLibrary. LoadAndPushLists then reloads the black list, the rules and the
 * e-mail list from their files, clears the library's copies and refills them, in that order.
 */
#include "MailJudge.h"

#include "quillo/platform/cp949.h"
#include "vnlibrary/loader.h"
#include "vnlibrary/spam_store_layout.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"

namespace qospam {

namespace {

namespace loader = vnlib::loader;
using quillo::platform::utf8ToCp949;

// Sent as the flag of every black-list row, in place of the row's own Filter_Flag.
constexpr std::int32_t kBlackListFlag = 2;
// Sent as the last argument of every AddSpamFilter call.
constexpr std::int32_t kOnlineRuleKind = 2;

// The converted string is a temporary. Its c_str() stays valid until the end of the full
// expression, which covers the library call it is passed to.
std::string ansi(const std::string& utf8) { return utf8ToCp949(utf8); }
std::string ansiPath(const std::filesystem::path& path) { return utf8ToCp949(path.string()); }

} // namespace

int LibraryJudge::CheckFilteringSubject(const std::string& name, const std::string& email, const std::string& subject)
{
    // When the function cannot be reached, the result is kNoDecision, so the mail reads as nothing
    // decided.
    return loader::call<decltype(::CheckFilteringSubject)>("CheckFilteringSubject", std::int32_t{kNoDecision},
                                                            ansi(name).c_str(), ansi(email).c_str(),
                                                            ansi(subject).c_str());
}

int LibraryJudge::CheckFilteringEmail(const std::filesystem::path& messageFile, const std::string& id, bool passCafe)
{
    // The fallback kNoDecision (0) is also the library's own value for a file that cannot be read.
    // The cafe option goes over as 1 or 0.
    return loader::call<decltype(::CheckFilteringEmail)>("CheckFilteringEmail", std::int32_t{kNoDecision},
                                                          ansiPath(messageFile).c_str(), ansi(id).c_str(),
                                                          std::int32_t{passCafe ? 1 : 0});
}

bool LibraryJudge::SendSpamFolder(const std::filesystem::path& messageFile, const std::string& folderName)
{
    // Only a return of exactly 1 counts as filed; the fallback 0 counts as not filed. The folder
    // name is mapped by the store layout's AccountFolderName.
    return loader::call<decltype(::SendSpamFolder)>("SendSpamFolder", std::int32_t{0}, ansiPath(messageFile).c_str(),
                                                     vnlib::store::AccountFolderName(folderName).c_str()) == 1;
}

void InitLibrary(const std::filesystem::path& dataFolder) { loader::InitVorlan(ansiPath(dataFolder).c_str()); }

void PushBlackListAndRules(vorlan::TNWEmail& black, vorlan::TNWFilter& rules)
{
    // Both library lists are emptied first, so each push replaces what an earlier push left.
    loader::call<decltype(::VCClearBlackList)>("VCClearBlackList", std::int32_t{0});
    loader::call<decltype(::VCClearFilterList)>("VCClearFilterList", std::int32_t{0});
    // Rewinds the list, because GetNextData walks on from its current row and returns false past
    // the last row.
    black.MoveFirst();
    while (black.GetNextData())
        loader::call<decltype(::AddBlackFilter)>("AddBlackFilter", std::int32_t{0}, std::int32_t{black.Filter_Number},
                                                 kBlackListFlag, ansi(black.Filter_Email).c_str(), black.Filter_Count);
    rules.MoveFirst();
    while (rules.GetNextData())
        loader::call<decltype(::AddSpamFilter)>(
            "AddSpamFilter", std::int32_t{0}, std::int32_t{rules.Filter_Number}, std::int32_t{rules.Filter_Grade},
            ansi(rules.Filter_Property).c_str(), ansi(rules.Filter_Word).c_str(), std::int32_t{rules.Filter_Condition},
            ansi(rules.Filter_Property2).c_str(), std::int32_t{rules.Filter_Condition2}, ansi(rules.Filter_Word2).c_str(),
            std::int32_t{rules.Filter_Process}, ansi(rules.Filter_Folder).c_str(), ansi(rules.Filter_Comment).c_str(),
            std::int32_t{rules.Filter_Flag}, std::int32_t{rules.Filter_Use}, std::int32_t{rules.Filter_Expand},
            rules.Filter_Count, kOnlineRuleKind);
}

void PushEmailList(vorlan::TNWEmail& emails)
{
    loader::call<decltype(::VCClearEmailList)>("VCClearEmailList", std::int32_t{0});
    emails.MoveFirst();
    while (emails.GetNextData())
        loader::call<decltype(::AddEmailFilter)>("AddEmailFilter", std::int32_t{0}, std::int32_t{emails.Filter_Number},
                                                 std::int32_t{emails.Filter_Flag}, ansi(emails.Filter_Email).c_str(),
                                                 emails.Filter_Count);
}

void LoadAndPushLists(vorlan::TNWEmail& black, vorlan::TNWFilter& rules, vorlan::TNWEmail& emails)
{
    // The lists are cleared before loading, so a reload does not add rows to those already held.
    black.ClearAll();
    rules.ClearAll();
    black.LoadEmailFile();
    rules.LoadFilterFile();
    PushBlackListAndRules(black, rules);
    emails.ClearAll();
    emails.LoadEmailFile();
    PushEmailList(emails);
}

} // namespace qospam
