// Start-up of the note store.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/paths.h"

namespace penwick::db {

// What start-up found.
struct StoreStart {
  std::filesystem::path database;
  // Set when the database can be read but not written (a read-only file or
  // folder, a full disk, a damaged page): the failure of the start-up's
  // write, naming its cause. Reads still work; each write fails with its own
  // cause.
  std::optional<std::string> read_only_reason;
  // Set when another connection kept the write lock through every attempt
  // of kBusyStartWait: the text of the last attempt's failure. The store is
  // not read-only: its start-up write is left to the next write, and writes
  // go through once the other writer lets go.
  std::optional<std::string> busy_reason;
};

// How long start-up tries again while another connection holds the write
// lock (each attempt waits the busy timeout itself).
inline constexpr std::chrono::seconds kBusyStartWait{6};

// The beginning of busy_reason.
inline constexpr const char* kBusyStartPrefix = "The note database is busy: another program kept it locked for ";

// Resolves the application data folder with `resolver`, creates it (mode
// 0700) and its parents, makes the folder and an existing database with its
// -wal and -shm private (0700, 0600), opens (and migrates) penwick.sqlite in
// it, creating it 0600, runs the organization backfill, closes the connection
// and gives the database path. When the open or the backfill fails but the
// file can still be read, the store starts read-only (read_only_reason).
// Failures: "Failed to resolve app data directory: {e}", "Failed to create
// app data directory: {e}", or the text of the open or the backfill (a
// database that is newer or another program's is refused, never read). A
// database that is merely busy (another connection holds its write lock) is
// tried again for kBusyStartWait, then started with busy_reason.
Result<StoreStart> initialize_note_store(const platform::PathResolver& resolver);

// The same steps for a database file named directly (penwick-cli's
// --database): creates its missing folders (0700) and a missing database
// file (0600), opens, migrates and backfills.
Result<StoreStart> initialize_note_store_at(const std::filesystem::path& database);

}  // namespace penwick::db
