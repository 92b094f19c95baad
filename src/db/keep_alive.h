// Keeping one idle connection on the note database for the life of a process.
#pragma once

#include <filesystem>

#include "db/sqlite.h"

namespace penwick::db {

// Holds one idle connection on the database file, outside any transaction,
// for as long as it lives. Every store operation opens and closes its own
// connection; when that connection is the last one on the file, SQLite
// checkpoints the write-ahead log into the file and deletes it on every
// close, which costs each write a second round of writes and syncs. With
// this connection open, the log stays between operations, SQLite still
// checkpoints it whenever it reaches 1000 pages, and the last close (this
// one's) checkpoints and removes it as before. Opening fails silently: the
// store works the same without it. Movable; one thread at a time.
class DatabaseKeepAlive {
 public:
  DatabaseKeepAlive() = default;
  explicit DatabaseKeepAlive(const std::filesystem::path& database);

  bool holds_connection() const { return conn_.is_open(); }

 private:
  Connection conn_;
};

}  // namespace penwick::db
