#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "db/clock.h"

namespace penwick::db {
namespace {

constexpr const char* kInboxUpsert =
    "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES ( 'inbox', 'Inbox', 'system', "
    "'{\"kind\":\"fallback\",\"reason\":\"low confidence notes stay here\"}', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now') ) ON CONFLICT(id) DO UPDATE SET name = excluded.name, type = excluded.type, "
    "rule_json = excluded.rule_json, updated_at = excluded.updated_at;";

const std::string kMigration0001 =
    "CREATE TABLE IF NOT EXISTS notes ( id TEXT PRIMARY KEY, title TEXT NOT NULL, content TEXT NOT NULL, content_plain "
    "TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, last_opened_at TEXT, status TEXT NOT NULL, "
    "language TEXT, primary_collection_id TEXT, ai_summary TEXT, auto_title_source TEXT );\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_updated_at ON notes(updated_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_last_opened_at ON notes(last_opened_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_status ON notes(status);";

const std::string kMigration0002 =
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5( note_id UNINDEXED, title, content_plain, tokenize = "
    "'unicode61 remove_diacritics 2' );\n"
    "DELETE FROM notes_fts;\n"
    "INSERT INTO notes_fts (note_id, title, content_plain) SELECT id, title, content_plain FROM notes WHERE status != "
    "'deleted';\n"
    "CREATE TRIGGER IF NOT EXISTS notes_fts_after_insert AFTER INSERT ON notes BEGIN INSERT INTO notes_fts (note_id, "
    "title, content_plain) SELECT NEW.id, NEW.title, NEW.content_plain WHERE NEW.status != 'deleted'; END;\n"
    "CREATE TRIGGER IF NOT EXISTS notes_fts_after_update AFTER UPDATE OF title, content_plain, status ON notes BEGIN "
    "DELETE FROM notes_fts WHERE note_id = OLD.id; INSERT INTO notes_fts (note_id, title, content_plain) SELECT "
    "NEW.id, "
    "NEW.title, NEW.content_plain WHERE NEW.status != 'deleted'; END;\n"
    "CREATE TRIGGER IF NOT EXISTS notes_fts_after_delete AFTER DELETE ON notes BEGIN DELETE FROM notes_fts WHERE "
    "note_id "
    "= OLD.id; END;";

const std::string kMigration0003 =
    std::string(
        "ALTER TABLE notes ADD COLUMN auto_title_confidence REAL;\n"
        "CREATE TABLE IF NOT EXISTS collections ( id TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, "
        "rule_json TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL );\n"
        "CREATE TABLE IF NOT EXISTS note_collection_links ( note_id TEXT NOT NULL, collection_id TEXT NOT NULL, "
        "confidence REAL, assigned_by TEXT NOT NULL, reason_text TEXT, created_at TEXT NOT NULL, PRIMARY KEY "
        "(note_id, collection_id), FOREIGN KEY (note_id) REFERENCES notes(id) ON DELETE CASCADE, FOREIGN KEY "
        "(collection_id) REFERENCES collections(id) ON DELETE CASCADE );\n"
        "CREATE INDEX IF NOT EXISTS idx_note_collection_links_note_id ON note_collection_links(note_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_note_collection_links_collection_id ON "
        "note_collection_links(collection_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_note_collection_links_confidence ON note_collection_links(confidence "
        "DESC);\n"
        "CREATE TABLE IF NOT EXISTS tags ( id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE );\n"
        "CREATE TABLE IF NOT EXISTS note_tags ( note_id TEXT NOT NULL, tag_id TEXT NOT NULL, confidence REAL, "
        "assigned_by TEXT NOT NULL, reason_text TEXT, created_at TEXT NOT NULL, PRIMARY KEY (note_id, tag_id), "
        "FOREIGN KEY (note_id) REFERENCES notes(id) ON DELETE CASCADE, FOREIGN KEY (tag_id) REFERENCES tags(id) "
        "ON DELETE CASCADE );\n"
        "CREATE INDEX IF NOT EXISTS idx_note_tags_note_id ON note_tags(note_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_note_tags_tag_id ON note_tags(tag_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_note_tags_confidence ON note_tags(confidence DESC);\n") +
    kInboxUpsert;

const std::string kMigration0004 =
    std::string(kInboxUpsert) +
    "\nUPDATE notes SET primary_collection_id = 'inbox' WHERE primary_collection_id IS NOT NULL AND "
    "primary_collection_id != 'inbox';\n"
    "DELETE FROM note_collection_links WHERE assigned_by = 'heuristic' AND collection_id != 'inbox';\n"
    "DELETE FROM collections WHERE type = 'smart' AND id != 'inbox';";

const std::string kMigration0005 = "ALTER TABLE collections ADD COLUMN user_name TEXT;";

// The sixth migration: a search index whose rows are reached by the note's
// rowid (the index rowid) instead of by scanning for the note id; a stored
// list excerpt and an index covering the note list, so that listing reads no
// bodies; an index of notes by primary collection; and the change token the
// organization pass checks to know that nothing else wrote since its last
// run: every change to a row the pass reads replaces it, whoever writes.
// Note rows are never removed and the rowid of a table with indexes survives
// VACUUM, so a note's rowid stays its key.
const std::string kMigration0006 =
    "DROP TRIGGER IF EXISTS notes_fts_after_insert;\n"
    "DROP TRIGGER IF EXISTS notes_fts_after_update;\n"
    "DROP TRIGGER IF EXISTS notes_fts_after_delete;\n"
    "DROP TABLE IF EXISTS notes_fts;\n"
    "CREATE VIRTUAL TABLE notes_fts USING fts5( note_id UNINDEXED, title, content_plain, tokenize = "
    "'unicode61 remove_diacritics 2' );\n"
    "INSERT INTO notes_fts (rowid, note_id, title, content_plain) SELECT rowid, id, title, content_plain "
    "FROM notes WHERE status != 'deleted';\n"
    "CREATE TRIGGER notes_fts_after_insert AFTER INSERT ON notes BEGIN INSERT INTO notes_fts (rowid, "
    "note_id, title, content_plain) SELECT NEW.rowid, NEW.id, NEW.title, NEW.content_plain WHERE "
    "NEW.status != 'deleted'; END;\n"
    "CREATE TRIGGER notes_fts_after_update AFTER UPDATE OF title, content_plain, status ON notes WHEN "
    "OLD.title IS NOT NEW.title OR OLD.content_plain IS NOT NEW.content_plain OR (OLD.status = "
    "'deleted') IS NOT (NEW.status = 'deleted') BEGIN DELETE FROM notes_fts WHERE rowid = OLD.rowid; "
    "INSERT INTO notes_fts (rowid, note_id, title, content_plain) SELECT NEW.rowid, NEW.id, NEW.title, "
    "NEW.content_plain WHERE NEW.status != 'deleted'; END;\n"
    "CREATE TRIGGER notes_fts_after_delete AFTER DELETE ON notes BEGIN DELETE FROM notes_fts WHERE rowid "
    "= OLD.rowid; END;\n"
    "CREATE TABLE note_excerpts ( note_rowid INTEGER PRIMARY KEY, excerpt TEXT NOT NULL );\n"
    "INSERT INTO note_excerpts (note_rowid, excerpt) SELECT rowid, "
    "replace(replace(substr(ltrim(content_plain, char(32, 13, 10)), 1, 160), char(13), ' '), char(10), ' "
    "') FROM notes;\n"
    "CREATE TRIGGER note_excerpts_after_insert AFTER INSERT ON notes BEGIN DELETE FROM note_excerpts WHERE "
    "note_rowid = NEW.rowid; INSERT INTO note_excerpts (note_rowid, excerpt) VALUES (NEW.rowid, "
    "replace(replace(substr(ltrim(NEW.content_plain, char(32, 13, 10)), 1, 160), char(13), ' '), "
    "char(10), ' ')); END;\n"
    "CREATE TRIGGER note_excerpts_after_update AFTER UPDATE OF content_plain ON notes WHEN "
    "OLD.content_plain IS NOT NEW.content_plain BEGIN DELETE FROM note_excerpts WHERE note_rowid = "
    "NEW.rowid; INSERT INTO note_excerpts (note_rowid, excerpt) VALUES (NEW.rowid, "
    "replace(replace(substr(ltrim(NEW.content_plain, char(32, 13, 10)), 1, "
    "160), char(13), ' '), char(10), ' ')); END;\n"
    "CREATE TRIGGER note_excerpts_after_delete AFTER DELETE ON notes BEGIN DELETE FROM note_excerpts "
    "WHERE note_rowid = OLD.rowid; END;\n"
    "CREATE INDEX idx_notes_list ON notes(updated_at DESC, status, id, title, last_opened_at, "
    "primary_collection_id);\n"
    "CREATE INDEX idx_notes_primary_collection ON notes(primary_collection_id, status, id);\n"
    "CREATE TABLE organization_state ( id INTEGER PRIMARY KEY CHECK (id = 1), change_token INTEGER NOT "
    "NULL, organized_token INTEGER, organized_by TEXT );\n"
    "INSERT INTO organization_state (id, change_token) VALUES (1, random());\n"
    "CREATE TRIGGER organization_notes_insert AFTER INSERT ON notes BEGIN UPDATE organization_state SET "
    "change_token = random(); END;\n"
    "CREATE TRIGGER organization_notes_update AFTER UPDATE OF id, title, content, status, "
    "auto_title_source, auto_title_confidence, primary_collection_id ON notes BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_notes_delete AFTER DELETE ON notes BEGIN UPDATE organization_state SET "
    "change_token = random(); END;\n"
    "CREATE TRIGGER organization_links_insert AFTER INSERT ON note_collection_links BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_links_update AFTER UPDATE ON note_collection_links BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_links_delete AFTER DELETE ON note_collection_links BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_note_tags_insert AFTER INSERT ON note_tags BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_note_tags_update AFTER UPDATE ON note_tags BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_note_tags_delete AFTER DELETE ON note_tags BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_tags_insert AFTER INSERT ON tags BEGIN UPDATE organization_state SET "
    "change_token = random(); END;\n"
    "CREATE TRIGGER organization_tags_update AFTER UPDATE OF id, name ON tags BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_tags_delete AFTER DELETE ON tags BEGIN UPDATE organization_state SET "
    "change_token = random(); END;\n"
    "CREATE TRIGGER organization_collections_insert AFTER INSERT ON collections BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_collections_update AFTER UPDATE OF id, type ON collections BEGIN UPDATE "
    "organization_state SET change_token = random(); END;\n"
    "CREATE TRIGGER organization_collections_delete AFTER DELETE ON collections BEGIN UPDATE "
    "organization_state SET change_token = random(); END;";

// The seventh migration: the search index reads its text from the notes
// instead of keeping a copy of every title and body. It reads them through a
// view of the live notes under the index's own column names, so that the
// index and what it is read from hold the same rows (a rebuild or an
// integrity check reads the view). An index row is removed by giving the
// values it was made from, which are the old row's: each trigger removes
// only what it indexed (a live note) and adds only a live note.
const std::string kMigration0007 =
    "DROP TRIGGER notes_fts_after_insert;\n"
    "DROP TRIGGER notes_fts_after_update;\n"
    "DROP TRIGGER notes_fts_after_delete;\n"
    "DROP TABLE notes_fts;\n"
    "CREATE VIEW notes_fts_source AS SELECT rowid AS note_rowid, id AS note_id, title, content_plain FROM notes "
    "WHERE status != 'deleted';\n"
    "CREATE VIRTUAL TABLE notes_fts USING fts5( note_id UNINDEXED, title, content_plain, content = "
    "'notes_fts_source', content_rowid = 'note_rowid', tokenize = 'unicode61 remove_diacritics 2' );\n"
    "INSERT INTO notes_fts (notes_fts) VALUES ('rebuild');\n"
    "CREATE TRIGGER notes_fts_after_insert AFTER INSERT ON notes WHEN NEW.status != 'deleted' BEGIN INSERT INTO "
    "notes_fts (rowid, note_id, title, content_plain) VALUES (NEW.rowid, NEW.id, NEW.title, NEW.content_plain); "
    "END;\n"
    "CREATE TRIGGER notes_fts_after_update AFTER UPDATE OF title, content_plain, status ON notes WHEN "
    "OLD.title IS NOT NEW.title OR OLD.content_plain IS NOT NEW.content_plain OR (OLD.status = 'deleted') IS NOT "
    "(NEW.status = 'deleted') BEGIN INSERT INTO notes_fts (notes_fts, rowid, note_id, title, content_plain) SELECT "
    "'delete', OLD.rowid, OLD.id, OLD.title, OLD.content_plain WHERE OLD.status != 'deleted'; INSERT INTO notes_fts "
    "(rowid, note_id, title, content_plain) SELECT NEW.rowid, NEW.id, NEW.title, NEW.content_plain WHERE NEW.status "
    "!= 'deleted'; END;\n"
    "CREATE TRIGGER notes_fts_after_delete AFTER DELETE ON notes WHEN OLD.status != 'deleted' BEGIN INSERT INTO "
    "notes_fts (notes_fts, rowid, note_id, title, content_plain) VALUES ('delete', OLD.rowid, OLD.id, OLD.title, "
    "OLD.content_plain); END;";

// The eighth migration: what the notes folder last wrote or read for each
// note (the file's place relative to the folder, a hash of its bytes, its
// identity on disk, and the note's update time and content hash then), so
// that a later pass knows which side changed. `folder` names the folder the
// rows belong to; rows of another folder are dropped when the folder changes.
// Any change to a note's title, body, mode or status clears the update time
// recorded for it, so that a change within the same second is seen too.
const std::string kMigration0008 =
    "CREATE TABLE mirror_files ( note_id TEXT PRIMARY KEY, folder TEXT NOT NULL, path TEXT NOT NULL, file_hash "
    "INTEGER NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, size INTEGER NOT "
    "NULL, note_updated TEXT NOT NULL, note_hash INTEGER NOT NULL );\n"
    "CREATE INDEX idx_mirror_files_path ON mirror_files(folder, path);\n"
    "CREATE TRIGGER mirror_files_note_changed AFTER UPDATE OF title, content, language, status ON notes BEGIN UPDATE "
    "mirror_files SET note_updated = '' WHERE note_id = NEW.id; END;";

// The ninth migration: a note that keeps the other side of a conflict names
// the note it was split from, so that the window and the note's file can
// lead back to it. The link goes with either note when it is purged.
const std::string kMigration0009 =
    "CREATE TABLE note_conflicts ( note_id TEXT PRIMARY KEY, original_id TEXT NOT NULL, FOREIGN KEY (note_id) "
    "REFERENCES notes(id) ON DELETE CASCADE, FOREIGN KEY (original_id) REFERENCES notes(id) ON DELETE CASCADE );\n"
    "CREATE INDEX idx_note_conflicts_original_id ON note_conflicts(original_id);";

Status apply_migration(Connection& conn, const Migration& migration) {
  const std::string version = migration.version;
  {
    auto check = Statement::prepare(conn, "SELECT 1 FROM schema_migrations WHERE version = ?1 LIMIT 1",
                                    "Failed to inspect migration state: ");
    if (!check) return check.take_error();
    check->bind(1, version);
    Step s = check->step();
    if (s == Step::Row) return {};
    if (s == Step::Error) return fail("Failed to inspect migration state: ", check->error_message());
  }
  // The batch and its record commit together: a batch that fails part-way
  // must not leave statements applied that a rerun would trip over (an
  // ALTER TABLE ... ADD COLUMN run twice fails on every later open).
  const std::string apply_prefix = "Failed to apply migration " + version + ": ";
  const std::string record_prefix = "Failed to record migration " + version + ": ";
  auto transaction = Transaction::begin(conn, apply_prefix);
  if (!transaction) return transaction.take_error();
  if (Status s = conn.exec(migration.sql, apply_prefix); !s) return s;
  {
    auto record =
        Statement::prepare(conn, "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)", record_prefix);
    if (!record) return record.take_error();
    record->bind(1, version).bind(2, store_timestamp_now());
    if (Status s = record->run(record_prefix); !s) return s;
  }
  return transaction->commit(record_prefix);
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {"0001_init_notes", kMigration0001.c_str()},
      {"0002_notes_fts", kMigration0002.c_str()},
      {"0003_smart_organization", kMigration0003.c_str()},
      {"0004_dynamic_collections_reset", kMigration0004.c_str()},
      {"0005_collection_user_names", kMigration0005.c_str()},
      {"0006_large_notebooks", kMigration0006.c_str()},
      {"0007_search_reads_notes", kMigration0007.c_str()},
      {"0008_notes_folder", kMigration0008.c_str()},
      {"0009_conflict_links", kMigration0009.c_str()},
  };
  return list;
}

Status apply_migrations(Connection& conn, const std::vector<Migration>& list) {
  for (const Migration& migration : list) {
    if (Status s = apply_migration(conn, migration); !s) return s;
  }
  return {};
}

namespace {

// What the file held before this connection wrote anything.
struct SchemaState {
  bool current = false;  // every migration of this build is recorded
};

// Why an open failed: a refusal ends every attempt; other failures let a
// reader try again read-only.
enum class Failure { none, refused, other };

Result<std::set<std::string>> read_strings(Connection& conn, const char* sql) {
  auto statement = Statement::prepare(conn, sql, "Failed to open SQLite database: ");
  if (!statement) return statement.take_error();
  std::set<std::string> values;
  Status s = read_rows(*statement, "Failed to open SQLite database: ", "Failed to open SQLite database: ",
                       [&](Statement& row) { values.insert(row.text(0)); });
  if (!s) return s.take_error();
  return values;
}

// The tables this build's migrations make, the search index's own among them.
bool is_our_table(const std::string& name) {
  static const std::set<std::string> ours = {"notes",       "notes_fts", "collections",   "note_collection_links",
                                             "tags",        "note_tags", "note_excerpts", "organization_state",
                                             "mirror_files"};
  return ours.contains(name) || name.starts_with("notes_fts_");
}

// Reads the tables and the recorded migrations, and refuses a file that is
// not ours to change. Reads only.
Result<SchemaState> inspect_schema(Connection& conn, const std::filesystem::path& path, Failure& failure) {
  failure = Failure::other;
  auto tables =
      read_strings(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) != 'sqlite_'");
  if (!tables) return tables.take_error();
  if (!tables->contains("schema_migrations")) {
    if (!tables->empty()) {
      failure = Failure::refused;
      return fail(kForeignDatabasePrefix, " (" + path.string() +
                                              " holds tables but none of Quillnest's migrations). The file was left "
                                              "unchanged.");
    }
    failure = Failure::none;
    return SchemaState{};
  }
  auto recorded = read_strings(conn, "SELECT version FROM schema_migrations");
  if (!recorded) return recorded.take_error();
  // An empty record beside tables: another program's migrations table (the
  // name is common), unless every table is one of ours, as an older build
  // may have left it when it stopped half-way through its first open.
  if (recorded->empty() && std::any_of(tables->begin(), tables->end(), [](const std::string& table) {
        return table != "schema_migrations" && !is_our_table(table);
      })) {
    failure = Failure::refused;
    return fail(kForeignDatabasePrefix, " (" + path.string() +
                                            " holds tables but none of Quillnest's migrations). The file was left "
                                            "unchanged.");
  }
  std::set<std::string> known;
  for (const Migration& migration : migrations()) known.insert(migration.version);
  bool any_known = false;
  const std::string* unknown = nullptr;
  for (const std::string& version : *recorded) {
    if (known.contains(version)) {
      any_known = true;
    } else if (unknown == nullptr) {
      unknown = &version;
    }
  }
  if (unknown != nullptr) {
    failure = Failure::refused;
    if (!any_known) {
      return fail(kForeignDatabasePrefix, " (" + path.string() +
                                              " holds migrations that are not Quillnest's). The file was left "
                                              "unchanged.");
    }
    return fail(kNewerDatabasePrefix, " of Quillnest (it holds the migration " + *unknown +
                                          ", which this version does not know). The file was left unchanged; "
                                          "update Quillnest to open it.");
  }
  failure = Failure::none;
  return SchemaState{recorded->size() == known.size()};
}

// A file: URI for `path`, with every byte outside the unreserved set escaped.
std::string file_uri(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 0xf]);
    }
  }
  return uri;
}

