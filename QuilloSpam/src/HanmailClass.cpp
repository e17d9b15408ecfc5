#include "HanmailClass.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/webmail/HanmailHttp.h"
#include "quillo/webmail/PageText.h"
#include "quillo/webmail/WebmailText.h"
#include "vnlibrary/api_mail.h"
#include "vnlibrary/sender_rule.h"
#include "vnlibrary/spam_store_layout.h"
#include "vorlan/TNWEmail.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace qospam {

using quillo::webmail::GetString2Part;
using quillo::webmail::GetString3Part;
using quillo::webmail::IdLess;
using quillo::webmail::PageText;

namespace {

constexpr int kMaxListPages = 100;
constexpr int kMaxIdsPerDelete = 10;

const char* const kInbox = "받은편지보관함";
const char* const kSpamBox = "스팸편지보관함";
const char* const kTrash = "휴지통";
const char* const kSent = "보낸편지보관함";
const char* const kDrafts = "임시보관함";
// "휴지통" in the code page, as the empty-the-trash request names it.
const char* const kTrashEncoded = "%C8%DE%C1%F6%C5%EB";

const char* const kFolderMarker = "name=folder value=\"";
const char* const kIdMarker = "name=\"checkid\" value=\"";

int lengthOf(const std::string& text) { return PageText(text).length(); }

// How much of a downloaded source is looked at for its header block.
constexpr std::size_t kHeaderLookBytes = std::size_t(64) << 10;

// The name of a "Name: value" header field (printable ASCII other than ":", then ":"); empty when
// the line is no field.
std::string_view headerFieldName(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':')
        ++i;
    return i > 0 && i < line.size() && line[i] == ':' ? line.substr(0, i) : std::string_view();
}

// The fields of which every stored mail holds one: its sender, or the stamp of the mail server that
// took it in (a mail that came through the service has one even where its sender left out From).
bool isMailField(std::string_view name)
{
    return quillo::ascii::equalsIgnoreCase(name, "From") || quillo::ascii::equalsIgnoreCase(name, "Received");
}

// Empties the download file before the next mail's source comes, so that no earlier mail's source
// is ever taken for it. It is emptied in place rather than deleted: a file deleted for every mail
// makes each new file slower to create for a while on file systems that look past recently freed
// ones. Anything but a plain file in its place (a link) is deleted instead, and never followed.
void emptyDownload(const std::filesystem::path& file)
{
    const quillo::platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd.get(), 0) != 0) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

} // namespace

bool HanmailClass::HasHeaderBlock(const std::filesystem::path& file)
{
    quillo::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return false;
    std::string bytes(kHeaderLookBytes, '\0');
    const auto got = quillo::platform::readFull(fd.get(), bytes.data(), bytes.size());
    if (!got)
        return false;
    bytes.resize(*got);
    std::string_view rest(bytes);
    bool mailField = false;
    for (bool first = true;; first = false) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false; // no blank line ends the block within the look
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return !first && mailField; // the blank line that ends the block
        const bool folded = line.front() == ' ' || line.front() == '\t';
        if (folded && !first)
            continue;
        const std::string_view name = headerFieldName(line);
        if (name.empty())
            return false;
        mailField = mailField || isMailField(name);
    }
}

HanmailClass::HanmailClass(quillo::webmail::HanmailHttp& http, SpamReports& reports, MailJudge& judge,
                           vorlan::TNWEmail& emailList, const CheckOptions& options, std::filesystem::path tempFile,
                           std::filesystem::path dataFolder)
    : WebmailSession(http), TempFile(std::move(tempFile)), reports_(reports), judge_(judge), emailList_(emailList),
      options_(options), dataFolder_(std::move(dataFolder))
{
    http.DownloadProgress = [this](std::int32_t length, std::int32_t received) {
        reports_.DownloadProgress(length, received);
    };
}

