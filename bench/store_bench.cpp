// The store's writes at growing notebook sizes, each beside a floor measured
// in the same run:
//   save and create        at 100, 1,000 and 10,000 notes, beside the same
//                          operation's own statements without the pass;
//   first pass             over an imported notebook of 1,000, 10,000 and
//                          100,000 notes, beside reading every note once;
//   upgrade                of a version-5 database of 10,000 notes holding
//                          2,000 "Untitled" notes, beside building its search
//                          index once;
//   delete_collection      of a 1,000-note collection at 10,000 notes,
//                          beside the operation's own two statements;
//   start-up               on an organized notebook of 10,000 notes;
//   size                   of the file per note at 10,000 notes, beside the
//                          same notes with a search index that copies them;
//   memory                 the organization's memory after a pass.
//
//   store_bench [section [sizes...]]   section: save, first-pass, upgrade,
//                                      delete-collection, startup, size,
//                                      memory or all
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "db/collections.h"
#include "db/database.h"
#include "db/keep_alive.h"
#include "db/note_store.h"
#include "db/notes.h"
#include "db/organization_pass.h"
#include "notebook.h"

using namespace penwick;

namespace {

// Ends the process with status 1 on a failed step, so no later section runs.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::exit(1);
  }
}

// Accepts any result type that converts to bool and offers error(); the failure message carries
// that error text.
template <typename T>
void check_result(const T& result, const char* what) {
  if (!result) check(false, std::string(what) + ": " + result.error());
}

// Every live note's id, title and content through one prepared statement on
// a fresh connection.
void read_all_notes(const std::filesystem::path& database) {
  // Opens a fresh connection on each call, so every floor built on it includes opening. It aborts
  // when nothing was read.
  auto conn = db::open_database(database);
  auto statement = db::Statement::prepare(*conn, "SELECT id, title, content FROM notes WHERE status != 'deleted'", "");
  std::size_t bytes = 0;
  while (statement->step() == db::Step::Row) {
    bytes += statement->text_view(0).size() + statement->text_view(1).size() + statement->text_view(2).size();
  }
  if (bytes == 0) std::abort();
}

// A write of the operation's own statements alone, without the organization
// pass: open, begin, `sql` with the bindings, commit, read the note back.
void own_statements(const std::filesystem::path& database, const char* sql, const std::string& id,
                    const std::string& content) {
  // Binds ?1 to the id, ?2 to the content and ?3 to a fixed timestamp, runs the SQL in its own
  // transaction, then loads the note back on the same connection, as the floor of a save or
  // create.
  auto conn = db::open_database(database);
  check_result(conn, "open");
  auto transaction = db::Transaction::begin(*conn, "begin: ");
  check_result(transaction, "begin");
  auto statement = db::Statement::prepare(*conn, sql, "prepare: ");
  check_result(statement, "prepare");
  statement->bind(1, id).bind(2, content).bind(3, "2027-01-01T00:00:00Z");
  check(statement->run("run: ").ok(), "own statement");
  check(transaction->commit("commit: ").ok(), "commit");
  check_result(db::load_note(*conn, id), "read back");
}

