#pragma once
// The mails of a child's account whose copies were filed in the set-aside store but whose deletion
// on the server has not succeeded yet. A run that is killed or fails between the filing and the
// deletion leaves their ids here, and the next run deletes those mails without filing them again.
//
// The record lies in the account's folder of the store, private to the user (0600), one id a line;
// each filing appends its line, and the ids whose deletion succeeded are taken out at once. A last
// line without its end (a write cut short) is not read.
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace qospam {

class FiledMails {
public:
    // The record of an account's folder (which need not exist yet), as it is now. A record that is
    // no regular file (a FIFO, a link) is not read, and the temporaries that rewrites killed before
    // their rename left beside it are removed.
    explicit FiledMails(const std::filesystem::path& accountFolder);

    bool Has(const std::string& id) const { return ids_.count(id) != 0; }
    // Records a filed mail; false when the record could not be written (the id is held for this run
    // all the same).
    bool Add(const std::string& id);
    // Takes out the mails whose deletion succeeded.
    void Forget(const std::vector<std::string>& ids);

    const std::filesystem::path& file() const { return file_; }
    std::filesystem::path folder() const { return file_.parent_path(); }

private:
    std::filesystem::path file_;
    std::vector<std::string> order_;
    std::unordered_set<std::string> ids_;
};

} // namespace qospam