Result<Connection> connect(const std::string& name, int flags, const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(handle);
  if (rc != SQLITE_OK) {
    std::string message = handle != nullptr ? conn.last_error() : sqlite3_errstr(rc);
    return fail("Failed to open SQLite database: ", message);
  }
  // An import holds the lock for seconds: wait for it rather than fail.
  conn.wait_when_busy(path);
  if (Status s = conn.exec("PRAGMA foreign_keys = ON;", "Failed to configure SQLite pragmas: "); !s) {
    return s.take_error();
  }
  return conn;
}

Result<Connection> open_for_writing(const std::filesystem::path& path, Failure& failure) {
  failure = Failure::other;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("Failed to prepare database directory: ", ec.message());
  }
  auto conn = connect(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path);
  if (!conn) return conn;
  // Nothing is written before the file is known to be ours and not newer.
  if (auto state = inspect_schema(*conn, path, failure); !state) return state.take_error();
  failure = Failure::other;
  if (Status s = conn->exec("PRAGMA journal_mode = WAL;", "Failed to configure SQLite pragmas: "); !s) {
    return s.take_error();
  }
  // Every operation reads through a fresh connection: map the file instead of
  // copying each page out of the kernel, and give the organization pass room
  // to keep what it reads.
  if (Status s = conn->exec("PRAGMA mmap_size = 2147483648; PRAGMA cache_size = -65536;",
                            "Failed to configure SQLite pragmas: ");
      !s) {
    return s.take_error();
  }
  if (Status s = conn->exec("CREATE TABLE IF NOT EXISTS schema_migrations ( version TEXT PRIMARY KEY, applied_at "
                            "TEXT NOT NULL );",
                            "Failed to create schema_migrations table: ");
      !s) {
    return s.take_error();
  }
  if (Status s = apply_migrations(*conn, migrations()); !s) return s.take_error();
  failure = Failure::none;
  return conn;
}

