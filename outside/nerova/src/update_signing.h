#pragma once
// The signed digest list of the update folder.
//
// Beside the update list "update.dat" and its files the folder holds
//   update.sha256       "<sha-256 hex>  <name>" per line (sha256sum's format): the list itself
//                       first, then every file the list names, in list order
//   update.sha256.sig   base64 of the Ed25519 signature over the bytes of update.sha256, and a
//                       line break
// The updater trusts a file only when its digest is in a digest list whose signature holds under
// the public key it has been given.
//
// A signing key lives in a file of its own (mode 0600): base64 of the 32-byte private seed and a
// line break.
#include "quillo/platform/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nerova {

inline constexpr char kUpdateListName[] = "update.dat";
inline constexpr char kDigestListName[] = "update.sha256";
inline constexpr char kDigestSignatureName[] = "update.sha256.sig";

// The file names an update list names (field 1 of every entry line from line 3 on; empty lines
// and "//" comments skipped), in order, each once. An error when the list is not one.
quillo::Result<std::vector<std::string>> listedNames(std::string_view list);

// Writes update.sha256 and update.sha256.sig into the update folder (each by a temporary file and
// a rename). Fails, writing nothing, when the list or a file it names is missing or a name could
// leave the folder.
quillo::Status publishUpdateFolder(const std::filesystem::path& folder, std::string_view privateKey);

// Reads a key file; the 32-byte private seed.
quillo::Result<std::string> readSigningKey(const std::filesystem::path& file);
// The key of the file, made (with its folder, mode 0700) when the file is missing.
quillo::Result<std::string> loadOrMakeSigningKey(const std::filesystem::path& file);

} // namespace nerova
