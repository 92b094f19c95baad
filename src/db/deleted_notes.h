// Recently deleted notes: a delete only marks a note, so it can be listed,
// brought back or removed for good. Each operation opens its own connection;
// every write is one transaction, and every failure is one error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/records.h"

namespace penwick::db {

// A deleted note as the "Recently deleted" place shows it.
struct DeletedNote {
  std::string id;
  std::string title;
  std::string excerpt;
  std::string language;
  // When the note was deleted: the delete stamps updated_at.
  std::string deleted_at;
};

// Every deleted note, most recently deleted first.
Result<std::vector<DeletedNote>> list_deleted_notes(const std::filesystem::path& database);

// Brings deleted notes back to live and organizes the notebook in the same
// transaction, so each is titled, filed and tagged again. All or nothing: an
// id that names no deleted note fails the whole call ("Cannot restore note
// because it is not in Recently deleted: {id}"). An empty list does nothing.
Status restore_notes(const std::filesystem::path& database, const std::vector<std::string>& ids);

// Removes deleted notes for good, with their collection links and tags (the
// foreign keys cascade) and search rows (the triggers on notes). All or
// nothing, like restore_notes; a live note is never removed ("Cannot delete
// note forever because it is not in Recently deleted: {id}").
Status purge_notes(const std::filesystem::path& database, const std::vector<std::string>& ids);

// Removes every deleted note for good; gives how many went.
Result<std::int64_t> purge_deleted_notes(const std::filesystem::path& database);

// JSON form for the page: {id, title, excerpt, language, deletedAt}.
Json to_json(const DeletedNote& note);

}  // namespace penwick::db
