/*
 * Tests opening and upgrading the database. The first open builds the whole schema and reopening
 * changes nothing. Upgrades from partial migration sets reset or rebuild what later migrations
 * own. A failed migration rolls back so a later open can retry. Other tests follow the search
 * index and the organization change token through triggers, and check the prefixes that name the
 * step of opening that failed. The last tests hold the write lock from a second connection to show
 * how saves and the store's start wait for the lock or report it. Older databases are built by
 * applying a prefix of db::migrations() to a raw connection.
 */
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "db/collections.h"
#include "db/database.h"
#include "db/note_store.h"
#include "db/organization_pass.h"
#include "db/search.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

class DatabaseTest : public StoreTest {};

TEST_F(DatabaseTest, FirstOpenCreatesFolderFileAndFullSchema) {
  // The fixture's folder does not exist yet, so the open has to create it.
  ASSERT_FALSE(std::filesystem::exists(db_path().parent_path()));
  open();
  EXPECT_TRUE(std::filesystem::exists(db_path()));
  // Migrations are recorded in the order they were applied, which rowid preserves.
  EXPECT_EQ(
      rows("SELECT version FROM schema_migrations ORDER BY rowid"),
      (std::vector<std::string>{"0001_init_notes", "0002_notes_fts", "0003_smart_organization",
                                "0004_dynamic_collections_reset", "0005_collection_user_names", "0006_large_notebooks",
                                "0007_search_reads_notes", "0008_notes_folder", "0009_conflict_links"}));
  EXPECT_EQ(rows("SELECT id, name, type, rule_json, user_name FROM collections"),
            (std::vector<std::string>{
                R"(inbox|Inbox|system|{"kind":"fallback","reason":"low confidence notes stay here"}|∅)"}));
  // WAL mode is stored in the database file, so reading it through the fixture's own connection
  // shows the store switched it on.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // This column is added by 0003_smart_organization, so its presence shows that migration's ALTER
  // TABLE ran.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('notes') WHERE name = 'auto_title_confidence'"), "1");
  // The search index and the list excerpt follow each note by its rowid;
  // every change to what organization reads replaces the change token.
  EXPECT_EQ(
      rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%OLD.rowid%' ORDER BY name"),
      (std::vector<std::string>{"note_excerpts_after_delete", "notes_fts_after_delete", "notes_fts_after_update"}));
  // The organization triggers are counted rather than named, so adding or removing one shows up
  // here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'organization_%'"), "15");
}

TEST_F(DatabaseTest, ReopeningChangesNothing) {
  open();
  auto before = rows("SELECT version, applied_at FROM schema_migrations ORDER BY version");
  auto schema = rows("SELECT sql FROM sqlite_master ORDER BY name");
  // Waits past a second so that a migration run again would stamp a visibly different applied_at,
  // even at whole-second precision.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  open();
  EXPECT_EQ(rows("SELECT version, applied_at FROM schema_migrations ORDER BY version"), before);
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

// A database written by a build that knew only the first three migrations.
TEST_F(DatabaseTest, UpgradeFromThreeMigrationsResetsSmartCollections) {
  {
    std::filesystem::create_directories(db_path().parent_path());
    sqlite3* handle = nullptr;
    // Uses a raw handle instead of open(), so no store migrations run before the chosen prefix is
    // applied.
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
    db::Connection conn(handle);
    ASSERT_TRUE(
        conn.exec("PRAGMA foreign_keys = ON; CREATE TABLE IF NOT EXISTS schema_migrations ( version TEXT "
                  "PRIMARY KEY, applied_at TEXT NOT NULL );",
                  ""));
    // Applies only the first three migrations, so the database looks as the older build left it.
    std::vector<db::Migration> first_three(db::migrations().begin(), db::migrations().begin() + 3);
    ASSERT_TRUE(db::apply_migrations(conn, first_three));
    // The seed data gives the reset every case to handle: old smart collections, an altered Inbox
    // row, notes placed in a smart collection, in none and in the Inbox, and both heuristic and
    // manual links to each kind.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO collections VALUES ('smart:old', 'Old', 'smart', NULL, 't', 't');"
        "INSERT INTO collections VALUES ('smart:kept', 'Kept', 'smart', NULL, 't', 't');"
        "UPDATE collections SET name = 'Renamed', type = 'smart', rule_json = '{}' WHERE id = 'inbox';"
        "INSERT INTO notes VALUES ('n1', 'A', 'a', 'a', 't', 't', NULL, 'active', NULL, 'smart:old', NULL, NULL, NULL);"
        "INSERT INTO notes VALUES ('n2', 'B', 'b', 'b', 't', 't', NULL, 'active', NULL, NULL, NULL, NULL, NULL);"
        "INSERT INTO notes VALUES ('n3', 'C', 'c', 'c', 't', 't', NULL, 'active', NULL, 'inbox', NULL, NULL, NULL);"
        "INSERT INTO note_collection_links VALUES ('n1', 'smart:old', 0.9, 'heuristic', 'r', 't');"
        "INSERT INTO note_collection_links VALUES ('n1', 'inbox', 1.0, 'heuristic', 'r', 't');"
        "INSERT INTO note_collection_links VALUES ('n2', 'smart:kept', NULL, 'user:sidebar-menu', 'm', 't');"
        "INSERT INTO note_collection_links VALUES ('n3', 'inbox', NULL, 'user:sidebar-menu', 'm', 't');",
        ""));
  }
  open();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), std::to_string(db::migrations().size()));
  // n1 pointed at a removed smart collection and falls back to the Inbox. n2 had no placement and
  // keeps none.
  EXPECT_EQ(rows("SELECT id, primary_collection_id FROM notes ORDER BY id"),
            (std::vector<std::string>{"n1|inbox", "n2|∅", "n3|inbox"}));
  // The Inbox row is restored to its seeded name and type, and every smart collection is gone.
  EXPECT_EQ(rows("SELECT id, name, type, user_name FROM collections"),
            (std::vector<std::string>{"inbox|Inbox|system|∅"}));
  // The manual link to a removed smart collection went with it; the one to
  // the Inbox stays, as does the heuristic Inbox link.
  EXPECT_EQ(rows("SELECT note_id, collection_id, assigned_by FROM note_collection_links ORDER BY note_id"),
            (std::vector<std::string>{"n1|inbox|heuristic", "n3|inbox|user:sidebar-menu"}));
}

