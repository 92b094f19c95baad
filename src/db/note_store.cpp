#include "db/note_store.h"

#include <system_error>

#include "db/database.h"
#include "db/organization_pass.h"

namespace penwick::db {
namespace {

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
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail("Failed to create app data directory: ", ec.message());
  return open_and_backfill(*folder / kDatabaseFileName);
}

Result<std::filesystem::path> initialize_note_store_at(const std::filesystem::path& database) {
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
  return open_and_backfill(absolute);
}

}  // namespace penwick::db
