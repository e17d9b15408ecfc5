#pragma once
// A file's creation date: the file system's birth time (statx) where it keeps one, else the time
// of the last change of the file's contents.
#include <chrono>
#include <filesystem>
#include <optional>

namespace quillo::platform {

using FileTime = std::chrono::system_clock::time_point;

// Nothing when the file does not exist or cannot be examined.
std::optional<FileTime> fileCreationTime(const std::filesystem::path& file);

// Whether the file system holding `file` reports birth times (then fileCreationTime is the true
// creation date; else it is the modification time).
bool fileHasBirthTime(const std::filesystem::path& file);

} // namespace quillo::platform