// For each size, uses a fresh organized notebook. It prints one row of medians for save and create
// beside their floors, then a line splitting a rewrite's organization pass into load, plan and
// write.
void bench_save_and_create(const std::vector<std::size_t>& sizes) {
  std::printf(
      "save_note and create_note (median ms; floor: the operation's own statements and read-back)\n"
      "  edit: a few words typed at the end of a note (an autosave); rewrite: the body replaced by one on\n"
      "  another topic\n");
  std::printf("%-8s %10s %10s %10s %10s %10s %10s %10s %12s\n", "notes", "save_floor", "edit", "edit/flr", "rewrite",
              "crt_floor", "create", "crt/flr", "read_all_ms");
  for (std::size_t size : sizes) {
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    auto notes = bench::generate_notebook(size);
    bench::fill_database(database, notes);
    auto listed = db::list_notes(database);
    // The listing must return exactly `size` notes, which confirms the fill.
    check(listed.ok() && listed->size() == size, "fill");
    std::vector<std::string> ids;
    for (const auto& note : *listed) ids.push_back(note.id);

    // An odd number of runs, so each median is one measured sample.
    const int runs = size >= 10000 ? 15 : 21;
    double read_all = bench::median_ms(runs, [&] { read_all_notes(database); });

    std::mt19937 random(1);
    // One save first, as the app's start-up and first edit would have done.
    check_result(db::save_note(database, {ids[0], "", bench::generate_body(0, 800), "Markdown"}), "warm save");
    int edit = 0;
    // Every run updates a random note with a new 1,500-byte body; `edit` grows, so no two bodies
    // share a seed.
    double save_floor = bench::median_ms(runs, [&] {
      own_statements(database,
                     "UPDATE notes SET content = ?2, content_plain = ?2, updated_at = ?3 WHERE id = ?1 AND status != "
                     "'deleted'",
                     ids[random() % ids.size()], bench::generate_body(++edit, 1500));
    });
    // Notes being edited: their bodies as the page holds them.
    std::vector<std::pair<std::string, std::string>> open_notes;
    // Twenty notes' current bodies are held here. Each edit appends to one of them and saves the
    // whole grown body, as an autosave would.
    for (std::size_t i = 0; i < 20; ++i) {
      auto note = db::get_note(database, ids[random() % ids.size()]);
      check_result(note, "get");
      open_notes.emplace_back(note->id, note->content);
    }
    double edit_ms = bench::median_ms(runs, [&] {
      // A reference into open_notes, so the next edit of the same note continues from this body.
      auto& [id, body] = open_notes[random() % open_notes.size()];
      body += " and a few more words " + std::to_string(++edit);
      check_result(db::save_note(database, {id, "", body, "Markdown"}), "edit");
    });
    double save = bench::median_ms(runs, [&] {
      const std::string& id = ids[random() % ids.size()];
      check_result(db::save_note(database, {id, "", bench::generate_body(++edit, 1500), "Markdown"}), "save");
    });
    double create_floor = bench::median_ms(runs, [&] {
      own_statements(database,
                     "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, last_opened_at, "
                     "status, language, primary_collection_id ) VALUES (?1, 'Untitled', ?2, ?2, ?3, ?3, ?3, "
                     "'active', 'Markdown', 'inbox')",
                     "floor-" + std::to_string(edit + 1), bench::generate_body(edit + 1, 1500));
      ++edit;
    });
    double create = bench::median_ms(runs, [&] {
      check_result(db::create_note(database, {"", bench::generate_body(++edit, 1500), "Markdown"}), "create");
    });
    std::printf("%-8zu %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %12.2f\n", size, save_floor, edit_ms,
                edit_ms / save_floor, save, create_floor, create, create / create_floor, read_all);
    // Where the pass of a rewrite spends its time, as the app's saves run it:
    // from what the previous pass left.
    std::vector<double> load, plan, write;
    int remembered = 0;
    for (int i = 0; i < runs; ++i) {
      // A rewrite done by hand: the raw UPDATE, then the organization pass told of the new body
      // through NoteOverride, in one organizing transaction, so its timings can be read out.
      auto conn = db::open_database(database);
      check_result(conn, "open");
      auto transaction = db::OrganizingTransaction::begin(*conn, "begin: ");
      check_result(transaction, "begin");
      const std::string& id = ids[random() % ids.size()];
      const std::string body = bench::generate_body(++edit, 1500);
      auto update =
          db::Statement::prepare(*conn, "UPDATE notes SET content = ?2, content_plain = ?2 WHERE id = ?1", "");
      update->bind(1, id).bind(2, body);
      check(update->run("").ok(), "update");
      db::PassTimings timings;
      check(transaction
                ->run_organization_pass(organization::NoteOverride{id, "", body, ""}, "2027-01-01T00:00:00Z", &timings)
                .ok(),
            "pass");
      check(transaction->commit("").ok(), "commit");
      load.push_back(timings.load_ms);
      plan.push_back(timings.plan_ms);
      write.push_back(timings.write_ms);
      // Counts the passes whose timings report `remembered`, printed as "from memory".
      remembered += timings.remembered ? 1 : 0;
    }
    std::printf("         pass of a rewrite: load %.2f ms, plan %.2f ms, write %.2f ms (%d of %d from memory)\n",
                bench::median(load), bench::median(plan), bench::median(write), remembered, runs);
    std::fflush(stdout);
  }
}

