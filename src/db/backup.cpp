#include "db/backup.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "db/clock.h"
#include "db/database.h"

namespace penwick::db {
namespace {

bool is_backup_name(const std::string& name) {
  std::string_view prefix = kBackupPrefix;
  std::string_view extension = kBackupExtension;
  return name.size() >= prefix.size() + extension.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// Opens the copy read-only and asks SQLite to check it.
bool copy_is_sound(const std::filesystem::path& target) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(handle);
  if (rc != SQLITE_OK) return false;
  auto check = Statement::prepare(conn, "PRAGMA quick_check", "");
  if (!check) return false;
  std::vector<std::string> rows;
  for (;;) {
    Step s = check->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return false;
    rows.push_back(check->text(0));
  }
  return rows.size() == 1 && rows[0] == "ok";
}

struct BackupFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

Status prune_backups(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail("Failed to list note backups: ", ec.message());
  }
  std::vector<BackupFile> backups;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code entry_ec;
    // Symbolic links and folders are never ours to delete.
    auto status = entry.symlink_status(entry_ec);
    if (entry_ec || !std::filesystem::is_regular_file(status)) continue;
    if (!is_backup_name(entry.path().filename().string())) continue;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    backups.push_back({entry.path(), modified});
  }
  if (ec) return fail("Failed to list note backups: ", ec.message());
  std::sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.native() > b.path.native();
  });
  for (std::size_t i = kBackupsKept; i < backups.size(); ++i) {
    if (!std::filesystem::remove(backups[i].path, ec) || ec) {
      if (ec) return fail("Failed to remove an old note backup: ", ec.message());
    }
  }
  return {};
}

}  // namespace

std::string clean_backup_version(std::string_view version) {
  std::string cleaned;
  for (char c : version) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
    if (!keep) continue;
    cleaned.push_back(c);
    if (cleaned.size() == 40) break;
  }
  return cleaned.empty() ? "unknown" : cleaned;
}

std::string backup_file_name(std::string_view version, std::chrono::system_clock::time_point when) {
  return std::string(kBackupPrefix) + clean_backup_version(version) + "-" + backup_timestamp(when) + kBackupExtension;
}

Result<std::filesystem::path> backup_notes_for_update(const std::filesystem::path& database, std::string_view version) {
  std::filesystem::path folder = database.parent_path() / "backups";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("Failed to create the note backup folder: ", ec.message());
  std::filesystem::path target = folder / backup_file_name(version, std::chrono::system_clock::now());
  {
    auto conn = open_database(database);
    if (!conn) return conn.take_error();
    auto vacuum = Statement::prepare(*conn, "VACUUM INTO ?1", "Failed to back up notes before the update: ");
    if (!vacuum) return vacuum.take_error();
    vacuum->bind(1, target.string());
    if (Status s = vacuum->run("Failed to back up notes before the update: "); !s) return s.take_error();
  }
  if (!copy_is_sound(target)) {
    std::filesystem::remove(target, ec);
    return Error{"Note backup integrity check failed"};
  }
  if (Status s = prune_backups(folder); !s) return s.take_error();
  return target;
}

}  // namespace penwick::db
