#include "db/note_lists.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/unicode.h"
#include "db/database.h"
#include "db/notes.h"
#include "db/sqlite.h"

namespace penwick::db {
namespace {

// The columns and joins of the note list (see list_notes), the excerpt from
// the store's excerpt table.
#define PENWICK_SUMMARY_COLUMNS                                                                                   \
  "SELECT notes.id, notes.title, note_excerpts.excerpt, notes.updated_at, notes.last_opened_at, notes.status, "   \
  "notes.primary_collection_id, COALESCE(collections.user_name, collections.name), primary_link.confidence FROM " \
  "notes "
#define PENWICK_SUMMARY_JOINS                                                                                       \
  " LEFT JOIN note_excerpts ON note_excerpts.note_rowid = notes.rowid LEFT JOIN collections ON collections.id = "   \
  "notes.primary_collection_id LEFT JOIN note_collection_links AS primary_link ON primary_link.note_id = notes.id " \
  "AND primary_link.collection_id = notes.primary_collection_id "

// A window of the list: its rows are picked by the inner query from an index
// (and the notes table where the index lacks the time), so the notes skipped
// over are never joined; only the window's rows are.
#define PENWICK_WINDOW(index, where)                                                                     \
  PENWICK_SUMMARY_COLUMNS "JOIN (SELECT rowid AS picked FROM notes INDEXED BY " index " WHERE " where    \
                          " ORDER BY updated_at DESC, status, id LIMIT ?1 OFFSET ?2) AS list_window ON " \
                          "notes.rowid = list_window.picked" PENWICK_SUMMARY_JOINS                       \
                          "ORDER BY notes.updated_at DESC, notes.status, notes.id"

// The newest notes of all, straight off the list index.
constexpr const char* kAllSql = PENWICK_WINDOW("idx_notes_list", "status != 'deleted'");

// The newest notes of one collection, two ways. A large collection is read
// off the list index, skipping the other collections' notes until enough
// are found; a small one through the collection index and sorted. (The
// planner has no statistics to choose between them.)
constexpr const char* kCollectionByTimeSql =
    PENWICK_WINDOW("idx_notes_list", "status != 'deleted' AND primary_collection_id = ?3");
constexpr const char* kCollectionSortedSql =
    PENWICK_WINDOW("idx_notes_primary_collection", "status != 'deleted' AND primary_collection_id = ?3");

constexpr const char* kByIdSql =
    PENWICK_SUMMARY_COLUMNS PENWICK_SUMMARY_JOINS "WHERE notes.id = ?1 AND notes.status != 'deleted'";

#undef PENWICK_SUMMARY_COLUMNS
#undef PENWICK_SUMMARY_JOINS
#undef PENWICK_WINDOW

constexpr const char* kLiveCountSql = "SELECT COUNT(*) FROM notes WHERE status != 'deleted'";

constexpr const char* kCollectionCountSql =
    "SELECT COUNT(*) FROM notes WHERE primary_collection_id = ?1 AND status != 'deleted'";

// The collections the sidebar lists, with their live notes: as list_collections
// counts them.
constexpr const char* kShownCollectionsSql =
    "SELECT collections.id, COUNT(notes.id) FROM collections LEFT JOIN notes ON notes.primary_collection_id = "
    "collections.id AND notes.status != 'deleted' GROUP BY collections.id HAVING collections.id = 'inbox' OR "
    "COUNT(notes.id) > 0";

Status check_limit(std::int64_t limit) {
  if (limit < 1 || limit > kMaxListWindow) {
    return fail("Failed to list notes: ", "a list holds 1 to " + std::to_string(kMaxListWindow) + " notes");
  }
  return {};
}

Result<std::int64_t> count(Connection& conn, const char* sql, const std::optional<std::string>& bound) {
  auto statement = Statement::prepare(conn, sql, "Failed to count notes: ");
  if (!statement) return statement.take_error();
  if (bound) statement->bind(1, *bound);
  if (statement->step() != Step::Row) return fail("Failed to count notes: ", statement->error_message());
  return statement->integer(0);
}

// Runs a prepared list statement for one window and appends its rows.
Status read_window(Statement& statement, std::int64_t offset, std::int64_t limit,
                   const std::optional<std::string>& collection_id, std::vector<NoteSummary>& out) {
  statement.reset();
  statement.bind(1, limit).bind(2, offset);
  if (collection_id) statement.bind(3, *collection_id);
  return read_rows(statement, "Failed to list notes: ", "Failed to read note rows: ", [&](Statement& row) {
    out.push_back(note_summary_from_row(row));
  });
}

// The two ways to a collection's window, prepared once per connection.
struct CollectionReader {
  Statement by_time;
  Statement sorted;

  static Result<CollectionReader> prepare(Connection& conn) {
    CollectionReader reader;
    auto by_time = Statement::prepare(conn, kCollectionByTimeSql, "Failed to prepare notes list query: ");
    if (!by_time) return by_time.take_error();
    auto sorted = Statement::prepare(conn, kCollectionSortedSql, "Failed to prepare notes list query: ");
    if (!sorted) return sorted.take_error();
    reader.by_time = std::move(*by_time);
    reader.sorted = std::move(*sorted);
    return reader;
  }

