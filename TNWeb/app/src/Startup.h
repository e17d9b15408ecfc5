#pragma once
// The manager's start-up trace and the launcher's tidying of the data folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillo/platform/filetime.h"

namespace quillo::manager {

// The start-up trace: "logfile.dat" of the current folder, one line per stage; failures are ignored.
inline constexpr char kTraceFile[] = "logfile.dat";
void DeleteTrace();
void AppendTrace(const std::string& line);

// Visit logs are kept for 30 days, set-aside mails for less than 10.
inline constexpr int kLogRetentionDays = 30;
inline constexpr int kMailRetentionDays = 10;

struct RetentionReport {
    int logsDeleted = 0;
    int mailsDeleted = 0;
};

// The day of a visit log's file name "log(yyyymmdd).dat" (characters 5 to 12); nothing for a name
// that gives no valid date.
std::optional<std::chrono::sys_days> VisitLogDay(const std::string& fileName);

// Deletes the visit logs of the data folder whose day lies more than 30 days before `today`, and
// the set-aside mails ("mesg*" in each folder of "user") created 10 or more calendar days before
// `today`. A log whose name gives no date, and a mail whose creation date cannot be read, stay.
// Each file that fails is passed over.
// `creationTime` tells a file's creation date (the platform's, unless a test gives its own).
using CreationTime = std::function<std::optional<platform::FileTime>(const std::filesystem::path&)>;
RetentionReport TidyDataFolder(const std::filesystem::path& dataFolder, std::chrono::sys_days today,
                               const CreationTime& creationTime = platform::fileCreationTime);

} // namespace quillo::manager
