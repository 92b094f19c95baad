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

// How an operation means to use the database.
enum class Access {
  // It writes: the connection is read-write, or the open fails with its cause.
  write,
  // It only reads: when the file cannot be opened for writing (a read-only
  // file or folder, a full disk, a damaged page), a read-only connection on
  // the file as it stands is given instead, provided its schema is current.
  // When that fails too, the read-write open's failure is given.
  read,
};

// Opens a fresh, configured connection on the database file at `path` with a
// current schema: creates the parent folder, opens read-write (creating the
// file; URI names allowed; no per-connection mutex), waits up to 1500 ms for
// other connections' locks, turns on foreign keys and WAL, and applies
// pending migrations. Each migration's batch and its schema_migrations row
// are applied in one transaction, so a failure leaves nothing of that
// migration behind.
//
// Before anything is written the file is looked at, and refused untouched
// when it belongs to a newer version (schema_migrations holds a version this
// build does not know) or to another program (it holds tables but not this
// app's migrations); see kNewerDatabasePrefix and kForeignDatabasePrefix.
// The connection belongs to the caller's thread.
Result<Connection> open_database(const std::filesystem::path& path, Access access = Access::write);

// The beginnings of the two refusals.
inline constexpr const char* kNewerDatabasePrefix =
    "Failed to open the note database: it was written by a newer version";
inline constexpr const char* kForeignDatabasePrefix = "Failed to open the note database: it belongs to another program";

// Applies the given migrations on an open connection; exposed for tests that
// need a database at an older schema.
Status apply_migrations(Connection& conn, const std::vector<Migration>& list);

}  // namespace penwick::db