// The notebook is imported but not organized, and the floor reads that imported file. Every run
// copies it again and forgets any remembered organization, so each pass starts from nothing.
void bench_first_pass(const std::vector<std::size_t>& sizes) {
  std::printf("first pass over an imported notebook, nothing remembered (median ms; floor: reading every note once)\n");
  std::printf("%-8s %6s %12s %12s %10s %14s\n", "notes", "runs", "floor_ms", "pass_ms", "ratio", "us_per_note");
  for (std::size_t size : sizes) {
    bench::ScratchDir dir;
    auto imported = dir.path() / "imported.sqlite";
    bench::import_database(imported, bench::generate_notebook(size));
    auto database = dir.path() / "penwick.sqlite";
    // Three runs at 100,000 notes, five otherwise.
    const int runs = size >= 100000 ? 3 : 5;
    double floor = bench::median_ms(runs, [&] { read_all_notes(imported); });
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      bench::copy_database(imported, database);
      db::forget_remembered_organization();
      // median_ms with one run is a single timing.
      samples.push_back(bench::median_ms(1, [&] { check_result(db::initialize_note_store_at(database), "pass"); }));
    }
    const double pass = bench::median(samples);
    // Microseconds per note are the pass in ms times 1,000 over the note count. For example, 2,500
    // ms at 10,000 notes is 250.0 µs.
    std::printf("%-8zu %6d %12.2f %12.2f %10.2f %14.1f\n", size, runs, floor, pass, pass / floor,
                pass * 1000.0 / static_cast<double>(size));
    std::fflush(stdout);
  }
}

void bench_upgrade() {
  const std::size_t size = 10000;
  const std::size_t untitled = 2000;
  bench::ScratchDir dir;
  auto version5 = dir.path() / "version5.sqlite";
  bench::make_version5_database(version5, bench::generate_notebook(size), untitled);
  auto database = dir.path() / "penwick.sqlite";
  const int runs = 5;
  // Floor: one search index of the same notes, built from scratch.
  double floor = bench::median_ms(runs, [&] {
    bench::copy_database(version5, database);
    // Opened with sqlite3_open directly, so no migrations run during the floor.
    sqlite3* handle = nullptr;
    check(sqlite3_open(database.c_str(), &handle) == SQLITE_OK, "open");
    db::Connection conn(handle);
    check(conn.exec("BEGIN; CREATE VIRTUAL TABLE rebuilt USING fts5( note_id UNINDEXED, title, content_plain, "
                    "tokenize = 'unicode61 remove_diacritics 2' ); INSERT INTO rebuilt (note_id, title, "
                    "content_plain) SELECT id, title, content_plain FROM notes WHERE status != 'deleted'; ROLLBACK;",
                    "")
              .ok(),
          "rebuild");
  });
  std::vector<double> migrate, start;
  for (int i = 0; i < runs; ++i) {
    bench::copy_database(version5, database);
    // open_database alone on a fresh version-5 copy, which the report labels as the migrations.
    migrate.push_back(bench::median_ms(1, [&] { check_result(db::open_database(database), "open"); }));
    // Copied again, so the start-up timing also begins from version 5 rather than from the file
    // just migrated.
    bench::copy_database(version5, database);
    db::forget_remembered_organization();
    start.push_back(bench::median_ms(1, [&] { check_result(db::initialize_note_store_at(database), "start"); }));
  }
  std::printf(
      "upgrade of a version-5 database, %zu notes, %zu of them \"Untitled\" (median ms)\n"
      "  floor (one search index built)  %10.2f\n"
      "  open_database (migrations)      %10.2f  ratio %5.2f\n"
      "  start-up (open and first pass)  %10.2f  ratio %5.2f\n",
      size, untitled, floor, bench::median(migrate), bench::median(migrate) / floor, bench::median(start),
      bench::median(start) / floor);
  std::fflush(stdout);
}

