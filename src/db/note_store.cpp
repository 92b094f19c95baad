#include "db/note_store.h"

#include <system_error>

#include "db/database.h"
#include "db/organization_pass.h"
#include "platform/private_files.h"

namespace penwick::db {
namespace {

std::filesystem::path sibling(const std::filesystem::path& database, const char* suffix) {
  return database.string() + suffix;
}

Result<std::filesystem::path> open_and_backfill(std::filesystem::path database) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  if (Status s = backfill_organization(*conn); !s) return s.take_error();
  return database;
}

}  // namespace

Result<std::filesystem::path> initialize_note_store(const platform::PathResolver& resolver) {
  auto folder = resolver.app_data_dir();
  if (!folder) return fail("Failed to resolve app data directory: ", folder.error());
  // The folders above it are the user's, made as usual; the data folder is
  // private.
  std::error_code ec;
  if (folder->has_parent_path()) std::filesystem::create_directories(folder->parent_path(), ec);
  if (!ec) ec = platform::create_private_folders(*folder);
  if (ec) return fail("Failed to create app data directory: ", ec.message());
  // Notes are private whatever the umask: a new database is made 0600 here
  // (SQLite would make it 0644) and its -wal and -shm take on its mode; an
  // installation made before is tightened.
  const auto database = *folder / kDatabaseFileName;
  platform::create_private_file(database);
  for (const auto& entry : {folder.value(), database, sibling(database, "-wal"), sibling(database, "-shm")}) {
    platform::make_private(entry);
  }
  return open_and_backfill(database);
}

Result<std::filesystem::path> initialize_note_store_at(const std::filesystem::path& database) {
  std::filesystem::path absolute = database;
  std::error_code ec;
  if (!absolute.is_absolute()) {
    absolute = std::filesystem::absolute(database, ec);
    if (ec) return fail("Failed to resolve app data directory: ", ec.message());
  }
  if (absolute.has_parent_path()) {
    // Folders made here are private; folders the user named keep their mode.
    ec = platform::create_private_folders(absolute.parent_path());
    if (ec) return fail("Failed to create app data directory: ", ec.message());
  }
  platform::create_private_file(absolute);
  return open_and_backfill(absolute);
}

}  // namespace penwick::db