std::string HanmailClass::StartBrisaHanmail(const std::string& id, const std::string& pwd, std::uint8_t grade,
                                            const std::string& lastId)
{
    UserID = id;
    LastID = lastId;
    Grade = grade;
    StopRequested = false;
    SpamCount = 0;
    NewestID.clear();
    filed_.reset();
    filedNow_ = false;
    if (grade == kChildGrade) { // its folder in the store, named as the library names it
        const std::filesystem::path folder = vnlib::store::AccountFolderOfId(dataFolder_, id);
        if (!folder.empty())
            filed_.emplace(folder);
    }
    // The last row turns into an error row and the check ends without a new id.
    const auto error = [this](const char* text) {
        reports_.ShowErrorInfo(text);
        return std::string();
    };
    try {
        reportLoginStart(id);
        if (!LoginHanmail(id, pwd) || StopRequested)
            return error("로그인 하는데 실패했습니다.");
        reports_.ShowSpamInfo("편지함 목록을 가져옵니다");
        if (!GetFolderList() || StopRequested)
            return error("편지함 목록을 가져오는데 실패했습니다.");

        ClearEmailList();
        reports_.ShowSpamInfo("검사할 메일 목록을 구성하고 있습니다.");
        for (const FolderEntry& folder : std::vector<FolderEntry>(Folders)) {
            if (StopRequested || (FolderExamined(grade, folder.Name) && !GetEMailList(folder.Name, folder.Encoded)))
                return error("검사할 메일목록을 구성하는데 실패했습니다.");
        }
        reports_.ShowResultInfo("새메일:" + std::to_string(Mails.size()));

        reports_.ShowSpamInfo(grade == kParentGrade ? "<부모등급>으로 메일을 검사합니다." : "<자녀등급>으로 메일을 검사합니다.");
        // A download that failed ends the judging; what was judged before it is still handled.
        FilteringEmail();
        if (StopRequested)
            return error("메일을 검사하는데 실패했습니다.");
        reports_.ShowResultInfo("스팸:" + std::to_string(SpamCount));

        if (!Mails.empty()) {
            reports_.ShowSpamInfo("검사한 스팸메일을 삭제하고 있습니다.");
            if (!CopiesKept() || !DeleteSpam())
                return error("스팸메일을 삭제하는데 실패했습니다.");
        }
        if (grade == kChildGrade) {
            reports_.ShowSpamInfo("휴지통을 삭제하고 있는 중입니다.");
            if (!DeleteRecycle())
                return error("휴지통을 삭제하는데 실패했습니다.");
        }
        reports_.ShowSpamInfo(id + " 계정검사를 마쳤습니다.");
        LastID = NewestHandledId();
        return LastID;
    } catch (...) {
        return {};
    }
}

void HanmailClass::reportLoginStart(const std::string& id)
{
    reports_.ShowCurrentAccount(id);
    reports_.ShowSpamInfo(id + " 계정에 로그인 합니다.");
}

void HanmailClass::ReportUnreadablePassword(const std::string& id)
{
    reportLoginStart(id);
    reports_.ShowErrorInfo("저장된 비밀번호를 읽을 수 없습니다.");
}

bool HanmailClass::FolderExamined(std::uint8_t grade, const std::string& folderName)
{
    if (grade == kParentGrade)
        // Blanks (spaces) at both ends removed, as the service's folder names are compared.
        return folderName == kInbox || quillo::ascii::trim(folderName, " ") == kSpamBox;
    if (grade == kChildGrade)
        return folderName != kTrash && folderName != kSent && folderName != kDrafts;
    return false;
}

bool HanmailClass::GetFolderList()
{
    const std::string reply = Http().ExecuteUrlToBuffer(MailPageUrl("/Mail-bin/folder"));
    if (reply.empty())
        return false;
    ClearFolderList();
    const PageText page(reply);
    const int markerLength = lengthOf(kFolderMarker);
    int from = 1;
    for (int at; (at = page.find(kFolderMarker, from)) != 0;) {
        const int quote = page.find("\"", at + markerLength);
        if (quote == 0)
            break;
        const std::string name = page.mid(at + markerLength, quote);
        // A name that could not be a folder of the service is passed over.
        if (quillo::webmail::IsAcceptableFolderName(name))
            AddFolderList(name);
        from = quote + 1;
    }
    // Every account has its inbox: a page without any folder is no folder list.
    return !Folders.empty();
}

void HanmailClass::AddFolderList(const std::string& folderName)
{
    Folders.push_back({folderName, quillo::webmail::URLEncode(folderName)});
}

bool HanmailClass::GetEMailList(const std::string& folder, const std::string& encode)
{
    for (int page = 1; page <= kMaxListPages; ++page) {
        if (!GetEMailListPage(folder, encode, std::to_string(page)))
            return false;
        if (PageRows == 0)
            return true;
        QCoreApplication::processEvents();
    }
    return true;
}

