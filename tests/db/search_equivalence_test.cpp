#include <random>

#include "db/search.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

class SearchEquivalenceTest : public StoreTest {};

std::string render(const std::vector<db::SearchResult>& results) {
  std::string out;
  for (const auto& r : results) {
    out += r.id + "|" + r.title_highlighted + "|" + r.snippet_highlighted + "|" + r.updated_at + "|" +
           r.primary_collection_name.value_or("∅") + "\n";
  }
  return out;
}

// search_notes ranks first and highlights only what it keeps; its answer
// must be the documented statement's, also with many equal ranks (identical
// notes) and ties broken by time, blank bodies and more than 40 matches.
TEST_F(SearchEquivalenceTest, RankFirstSearchGivesTheStatementsRows) {
  std::mt19937 random(3);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "lisbon", "budget", "plan", "café"};
  open();
  for (int i = 0; i < 180; ++i) {
    std::string title = i % 5 == 0 ? "Budget plan" : words[random() % words.size()] + " notes";
    std::string body;
    if (i % 7 != 0) {  // some bodies are blank: the snippet falls back to the excerpt
      for (int w = 0; w < 30; ++w) body += words[random() % words.size()] + (w % 9 == 8 ? "\n" : " ");
    } else {
      body = "   \n ";
    }
    if (i % 3 == 0) body = "identical body about budget plan";  // equal ranks
    create(title, body);
  }
  // Distinct times in an order unlike the insertion order, so that equal
  // ranks are decided by time.
  exec("UPDATE notes SET updated_at = printf('2026-01-01T%02d:%02d:00Z', (rowid * 37) % 180 / 60, (rowid * 37) % 60)");
  for (const char* query : {"budget", "plan bud", "alpha", "caf", "lisbon beta", "identical", "zzz", "notes", "a"}) {
    auto fast = db::search_notes(db_path(), query);
    auto reference = db::search_notes_reference(db_path(), query);
    ASSERT_TRUE(fast) << fast.error();
    ASSERT_TRUE(reference) << reference.error();
    EXPECT_EQ(render(*fast), render(*reference)) << query;
  }
}

// The index that reads its text from the notes: a file written by the
// previous migrations, with live, deleted and removed notes, gives the same
// answers for every kind of query after the upgrade as before it, and the
// index keeps matching exactly the live notes through every kind of write.
TEST_F(SearchEquivalenceTest, UpgradedIndexGivesTheSameAnswersAndFollowsEveryWrite) {
  std::filesystem::create_directories(db_path().parent_path());
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
  db::Connection old(handle);
  ASSERT_TRUE(
      old.exec("PRAGMA journal_mode = WAL; CREATE TABLE schema_migrations ( version TEXT PRIMARY KEY, "
               "applied_at TEXT NOT NULL );",
               ""));
  std::vector<db::Migration> six(db::migrations().begin(), db::migrations().begin() + 6);
  ASSERT_TRUE(db::apply_migrations(old, six));
  std::mt19937 random(5);
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "lisbon", "budget", "plan", "café", "Crème"};
  auto insert = db::Statement::prepare(old,
                                       "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, "
                                       "status, primary_collection_id) VALUES (?1, ?2, ?3, ?3, 't', ?4, ?5, 'inbox')",
                                       "");
  ASSERT_TRUE(insert);
  for (int i = 0; i < 150; ++i) {
    std::string body = i % 11 == 0 ? "  \r\n " : i % 4 == 0 ? "identical budget plan" : "";
    for (int w = 0; body.empty() && w < 40; ++w) body += words[random() % words.size()] + (w % 7 == 6 ? "\n" : " ");
    insert->reset();
    insert->bind(1, "n" + std::to_string(i))
        .bind(2, i % 6 == 0 ? "Budget " + words[i % words.size()] : "Note " + std::to_string(i))
        .bind(3, body)
        .bind(4, "2026-01-01T00:" + std::to_string(10 + (i * 37) % 50) + ":00Z")
        .bind(5, i % 9 == 0 ? "deleted" : "active");
    ASSERT_TRUE(insert->run(""));
  }
  ASSERT_TRUE(old.exec("DELETE FROM notes WHERE id IN ('n3', 'n9', 'n40');", ""));
  // One word, words as prefixes, a word in half the notes, no match, a word
  // with accents, one in titles only.
  const std::vector<std::string> queries = {"budget", "lis pla", "alpha", "zqxjv", "cafe creme", "note", "identical"};
  std::vector<std::string> before;
  for (const auto& query : queries) {
    auto answer = db::search_notes_reference(old, query);
    ASSERT_TRUE(answer) << answer.error();
    before.push_back(render(*answer));
  }
  EXPECT_NE(before[0], "");

  open();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_migrations WHERE version = '0007_search_reads_notes'"), "1");
  // Nothing of the notes' text is copied into the index any more.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'notes_fts_content'"), "0");
  const auto same_answers = [&](const std::string& when) {
    for (const auto& query : queries) {
      auto fast = db::search_notes(db_path(), query);
      auto reference = db::search_notes_reference(db_path(), query);
      ASSERT_TRUE(fast) << fast.error();
      ASSERT_TRUE(reference) << reference.error();
      EXPECT_EQ(render(*fast), render(*reference)) << when << ": " << query;
    }
  };
  const auto index_is_the_live_notes = [&](const std::string& when) {
    auto conn = open();
    EXPECT_TRUE(conn.exec("INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1);", "")) << when;
  };
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto after = db::search_notes(db_path(), queries[i]);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(render(*after), before[i]) << queries[i];
  }
  same_answers("upgraded");
  index_is_the_live_notes("upgraded");

  const std::vector<std::pair<std::string, std::string>> writes = {
      {"a new live note and a new deleted one",
       "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status) VALUES ('x1', 'Budget "
       "x', 'alpha plan', 'alpha plan', 't', 'u', 'active'), ('x2', 'Budget y', 'beta', 'beta', 't', 'u', "
       "'deleted')"},
      {"a body and a title changed", "UPDATE notes SET content_plain = 'gamma lisbon', title = 'Trip' WHERE id = 'n1'"},
      {"notes deleted", "UPDATE notes SET status = 'deleted' WHERE id IN ('n2', 'n4', 'n5')"},
      {"a deleted note restored", "UPDATE notes SET status = 'active' WHERE id = 'n18'"},
      {"a deleted note edited", "UPDATE notes SET content_plain = 'lisbon' WHERE id = 'n27'"},
      {"other columns", "UPDATE notes SET updated_at = 'v', last_opened_at = 'w', status = 'archived' WHERE id = 'n6'"},
      {"rows removed, live and deleted", "DELETE FROM notes WHERE id IN ('n7', 'n2', 'x2', 'n8')"},
      {"every note removed", "DELETE FROM notes"},
  };
  for (const auto& [what, sql] : writes) {
    exec(sql);
    index_is_the_live_notes(what);
    same_answers(what);
  }
  EXPECT_EQ(db::search_notes(db_path(), "budget")->size(), 0u);
}

}  // namespace
}  // namespace penwick::testing
