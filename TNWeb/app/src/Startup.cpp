/*
 * Keeps a start-up trace file in the current folder and removes old files from the data folder.
 * TidyDataFolder makes two passes. The first deletes "log*.dat" files whose name day, read by
 * VisitLogDay, is past the log retention. The second deletes message files in each account folder
 * under UserFolder, judged by the local calendar day of the time the creationTime callback gives.
 * Every filesystem call takes an error code, so nothing throws: a failed listing ends its pass
 * early, and a failed delete is left out of the counts.
 */
#include "Startup.h"

#include "vnlibrary/spam_store_layout.h"

#include <fstream>

namespace quillo::manager {

namespace fs = std::filesystem;

void DeleteTrace()
{
    std::error_code ec;
    // When current_path fails it yields an empty path, so the bare file name is removed relative
    // to whatever folder is current; the remove error lands in the same ec and is dropped.
    fs::remove(fs::current_path(ec) / kTraceFile, ec);
}

void AppendTrace(const std::string& line)
{
    std::error_code ec;
    std::ofstream out(fs::current_path(ec) / kTraceFile, std::ios::app);
    if (out)
        out << line << '\n';
}

std::optional<std::chrono::sys_days> VisitLogDay(const std::string& fileName)
{
    // "log(yyyymmdd).dat": the day is characters 5 to 12.
    if (fileName.size() < 12 || fileName.compare(0, 3, "log") != 0)
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    std::size_t at = 4;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < widths[i]; ++k, ++at) {
            const char c = fileName[at];
            if (c < '0' || c > '9')
                return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    const std::chrono::year_month_day day{std::chrono::year(parts[0]), std::chrono::month(unsigned(parts[1])),
                                          std::chrono::day(unsigned(parts[2]))};
    // ok() turns away digits that name no real day, such as a month part of 13 or a 31st in a
    // 30-day month.
    if (!day.ok())
        return std::nullopt;
    return std::chrono::sys_days(day);
}

namespace {

bool matches(const std::string& name, std::string_view prefix, std::string_view suffix = {})
{
    // The length test comes first so the suffix compare never starts before the name; an empty
    // suffix matches any name.
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The calendar day (local time) of a moment.
std::chrono::sys_days localDay(platform::FileTime time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) / std::chrono::month(unsigned(local.tm_mon + 1)) /
                                 std::chrono::day(unsigned(local.tm_mday)));
}

} // namespace

RetentionReport TidyDataFolder(const fs::path& dataFolder, std::chrono::sys_days today, const CreationTime& creationTime)
{
    RetentionReport report;
    std::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!matches(name, "log", ".dat") || !it->is_regular_file(ec))
            continue;
        const auto day = VisitLogDay(name);
        // Strict "<": a log dated exactly 30 days before today stays, one dated 31 days before
        // goes.
        if (day && *day < today - std::chrono::days(kLogRetentionDays)) {
            std::error_code removeError;
            if (fs::remove(it->path(), removeError))
                ++report.logsDeleted;
        }
    }
    // Cleared so an error that ended the log pass does not also stop the mail pass.
    ec.clear();
    for (fs::directory_iterator account(vnlib::store::UserFolder(dataFolder), ec), end; !ec && account != end; account.increment(ec)) {
        std::error_code inner;
        if (!account->is_directory(inner) || account->is_symlink(inner))
            continue;
        for (fs::directory_iterator mail(account->path(), inner), stop; !inner && mail != stop; mail.increment(inner)) {
            const std::string name = mail->path().filename().string();
            std::error_code typeError;
            if (!vnlib::store::IsMessageOrCopyName(name) || !mail->is_regular_file(typeError) ||
                mail->is_symlink(typeError))
                continue;
            const auto created = creationTime(mail->path());
            // "<=" on calendar days: a mail created 10 days before today goes and one created 9
            // days before stays, whatever the hour it was made.
            if (created && localDay(*created) <= today - std::chrono::days(kMailRetentionDays)) {
                std::error_code removeError;
                if (fs::remove(mail->path(), removeError))
                    ++report.mailsDeleted;
            }
        }
    }
    return report;
}

} // namespace quillo::manager
