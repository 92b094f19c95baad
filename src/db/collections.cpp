/*
 * Collection operations, each opening its own connection: listing runs one query, while rename,
 * delete and move run in a transaction committed only after every step succeeds, returning early
 * otherwise. Deletion and moving use an OrganizingTransaction, which is told what changed
 * (collection_deleted, note_changed) before the commit; deletion also runs the organization pass
 * inside it. Every write in one call stamps rows with a single timestamp taken before the
 * transaction begins. Each statement lives in its own inner block, so it is gone before the next
 * step and the commit.
 */
#include "db/collections.h"

#include "core/unicode.h"
#include "db/clock.h"
#include "db/database.h"
#include "db/notes.h"
#include "db/organization_pass.h"
#include "organization/plan.h"

namespace penwick::db {
namespace {

// Counts only live notes filed as primary; the LEFT JOIN keeps a collection with no such notes as
// a row with count 0, which HAVING then drops unless it is the Inbox. The display name prefers
// user_name. list_collections reads the columns by position in this order.
constexpr const char* kListSql =
    "SELECT collections.id, COALESCE(collections.user_name, collections.name) AS display_name, collections.type, "
    "collections.rule_json, COUNT(notes.id) AS note_count FROM collections LEFT JOIN notes ON "
    "notes.primary_collection_id = collections.id AND notes.status != 'deleted' GROUP BY collections.id, "
    "collections.name, collections.user_name, collections.type, collections.rule_json HAVING collections.id = 'inbox' "
    "OR COUNT(notes.id) > 0 ORDER BY CASE collections.id WHEN 'inbox' THEN 0 ELSE 1 END, CASE collections.type WHEN "
    "'smart' THEN 0 ELSE 1 END, display_name ASC";

// Compares byte by byte, folding only A to Z; every other byte, each byte of a multi-byte UTF-8
// character included, must match exactly, so Ärchiv and ärchiv differ.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<CollectionSummary>> list_collections(const std::filesystem::path& database) {
  // Opens with read access, so a file this process cannot write may still be listed.
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  auto statement = Statement::prepare(*conn, kListSql, "Failed to prepare collections query: ");
  if (!statement) return statement.take_error();
  std::vector<CollectionSummary> collections;
  Status s =
      read_rows(*statement, "Failed to list collections: ", "Failed to read collection rows: ", [&](Statement& row) {
        CollectionSummary collection;
        collection.id = row.text(0);
        collection.name = row.text(1);
        collection.collection_type = row.text(2);
        collection.rule_json = row.optional_text(3);
        collection.note_count = row.integer(4);
        collections.push_back(std::move(collection));
      });
  if (!s) return s.take_error();
  return collections;
}

Status rename_collection(const std::filesystem::path& database, const std::string& id, const std::string& name) {
  // Trims before opening the store, so an empty or all-space name fails without touching the file.
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return Error{"Collection names cannot be empty."};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  auto transaction = Transaction::begin(*conn, "Failed to start collection rename transaction: ");
  if (!transaction) return transaction.take_error();
  std::string generated;
  std::string type;
  {
    auto row = Statement::prepare(*conn, "SELECT name, type FROM collections WHERE id = ?1",
                                  "Failed to load collection for rename: ");
    if (!row) return row.take_error();
    row->bind(1, id);
    Step s = row->step();
    if (s == Step::Error) return fail("Failed to load collection for rename: ", row->error_message());
    if (s == Step::Done) return fail("Collection not found: ", id);
    generated = row->text(0);
    type = row->text(1);
  }
  // Checked after the row is loaded, so an unknown id reports not found, and a collection of type
  // system is refused whatever its id.
  if (id == organization::kInboxId || type == "system") return Error{"The default collection cannot be renamed."};
  std::optional<std::string> user_name;
  // user_name stays unset when the trimmed input equals the generated name ignoring ASCII case:
  // with generated Travel, input " travel " leaves it unset, while input Trips sets it.
  if (!equal_ignoring_ascii_case(trimmed, trim(generated))) user_name = std::string(trimmed);
  {
    auto update = Statement::prepare(*conn, "UPDATE collections SET user_name = ?2, updated_at = ?3 WHERE id = ?1",
                                     "Failed to rename collection: ");
    if (!update) return update.take_error();
    update->bind(1, id).bind(2, user_name).bind(3, now);
    if (Status s = update->run("Failed to rename collection: "); !s) return s;
  }
  return transaction->commit("Failed to commit collection rename: ");
}

Result<std::vector<std::string>> delete_collection(const std::filesystem::path& database, const std::string& id) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  // An OrganizingTransaction, so the organization pass below runs inside the same transaction as
  // the deletion.
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start collection deletion transaction: ");
  if (!transaction) return transaction.take_error();
  std::string type;
  {
    auto row = Statement::prepare(*conn, "SELECT type FROM collections WHERE id = ?1",
                                  "Failed to load collection for deletion: ");
    if (!row) return row.take_error();
    row->bind(1, id);
    Step s = row->step();
    if (s == Step::Error) return fail("Failed to load collection for deletion: ", row->error_message());
    if (s == Step::Done) return fail("Collection not found: ", id);
    type = row->text(0);
  }
  // The Inbox must survive: the update below files every deleted note into it.
  if (id == organization::kInboxId || type == "system") return Error{"The default collection cannot be deleted."};
  std::vector<std::string> deleted;
  {
    // The ids are read before the update below, which changes both columns this query filters on,
    // so afterwards it would match nothing; a collection with no live notes gives an empty list.
    auto filed =
        Statement::prepare(*conn, "SELECT id FROM notes WHERE primary_collection_id = ?1 AND status != 'deleted'",
                           "Failed to delete notes in collection: ");
    if (!filed) return filed.take_error();
    filed->bind(1, id);
    Status s = read_rows(*filed, "Failed to delete notes in collection: ", "Failed to delete notes in collection: ",
                         [&](Statement& row) { deleted.push_back(row.text(0)); });
    if (!s) return s.take_error();
  }
  {
    // Marks the notes deleted and refiles them under the Inbox, so no note keeps pointing at the
    // collection row removed next.
    auto notes = Statement::prepare(*conn,
                                    "UPDATE notes SET status = 'deleted', updated_at = ?2, primary_collection_id = ?3 "
                                    "WHERE primary_collection_id = ?1 AND status != 'deleted'",
                                    "Failed to delete notes in collection: ");
    if (!notes) return notes.take_error();
    notes->bind(1, id).bind(2, now).bind(3, organization::kInboxId);
    if (Status s = notes->run("Failed to delete notes in collection: "); !s) return s.take_error();
  }
  {
    // Links to this collection go with it through the ON DELETE CASCADE foreign key, which connect
    // turns on for every connection.
    auto remove = Statement::prepare(*conn, "DELETE FROM collections WHERE id = ?1", "Failed to delete collection: ");
    if (!remove) return remove.take_error();
    remove->bind(1, id);
    if (Status s = remove->run("Failed to delete collection: "); !s) return s.take_error();
  }
  // The transaction learns which collection went before the pass runs; the pass gets no note id
  // and the same timestamp as the rows written above.
  transaction->collection_deleted(id);
  if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s.take_error();
  if (Status s = transaction->commit("Failed to commit collection deletion: "); !s) return s.take_error();
  return deleted;
}

