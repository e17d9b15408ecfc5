// The exported mail functions and InitVorlan: thin wrappers over the library's one MailFilter that
// keep every fault inside.
#include "mail/mail_filter.h"
#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"

using vnlib::guarded;
using vnlib::lowByte;
using vnlib::mail::CurrentMailFilter;
using vnlib::mail::MailFilter;

namespace {

// Runs body with the classifier; without InitVorlan the export gives its failure value.
template <class F>
std::int32_t withFilter(std::int32_t failure, F&& body) noexcept
{
    // The same failure value serves both for a fault caught by guarded and for a missing
    // classifier, so a caller cannot tell the two apart.
    return guarded<std::int32_t>(failure, [&]() -> std::int32_t {
        MailFilter* filter = CurrentMailFilter();
        if (filter == nullptr)
            return failure;
        return body(*filter);
    });
}

vnlib::mail::SpamFilterArgs ruleArgs(std::int32_t number, std::int32_t grade, const char* property,
                                     const char* word, std::int32_t condition, const char* property2,
                                     std::int32_t condition2, const char* word2, std::int32_t process,
                                     const char* folder, const char* comment, std::int32_t flag,
                                     std::int32_t use, std::int32_t expand, std::int32_t count,
                                     std::int32_t kind)
{
    // Only condition, condition2, process and kind are narrowed with lowByte. The brace list is
    // positional, so its order must match the members of SpamFilterArgs.
    return {number,  grade,  property, word, lowByte(condition), property2, lowByte(condition2),
            word2,   lowByte(process), folder, comment, flag, use, expand, count, lowByte(kind)};
}

} // namespace

// Returns 1 in every case, since the guarded failure value is also 1. It replaces any earlier
// classifier, and its lists go with it.
VNLIB_EXPORT std::int32_t InitVorlan(const char* dataDir)
{
    return guarded<std::int32_t>(1, [&] {
        vnlib::mail::ResetMailFilter(dataDir);
        return 1;
    });
}

// Returns 1 even when no classifier exists, unlike the add and edit exports, which give 0 in that
// case.
VNLIB_EXPORT std::int32_t VCClearEmailList()
{
    return guarded<std::int32_t>(1, [] {
        if (MailFilter* f = CurrentMailFilter())
            f->manager().ClearEmailList();
        return 1;
    });
}

VNLIB_EXPORT std::int32_t VCClearBlackList()
{
    return guarded<std::int32_t>(1, [] {
        if (MailFilter* f = CurrentMailFilter())
            f->manager().ClearBlackList();
        return 1;
    });
}

VNLIB_EXPORT std::int32_t VCClearFilterList()
{
    return guarded<std::int32_t>(1, [] {
        if (MailFilter* f = CurrentMailFilter())
            f->manager().ClearFilterList();
        return 1;
    });
}

VNLIB_EXPORT std::int32_t AddEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count)
{
    // Returns 1 whenever a classifier exists, because AddEmailFilter gives no result to check.
    return withFilter(0, [&](MailFilter& f) {
        f.manager().AddEmailFilter(number, lowByte(flag), email, count);
        return 1;
    });
}

VNLIB_EXPORT std::int32_t EditEmailFilter(std::int32_t number, std::int32_t flag, const char* email,
                                          std::int32_t count)
{
    return withFilter(0, [&](MailFilter& f) {
        // Here the result of the manager's edit is passed on as 1 or 0.
        return f.manager().EditEmailFilter(number, lowByte(flag), email, count) ? 1 : 0;
    });
}

VNLIB_EXPORT std::int32_t DelEmailFilter(std::int32_t number, std::int32_t flag)
{
    // Passes on the manager's result, whereas DelSpamFilter below returns 1 whenever a classifier
    // exists.
    return withFilter(0, [&](MailFilter& f) { return f.manager().DelEmailFilter(number, lowByte(flag)) ? 1 : 0; });
}

VNLIB_EXPORT std::int32_t AddBlackFilter(std::int32_t number, std::int32_t flag, const char* email,
                                         std::int32_t count)
{
    return withFilter(0, [&](MailFilter& f) {
        f.manager().AddBlackFilter(number, lowByte(flag), email, count);
        return 1;
    });
}

VNLIB_EXPORT std::int32_t AddSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                        const char* word, std::int32_t condition, const char* property2,
                                        std::int32_t condition2, const char* word2, std::int32_t process,
                                        const char* folder, const char* comment, std::int32_t flag,
                                        std::int32_t use, std::int32_t expand, std::int32_t count,
                                        std::int32_t kind)
{
    // Any classifier gives 1 here, while EditSpamFilter passes on the manager's result.
    return withFilter(0, [&](MailFilter& f) {
        f.manager().AddSpamFilter(ruleArgs(number, grade, property, word, condition, property2, condition2,
                                           word2, process, folder, comment, flag, use, expand, count, kind));
        return 1;
    });
}

VNLIB_EXPORT std::int32_t EditSpamFilter(std::int32_t number, std::int32_t grade, const char* property,
                                         const char* word, std::int32_t condition, const char* property2,
                                         std::int32_t condition2, const char* word2, std::int32_t process,
                                         const char* folder, const char* comment, std::int32_t flag,
                                         std::int32_t use, std::int32_t expand, std::int32_t count,
                                         std::int32_t kind)
{
    return withFilter(0, [&](MailFilter& f) {
        return f.manager().EditSpamFilter(ruleArgs(number, grade, property, word, condition, property2,
                                                   condition2, word2, process, folder, comment, flag, use,
                                                   expand, count, kind))
                   ? 1
                   : 0;
    });
}

VNLIB_EXPORT std::int32_t DelSpamFilter(std::int32_t number, std::int32_t kind)
{
    return withFilter(0, [&](MailFilter& f) {
        f.manager().DelSpamFilter(number, lowByte(kind));
        return 1;
    });
}

VNLIB_EXPORT std::int32_t CheckFilteringSubject(const char* name, const char* email, const char* subject)
{
    // Passes through CheckListRow's 0, 2 or 3.
    return withFilter(0, [&](MailFilter& f) { return f.CheckListRow(name, email, subject); });
}

// The id argument is not read.
VNLIB_EXPORT std::int32_t CheckFilteringEmail(const char* messageFile, const char* /*id*/, std::int32_t passCafe)
{
    // Without a classifier, and on any fault, the mail stays undecided: it is never deleted.
    return withFilter(1, [&](MailFilter& f) { return f.CheckMessageFile(messageFile, passCafe); });
}

VNLIB_EXPORT std::int32_t SendSpamFolder(const char* messageFile, const char* folderName)
{
    // Passes through FileSpamMail's 1 or 0.
    return withFilter(0, [&](MailFilter& f) { return f.FileSpamMail(messageFile, folderName); });
}

VNLIB_EXPORT std::int32_t GetMailHeaderInfo(const char* messageFile, char* name, std::int32_t nameSize,
                                            char* email, std::int32_t emailSize, char* subject,
                                            std::int32_t subjectSize, char* date, std::int32_t dateSize)
{
    // Does not go through withFilter, so it works before InitVorlan has made a classifier.
    return guarded<std::int32_t>(0, [&] {
        return vnlib::mail::ReadHeaderInfo(messageFile, name, nameSize, email, emailSize, subject, subjectSize,
                                           date, dateSize);
    });
}
