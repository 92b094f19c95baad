// Search, the two lists and the pre-update backup at 10,000 notes, and search
// at 100,000; each beside a floor measured in the same run. The floor of a
// search is its ranking statement alone on a connection already open.
//
//   search_bench [NOTEBOOK]   with a notebook file: search only, on a copy
#include <cstdio>
#include <cstdlib>

#include "commands/router.h"
#include "db/backup.h"
#include "db/database.h"
#include "db/search.h"
#include "notebook.h"

using namespace penwick;

namespace {

// Ranking only, on a connection already open: match, BM25 order, limit 40;
// no highlight, no snippet, no note read.
std::size_t rank_only(db::Connection& conn, const std::string& expression) {
  // The statement is prepared inside the call, so preparation counts toward the floor. The bm25
  // weights are 0 for note_id, 12 for the title and 1 for content_plain. Only the rows are
  // counted.
  auto statement = db::Statement::prepare(
      conn, "SELECT note_id FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY bm25(notes_fts, 0.0, 12.0, 1.0) LIMIT 40",
      "");
  statement->bind(1, expression);
  std::size_t rows = 0;
  while (statement->step() == db::Step::Row) ++rows;
  return rows;
}

// A bare statement stepped through the SQLite API, every column read.
void step_statement(const std::filesystem::path& database, const char* sql) {
  // A fresh connection on each call, so the floor includes opening. It aborts when no bytes were
  // read, so an empty result cannot pass as a fast floor.
  auto conn = db::open_database(database);
  auto statement = db::Statement::prepare(*conn, sql, "");
  std::size_t bytes = 0;
  while (statement->step() == db::Step::Row) {
    for (int i = 0; i < sqlite3_column_count(statement->handle()); ++i) bytes += statement->text_view(i).size();
  }
  if (bytes == 0) std::abort();
}

// Counts every note matching the word through the same expression builder search uses; the count
// feeds the percentage in the query's label.
std::size_t matching(const std::filesystem::path& database, const std::string& word) {
  auto conn = db::open_database(database);
  auto statement = db::Statement::prepare(*conn, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH ?1", "");
  statement->bind(1, db::build_match_expression(word));
  statement->step();
  return static_cast<std::size_t>(statement->integer(0));
}

// For each query, times ranking alone against the full search_notes, then opening a database
// alone.
void search_rows(const std::filesystem::path& database, std::size_t notes, int runs) {
  // The indexed word whose share of notes is closest to one half.
  std::string half_word;
  {
    auto conn = db::open_database(database);
    (void)conn->exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.vocabulary USING fts5vocab(main, notes_fts, row);", "");
    // Picks a term of at least four characters starting with a lower-case letter, closest to half
    // the notes. At 10,000 notes the target is 5,000, so a term in 4,870 notes beats one in 5,300.
    auto statement = db::Statement::prepare(
        *conn,
        "SELECT term FROM temp.vocabulary WHERE length(term) >= 4 AND term GLOB '[a-z]*' ORDER BY abs(doc - ?1) "
        "LIMIT 1",
        "");
    statement->bind(1, static_cast<int64_t>(notes / 2));
    if (statement->step() == db::Step::Row) half_word = statement->text(0);
  }
  struct Query {
    std::string label;
    std::string text;
  };
  std::vector<Query> queries = {
      {"one word (budget)", "budget"},
      {"two words (trip lis)", "trip lis"},
      {"no hit (zqxjv)", "zqxjv"},
      {"half the notes (" + half_word + ", " + std::to_string(matching(database, half_word) * 100 / notes) + "%)",
       half_word}};
  for (const Query& query : queries) {
    std::string expression = db::build_match_expression(query.text);
    // Opened once outside the timed lambda, so the floor leaves out the connection's opening while
    // search_notes is given only the path.
    auto conn = db::open_database(database);
    double floor = bench::median_ms(runs, [&] { rank_only(*conn, expression); });
    std::size_t found = 0;
    // `found` is overwritten on every run, so the last run's row count is printed.
    double full = bench::median_ms(runs, [&] { found = db::search_notes(database, query.text)->size(); });
    std::printf("  search %-30s %8zu notes  floor %8.2f ms  search_notes %8.2f ms  ratio %5.2f  (%zu rows)\n",
                query.label.c_str(), notes, floor, full, full / floor, found);
  }
  // What every search paid before it kept its connection.
  double open = bench::median_ms(runs, [&] {
    if (!db::open_database(database)) std::abort();
  });
  std::printf("  open_database alone %8.2f ms\n", open);
  std::fflush(stdout);
}

}  // namespace

// With one argument, only the searches run, on a copy of that file. Otherwise the 10,000-note
// notebook gets searches, the two list commands and the backup, and the 100,000-note notebook gets
// searches only.
int main(int argc, char** argv) {
  const int runs = 15;
  if (argc == 2) {
    // Search only, on a copy of an existing notebook (from make_notebook).
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    bench::copy_database(argv[1], database);
    auto counted = db::open_database(database);
    // Live notes only, so the percentages and labels match what search can find.
    auto count = db::Statement::prepare(*counted, "SELECT COUNT(*) FROM notes WHERE status != 'deleted'", "");
    count->step();
    const auto notes = static_cast<std::size_t>(count->integer(0));
    std::printf("%zu notes\n", notes);
    search_rows(database, notes, runs);
    return 0;
  }
  {
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    bench::fill_database(database, bench::generate_notebook(10000));
    std::printf("10,000 notes\n");
    search_rows(database, 10000, runs);

    commands::CommandContext context{database, nullptr};
    for (const char* command : {"list_notes", "list_collections"}) {
      // Each command's floor is a bare statement returning rows of the same shape, stepped with
      // every column read, on a fresh connection.
      const char* sql =
          std::string(command) == "list_notes"
              ? "SELECT notes.id, notes.title, substr(trim(replace(replace(notes.content_plain, char(13), ' '), "
                "char(10), ' ')), 1, 160) AS excerpt, notes.updated_at, notes.last_opened_at, notes.status, "
                "notes.primary_collection_id, COALESCE(collections.user_name, collections.name), "
                "primary_link.confidence FROM notes LEFT JOIN collections ON collections.id = "
                "notes.primary_collection_id LEFT JOIN note_collection_links AS primary_link ON primary_link.note_id = "
                "notes.id AND primary_link.collection_id = notes.primary_collection_id WHERE notes.status != "
                "'deleted' ORDER BY notes.updated_at DESC"
              : "SELECT collections.id, COALESCE(collections.user_name, collections.name) AS display_name, "
                "collections.type, collections.rule_json, COUNT(notes.id) AS note_count FROM collections LEFT JOIN "
                "notes ON notes.primary_collection_id = collections.id AND notes.status != 'deleted' GROUP BY "
                "collections.id, collections.name, collections.user_name, collections.type, collections.rule_json "
                "HAVING collections.id = 'inbox' OR COUNT(notes.id) > 0 ORDER BY CASE collections.id WHEN 'inbox' "
                "THEN 0 ELSE 1 END, CASE collections.type WHEN 'smart' THEN 0 ELSE 1 END, display_name ASC";
      double floor = bench::median_ms(runs, [&] { step_statement(database, sql); });
      std::size_t bytes = 0;
      double full = bench::median_ms(runs, [&] {
        // The command runs with an empty JSON object as arguments; the size of its serialized
        // result is printed.
        auto result = commands::route_command(command, commands::Json::object(), context);
        bytes = result->dump().size();
      });
      std::printf("  %-18s floor %8.2f ms  command with JSON %8.2f ms  ratio %5.2f  (%zu bytes)\n", command, floor,
                  full, full / floor, bytes);
    }

    // Reads every column of every notes row, deleted ones included, as the backup's floor.
    double copy_floor = bench::median_ms(5, [&] { step_statement(database, "SELECT * FROM notes"); });
    double backup = bench::median_ms(5, [&] {
      // Each run makes a new backup on the same database; a failed one aborts.
      auto path = db::backup_notes_for_update(database, "0.30.0");
      if (!path) std::abort();
    });
    std::printf("  backup_notes_for_update %8.2f ms (reading every row: %8.2f ms, ratio %5.2f)\n", backup, copy_floor,
                backup / copy_floor);
    std::fflush(stdout);
  }
  {
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    bench::fill_database(database, bench::generate_notebook(100000));
    std::printf("100,000 notes\n");
    search_rows(database, 100000, runs);
  }
  return 0;
}
