#include "db/keep_alive.h"

namespace penwick::db {

DatabaseKeepAlive::DatabaseKeepAlive(const std::filesystem::path& database) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return;
  }
  Connection conn(handle);
  // One read opens the log and takes the shared lock on the file, which a
  // connection in write-ahead-log mode keeps until it closes; no read
  // transaction stays open, so checkpoints are never held up.
  if (!conn.exec("SELECT 1 FROM sqlite_master LIMIT 1;", "")) return;
  conn_ = std::move(conn);
}

}  // namespace penwick::db