// A read-only connection on a file whose schema is current. A write-ahead-log
// file in a folder where its index cannot be made (read-only, or no space)
// is read as it stands when no log is waiting beside it.
Result<Connection> open_for_reading(const std::filesystem::path& path, Failure& failure) {
  failure = Failure::other;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Error{"no database file"};
  auto attempt = [&](const std::string& name) -> Result<Connection> {
    auto conn = connect(name, SQLITE_OPEN_READONLY, path);
    if (!conn) return conn;
    auto state = inspect_schema(*conn, path, failure);
    if (!state) return state.take_error();
    if (!state->current) return Error{"the schema needs an update"};
    return conn;
  };
  auto conn = attempt(path.string());
  if (!conn && failure != Failure::refused) {
    const auto log = std::filesystem::path(path.string() + "-wal");
    const auto log_size = std::filesystem::file_size(log, ec);
    if (ec || log_size == 0) conn = attempt(file_uri(path) + "?immutable=1");
  }
  if (!conn) return conn;
  (void)conn->exec("PRAGMA mmap_size = 2147483648; PRAGMA cache_size = -65536;", "");
  return conn;
}

// The cause SQLite's own message hides when a write-ahead log holds changes
// but its index (-shm) is missing and cannot be made: without the index the
// log cannot be read, and SQLite only reports the index as missing.
std::optional<Error> missing_log_index(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path log = path.string() + "-wal";
  const std::filesystem::path index = path.string() + "-shm";
  const auto log_size = std::filesystem::file_size(log, ec);
  if (ec || log_size == 0 || std::filesystem::exists(index, ec) || ec) return std::nullopt;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  const int error = errno;
  return fail("Failed to open SQLite database: ",
              log.string() +
                  " holds changes that are not in the database file yet, and they cannot be read "
                  "without the index " +
                  index.string() + ", which cannot be created because the folder " + folder.string() +
                  " cannot be written (" + std::strerror(error) + ")");
}

}  // namespace

Result<Connection> open_database(const std::filesystem::path& path, Access access) {
  Failure failure = Failure::none;
  auto conn = open_for_writing(path, failure);
  if (conn || failure == Failure::refused) return conn;
  if (access == Access::read) {
    auto reader = open_for_reading(path, failure);
    if (reader || failure == Failure::refused) return reader;
  }
  if (auto cause = missing_log_index(path)) return std::move(*cause);
  return conn;
}

}  // namespace penwick::db
