#include "FiledMails.h"

#include "quillo/platform/file_io.h"
#include "quillo/webmail/WebmailText.h"
#include "vnlibrary/spam_store_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace qospam {

namespace {

// Far more than a record of filed mails holds: a larger file is not read.
constexpr std::size_t kMaxRecordBytes = std::size_t(4) << 20;
constexpr unsigned kPrivateMode = 0600;

} // namespace

FiledMails::FiledMails(const std::filesystem::path& accountFolder)
    : file_(accountFolder / vnlib::store::kFiledRecordName)
{
    // A folder that cannot be read (not made yet) holds none.
    (void)quillo::platform::removeStaleTemporaries(file_);
    auto bytes = quillo::platform::readRegularFile(file_, kMaxRecordBytes);
    if (!bytes)
        return;
    std::string_view rest(*bytes);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        const std::string id(rest.substr(0, end));
        if (quillo::webmail::IsSafeMailId(id) && ids_.insert(id).second)
            order_.push_back(id);
    }
}

bool FiledMails::Add(const std::string& id)
{
    if (!ids_.insert(id).second)
        return true;
    order_.push_back(id);
    // O_NONBLOCK: a FIFO in the record's place is not waited on; only a regular file is written.
    quillo::platform::UniqueFd fd(
        ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kPrivateMode));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd.get(), kPrivateMode) != 0)
        return false;
    // One write: a line is either whole or, cut short, not read.
    return quillo::platform::writeAll(fd.get(), id + "\n").ok();
}

void FiledMails::Forget(const std::vector<std::string>& ids)
{
    bool changed = false;
    for (const std::string& id : ids)
        changed |= ids_.erase(id) != 0;
    if (!changed)
        return;
    order_.erase(std::remove_if(order_.begin(), order_.end(), [&](const std::string& id) { return !ids_.count(id); }),
                 order_.end());
    if (order_.empty()) {
        ::unlink(file_.c_str());
        return;
    }
    std::string bytes;
    for (const std::string& id : order_)
        bytes += id + "\n";
    // A record that cannot be rewritten keeps those ids: their mails are gone from the server, so
    // the ids only stand idle.
    (void)quillo::platform::replaceFileAtomically(file_, bytes, {.mode = kPrivateMode, .keepMode = false});
}

} // namespace qospam
