/*
 * Lists, restores and permanently deletes notes whose status is 'deleted'. Each public function
 * opens its own connection. The list runs one query on a read-access open. The writes run inside
 * an OrganizingTransaction and report each touched id through note_changed before commit. Restore
 * and per-id purge first drop duplicate ids and check that every statement changed a row. On the
 * first failure they return before commit is reached.
 */
#include "db/deleted_notes.h"

#include <set>

#include "core/unicode.h"
#include "db/clock.h"
#include "db/database.h"
#include "db/organization_pass.h"

namespace penwick::db {
namespace {

// Ties on updated_at are broken by rowid, so the order is stable. The LEFT JOIN keeps notes that
// have no excerpt row, and their excerpt column is then null.
constexpr const char* kListSql =
    "SELECT notes.id, notes.title, note_excerpts.excerpt, notes.language, notes.updated_at FROM notes LEFT JOIN "
    "note_excerpts ON note_excerpts.note_rowid = notes.rowid WHERE notes.status = 'deleted' ORDER BY "
    "notes.updated_at DESC, notes.rowid DESC";

// The ids once each, in the order given.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  // The set remembers what was kept, and insert's second is false on a repeat, so {"a","b","a"}
  // gives {"a","b"}. A second UPDATE or DELETE for the same id would change no rows and so fail
  // the whole call.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

Json to_json(const DeletedNote& note) {
  Json j = Json::object();
  j["id"] = note.id;
  j["title"] = note.title;
  j["excerpt"] = note.excerpt;
  j["language"] = note.language;
  j["deletedAt"] = note.deleted_at;
  return j;
}

Result<std::vector<DeletedNote>> list_deleted_notes(const std::filesystem::path& database) {
  // Access::read still lets a read-only database be listed, provided its schema is current.
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  auto statement = Statement::prepare(*conn, kListSql, "Failed to prepare deleted notes query: ");
  if (!statement) return statement.take_error();
  std::vector<DeletedNote> notes;
  Status s = read_rows(*statement,
                       "Failed to list deleted notes: ", "Failed to read deleted note rows: ", [&](Statement& row) {
                         DeletedNote note;
                         note.id = row.text(0);
                         note.title = row.text(1);
                         note.excerpt = std::string(trim(row.text_view(2)));
                         note.language = normalize_language(row.optional_text(3));
                         note.deleted_at = row.text(4);
                         notes.push_back(std::move(note));
                       });
  if (!s) return s.take_error();
  return notes;
}

Status restore_notes(const std::filesystem::path& database, const std::vector<std::string>& ids) {
  std::vector<std::string> wanted = distinct(ids);
  // An empty list succeeds without opening the database, so no folder or file is created.
  if (wanted.empty()) return {};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  // A single timestamp serves every restored note and the organization pass.
  std::string now = store_timestamp_now();
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note restore transaction: ");
  if (!transaction) return transaction.take_error();
  auto restore = Statement::prepare(
      *conn, "UPDATE notes SET status = 'active', updated_at = ?2 WHERE id = ?1 AND status = 'deleted'",
      "Failed to restore note: ");
  if (!restore) return restore.take_error();
  for (const std::string& id : wanted) {
    // Reset is needed before rebinding so the prepared statement can run again for the next id.
    restore->reset();
    restore->bind(1, id).bind(2, now);
    if (Status s = restore->run("Failed to restore note: "); !s) return s;
    // changes() counts the rows of the last UPDATE. Zero means the id is missing or names a live
    // note, and returning here skips commit, so earlier restores in this loop are not kept.
    if (conn->changes() == 0) return fail("Cannot restore note because it is not in Recently deleted: ", id);
    transaction->note_changed(id);
  }
  // The pass runs after every restore, so it sees all restored notes, and before commit, so it
  // lands in the same transaction.
  if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s;
  return transaction->commit("Failed to commit note restore: ");
}

Status purge_notes(const std::filesystem::path& database, const std::vector<std::string>& ids) {
  std::vector<std::string> wanted = distinct(ids);
  if (wanted.empty()) return {};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note purge transaction: ");
  if (!transaction) return transaction.take_error();
  auto purge = Statement::prepare(*conn, "DELETE FROM notes WHERE id = ?1 AND status = 'deleted'",
                                  "Failed to delete note forever: ");
  if (!purge) return purge.take_error();
  for (const std::string& id : wanted) {
    purge->reset();
    purge->bind(1, id);
    if (Status s = purge->run("Failed to delete note forever: "); !s) return s;
    // As in restore, zero changed rows refuses live or unknown ids and abandons the whole purge.
    if (conn->changes() == 0) return fail("Cannot delete note forever because it is not in Recently deleted: ", id);
    transaction->note_changed(id);
  }
  return transaction->commit("Failed to commit note purge: ");
}

Result<std::int64_t> purge_deleted_notes(const std::filesystem::path& database) {
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start note purge transaction: ");
  if (!transaction) return transaction.take_error();
  std::vector<std::string> ids;
  {
    // The ids are read before the DELETE because afterwards they no longer exist. They feed
    // note_changed and the returned count.
    auto deleted =
        Statement::prepare(*conn, "SELECT id FROM notes WHERE status = 'deleted'", "Failed to list deleted notes: ");
    if (!deleted) return deleted.take_error();
    Status s = read_rows(*deleted, "Failed to list deleted notes: ", "Failed to read deleted note rows: ",
                         [&](Statement& row) { ids.push_back(row.text(0)); });
    if (!s) return s.take_error();
  }
  {
    auto purge =
        Statement::prepare(*conn, "DELETE FROM notes WHERE status = 'deleted'", "Failed to empty Recently deleted: ");
    if (!purge) return purge.take_error();
    if (Status s = purge->run("Failed to empty Recently deleted: "); !s) return s.take_error();
  }
  for (const std::string& id : ids) transaction->note_changed(id);
  if (Status s = transaction->commit("Failed to commit note purge: "); !s) return s.take_error();
  // The count comes from the ids read in the same transaction just before the delete, so it
  // matches the rows removed.
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace penwick::db
