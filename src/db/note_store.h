// Start-up of the note store.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/paths.h"

namespace penwick::db {

// Resolves the application data folder with `resolver`, creates it (mode
// 0700) and its parents, makes the folder and an existing database with its
// -wal and -shm private (0700, 0600), opens (and migrates) penwick.sqlite in
// it, creating it 0600, runs the organization backfill, closes the connection
// and gives the database path. Failures:
// "Failed to resolve app data directory: {e}", "Failed to create app data
// directory: {e}", or the text of the open or the backfill.
Result<std::filesystem::path> initialize_note_store(const platform::PathResolver& resolver);

// The same steps for a database file named directly (penwick-cli's
// --database): creates its missing folders (0700) and a missing database
// file (0600), opens, migrates and backfills.
Result<std::filesystem::path> initialize_note_store_at(const std::filesystem::path& database);

}  // namespace penwick::db