// Builds a collection of about 1,000 notes in an organized notebook, saves that state, then times
// the collection's deletion four ways against restored copies: its own two statements, those
// without the index trigger, the notes' update alone, and delete_collection itself, both warm and
// cold.
void bench_delete_collection() {
  const std::size_t size = 10000;
  const std::size_t members = 1000;
  bench::ScratchDir dir;
  auto prepared = dir.path() / "prepared.sqlite";
  bench::fill_database(prepared, bench::generate_notebook(size));
  // The largest smart collection of at most `members` notes, topped up by
  // hand to that many.
  std::string collection;
  {
    auto conn = db::open_database(prepared);
    check_result(conn, "open");
    std::size_t missing = 0;
    {
      // COUNT(*) > ?1 is 0 or 1, so collections of at most `members` notes sort first, and the
      // largest of those wins. With counts 1,200, 800 and 300, 800 is chosen. If all exceed
      // `members`, the largest is chosen and nothing is topped up.
      auto largest = db::Statement::prepare(*conn,
                                            "SELECT primary_collection_id, COUNT(*) FROM notes WHERE status != "
                                            "'deleted' AND primary_collection_id LIKE 'smart:%' GROUP BY 1 ORDER BY "
                                            "COUNT(*) > ?1, 2 DESC LIMIT 1",
                                            "");
      check(largest.ok(), "prepare");
      largest->bind(1, static_cast<int64_t>(members));
      check(largest->step() == db::Step::Row, "a smart collection");
      collection = largest->text(0);
      const auto count = static_cast<std::size_t>(largest->integer(1));
      // The shortfall to move in, for example 1,000 - 800 = 200 notes.
      missing = count < members ? members - count : 0;
    }
    // The first `missing` live notes outside the collection, in rowid order, are moved in and
    // given link rows as if moved from the sidebar menu. All of this happens in one transaction,
    // followed by a checkpoint.
    const std::string top_up =
        "BEGIN; CREATE TEMP TABLE moved AS SELECT id FROM notes WHERE status != 'deleted' AND primary_collection_id "
        "!= '" +
        collection + "' ORDER BY rowid LIMIT " + std::to_string(missing) +
        "; UPDATE notes SET primary_collection_id = '" + collection +
        "' WHERE id IN (SELECT id FROM temp.moved); DELETE FROM note_collection_links WHERE assigned_by = "
        "'user:sidebar-menu' AND note_id IN (SELECT id FROM temp.moved); INSERT OR REPLACE INTO note_collection_links "
        "SELECT id, '" +
        collection +
        "', NULL, 'user:sidebar-menu', 'Moved from the sidebar note actions menu.', '2026-06-01T00:00:00Z' FROM "
        "temp.moved; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    check(conn->exec(top_up.c_str(), "").ok(), "top up");
  }
  auto database = dir.path() / "penwick.sqlite";
  bench::copy_database(prepared, database);
  // Organized again after the top-up. `held` is then read from list_collections, and that count is
  // what the report prints.
  check_result(db::initialize_note_store_at(database), "organize");
  std::size_t held = 0;
  auto collections = db::list_collections(database);
  check_result(collections, "list collections");
  for (const auto& entry : collections.value()) {
    if (entry.id == collection) held = entry.note_count;
  }
  {
    auto conn = db::open_database(database);
    // A checkpoint, so the single-file copy back to `prepared` holds the organized state.
    check(conn && conn->exec("PRAGMA wal_checkpoint(TRUNCATE);", "").ok(), "checkpoint");
  }
  // From here, `prepared` holds the organized notebook, and each timed run restores `database`
  // from it.
  bench::copy_database(database, prepared);
  const int runs = 5;
  std::vector<double> floors;
  for (int i = 0; i < runs; ++i) {
    bench::copy_database(prepared, database);
    floors.push_back(bench::median_ms(1, [&] {
      auto conn = db::open_database(database);
      auto transaction = db::Transaction::begin(*conn, "");
      auto notes =
          db::Statement::prepare(*conn,
                                 "UPDATE notes SET status = 'deleted', updated_at = ?2, primary_collection_id = "
                                 "?3 WHERE primary_collection_id = ?1 AND status != 'deleted'",
                                 "");
      notes->bind(1, collection).bind(2, "2027-01-01T00:00:00Z").bind(3, "inbox");
      check(notes->run("").ok(), "delete notes");
      auto remove = db::Statement::prepare(*conn, "DELETE FROM collections WHERE id = ?1", "");
      remove->bind(1, collection);
      check(remove->run("").ok(), "delete collection");
      check(transaction->commit("").ok(), "commit");
    }));
  }
  const double floor = bench::median(floors);
  // Where the floor's time goes: the same statements without the search
  // index's triggers, and the notes' update alone.
  const auto variant = [&](const char* before, bool delete_collection_row) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      bench::copy_database(prepared, database);
      {
        auto conn = db::open_database(database);
        check(conn && conn->exec(before, "").ok(), "prepare variant");
      }
      samples.push_back(bench::median_ms(1, [&] {
        auto conn = db::open_database(database);
        auto transaction = db::Transaction::begin(*conn, "");
        auto notes = db::Statement::prepare(*conn,
                                            "UPDATE notes SET status = 'deleted', updated_at = ?2, "
                                            "primary_collection_id = ?3 WHERE primary_collection_id = ?1 AND status "
                                            "!= 'deleted'",
                                            "");
        notes->bind(1, collection).bind(2, "2027-01-01T00:00:00Z").bind(3, "inbox");
        check(notes->run("").ok(), "delete notes");
        if (delete_collection_row) {
          auto remove = db::Statement::prepare(*conn, "DELETE FROM collections WHERE id = ?1", "");
          remove->bind(1, collection);
          check(remove->run("").ok(), "delete collection");
        }
        check(transaction->commit("").ok(), "commit");
      }));
    }
    return bench::median(samples);
  };
  // Without the update trigger, the notes' update no longer touches the search index.
  const double without_index = variant("DROP TRIGGER notes_fts_after_update;", true);
  const double notes_only = variant("SELECT 1;", false);
  // In a running app the notebook has been worked with: one save first.
  std::vector<double> warm, cold;
  for (int i = 0; i < runs; ++i) {
    bench::copy_database(prepared, database);
    db::forget_remembered_organization();
    // The warm case saves the first note unchanged before deleting. The cold case deletes straight
    // after a fresh copy and a forget.
    auto listed = db::list_notes(database);
    check_result(listed, "list");
    const auto& first = listed->front();
    auto note = db::get_note(database, first.id);
    check_result(note, "get");
    check_result(db::save_note(database, {note->id, note->title, note->content, note->language}), "warm save");
    warm.push_back(bench::median_ms(1, [&] { check(db::delete_collection(database, collection).ok(), "delete"); }));
    bench::copy_database(prepared, database);
    db::forget_remembered_organization();
    cold.push_back(bench::median_ms(1, [&] { check(db::delete_collection(database, collection).ok(), "delete"); }));
  }
  std::printf(
      "delete_collection of a %zu-note collection at %zu notes (median ms)\n"
      "  floor (its own two statements)  %10.2f\n"
      "    without the search index       %10.2f\n"
      "    the notes' update alone        %10.2f\n"
      "  after a save (the app's case)   %10.2f  ratio %5.2f\n"
      "  nothing remembered              %10.2f  ratio %5.2f\n",
      held, size, floor, without_index, notes_only, bench::median(warm), bench::median(warm) / floor,
      bench::median(cold), bench::median(cold) / floor);
  std::fflush(stdout);
}