// A migration that fails part-way must leave nothing of itself behind, or
// its ALTER TABLE would fail on every later open.
TEST_F(DatabaseTest, FailedMigrationIsRolledBackAndRetriedCleanly) {
  {
    std::filesystem::create_directories(db_path().parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
    db::Connection conn(handle);
    ASSERT_TRUE(
        conn.exec("CREATE TABLE IF NOT EXISTS schema_migrations ( version TEXT PRIMARY KEY, applied_at TEXT "
                  "NOT NULL );",
                  ""));
    // Two migrations are applied, so 0003 is the next one the store will run.
    std::vector<db::Migration> first_two(db::migrations().begin(), db::migrations().begin() + 2);
    ASSERT_TRUE(db::apply_migrations(conn, first_two));
    // A stray table that makes the Inbox upsert at the end of 0003 fail.
    ASSERT_TRUE(conn.exec("CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT);", ""));
  }
  // The first open fails inside 0003, with the engine's message placed behind the migration's
  // name.
  auto failed = db::open_database(db_path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Failed to apply migration 0003_smart_organization: table collections has no column named type");
  // The ALTER TABLE from 0003 was undone and 0003 is not recorded, so the next open runs it from
  // the start.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('notes') WHERE name = 'auto_title_confidence'", true), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations", true), "2");

  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
    db::Connection conn(handle);
    // Removing the stray table is all the retry needs to apply every remaining migration.
    ASSERT_TRUE(conn.exec("DROP TABLE collections;", ""));
  }
  ASSERT_TRUE(db::open_database(db_path()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations"), std::to_string(db::migrations().size()));
}

TEST_F(DatabaseTest, SearchIndexFollowsNoteStatus) {
  // The note is inserted directly as deleted, so only triggers, not store code, decide whether it
  // is indexed.
  exec(
      "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status) VALUES "
      "('gone', 'Gone', 'x', 'x', 't', 't', 'deleted')");
  // Read through the index's own terms, not through the notes it reads from.
  const auto indexed = [&] { return scalar("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'gone'"); };
  // Deleted rows are absent from the index itself, not just filtered out when it is read.
  EXPECT_EQ(indexed(), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes_fts"), "0");
  exec("UPDATE notes SET status = 'active' WHERE id = 'gone'");
  EXPECT_EQ(indexed(), "1");
  // The index row carries the note's id.
  EXPECT_EQ(scalar("SELECT note_id FROM notes_fts"), "gone");
  exec("UPDATE notes SET status = 'deleted' WHERE id = 'gone'");
  EXPECT_EQ(indexed(), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes_fts"), "0");
}

// A database written by a version that knew five migrations, holding live
// and deleted notes: the sixth rebuilds the search index keyed by each
// note's rowid and keeps every live note searchable.
TEST_F(DatabaseTest, UpgradeFromFiveMigrationsKeysTheSearchIndexByNote) {
  {
    std::filesystem::create_directories(db_path().parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
    db::Connection conn(handle);
    ASSERT_TRUE(
        conn.exec("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS schema_migrations ( version TEXT "
                  "PRIMARY KEY, applied_at TEXT NOT NULL );",
                  ""));
    std::vector<db::Migration> five(db::migrations().begin(), db::migrations().begin() + 5);
    ASSERT_TRUE(db::apply_migrations(conn, five));
    // One live note has accents, one deleted note also mentions budget, and one has text that
    // starts with blank lines and uses a CRLF line break.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO notes VALUES ('a', 'Café plans', 'Budget for the café', 'Budget for the café', 't1', 't1', "
        "NULL, 'active', NULL, 'inbox', NULL, NULL, NULL);"
        "INSERT INTO notes VALUES ('gone', 'Old budget', 'budget', 'budget', 't2', 't2', NULL, 'deleted', NULL, "
        "'inbox', NULL, NULL, NULL);"
        "INSERT INTO notes VALUES ('b', 'Untitled', '\n\n  Lisbon trip\r\nflights', '\n\n  Lisbon trip\r\nflights', "
        "'t3', 't3', NULL, 'active', NULL, 'inbox', NULL, NULL, NULL);",
        ""));
  }
  open();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations WHERE version = '0007_search_reads_notes'"), "1");
  const auto index = [&] { return rows("SELECT rowid, note_id, title, content_plain FROM notes_fts ORDER BY rowid"); };
  // After 0007 the index holds exactly the live notes, each under the same rowid as its note.
  EXPECT_EQ(index(),
            rows("SELECT rowid, id, title, content_plain FROM notes WHERE status != 'deleted' ORDER BY rowid"));
  // FTS5's integrity-check command, given rank 1, also compares the index against the content it
  // reads from and fails if they disagree.
  EXPECT_TRUE(open().exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1);", ""));
  const auto found = [&](const std::string& query) {
    std::vector<std::string> ids;
    auto results = db::search_notes(db_path(), query);
    EXPECT_TRUE(results) << results.error();
    if (results) {
      for (const auto& result : results.value()) ids.push_back(result.id);
    }
    return ids;
  };
  // cafe finds café, so the search folds accents. budget finds only the live note.
  EXPECT_EQ(found("cafe"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(found("budget"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(found("lisbon"), (std::vector<std::string>{"b"}));
  auto listed = db::list_notes(db_path());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The excerpt drops the leading blank lines and spaces, and the CRLF between the two lines
  // becomes two spaces.
  EXPECT_EQ(listed.value()[0].excerpt, "Lisbon trip  flights");

  // The triggers reach each note's row by its key: a change of one note
  // leaves the others' rows as they were.
  exec("UPDATE notes SET title = 'Garden', content_plain = 'tomatoes' WHERE id = 'a'");
  // The update removed the old title and text from the index, and the new text is found.
  EXPECT_EQ(found("budget"), std::vector<std::string>{});
  EXPECT_EQ(found("tomato"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(found("lisbon"), (std::vector<std::string>{"b"}));
  exec("UPDATE notes SET status = 'active' WHERE id = 'gone'");
  // Making a deleted note live again puts it back into the index.
  EXPECT_EQ(found("budget"), (std::vector<std::string>{"gone"}));
  exec("UPDATE notes SET status = 'deleted' WHERE id = 'b'");
  EXPECT_EQ(found("lisbon"), std::vector<std::string>{});
  // A hard delete goes through the rowid delete trigger, and the comparison after it shows that no
  // stale row stays.
  exec("DELETE FROM notes WHERE id = 'gone'");
  EXPECT_EQ(index(),
            rows("SELECT rowid, id, title, content_plain FROM notes WHERE status != 'deleted' ORDER BY rowid"));
  EXPECT_TRUE(open().exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1);", ""));
}

// The change token moves with every write to what organization reads, and
// with nothing else.
TEST_F(DatabaseTest, ChangeTokenFollowsWritesThatOrganizationReads) {
  auto note = create("Trip", "lisbon flights");
  const auto token = [&] { return scalar("SELECT change_token FROM organization_state"); };
  // Each write is paired with whether the token must change. Opening times, language, updated_at
  // and the user's collection name do not move it. Content, placement, tags, links and collection
  // type do.
  const std::vector<std::pair<std::string, bool>> writes = {
      {"UPDATE notes SET last_opened_at = 'x' WHERE id = '" + note.id + "'", false},
      {"UPDATE notes SET language = 'Markdown', updated_at = 'y' WHERE id = '" + note.id + "'", false},
      {"UPDATE collections SET user_name = 'Mine' WHERE id = 'inbox'", false},
      {"UPDATE notes SET content = 'rome' WHERE id = '" + note.id + "'", true},
      {"UPDATE notes SET primary_collection_id = 'inbox' WHERE id = '" + note.id + "'", true},
      {"UPDATE note_tags SET reason_text = 'r'", true},
      {"DELETE FROM note_collection_links", true},
      {"INSERT INTO tags VALUES ('t', 'T')", true},
      {"UPDATE collections SET type = 'system' WHERE id = 'inbox'", true},
  };
  for (const auto& [sql, moves] : writes) {
    const std::string before = token();
    exec(sql);
    // Comparing the token before and after each statement tests each write on its own.
    EXPECT_EQ(token() != before, moves) << sql;
  }
}

TEST_F(DatabaseTest, OpenFailuresCarryTheirStepPrefix) {
  // A file where the parent folder should be.
  std::filesystem::create_directories(dir_.path());
  { std::ofstream(dir_.path() / "blocker") << "x"; }
  // Creating the directory fails because a component of the path is a regular file.
  auto blocked = db::open_database(dir_.path() / "blocker" / "penwick.sqlite");
  ASSERT_FALSE(blocked);
  // rfind from position 0 returns 0 only when the error starts with the prefix, so the engine's
  // wording after the prefix may vary.
  EXPECT_EQ(blocked.error().rfind("Failed to prepare database directory: ", 0), 0u) << blocked.error();

  // A folder where the file should be.
  std::filesystem::create_directories(dir_.path() / "folder.sqlite");
  // The folder exists, so the directory step passes and the failure comes from opening the file.
  auto not_a_file = db::open_database(dir_.path() / "folder.sqlite");
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error().rfind("Failed to open SQLite database: ", 0), 0u) << not_a_file.error();
}

TEST_F(DatabaseTest, InitializeNoteStoreCreatesTheDataFolder) {
  // The resolver returns a fixed folder that does not exist yet, so initialize_note_store must
  // create it and put the database file inside.
  platform::FixedPathResolver resolver(dir_.path() / "xdg" / "com.penwick.desktop");
  auto started = db::initialize_note_store(resolver);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->database, dir_.path() / "xdg" / "com.penwick.desktop" / "penwick.sqlite");
  // A writable folder gives a store that is not read-only.
  EXPECT_EQ(started->read_only_reason, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(started->database));

  { std::ofstream(dir_.path() / "file-in-the-way") << "x"; }
  // The resolved path is a regular file, so creating the folder fails.
  platform::FixedPathResolver blocked(dir_.path() / "file-in-the-way");
  auto failed = db::initialize_note_store(blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to create app data directory: ", 0), 0u) << failed.error();

  // A resolver that fails shows that its error is passed on behind the resolve step's prefix.
  class Unresolvable : public platform::PathResolver {
   public:
    Result<std::filesystem::path> app_data_dir() const override { return Error{"no home"}; }
  };
  auto unresolved = db::initialize_note_store(Unresolvable{});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Failed to resolve app data directory: no home");
}

// Another connection holds the write lock: the write waits out the busy
// timeout and fails with the engine's message behind its step's prefix.
TEST_F(DatabaseTest, LockedDatabaseFailsAfterBusyTimeoutAndWritesNothing) {
  auto note = create("Groceries", "milk");
  auto before = snapshot();
  // A second connection takes the write lock with BEGIN IMMEDIATE and keeps it until the ROLLBACK
  // below.
  db::Connection holder = open();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; UPDATE notes SET language = 'X';", ""));
  auto started = std::chrono::steady_clock::now();
  // Blocks on the lock, and the elapsed time is measured around the call.
  auto saved = db::save_note(db_path(), {note.id, "Groceries", "milk and bread", ""});
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to start note save transaction: database is locked");
  // It waited for the other writer instead of giving up at once.
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
  ASSERT_TRUE(holder.exec("ROLLBACK", ""));
  // The rollback undoes the held update, and the failed save wrote nothing.
  EXPECT_EQ(snapshot(), before);
}

// Writers that overlap wait for each other instead of failing.
TEST_F(DatabaseTest, OverlappingWritersWaitForTheLock) {
  auto note = create("Groceries", "milk");
  db::Connection holder = open();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; UPDATE notes SET language = 'X';", ""));
  // The holder commits after 300 ms, while the save on this thread is still waiting.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.exec("COMMIT", ""));
  });
  auto saved = db::save_note(db_path(), {note.id, "Groceries", "milk and bread", ""});
  auto renamed = db::rename_collection(db_path(), "inbox", "x");  // reads, then refuses: no lock trouble either
  release.join();
  ASSERT_TRUE(saved) << saved.error();
  // The save ran after the commit, and its content stands.
  EXPECT_EQ(saved->content, "milk and bread");
  EXPECT_EQ(renamed.error(), "The default collection cannot be renamed.");
}

// An import holds the write lock for seconds: a writer that meets it waits
// for it to end instead of failing after the busy timeout.
TEST_F(DatabaseTest, WritersWaitOutALongWriteBeyondTheBusyTimeout) {
  auto note = create("Groceries", "milk");
  db::Connection holder = open();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; UPDATE notes SET language = 'X';", ""));
  // A LongWrite for the same database is live while the lock is held, and the thread destroys it
  // right after committing.
  auto long_write = std::make_unique<db::LongWrite>(db_path());
  std::thread release([&] {
    // The lock is held for three busy timeouts, which shows the save outlasts the timeout while a
    // LongWrite exists.
    std::this_thread::sleep_for(3 * db::kBusyTimeout);
    EXPECT_TRUE(holder.exec("COMMIT", ""));
    long_write.reset();
  });
  auto saved = db::save_note(db_path(), {note.id, "Groceries", "milk and bread", ""});
  release.join();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->content, "milk and bread");
  // The save ran after the holder's commit, so its own language value replaced the holder's X.
  EXPECT_EQ(scalar("SELECT language FROM notes"), "Plain Text");
}

// Another program holds the write lock while the store starts, and the
// start must write: it waits and tries again, and when the lock stays it
// says the notes are busy. Neither is called read-only.
TEST_F(DatabaseTest, BusyDatabaseAtStartIsWaitedForAndNeverCalledReadOnly) {
  using namespace std::chrono_literals;
  // held_for bounds how long the other connection keeps the lock; without a value, the lock is
  // held until the start returns.
  struct Case {
    const char* label;
    std::optional<std::chrono::milliseconds> held_for;  // none: until the start ends
    bool busy;
  } cases[] = {
      {"let go after a while", 2500ms, false},
      {"held throughout", std::nullopt, true},
  };
  create("Groceries", "milk");
  // n numbers each round's raw note, so the check after the start finds that round's note.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A note the organization has not seen yet: the start has to write.
    exec(
        "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, language) VALUES "
        "('raw-" +
        std::to_string(++n) +
        "', 'Untitled', '# Raw note', '# Raw note', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 'active', "
        "'Markdown')");
    // A separate raw connection holds the write lock from before the start until the release
    // thread rolls back.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
    db::Connection holder(handle);
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE", ""));
    std::atomic<bool> started{false};
    std::thread release([&] {
      // One hour means "until the start ends", because the loop also stops as soon as started is
      // set.
      const auto until = std::chrono::steady_clock::now() + c.held_for.value_or(1h);
      while (!started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(holder.exec("ROLLBACK", ""));
    });
    auto start = db::initialize_note_store_at(db_path());
    // started is set only after the start returns, so in the held-throughout case the lock
    // outlasts the whole start.
    started = true;
    release.join();
    ASSERT_TRUE(start) << start.error();
    // The streamed message is evaluated only when the expectation fails, and it fails only when a
    // read-only reason is present, so the dereference is reached only with a value.
    EXPECT_EQ(start->read_only_reason, std::nullopt) << *start->read_only_reason;
    EXPECT_EQ(start->busy_reason.has_value(), c.busy);
    if (start->busy_reason) {
      EXPECT_TRUE(start->busy_reason->starts_with(db::kBusyStartPrefix)) << *start->busy_reason;
      EXPECT_TRUE(start->busy_reason->ends_with("database is locked)")) << *start->busy_reason;
    }
    // When the start got the lock, organization retitled the raw note from its heading. When the
    // start was busy, the title stays Untitled.
    EXPECT_EQ(scalar("SELECT title FROM notes WHERE id = 'raw-" + std::to_string(n) + "'"),
              c.busy ? "Untitled" : "Raw note");
    // Once the lock is released, a note can be created after either kind of start.
    EXPECT_TRUE(db::create_note(db_path(), {"After", "the start", ""}));
  }
}

}  // namespace
}  // namespace penwick::testing
