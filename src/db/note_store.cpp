#include "db/note_store.h"

#include <system_error>
#include <thread>

#include "db/backup.h"
#include "db/database.h"
#include "db/organization_pass.h"
#include "platform/private_files.h"

namespace penwick::db {
namespace {

std::filesystem::path sibling(const std::filesystem::path& database, const char* suffix) {
  return database.string() + suffix;
}

// A start that finds the notes organized writes nothing, so it looks for
// what would make every save fail: a file SQLite could only open for reading,
// and a search index (which every save writes) whose first pages are damaged.
Status confirm_writable(Connection& conn) {
  constexpr std::string_view prefix = "Failed to open the note database for writing: ";
  if (sqlite3_db_readonly(conn.handle(), "main") == 1)
    return fail(std::string(prefix), sqlite3_errstr(SQLITE_READONLY));
  auto structure = Statement::prepare(conn, "SELECT length(block) FROM notes_fts_data WHERE id = 10", prefix);
  if (!structure) return structure.take_error();
  if (structure->step() == Step::Error) return fail(std::string(prefix), structure->error_message());
  return {};
}

Status open_and_backfill(const std::filesystem::path& database) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  if (Status s = backfill_organization(*conn); !s) return s;
  return confirm_writable(*conn);
}

// A failure because another connection held the write lock.
bool is_busy(const std::string& error) { return error.find(sqlite3_errstr(SQLITE_BUSY)) != std::string::npos; }

Result<StoreStart> start_store(std::filesystem::path database) {
  tidy_backup_folder(database);
  // Another writer (an import, a script) may hold the lock for a while: wait
  // for it rather than call the notes read-only.
  const auto started = std::chrono::steady_clock::now();
  Status written = open_and_backfill(database);
  while (!written && is_busy(written.error()) && std::chrono::steady_clock::now() - started < kBusyStartWait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written = open_and_backfill(database);
  }
  if (written) return StoreStart{std::move(database), std::nullopt, std::nullopt};
  if (is_busy(written.error())) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    return StoreStart{std::move(database), std::nullopt,
                      kBusyStartPrefix + std::to_string(waited.count()) +
                          " seconds while Quillnest started, and changes are saved once it lets go (" +
                          written.error() + ")"};
  }
  // The notes may still be readable; then the store starts read-only rather
  // than locking the user out of them.
  if (auto readable = open_database(database, Access::read); !readable) return written.take_error();
  return StoreStart{std::move(database), written.error(), std::nullopt};
}

}  // namespace

Result<StoreStart> initialize_note_store(const platform::PathResolver& resolver) {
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
  return start_store(database);
}

Result<StoreStart> initialize_note_store_at(const std::filesystem::path& database) {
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
  return start_store(absolute);
}

}  // namespace penwick::db