  // Walking the list index passes over about (offset + limit) * live / held
  // of its entries, read in order; the collection index leads to `held`
  // rows of the notes table, each a lookup of its own (measured at 10,000
  // notes: some 30 index entries cost what one lookup costs), then sorts them.
  Status read(const std::string& collection_id, std::int64_t held, std::int64_t live, std::int64_t offset,
              std::int64_t limit, std::vector<NoteSummary>& out) {
    if (held == 0 || offset >= held) return {};
    constexpr double kLookupsPerIndexStep = 32.0;
    const double walked = static_cast<double>(offset + limit) * static_cast<double>(live) / static_cast<double>(held);
    Statement& statement = walked < kLookupsPerIndexStep * static_cast<double>(held) ? by_time : sorted;
    return read_window(statement, offset, limit, collection_id, out);
  }
};

}  // namespace

Result<SidebarLists> list_sidebar(const std::filesystem::path& database, std::int64_t limit) {
  if (Status s = check_limit(limit); !s) return s.take_error();
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  // One snapshot for the counts and every list.
  auto transaction = Transaction::begin(*conn, "Failed to list notes: ");
  if (!transaction) return transaction.take_error();
  SidebarLists lists;
  auto live = count(*conn, kLiveCountSql, std::nullopt);
  if (!live) return live.take_error();
  lists.live_count = *live;
  {
    auto all = Statement::prepare(*conn, kAllSql, "Failed to prepare notes list query: ");
    if (!all) return all.take_error();
    if (Status s = read_window(*all, 0, limit, std::nullopt, lists.all_notes); !s) return s.take_error();
  }
  {
    auto shown = Statement::prepare(*conn, kShownCollectionsSql, "Failed to prepare collections query: ");
    if (!shown) return shown.take_error();
    Status s =
        read_rows(*shown, "Failed to list collections: ", "Failed to read collection rows: ", [&](Statement& row) {
          CollectionNotes list;
          list.collection_id = row.text(0);
          list.note_count = row.integer(1);
          lists.collections.push_back(std::move(list));
        });
    if (!s) return s.take_error();
  }
  auto reader = CollectionReader::prepare(*conn);
  if (!reader) return reader.take_error();
  for (CollectionNotes& list : lists.collections) {
    if (Status s = reader->read(list.collection_id, list.note_count, lists.live_count, 0, limit, list.notes); !s) {
      return s.take_error();
    }
  }
  return lists;
}

Result<NoteWindow> list_notes_window(const std::filesystem::path& database,
                                     const std::optional<std::string>& collection_id, std::int64_t offset,
                                     std::int64_t limit) {
  if (Status s = check_limit(limit); !s) return s.take_error();
  if (offset < 0) return fail("Failed to list notes: ", "the offset must not be negative");
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  auto transaction = Transaction::begin(*conn, "Failed to list notes: ");
  if (!transaction) return transaction.take_error();
  NoteWindow window;
  window.offset = offset;
  auto live = count(*conn, kLiveCountSql, std::nullopt);
  if (!live) return live.take_error();
  if (!collection_id) {
    window.total = *live;
    auto all = Statement::prepare(*conn, kAllSql, "Failed to prepare notes list query: ");
    if (!all) return all.take_error();
    if (offset < window.total) {
      if (Status s = read_window(*all, offset, limit, std::nullopt, window.notes); !s) return s.take_error();
    }
    return window;
  }
  auto held = count(*conn, kCollectionCountSql, collection_id);
  if (!held) return held.take_error();
  window.total = *held;
  auto reader = CollectionReader::prepare(*conn);
  if (!reader) return reader.take_error();
  if (Status s = reader->read(*collection_id, *held, *live, offset, limit, window.notes); !s) return s.take_error();
  return window;
}

Result<std::vector<NoteSummary>> note_summaries(const std::filesystem::path& database,
                                                const std::vector<std::string>& ids) {
  if (static_cast<std::int64_t>(ids.size()) > kMaxListWindow) {
    return fail("Failed to list notes: ", "at most " + std::to_string(kMaxListWindow) + " ids at a time");
  }
  std::vector<NoteSummary> notes;
  if (ids.empty()) return notes;
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  auto transaction = Transaction::begin(*conn, "Failed to list notes: ");
  if (!transaction) return transaction.take_error();
  auto statement = Statement::prepare(*conn, kByIdSql, "Failed to prepare notes list query: ");
  if (!statement) return statement.take_error();
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    statement->reset();
    statement->bind(1, id);
    Status s = read_rows(*statement, "Failed to list notes: ", "Failed to read note rows: ", [&](Statement& row) {
      notes.push_back(note_summary_from_row(row));
    });
    if (!s) return s.take_error();
  }
  return notes;
}

Json to_json(const CollectionNotes& list) {
  Json j = Json::object();
  j["collectionId"] = list.collection_id;
  j["noteCount"] = list.note_count;
  j["notes"] = to_json(list.notes);
  return j;
}

Json to_json(const SidebarLists& lists) {
  Json j = Json::object();
  j["liveCount"] = lists.live_count;
  j["allNotes"] = to_json(lists.all_notes);
  j["collections"] = to_json(lists.collections);
  return j;
}

Json to_json(const NoteWindow& window) {
  Json j = Json::object();
  j["total"] = window.total;
  j["offset"] = window.offset;
  j["notes"] = to_json(window.notes);
  return j;
}

}  // namespace penwick::db