Result<NoteRecord> move_note_to_collection(const std::filesystem::path& database, const std::string& note_id,
                                           const std::string& collection_id) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  std::string now = store_timestamp_now();
  {
    // The transaction lives in this block so it has ended before load_note reads the note back on
    // the same connection.
    auto transaction = OrganizingTransaction::begin(*conn, "Failed to start move-note transaction: ");
    if (!transaction) return transaction.take_error();
    {
      // Checked first, so an unknown collection fails before any note is touched.
      auto exists = Statement::prepare(*conn, "SELECT 1 FROM collections WHERE id = ?1 LIMIT 1",
                                       "Failed to verify destination collection: ");
      if (!exists) return exists.take_error();
      exists->bind(1, collection_id);
      Step s = exists->step();
      if (s == Step::Error) return fail("Failed to verify destination collection: ", exists->error_message());
      if (s == Step::Done) return fail("Collection not found: ", collection_id);
    }
    {
      auto place = Statement::prepare(*conn,
                                      "UPDATE notes SET primary_collection_id = ?2, updated_at = ?3 WHERE id = ?1 AND "
                                      "status != 'deleted'",
                                      "Failed to update note collection: ");
      if (!place) return place.take_error();
      place->bind(1, note_id).bind(2, collection_id).bind(3, now);
      if (Status s = place->run("Failed to update note collection: "); !s) return s.take_error();
      // changes() counts the rows the UPDATE matched, so 0 means the id is unknown or the note is
      // deleted; moving a note into the collection it is already in still counts 1 and refreshes
      // updated_at.
      if (conn->changes() == 0) return fail("Cannot move note because it was not found: ", note_id);
    }
    {
      // Removes every manual link the note has, whatever its collection, so after the insert below
      // the note has exactly one manual link; links of other origins stay.
      auto clear =
          Statement::prepare(*conn, "DELETE FROM note_collection_links WHERE note_id = ?1 AND assigned_by = ?2",
                             "Failed to clear prior manual collection links: ");
      if (!clear) return clear.take_error();
      clear->bind(1, note_id).bind(2, organization::kManualOrigin);
      if (Status s = clear->run("Failed to clear prior manual collection links: "); !s) return s.take_error();
    }
    {
      // The key is (note_id, collection_id), so a link to this collection made by another origin
      // is rewritten as manual, with NULL confidence and the new reason and time.
      auto link = Statement::prepare(*conn,
                                     "INSERT INTO note_collection_links ( note_id, collection_id, confidence, "
                                     "assigned_by, reason_text, created_at ) VALUES (?1, ?2, NULL, ?3, ?4, ?5) ON "
                                     "CONFLICT(note_id, collection_id) DO UPDATE SET confidence = excluded.confidence, "
                                     "assigned_by = excluded.assigned_by, reason_text = excluded.reason_text, "
                                     "created_at = excluded.created_at",
                                     "Failed to persist manual collection link: ");
      if (!link) return link.take_error();
      link->bind(1, note_id)
          .bind(2, collection_id)
          .bind(3, organization::kManualOrigin)
          .bind(4, kManualMoveReason)
          .bind(5, now);
      if (Status s = link->run("Failed to persist manual collection link: "); !s) return s.take_error();
    }
    // Registered only after every write to the note has succeeded, just before the commit.
    transaction->note_changed(note_id);
    if (Status s = transaction->commit("Failed to commit move-note transaction: "); !s) return s.take_error();
  }
  // Reads the note as committed; a failure here is reported even though the move is already
  // stored.
  return load_note(*conn, note_id);
}

}  // namespace penwick::db