// Each run forgets the remembered organization but reuses the same file, so every run after the
// first starts from the previous run's result.
void bench_startup() {
  const std::size_t size = 10000;
  bench::ScratchDir dir;
  auto database = dir.path() / "penwick.sqlite";
  bench::fill_database(database, bench::generate_notebook(size));
  double floor = bench::median_ms(5, [&] { read_all_notes(database); });
  double startup = bench::median_ms(5, [&] {
    db::forget_remembered_organization();
    check_result(db::initialize_note_store_at(database), "startup");
  });
  std::printf(
      "start-up of the store on an organized notebook of %zu notes, nothing remembered (median ms)\n"
      "  floor (reading every note once) %10.2f\n"
      "  initialize_note_store           %10.2f  ratio %5.2f\n",
      size, floor, startup, startup / floor);
  std::fflush(stdout);
}

// The file's size per note at 10,000 notes, compacted, with the search index
// as it is and as the previous schema kept it (a full copy of every title
// and body beside the notes).
void bench_size() {
  const std::size_t size = 10000;
  bench::ScratchDir dir;
  auto database = dir.path() / "penwick.sqlite";
  bench::fill_database(database, bench::generate_notebook(size));
  // Compacts with VACUUM and then reads the file's size in KB, so free pages do not count.
  const auto compacted_kb = [&](const std::filesystem::path& file) {
    auto conn = db::open_database(file);
    check(conn && conn->exec("VACUUM;", "").ok(), "vacuum");
    return static_cast<double>(std::filesystem::file_size(file)) / 1024.0;
  };
  const double now = compacted_kb(database);
  auto copied = dir.path() / "copied.sqlite";
  bench::copy_database(database, copied);
  {
    auto conn = db::open_database(copied);
    // Replaces the search index with one that stores its own copy of every live title and body,
    // keeping the notes' rowids, for comparison.
    check(
        conn && conn->exec("DROP TABLE notes_fts; CREATE VIRTUAL TABLE notes_fts USING fts5( note_id UNINDEXED, title, "
                           "content_plain, tokenize = 'unicode61 remove_diacritics 2' ); INSERT INTO notes_fts (rowid, "
                           "note_id, title, content_plain) SELECT rowid, id, title, content_plain FROM notes WHERE "
                           "status != 'deleted';",
                           "")
                    .ok(),
        "copied index");
  }
  const double copying = compacted_kb(copied);
  std::printf(
      "database size per note at %zu notes, compacted (KB)\n"
      "  index with its own copy of the text  %8.2f\n"
      "  index reading the notes              %8.2f  (%.1f %% smaller)\n",
      size, copying / static_cast<double>(size), now / static_cast<double>(size), 100.0 * (1.0 - now / copying));
  std::fflush(stdout);
}

