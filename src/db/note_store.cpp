#include "db/note_store.h"

#include <system_error>

#include "db/backup.h"
#include "db/database.h"
#include "organization/writer.h"

namespace penwick::db {
namespace {

Status open_and_backfill(const std::filesystem::path& database) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  return organization::backfill_organization(*conn);
}

Result<StoreStart> start_store(std::filesystem::path database) {
  tidy_backup_folder(database);
  Status written = open_and_backfill(database);
  if (written) return StoreStart{std::move(database), std::nullopt};
  // The notes may still be readable; then the store starts read-only rather
  // than locking the user out of them.
  if (auto readable = open_database(database, Access::read); !readable) return written.take_error();
  return StoreStart{std::move(database), written.error()};
}

}  // namespace

Result<StoreStart> initialize_note_store(const platform::PathResolver& resolver) {
  auto folder = resolver.app_data_dir();
  if (!folder) return fail("Failed to resolve app data directory: ", folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail("Failed to create app data directory: ", ec.message());
  return start_store(*folder / kDatabaseFileName);
}

Result<StoreStart> initialize_note_store_at(const std::filesystem::path& database) {
  std::filesystem::path absolute = database;
  std::error_code ec;
  if (!absolute.is_absolute()) {
    absolute = std::filesystem::absolute(database, ec);
    if (ec) return fail("Failed to resolve app data directory: ", ec.message());
  }
  if (absolute.has_parent_path()) {
    std::filesystem::create_directories(absolute.parent_path(), ec);
    if (ec) return fail("Failed to create app data directory: ", ec.message());
  }
  return start_store(absolute);
}

}  // namespace penwick::db
