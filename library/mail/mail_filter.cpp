/*
 * Judges stored mail files for the exported calls. CheckMessageFile reads a file whole, parses it
 * and hands it to Classify, which stores its verdict in the member Result. Classify tries its
 * steps in a fixed order: the blocked-sender list, the friend list, the cafe logo, the black list
 * and then the online rules, and the first list step that matches decides. FileSpamMail copies a
 * mail into the set-aside store under the user folder while StoreLock is held. ReadHeaderInfo
 * works without a classifier, while the single MailFilter lives in a LibraryApp slot that
 * ResetMailFilter replaces.
 */
#include "mail/mail_filter.h"
#include "vnlibrary/spam_store_layout.h"

#include "quillo/platform/ascii.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail/mail_store.h"
#include "src/library_app.h"
#include "vnlibrary/api_mail.h"

namespace vnlib::mail {

namespace {

// Upper bound on UserFolder's length, which the constructor enforces by cutting.
constexpr std::size_t kUserFolderLimit = 511;
// Searched for in the lowered body text, so it must stay lower case to match.
constexpr const char* kCafeLogo = "cf_img/maillogo.gif";

bool isLinkByte(char c) noexcept
{
    return quillo::ascii::isAlnum(c) || c == '_' || c == '-' || c == '.';
}

// Closes a FILE on every path.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

// Text between a '<' and the next '>' is dropped, so "a<b>c" gives "ac", and a tag left open at
// the end drops the rest. The link runs are joined with no separator between them, and each one
// counts its length plus one against linkLimit. A run that does not fit is skipped, but a shorter
// run after it can still be added: with linkLimit 10, "abc" brings the total to 4, then "defgh"
// (4+5+1=10, not below 10) is skipped.
void ExtractTextAndLinks(std::string_view body, std::string& tagFreeText, std::string& linkText,
                         std::size_t linkLimit)
{
    tagFreeText.clear();
    linkText.clear();
    const std::size_t n = body.size();
    if (n == 0)
        return;
    tagFreeText.reserve(n);
    bool inTag = false;
    // Start of the stretch of text that lies outside any tag.
    std::size_t segment = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = body[i];
        // A '<' inside a tag is ignored, and a '>' outside a tag stays in the text.
        if (!inTag && c == '<') {
            tagFreeText.append(body.substr(segment, i - segment));
            inTag = true;
        } else if (inTag && c == '>') {
            inTag = false;
            segment = i + 1;
        }
    }
    if (!inTag)
        tagFreeText.append(body.substr(segment));

