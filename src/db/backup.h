// The verified copy of the note database taken before an update installs.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::db {

inline constexpr const char* kBackupPrefix = "penwick-before-update-";
inline constexpr const char* kBackupExtension = ".sqlite";
inline constexpr std::size_t kBackupsKept = 5;

// The characters of `version` that are ASCII letters, digits, '.', '-' or
// '+', at most the first 40; "unknown" when none remains.
std::string clean_backup_version(std::string_view version);

// "penwick-before-update-" + cleaned version + "-" + timestamp + ".sqlite".
std::string backup_file_name(std::string_view version, std::chrono::system_clock::time_point when);

// Writes a compacted copy of the database into the folder "backups" beside
// it, checks it with PRAGMA quick_check (a bad copy is deleted), keeps the
// five newest recognised backups and gives the new file's path.
//
// The folder is created 0700 and refused when a symbolic link stands in its
// place. The copy is written under a temporary name ending in ".partial",
// created 0600 before SQLite writes into it, and renamed into place only once
// it is on disk and checked; whatever a failure leaves is removed, so a
// failed or interrupted copy never counts among the five.
Result<std::filesystem::path> backup_notes_for_update(const std::filesystem::path& database, std::string_view version);

// Run at start-up: removes unfinished copies that a killed backup left (one
// still being written by another process is kept) and makes the backup
// folder and files private to the user. Failures are ignored.
void tidy_backup_folder(const std::filesystem::path& database);

}  // namespace penwick::db
