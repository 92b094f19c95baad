/*
 * Reads and writes single notes and the list of live notes in the SQLite note database. Listing
 * and loading open a read connection. Creating, saving and deleting open a write connection,
 * change the notes table inside an OrganizingTransaction, mark each touched note changed, run the
 * organization pass and commit before the note is reloaded. load_note builds a full record from
 * four queries on one connection: the note row, its collection links, its tags and its conflict
 * origin. A save that carries the fingerprint of the text it began from may first keep the stored
 * text as a new conflict note, linked back through note_conflicts.
 */
#include "db/notes.h"

#include <array>
#include <chrono>
#include <ctime>

#include "core/hash.h"
#include "core/unicode.h"
#include "db/clock.h"
#include "db/database.h"
#include "db/organization_pass.h"
#include "db/uuid.h"
#include "organization/plan.h"
#include "organization/titles.h"

namespace penwick::db {
namespace {

// The note list. Its third column is the excerpt the store keeps with each
// note (the body's first 160 characters after its leading blanks and line
// breaks, line breaks made blanks), so listing reads no bodies: the notes'
// columns come from the index that covers the list.
constexpr const char* kListSql =
    "SELECT notes.id, notes.title, note_excerpts.excerpt, notes.updated_at, notes.last_opened_at, notes.status, "
    "notes.primary_collection_id, COALESCE(collections.user_name, collections.name), primary_link.confidence FROM "
    "notes LEFT JOIN note_excerpts ON note_excerpts.note_rowid = notes.rowid LEFT JOIN collections ON collections.id "
    "= notes.primary_collection_id LEFT JOIN note_collection_links AS primary_link ON primary_link.note_id = "
    "notes.id AND primary_link.collection_id = notes.primary_collection_id WHERE notes.status != 'deleted' ORDER BY "
    "notes.updated_at DESC";

// One row for a live note, with its primary collection's shown name (user_name before name) and
// the confidence of its primary link. Both are LEFT JOINs, so a note with no such collection or
// link still returns its row, with nulls in those columns.
constexpr const char* kNoteSql =
    "SELECT notes.id, notes.title, notes.content, notes.content_plain, notes.created_at, notes.updated_at, "
    "notes.last_opened_at, notes.status, notes.language, notes.primary_collection_id, "
    "COALESCE(collections.user_name, collections.name), primary_link.confidence, notes.ai_summary, "
    "notes.auto_title_source, notes.auto_title_confidence FROM notes LEFT JOIN collections ON collections.id = "
    "notes.primary_collection_id LEFT JOIN note_collection_links AS primary_link ON primary_link.note_id = notes.id "
    "AND "
    "primary_link.collection_id = notes.primary_collection_id WHERE notes.id = ?1 AND notes.status != 'deleted'";

// Orders the links primary first, then by confidence from highest, then by name. In SQLite a NULL
// confidence sorts last under DESC, so for links A (primary, 0.4), B (0.9) and C (no confidence)
// the order is A, B, C. The inner join on collections drops links whose collection row is missing.
constexpr const char* kLinksSql =
    "SELECT note_collection_links.collection_id, COALESCE(collections.user_name, collections.name), "
    "note_collection_links.confidence, note_collection_links.assigned_by, note_collection_links.reason_text, CASE WHEN "
    "notes.primary_collection_id = note_collection_links.collection_id THEN 1 ELSE 0 END AS is_primary FROM "
    "note_collection_links JOIN collections ON collections.id = note_collection_links.collection_id JOIN notes ON "
    "notes.id = note_collection_links.note_id WHERE note_collection_links.note_id = ?1 ORDER BY is_primary DESC, "
    "note_collection_links.confidence DESC, COALESCE(collections.user_name, collections.name) ASC";

// Tags from most to least confident, with ties broken by tag name.
constexpr const char* kTagsSql =
    "SELECT tags.id, tags.name, note_tags.confidence, note_tags.assigned_by, note_tags.reason_text FROM note_tags JOIN "
    "tags ON tags.id = note_tags.tag_id WHERE note_tags.note_id = ?1 ORDER BY note_tags.confidence DESC, tags.name ASC";

// The note this one was kept from, with its title and 1 or 0 for whether it is still live. The
// join drops a link whose original row is missing, so that case reads as having no origin.
constexpr const char* kConflictOriginSql =
    "SELECT notes.id, notes.title, notes.status != 'deleted' FROM note_conflicts JOIN notes ON notes.id = "
    "note_conflicts.original_id WHERE note_conflicts.note_id = ?1";

}  // namespace

// Blank means the title normalizes to "Untitled" and nothing but whitespace is left in the
// content. Both create and save refuse such a note before they open the database.
bool is_blank_note(const std::string& title, const std::string& content) {
  return organization::normalize_title(title) == "Untitled" && trim(content).empty();
}

// Reads columns by position in kListSql's order, so any query passed here must select those nine
// columns in that same order. The excerpt is trimmed once more on read.
NoteSummary note_summary_from_row(const Statement& row) {
  NoteSummary note;
  note.id = row.text(0);
  note.title = row.text(1);
  note.excerpt = std::string(trim(row.text_view(2)));
  note.updated_at = row.text(3);
  note.last_opened_at = row.optional_text(4);
  note.status = row.text(5);
  note.primary_collection_id = row.optional_text(6);
  note.primary_collection_name = row.optional_text(7);
  note.primary_collection_confidence = row.optional_real(8);
  return note;
}

// Gives every live note, most recently updated first, through a read connection, so it works even
// when the store started read-only. An empty notebook gives an empty vector, not an error.
Result<std::vector<NoteSummary>> list_notes(const std::filesystem::path& database) {
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  auto statement = Statement::prepare(*conn, kListSql, "Failed to prepare notes list query: ");
  if (!statement) return statement.take_error();
  std::vector<NoteSummary> notes;
  Status s = read_rows(*statement, "Failed to list notes: ", "Failed to read note rows: ", [&](Statement& row) {
    notes.push_back(note_summary_from_row(row));
  });
  if (!s) return s.take_error();
  return notes;
}

// Runs on the caller's connection and reads nothing until the note row is found. An unknown or
// deleted id fails with "Query returned no rows". Each statement lives only inside its own block.
// Links and tags are not filtered by status, but the first query has already confirmed the note is
// live.
Result<NoteRecord> load_note(Connection& conn, const std::string& id) {
  NoteRecord note;
  {
    auto statement = Statement::prepare(conn, kNoteSql, "Failed to fetch note: ");
    if (!statement) return statement.take_error();
    statement->bind(1, id);
    Step s = statement->step();
    if (s == Step::Error) return fail("Failed to fetch note: ", statement->error_message());
    if (s == Step::Done) return fail("Failed to fetch note: ", "Query returned no rows");
    note.id = statement->text(0);
    note.title = statement->text(1);
    note.content = statement->text(2);
    note.content_plain = statement->text(3);
    note.created_at = statement->text(4);
    note.updated_at = statement->text(5);
    note.last_opened_at = statement->optional_text(6);
    note.status = statement->text(7);
    // The stored language is normalized on read as well as on write.
    note.language = normalize_language(statement->optional_text(8));
    note.primary_collection_id = statement->optional_text(9);
    note.primary_collection_name = statement->optional_text(10);
    note.primary_collection_confidence = statement->optional_real(11);
    note.ai_summary = statement->optional_text(12);
    note.auto_title_source = statement->optional_text(13);
    note.auto_title_confidence = statement->optional_real(14);
  }
  {
    auto statement = Statement::prepare(conn, kLinksSql, "Failed to prepare note collection links query: ");
    if (!statement) return statement.take_error();
    statement->bind(1, id);
    Status s = read_rows(*statement, "Failed to fetch note collection links: ",
                         "Failed to read note collection links: ", [&](Statement& row) {
                           CollectionLink link;
                           link.collection_id = row.text(0);
                           link.collection_name = row.text(1);
                           link.confidence = row.optional_real(2);
                           link.assigned_by = row.text(3);
                           link.reason_text = row.optional_text(4);
                           // is_primary is computed in kLinksSql as exactly 1 or 0.
                           link.is_primary = row.integer(5) == 1;
                           note.collection_links.push_back(std::move(link));
                         });
    if (!s) return s.take_error();
  }
  {
    auto statement = Statement::prepare(conn, kTagsSql, "Failed to prepare note tags query: ");
    if (!statement) return statement.take_error();
    statement->bind(1, id);
    Status s = read_rows(*statement, "Failed to fetch note tags: ", "Failed to read note tags: ", [&](Statement& row) {
      NoteTag tag;
      tag.id = row.text(0);
      tag.name = row.text(1);
      tag.confidence = row.optional_real(2);
      tag.assigned_by = row.text(3);
      tag.reason_text = row.optional_text(4);
      note.tags.push_back(std::move(tag));
    });
    if (!s) return s.take_error();
  }
  {
    auto statement = Statement::prepare(conn, kConflictOriginSql, "Failed to fetch note: ");
    if (!statement) return statement.take_error();
    statement->bind(1, id);
    const Step s = statement->step();
    if (s == Step::Error) return fail("Failed to fetch note: ", statement->error_message());
    // With no conflict row, conflict_of stays empty.
    if (s == Step::Row) {
      note.conflict_of = ConflictOrigin{statement->text(0), statement->text(1), statement->integer(2) == 1};
    }
  }
  return note;
}

Status set_conflict_origin(Connection& conn, const std::string& copy_id, const std::optional<std::string>& original_id,
                           const std::string& error_prefix) {
  // With no original, or an original equal to the copy itself, the note simply loses any link it
  // had.
  if (!original_id || *original_id == copy_id) {
    auto drop = Statement::prepare(conn, "DELETE FROM note_conflicts WHERE note_id = ?1", error_prefix);
    if (!drop) return drop.take_error();
    drop->bind(1, copy_id);
    return drop->run(error_prefix);
  }
  // A link to a note this notebook does not hold is no link.
  auto link = Statement::prepare(conn,
                                 "INSERT INTO note_conflicts (note_id, original_id) SELECT ?1, ?2 WHERE EXISTS "
                                 "(SELECT 1 FROM notes WHERE id = ?2) ON CONFLICT(note_id) DO UPDATE SET original_id "
                                 "= excluded.original_id",
                                 error_prefix);
  // When the original id is not in notes, the INSERT…SELECT produces no row. No upsert runs, so an
  // existing link is left as it was.
  if (!link) return link.take_error();
  link->bind(1, copy_id).bind(2, *original_id);
  return link->run(error_prefix);
}

// Sets the opening time and then loads the note. The two steps are not in one transaction.
Result<NoteRecord> get_note(const std::filesystem::path& database, const std::string& id) {
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  // The opening time is a nicety: when it cannot be written (a read-only
  // file, a full disk, a busy or damaged database) the note is still shown.
  bool live = false;
  // The prefix is empty because this statement's error is thrown away; a failed prepare or run
  // falls through to the existence check below.
  if (auto opened =
          Statement::prepare(*conn, "UPDATE notes SET last_opened_at = ?2 WHERE id = ?1 AND status != 'deleted'", "");
      opened) {
    opened->bind(1, id).bind(2, now);
    if (opened->run("")) {
      // A successful update that touched no row means the id is unknown or the note is deleted.
      if (conn->changes() == 0) return fail("Note not found: ", id);
      live = true;
    }
  }
  // Reached only when the opening time could not be written. The SELECT still separates "Note not
  // found" from a real read error.
  if (!live) {
    auto exists = Statement::prepare(*conn, "SELECT 1 FROM notes WHERE id = ?1 AND status != 'deleted'",
                                     "Failed to fetch note: ");
    if (!exists) return exists.take_error();
    exists->bind(1, id);
    Step s = exists->step();
    if (s == Step::Error) return fail("Failed to fetch note: ", exists->error_message());
    if (s == Step::Done) return fail("Note not found: ", id);
  }
  return load_note(*conn, id);
}

// The title is normalized before it is stored. Content fills both content and content_plain.
// created_at, updated_at and last_opened_at all get the same timestamp, and the note starts active
// in "inbox". The organization pass runs with an override that holds the note's new text, and the
// note is loaded only after the commit.
Result<NoteRecord> create_note(const std::filesystem::path& database, const CreateNoteInput& input) {
  if (is_blank_note(input.title, input.content)) return Error{kEmptyNoteRefusal};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  std::string id = new_note_id();
  std::string title = organization::normalize_title(input.title);
  std::string language = normalize_language(input.language);
  {
    auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note creation transaction: ");
    if (!transaction) return transaction.take_error();
    {
      auto insert = Statement::prepare(*conn,
                                       "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, "
                                       "last_opened_at, status, language, primary_collection_id, ai_summary, "
                                       "auto_title_source, auto_title_confidence ) VALUES (?1, ?2, ?3, ?3, ?4, ?4, ?4, "
                                       "'active', ?5, ?6, NULL, NULL, NULL)",
                                       "Failed to create note: ");
      if (!insert) return insert.take_error();
      insert->bind(1, id).bind(2, title).bind(3, input.content).bind(4, now).bind(5, language).bind(6, "inbox");
      if (Status s = insert->run("Failed to create note: "); !s) return s.take_error();
    }
    // Marking the note changed comes before the pass, so the pass takes the new note into account.
    transaction->note_changed(id);
    organization::NoteOverride override_note{id, title, input.content, language};
    if (Status s = transaction->run_organization_pass(override_note, now); !s) return s.take_error();
    if (Status s = transaction->commit("Failed to commit note creation: "); !s) return s.take_error();
  }
  return load_note(*conn, id);
}

// Without a base fingerprint no conflict copy is ever made.
Result<NoteRecord> save_note(const std::filesystem::path& database, const SaveNoteInput& input) {
  return save_note(database, input, std::nullopt, nullptr);
}

// The day comes from gmtime_r, so it is the UTC date, giving "Title (conflict YYYY-MM-DD)". The
// 16-byte buffer holds the ten characters and the terminator.
std::string conflict_title(const std::string& title, std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 16> day{};
  std::strftime(day.data(), day.size(), "%Y-%m-%d", &parts);
  return title + " (conflict " + day.data() + ")";
}

namespace {

// Keeps the stored text of the note as a note of its own when it is not the
// text the edit began from nor the text being saved.
Result<std::optional<ConflictCopy>> keep_changed_text(Connection& conn, OrganizingTransaction& transaction,
                                                      const SaveNoteInput& input, std::uint32_t base_fingerprint,
                                                      const std::string& now) {
  std::string title;
  std::string content;
  std::string language;
  {
    auto stored = Statement::prepare(conn,
                                     "SELECT title, content, language FROM notes WHERE id = ?1 AND status != "
                                     "'deleted'",
                                     "Failed to fetch note: ");
    if (!stored) return stored.take_error();
    stored->bind(1, input.id);
    const Step step = stored->step();
    if (step == Step::Error) return fail("Failed to fetch note: ", stored->error_message());
    if (step == Step::Done) return std::optional<ConflictCopy>{};  // the save says it is gone
    content = stored->text(1);
    // No copy is made when the stored text is the text being saved or still matches the
    // fingerprint of the text the edit began from. For example, when an edit began from A and
    // another writer stored B, B differs from the new text and fingerprint(B) differs from
    // fingerprint(A), so B is kept.
    if (content == input.content || content_fingerprint(content) == base_fingerprint) {
      return std::optional<ConflictCopy>{};
    }
    title = stored->text(0);
    language = stored->text(2);
  }
  // The copy takes the stored title with the conflict date added and the stored language. It is
  // inserted as a new active note in "inbox" with the current timestamps.
  ConflictCopy copy{new_note_id(), conflict_title(title, std::chrono::system_clock::now())};
  auto insert = Statement::prepare(conn,
                                   "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, "
                                   "last_opened_at, status, language, primary_collection_id, ai_summary, "
                                   "auto_title_source, auto_title_confidence ) VALUES (?1, ?2, ?3, ?3, ?4, ?4, ?4, "
                                   "'active', ?5, ?6, NULL, NULL, NULL)",
                                   "Failed to keep the changed note: ");
  if (!insert) return insert.take_error();
  insert->bind(1, copy.id).bind(2, copy.title).bind(3, content).bind(4, now).bind(5, language).bind(6, "inbox");
  if (Status s = insert->run("Failed to keep the changed note: "); !s) return s.take_error();
  // Links the copy to the note being saved so load_note can show where it came from.
  if (Status s = set_conflict_origin(conn, copy.id, input.id, "Failed to keep the changed note: "); !s) {
    return s.take_error();
  }
  // Marking the copy changed lets this transaction's organization pass file it as well.
  transaction.note_changed(copy.id);
  return std::optional<ConflictCopy>{std::move(copy)};
}

}  // namespace

Result<NoteRecord> save_note(const std::filesystem::path& database, const SaveNoteInput& input,
                             std::optional<std::uint32_t> base_fingerprint, std::optional<ConflictCopy>* conflict) {
  // Clearing the out-parameter first means any early failure leaves it empty.
  if (conflict != nullptr) conflict->reset();
  if (is_blank_note(input.title, input.content)) return Error{kEmptyNoteRefusal};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  std::string language = normalize_language(input.language);
  std::optional<ConflictCopy> kept;
  {
    auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note save transaction: ");
    if (!transaction) return transaction.take_error();
    if (base_fingerprint) {
      auto copy = keep_changed_text(*conn, *transaction, input, *base_fingerprint, now);
      if (!copy) return copy.take_error();
      kept = std::move(*copy);
    }
    {
      auto save =
          Statement::prepare(*conn,
                             "UPDATE notes SET content = ?2, content_plain = ?3, updated_at = ?4, language = ?5 "
                             "WHERE id = ?1 AND status != 'deleted'",
                             "Failed to save note content: ");
      if (!save) return save.take_error();
      save->bind(1, input.id).bind(2, input.content).bind(3, input.content).bind(4, now).bind(5, language);
      if (Status s = save->run("Failed to save note content: "); !s) return s.take_error();
      // keep_changed_text returns no copy for a missing note, so the missing note is reported
      // here, after the copy check.
      if (conn->changes() == 0) return Error{"Cannot save note because it does not exist."};
    }
    transaction->note_changed(input.id);
    organization::NoteOverride override_note{input.id, input.title, input.content, language};
    if (Status s = transaction->run_organization_pass(override_note, now); !s) return s.take_error();
    if (Status s = transaction->commit("Failed to commit note save: "); !s) return s.take_error();
  }
  // The kept copy is handed to the caller only after the commit has succeeded.
  if (conflict != nullptr) *conflict = std::move(kept);
  return load_note(*conn, input.id);
}

// Deletion is soft: the row stays with status 'deleted', a new updated_at and its primary
// collection reset to "inbox". Deleting the same note again finds no live row and fails as not
// found.
Status delete_note(const std::filesystem::path& database, const std::string& id) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note deletion transaction: ");
  if (!transaction) return transaction.take_error();
  {
    auto remove = Statement::prepare(*conn,
                                     "UPDATE notes SET status = 'deleted', updated_at = ?2, primary_collection_id = ?3 "
                                     "WHERE id = ?1 AND status != 'deleted'",
                                     "Failed to delete note: ");
    if (!remove) return remove.take_error();
    remove->bind(1, id).bind(2, now).bind(3, "inbox");
    if (Status s = remove->run("Failed to delete note: "); !s) return s;
    if (conn->changes() == 0) return fail("Cannot delete note because it was not found: ", id);
  }
  transaction->note_changed(id);
  // With no override, the pass works from the stored state, where this note is now deleted.
  if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s;
  return transaction->commit("Failed to commit note deletion: ");
}

}  // namespace penwick::db
