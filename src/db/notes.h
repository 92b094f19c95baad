// Note operations. Each opens its own connection on the database file, does
// its work (writes in one transaction with the organization pass) and closes
// the connection before returning. Every failure is one error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace penwick::db {

// The text every blank note is refused with, before the database is opened.
inline constexpr const char* kEmptyNoteRefusal = "Empty notes are not persisted. Add a real title or body first.";

// Every live note, most recently updated first.
Result<std::vector<NoteSummary>> list_notes(const std::filesystem::path& database);

// One live note; records that it was opened ("Note not found: {id}" when no
// live note has the id). updated_at is not touched.
Result<NoteRecord> get_note(const std::filesystem::path& database, const std::string& id);

// Creates a note with a new id and organizes the notebook in the same
// transaction; gives the note as stored after the commit.
Result<NoteRecord> create_note(const std::filesystem::path& database, const CreateNoteInput& input);

// Saves body and language of a live note and organizes the notebook in the
// same transaction; the stored title is decided by the pass from input.title.
Result<NoteRecord> save_note(const std::filesystem::path& database, const SaveNoteInput& input);

// "<title> (conflict YYYY-MM-DD)", the day in UTC: the name of the note that
// keeps the other side of a conflict.
std::string conflict_title(const std::string& title, std::chrono::system_clock::time_point when);

// A note kept beside the saved one because the stored text had changed
// since the edit began.
struct ConflictCopy {
  std::string id;
  std::string title;
};

// save_note for an edit that began from the stored text whose
// content_fingerprint is `base_fingerprint`. When the stored text is another
// by now (another program, the notes folder) and differs from the text
// saved, that stored text is kept as a new note "<title> (conflict
// YYYY-MM-DD)" in the same transaction and named in `conflict`; nothing
// anyone wrote is lost.
Result<NoteRecord> save_note(const std::filesystem::path& database, const SaveNoteInput& input,
                             std::optional<std::uint32_t> base_fingerprint, std::optional<ConflictCopy>* conflict);

// Marks a live note deleted and organizes the notebook in the same transaction.
Status delete_note(const std::filesystem::path& database, const std::string& id);

// A note summary from a row whose columns are id, title, excerpt,
// updated_at, last_opened_at, status and the primary collection's id, name
// and confidence, in that order.
NoteSummary note_summary_from_row(const Statement& row);

// Reads one live note with its links and tags on an open connection.
Result<NoteRecord> load_note(Connection& conn, const std::string& id);

// Records that `copy_id` keeps the other side of a conflict with
// `original_id`; without an original (or with the copy itself) the copy
// names none. An original this notebook does not hold is not recorded.
Status set_conflict_origin(Connection& conn, const std::string& copy_id, const std::optional<std::string>& original_id,
                           const std::string& error_prefix);

// True when a note with this title and content must be refused as blank.
bool is_blank_note(const std::string& title, const std::string& content);

}  // namespace penwick::db