// Heap bytes in use (all arenas).
double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

// What the store keeps in memory between operations at a notebook's size:
// the organization's memory after a save.
void bench_memory(const std::vector<std::size_t>& sizes, const std::filesystem::path& notebook = {}) {
  // For each size, measures the heap before and after remembering the organization, then after
  // each of up to ten saves, always relative to the same baseline.
  std::printf("heap kept between operations (MB in use, all arenas)\n");
  for (std::size_t size : sizes) {
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    // With a notebook path, that file is copied and `size` becomes its note count, replacing the 0
    // passed in.
    if (notebook.empty()) {
      bench::fill_database(database, bench::generate_notebook(size));
    } else {
      bench::copy_database(notebook, database);
      check_result(db::list_notes(database), "list");
      size = db::list_notes(database)->size();
    }
    // The remembered organization is dropped first, so `before` is the heap without it.
    db::forget_remembered_organization();
    malloc_trim(0);
    const double before = heap_mb();
    // The difference from `before` is the organization's memory. For example, 3.0 MB at 10,000
    // notes is about 315 bytes per note.
    db::remember_organization(database);
    malloc_trim(0);
    const double remembered = heap_mb();
    // A few notes saved, as autosaves would: what the memory holds then,
    // with nothing else of the operations kept.
    std::vector<std::string> ids;
    {
      auto listed = db::list_notes(database);
      check_result(listed, "list");
      // Picks notes 0, 7, 14 and so on, up to ten of them.
      for (std::size_t i = 0; i < 10 && i < listed->size(); ++i) ids.push_back(listed.value()[i * 7].id);
    }
    std::vector<double> after;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The first save uses a short fixed body; the rest use generated 1,500-byte bodies seeded by
      // their index.
      const std::string body =
          i == 0 ? "Budget planning\nnumbers" : bench::generate_body(static_cast<uint32_t>(i), 1500);
      check_result(db::save_note(database, {ids[i], "", body, ""}), "save");
      malloc_trim(0);
      // Each value is measured from the same `before`, so it includes the organization's memory.
      after.push_back(heap_mb() - before);
    }
    std::printf(
        "  %6zu notes: organization memory %.2f MB (%.0f bytes per note); after a save %.2f MB, after %zu "
        "saves %.2f MB\n",
        size, remembered - before, (remembered - before) * (1 << 20) / static_cast<double>(size), after.front(),
        after.size(), after.back());
  }
}

