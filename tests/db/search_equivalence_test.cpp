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

}  // namespace
}  // namespace penwick::testing