bool HanmailClass::GetEMailListPage(const std::string& /*folder*/, const std::string& encode, const std::string& page)
{
    PageRows = 0;
    const std::string reply = Http().ExecuteUrlToBuffer(MailPageUrl("/Mail-bin/mail_list?FOLDER=" + encode + "&mpage=" + page));
    if (reply.empty())
        return false;
    const PageText src(reply);
    const bool again = options_.manualRun && options_.checkAgain;
    const bool withRead = options_.manualRun && options_.checkRead;
    int idFrom = 0, idTo = 0;
    bool found = GetString2Part(src, 1, kIdMarker, "\"", idFrom, idTo);
    while (found) {
        const std::string id = src.mid(idFrom, idTo);
        int senderFrom = 0, senderTo = 0;
        if (!GetString2Part(src, idTo + 1, "title='", "'", senderFrom, senderTo))
            break;
        std::string email, name;
        GetEmailAndName(src.mid(senderFrom, senderTo), email, name);
        int subjectFrom = 0, subjectTo = 0;
        if (!GetString3Part(src, senderTo + 1, "mail-bin/view_mail?", ">", "</a>", subjectFrom, subjectTo))
            break;
        const std::string subject = src.mid(subjectFrom, subjectTo);
        const bool unread = src.containsBetween("<b>", senderTo + 2, subjectTo);
        // An id that could not be the service's goes into no request: its row is passed over.
        if (quillo::webmail::IsSafeMailId(id)) {
            if (!again && !IdLess(LastID, id))
                break; // not newer than the last examined mail: the rest of the folder is older
            ++PageRows;
            // A mail filed by an earlier run that did not delete it is listed read or unread:
            // opening it to file it marked it read.
            if (unread || withRead || filedBefore(id))
                AddEmailList(id, name, email, subject, !unread, encode);
        }
        found = GetString2Part(src, subjectTo + 1, kIdMarker, "\"", idFrom, idTo);
    }
    reports_.ShowResultInfo(std::to_string(Mails.size()) + "개");
    return true;
}

void HanmailClass::GetEmailAndName(const std::string& str, std::string& email, std::string& name)
{
    using quillo::ascii::findIgnoreCase;
    email.clear();
    name.clear();
    const std::size_t a = findIgnoreCase(str, "&quot;");
    const std::size_t b = a == std::string::npos ? a : findIgnoreCase(str, "&quot;", a + 6);
    if (b == std::string::npos)
        return;
    email = str.substr(a + 6, b - a - 6);
    const std::size_t c = findIgnoreCase(str, "&lt;", b + 6);
    const std::size_t d = c == std::string::npos ? c : findIgnoreCase(str, "&gt;", c + 4);
    if (d != std::string::npos)
        name = str.substr(c + 4, d - c - 4);
}

void HanmailClass::AddEmailList(const std::string& emailId, const std::string& name, const std::string& email,
                                const std::string& subject, bool read, const std::string& folder)
{
    if (listedIds_.insert(emailId).second)
        Mails.push_back({emailId, name, email, subject, read, folder, false, false});
}

bool HanmailClass::FilteringEmail()
{
    const bool withRead = options_.manualRun && options_.checkRead;
    for (std::size_t i = 0; i < Mails.size(); ++i) {
        ListedMail& mail = Mails[i];
        if (IdLess(NewestID, mail.EmailID))
            NewestID = mail.EmailID;
        if (StopRequested)
            return false;
        if (mail.Read && !withRead && !filedBefore(mail.EmailID)) {
            mail.Handled = true;
            continue;
        }
        reports_.ShowResultInfo(std::to_string(i + 1) + "/" + std::to_string(Mails.size()));
        if (!(Grade == kChildGrade ? judgeChild(mail) : judgeParent(mail)))
            return false;
    }
    return true;
}

bool HanmailClass::judgeChild(ListedMail& mail)
{
    if (CheckFriendEmail(mail.Email)) {
        mail.Handled = true;
        return true;
    }
    // A copy an earlier run filed is not filed again: the mail only still waits for its deletion.
    if (!filedBefore(mail.EmailID)) {
        if (!DownloadMailSrc(mail))
            return false;
        // Only a mail whose copy is in the set-aside store is spam: one that could not be filed
        // stays on the server (emptying the trash would lose it) and is listed again by the next run.
        if (!judge_.SendSpamFolder(TempFile, UserID))
            return true;
        recordFiled(mail);
    }
    mail.Spam = true;
    mail.Handled = true;
    ++SpamCount;
    return true;
}

bool HanmailClass::filedBefore(const std::string& id) const { return filed_ && filed_->Has(id); }

void HanmailClass::recordFiled(const ListedMail& mail)
{
    filedNow_ = true;
    if (filed_)
        filed_->Add(mail.EmailID);
}

bool HanmailClass::CopiesKept() const
{
    // The store syncs each copy's bytes; the names of the last ones are made durable here, before
    // the mails leave the server.
    return !filedNow_ || !filed_ || quillo::platform::syncFolder(filed_->folder()).ok();
}

void HanmailClass::forgetDeleted(const std::vector<std::string>& ids)
{
    if (filed_)
        filed_->Forget(ids);
}

