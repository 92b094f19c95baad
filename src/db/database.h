// Opening the note database: folder, connection settings and migrations.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace penwick::db {

inline constexpr const char* kDatabaseFileName = "penwick.sqlite";

struct Migration {
  const char* version;
  const char* sql;  // one batch
};

// The migrations, in order of application.
const std::vector<Migration>& migrations();

// Opens a fresh, configured connection on the database file at `path` with a
// current schema: creates the parent folder, opens read-write (creating the
// file; URI names allowed; no per-connection mutex), sets a 1500 ms busy
// timeout, turns on foreign keys and WAL, and applies pending migrations.
// Each migration's batch and its schema_migrations row are applied in one
// transaction, so a failure leaves nothing of that migration behind.
// The connection belongs to the caller's thread.
Result<Connection> open_database(const std::filesystem::path& path);

// Applies the given migrations on an open connection; exposed for tests that
// need a database at an older schema.
Status apply_migrations(Connection& conn, const std::vector<Migration>& list);

}  // namespace penwick::db