    std::size_t total = 0;
    std::size_t from = 0;
    for (;;) {
        // Scanning resumes where the last run ended, so the bytes of one link are never read
        // twice.
        const std::size_t mark = body.find("://", from);
        if (mark == std::string_view::npos)
            break;
        std::size_t e = mark + 3;
        while (e < n && isLinkByte(body[e]))
            ++e;
        // An empty run is a link too: it adds nothing to the text but counts one to the total.
        const std::size_t length = e - (mark + 3);
        if (total + length + 1 < linkLimit) {
            linkText.append(body.substr(mark + 3, length));
            total += length + 1;
        }
        from = e;
    }
    assert(linkText.size() < linkLimit || linkLimit == 0);
    assert(tagFreeText.size() <= n);
}

// An empty dataDir leaves UserFolder empty, and FileSpamMail then refuses every call. The cut to
// 511 bytes can remove the trailing "/".
MailFilter::MailFilter(std::string dataDir)
{
    if (!dataDir.empty()) {
        UserFolder = std::move(dataDir);
        if (UserFolder.back() != '/')
            UserFolder += '/';
        UserFolder += std::string(vnlib::store::kUserFolderName) + "/";
        if (UserFolder.size() > kUserFolderLimit)
            UserFolder.resize(kUserFolderLimit);
    }
    assert(UserFolder.size() <= kUserFolderLimit);
}

bool MailFilter::Classify(FilterResult& result, MimePart& message, std::int32_t passCafe)
{
    // Links and tag-free text are taken before the body is lowered, so they keep their letter
    // case.
    TextBuffer body(kBodyTextSize);
    CollectText(message, body);
    assert(body.text.size() < kBodyTextSize);
    std::string tagFree;
    std::string links;
    ExtractTextAndLinks(body.text, tagFree, links);
    try {
        quillo::ascii::lowerInPlace(body.text);
        result.setMailBox("INBOX");
        MimeHeader& header = message.Header;
        // The spam steps set the mailbox "Inbox" and the trusted steps "INBOX", exactly as
        // written.
        if (Manager.MatchEmailList(kEmailBlockedSender, result, header)) {
            result.ReasonCode = kReasonCodeBlockedSender;
            result.Decided = true;
            result.IsSpam = true;
            result.setMailBox("Inbox");
            result.setReasonText(kReasonBlockedSender);
        } else if (Manager.MatchEmailList(kEmailFriend, result, header)) {
            result.ReasonCode = kReasonCodeTrusted;
            result.Decided = true;
            result.IsTrusted = true;
            result.setMailBox("INBOX");
            result.setReasonText(kReasonFriend);
        } else if (passCafe != 0 && body.text.find(kCafeLogo) != std::string::npos) {
            result.ReasonCode = kReasonCodeTrusted;
            result.Decided = true;
            result.IsTrusted = true;
            result.setMailBox("INBOX");
            result.setReasonText(kReasonCafe);
        } else if (Manager.MatchBlackList(kEmailBlackList, result, header)) {
            result.MatchText.clear();
            result.ReasonCode = kReasonCodeBlackList;
            result.Decided = true;
            result.IsSpam = true;
            result.setMailBox("Inbox");
            result.setReasonText(kReasonBlackList);
        } else {
            const RuleTexts texts{body.text, tagFree, links, FixedNumber};
            // Decided and IsSpam are not set here. The return value is whatever ApplyOnlineRules
            // left in result.Decided.
            if (Manager.ApplyOnlineRules(result, message, texts)) {
                result.MatchText.clear();
                result.ReasonCode = kReasonCodeOnlineRule;
                result.setReasonText(kReasonOnlineRule);
            }
        }
    } catch (...) {
        // A fault during the list and rule steps ends the classification with what was decided.
    }
    return result.Decided;
}

int MailFilter::CheckMessageFile(const char* messageFile, std::int32_t passCafe)
{
    // Cleared first, so a verdict from an earlier call never survives an early return.
    Result.Reset();
    if (messageFile == nullptr)
        return VERDICT_NONE;
    FileHandle file(std::fopen(messageFile, "rb"));
    if (!file)
        return VERDICT_NONE;
    try {
        if (std::fseek(file.get(), 0, SEEK_END) != 0)
            return VERDICT_UNDECIDED;
        const long size = std::ftell(file.get());
        // Files over 307200 bytes, or of unknown size, are left undecided rather than read.
        if (size < 0 || size > kMaxMessageFileSize)
            return VERDICT_UNDECIDED;
        if (std::fseek(file.get(), 0, SEEK_SET) != 0)
            return VERDICT_UNDECIDED;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
            return VERDICT_UNDECIDED; // a read fault: the mail stays undecided
        // The file is closed before parsing, so the handle is not held while the mail is
        // classified.
        file.reset();
        const MessageStream stream{bytes.data(), static_cast<long>(bytes.size())};
        // The size cast cannot overflow, since the size was capped at 307200 above.
        std::unique_ptr<MimePart> message = LoadMessage(stream, static_cast<std::int32_t>(bytes.size()));
        if (!message)
            return VERDICT_UNDECIDED;
        Classify(Result, *message, passCafe);
        DestroyPart(message);
    } catch (...) {
        // A fault while the mail is read or parsed never makes it spam: it stays undecided, so
        // that no mail is deleted on the server because of it.
        Result.Reset();
        return VERDICT_UNDECIDED;
    }
    // Spam is tested before trusted, so spam wins if both flags are set.
    if (Result.IsSpam)
        return VERDICT_SPAM;
    if (Result.IsTrusted)
        return VERDICT_TRUSTED;
    return VERDICT_UNDECIDED;
}

// The name and email are cut to 254 bytes and the subject to 499, each lowered by CutLower. Any
// exception gives 0.
int MailFilter::CheckListRow(const char* name, const char* email, const char* subject) const
{
    try {
        const std::string n = CutLower(name, 254);
        const std::string e = CutLower(email, 254);
        const std::string s = CutLower(subject, 499);
        return Manager.CheckSubject(n, e, s);
    } catch (...) {
        return VERDICT_NONE;
    }
}

int MailFilter::FileSpamMail(const char* messageFile, const char* folderName)
{
    // An account id never names a path outside the user folder.
    if (folderName == nullptr || !store::IsSafeFolderName(folderName) || messageFile == nullptr || UserFolder.empty())
        return 0;
    // Both length checks happen before the lock, so a refused call never touches the store.
    if (UserFolder.size() > kMaxBasePath)
        return 0; // the store's base path would be cut and name another folder
    const std::string folder(folderName);
    if (UserFolder.size() + folder.size() > kMaxFolderPath)
        return 0;
    // Serializes access to the store while the folder is opened, the directories are made and the
    // mail is added.
    std::lock_guard lock(StoreLock());
    SpamMailStore store(UserFolder);
    store.OpenFolder(folder);
    ::mkdir(UserFolder.c_str(), 0700);
    const std::string path = store::AccountFolderIn(UserFolder, folder).string();
    // An existing account folder is accepted, but only if stat then shows it to be a directory.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return store.AddMail(folder, messageFile, kFlagF6) ? 1 : 0;
}

// Reads kHeaderInfoRange plus kLineBufferSize bytes, and a shorter file simply yields fewer. The
// name, email and subject must each fit together with their NUL, and all are checked before any is
// copied, so either all are written or none. An invalid date is printed from -1 values as
// "-001-1-1".
int ReadHeaderInfo(const char* messageFile, char* name, std::int32_t nameSize, char* email,
                   std::int32_t emailSize, char* subject, std::int32_t subjectSize, char* date,
                   std::int32_t dateSize)
{
    if (messageFile == nullptr)
        return 0;
    std::string bytes;
    {
        FileHandle file(std::fopen(messageFile, "rb"));
        if (!file)
            return 0;
        // The lines that begin before byte 4095 are read whole, each at most 2047 bytes.
        bytes.resize(static_cast<std::size_t>(kHeaderInfoRange + kLineBufferSize));
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
        if (std::ferror(file.get()))
            return 0;
        bytes.resize(got);
    }
    MimeHeader header;
    const MessageStream stream{bytes.data(), static_cast<long>(bytes.size())};
    ReadHeaderBlock(stream, 0, kHeaderInfoRange, header);

    auto fits = [](const std::string& text, char* buffer, std::int32_t size) {
        return buffer != nullptr && size > 0 && text.size() < static_cast<std::size_t>(size);
    };
    if (!fits(header.GetFromName(), name, nameSize) || !fits(header.GetFromAddress(), email, emailSize) ||
        !fits(header.GetSubject(), subject, subjectSize) || date == nullptr || dateSize < 1)
        return 0;
    CopyBounded(name, header.GetFromName().c_str(), nameSize);
    CopyBounded(email, header.GetFromAddress().c_str(), emailSize);
    CopyBounded(subject, header.GetSubject().c_str(), subjectSize);
    const MailDate d = header.GetDate();
    char text[64];
    if (d.Valid)
        std::snprintf(text, sizeof text, "%04d%02d%02d", d.Year, d.Month, d.Day);
    else
        std::snprintf(text, sizeof text, "%04d%02d%02d", -1, -1, -1);
    CopyBounded(date, text, dateSize);
    return 1;
}

// A throw from the slot lookup gives nullptr, the same value the exports treat as "no InitVorlan".
MailFilter* CurrentMailFilter() noexcept
{
    try {
        return LibraryApp::instance().get<MailFilter>(LibraryApp::Slot::MailFilter);
    } catch (...) {
        return nullptr;
    }
}

void ResetMailFilter(const char* dataDir)
{
    LibraryApp& app = LibraryApp::instance();
    app.reset(LibraryApp::Slot::MailFilter); // the earlier classifier goes with its lists
    // The old classifier is released before the new one is made, so the two never exist together.
    MailFilter& filter = app.set(LibraryApp::Slot::MailFilter,
                                 std::make_unique<MailFilter>(dataDir != nullptr ? std::string(dataDir) : std::string()));
    if (!filter.userFolder().empty())
        ::mkdir(filter.userFolder().c_str(), 0700); // an existing or impossible folder is no error
}

} // namespace vnlib::mail