bool HanmailClass::judgeParent(ListedMail& mail)
{
    const int first = judge_.CheckFilteringSubject(mail.Name, mail.Email, mail.Subject);
    if (first == kTrusted || first == kSpam) {
        mail.Spam = first == kSpam;
    } else {
        if (!DownloadMailSrc(mail))
            return false;
        const int second = judge_.CheckFilteringEmail(TempFile, UserID, options_.passCafe);
        if (second == kNoDecision)
            return true; // the file could not be read: the mail was not judged
        mail.Spam = second == kSpam;
    }
    mail.Handled = true;
    if (mail.Spam)
        ++SpamCount;
    return true;
}

bool HanmailClass::CheckFriendEmail(const std::string& email)
{
    // A friend's mail: the address occurs in an entry's text, whatever the entry's Flag. Only a
    // blocked entry that names this very sender, as the library names senders, sets the mail aside.
    const std::string address = quillo::ascii::lower(email);
    bool listed = false;
    emailList_.MoveFirst();
    while (emailList_.GetNextData()) {
        if (emailList_.Filter_Del || emailList_.Filter_Email.empty())
            continue;
        if (emailList_.Filter_Flag == vnlib::kEmailBlockedSender &&
            vnlib::sender::EntryNamesAddress(emailList_.Filter_Email, address))
            return false;
        listed = listed || quillo::ascii::findIgnoreCase(emailList_.Filter_Email, email) != std::string::npos;
    }
    return listed;
}

bool HanmailClass::DownloadMailSrc(const ListedMail& mail)
{
    reports_.ShowDownload(true);
    emptyDownload(TempFile);
    const std::string reply = Http().ExecuteUrlToBuffer(MailPageUrl("/Mail-bin/view_mail?MSGID=" + mail.EmailID));
    if (reply.empty())
        return false;
    const PageText page(reply);
    const std::string marker =
        "http://" + HostPrefix + "." + quillo::settings::WebmailSourceDomain() + "/Mail-bin/view_submsg.cgi";
    const int at = page.find(marker, 1);
    const int quote = at == 0 ? 0 : page.find("\"", at + lengthOf(marker));
    if (quote == 0)
        return false;
    // The link's host and path are the marker's; what follows must be a plain query.
    if (!quillo::webmail::IsSafeLinkQuery(page.mid(at + lengthOf(marker), quote)))
        return false;
    if (Http().ExecuteUrlToFile(page.mid(at, quote), TempFile.string()).empty())
        return false;
    // An answer that does not open with a mail's header block (an error page, an empty one) is no
    // copy of the mail: filing it and deleting the mail would lose the mail.
    return HasHeaderBlock(TempFile);
}

bool HanmailClass::sendDelete(const std::string& folder, const std::string& ids)
{
    return !Http()
                .ExecuteUrlToBuffer(MailPageUrl("/Mail-bin/mail_manage?HOWTO=delete&orgfolder=" + folder + "&" + ids))
                .empty();
}

bool HanmailClass::DeleteSpam()
{
    if (Mails.empty())
        return true;
    std::string folder = Mails.front().Folder;
    std::string ids;
    std::vector<std::string> batch, deleted;
    bool folderChange = false;
    bool sent = true;
    for (std::size_t i = 0; i < Mails.size() && sent; ++i) {
        const bool last = i + 1 == Mails.size();
        if (Mails[i].Spam) {
            ids += "CHECKID=" + Mails[i].EmailID + "&";
            batch.push_back(Mails[i].EmailID);
        }
        if (!last && Mails[i + 1].Folder != Mails[i].Folder)
            folderChange = true;
        const int count = static_cast<int>(batch.size());
        if (count >= kMaxIdsPerDelete || folderChange || (last && count >= 1)) {
            sent = sendDelete(folder, ids);
            if (sent)
                deleted.insert(deleted.end(), batch.begin(), batch.end());
            folderChange = false;
            batch.clear();
            ids.clear();
            if (!last)
                folder = Mails[i + 1].Folder;
        }
    }
    // The copies of the mails deleted need no record any more.
    forgetDeleted(deleted);
    return sent;
}

bool HanmailClass::DeleteRecycle()
{
    return !Http()
                .ExecuteUrlToBuffer(MailPageUrl(std::string("/Mail-bin/mail_manage?HOWTO=empty&ORGFOLDER=") + kTrashEncoded +
                                                "&FOLDER=" + kTrashEncoded))
                .empty();
}

std::string HanmailClass::NewestHandledId() const
{
    std::optional<std::string> oldestUnhandled;
    for (const ListedMail& m : Mails)
        if (!m.Handled && (!oldestUnhandled || IdLess(m.EmailID, *oldestUnhandled)))
            oldestUnhandled = m.EmailID;
    std::string newest;
    for (const ListedMail& m : Mails)
        if (m.Handled && (!oldestUnhandled || IdLess(m.EmailID, *oldestUnhandled)) && IdLess(newest, m.EmailID))
            newest = m.EmailID;
    return newest;
}

} // namespace qospam