// Sizes come from the arguments after the section name; atol turns a non-numeric argument into 0.
std::vector<std::size_t> sizes_or_default(int argc, char** argv, std::vector<std::size_t> defaults) {
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atol(argv[i])));
  return sizes.empty() ? defaults : sizes;
}

}  // namespace

// Saves notes of an existing notebook file in a loop, for profiling: edits
// (words appended) or rewrites (bodies replaced).
//   store_bench profile-edits|profile-rewrites DATABASE COUNT
void profile_saves(const std::filesystem::path& database, int count, bool rewrite) {
  // keep_alive lives for the whole function, spanning every save in the loop.
  const db::DatabaseKeepAlive keep_alive(database);
  auto listed = db::list_notes(database);
  check_result(listed, "list");
  std::mt19937 random(3);
  std::vector<std::pair<std::string, std::string>> open_notes;
  // Seed 3 picks twenty notes to hold open for the edit case; the rewrite case picks from the
  // whole listing instead.
  for (int i = 0; i < 20; ++i) {
    auto note = db::get_note(database, listed.value()[random() % listed->size()].id);
    check_result(note, "get");
    open_notes.emplace_back(note->id, note->content);
  }
  for (int i = 0; i < count; ++i) {
    if (rewrite) {
      const auto& note = listed.value()[random() % listed->size()];
      check_result(db::save_note(database, {note.id, "", bench::generate_body(static_cast<uint32_t>(i), 1500), ""}),
                   "save");
    } else {
      auto& [id, body] = open_notes[random() % open_notes.size()];
      body += " and more " + std::to_string(i);
      check_result(db::save_note(database, {id, "", body, ""}), "save");
    }
  }
}

// The special sections need an exact argument count and return early. The memory section runs only
// when named, so "all" leaves it out. Only the save and first-pass sections take sizes from the
// arguments; the rest use fixed sizes.
int main(int argc, char** argv) {
  const std::string section = argc > 1 ? argv[1] : "all";
  if (section == "memory-of" && argc == 3) {
    // The same on a copy of an existing notebook (from make_notebook).
    bench_memory({0}, argv[2]);
    return 0;
  }
  if (section == "memory") {
    bench_memory(sizes_or_default(argc, argv, {10000, 100000}));
    return 0;
  }
  if (section == "profile-first-pass" && argc == 3) {
    // A copy of an imported notebook made by "import-notebook", organized
    // once, for profiling: store_bench profile-first-pass DATABASE
    auto conn = db::open_database(argv[2]);
    check_result(conn, "open");
    // When CACHE_PRAGMA is set, its text runs as SQL on the connection before the first pass.
    if (const char* cache = std::getenv("CACHE_PRAGMA")) check(conn->exec(cache, "").ok(), "cache");
    check(db::backfill_organization(*conn).ok(), "first pass");
    return 0;
  }
  if (section == "import-notebook" && argc == 4) {
    // Writes an imported, unorganized notebook of the given count, as input for
    // profile-first-pass.
    bench::import_database(argv[2], bench::generate_notebook(static_cast<std::size_t>(std::atol(argv[3]))));
    return 0;
  }
  if ((section == "profile-edits" || section == "profile-rewrites") && argc == 4) {
    profile_saves(argv[2], std::atoi(argv[3]), section == "profile-rewrites");
    return 0;
  }
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atol(argv[i])));
  auto sizes_or = [&](std::vector<std::size_t> defaults) { return sizes.empty() ? defaults : sizes; };
  const bool all = section == "all";
  if (all || section == "save") bench_save_and_create(sizes_or({100, 1000, 10000}));
  if (all || section == "first-pass") bench_first_pass(sizes_or({1000, 10000, 100000}));
  if (all || section == "upgrade") bench_upgrade();
  if (all || section == "delete-collection") bench_delete_collection();
  if (all || section == "startup") bench_startup();
  if (all || section == "size") bench_size();
  return 0;
}
