#include <algorithm>

#include "db/search.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

using namespace std::string_literals;

// A place where no database can ever be opened: a query that reaches the
// store with it fails, one answered before opening does not.
const std::filesystem::path kUnopenable = "/proc/penwick/none.sqlite";

std::string without_markers(std::string text) {
  for (const std::string marker : {db::kHighlightOpen, db::kHighlightClose}) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) text.erase(at, marker.size());
  }
  return text;
}

class SearchTest : public StoreTest {
 protected:
  std::vector<db::SearchResult> search(const std::string& query) {
    auto results = db::search_notes(db_path(), query);
    if (!results) throw std::runtime_error(results.error());
    return *results;
  }

  // Titles of the hits, best first.
  std::vector<std::string> titles(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& result : search(query)) out.push_back(without_markers(result.title_highlighted));
    return out;
  }

  std::vector<std::string> sorted_titles(const std::string& query) {
    auto out = titles(query);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(MatchExpressionTest, KeepsOnlyLettersDigitsAndUnderscoresAsQuotedPrefixPhrases) {
  struct Case {
    std::string query;
    std::string expression;
  } cases[] = {
      {"  hello   world  ", R"("hello"* AND "world"*)"},
      {"e-mail", R"("email"*)"},
      {"c++", R"("c"*)"},
      {"Hello", R"("Hello"*)"},  // case is left to the tokenizer
      {R"("unbalanced)", R"("unbalanced"*)"},
      {R"(say "hi" there)", R"("say"* AND "hi"* AND "there"*)"},
      {"alph* -bar ^baz", R"("alph"* AND "bar"* AND "baz"*)"},
      {"a AND b or c NOT d", R"("a"* AND "AND"* AND "b"* AND "or"* AND "c"* AND "NOT"* AND "d"*)"},
      {"NEAR(alpha beta, 2)", R"("NEARalpha"* AND "beta"* AND "2"*)"},
      {"title:kettle {title content_plain}:x", R"("titlekettle"* AND "title"* AND "content_plainx"*)"},
      {"snake_case v2 ½ ٣", R"("snake_case"* AND "v2"* AND "½"* AND "٣"*)"},
      {"Crème brûlée 日本語", R"("Crème"* AND "brûlée"* AND "日本語"*)"},
      {"one\u00a0two\u2003three\u3000four\tfive\nsix",
       R"("one"* AND "two"* AND "three"* AND "four"* AND "five"* AND "six"*)"},
      {"ab\0cd"s, R"("abcd"*)"},                                             // NUL is neither a letter nor a separator
      {"caf\xc3 \xff\xfeok \xed\xa0\x80x", R"("caf"* AND "ok"* AND "x"*)"},  // ill-formed bytes, a lone surrogate
      {"_", R"("_"*)"},
      {"plan Plan plan, plan", R"("plan"* AND "Plan"*)"},  // a repeated word is one condition
      {"", ""},
      {"   \t\n ", ""},
      {"!!!", ""},
      {"--;*", ""},
      {"\" \" ( ) : ^ * -", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(db::build_match_expression(c.query), c.expression) << c.query;
}

TEST(MatchExpressionTest, QueriesWithoutWordsAnswerEmptyWithoutOpeningTheDatabase) {
  for (std::string query : {""s, "   "s, "!!!"s, "--;*"s, "\0\0"s, "\" ( ) *"s}) {
    auto results = db::search_notes(kUnopenable, query);
    ASSERT_TRUE(results) << query << ": " << results.error();
    EXPECT_TRUE(results->empty());
  }
  EXPECT_FALSE(db::search_notes(kUnopenable, "word"));
}

// No query text reaches FTS5 as syntax: operators, filters and quotes are
// plain words (or nothing), so each query matches by its words alone.
TEST_F(SearchTest, QueryTextNeverActsAsFts5Syntax) {
  create("Alpha plan", "the bar is open");
  create("Beta", "alpha and more");
  create("Mail", "send an e-mail today");
  create("Inbox zero", "emails piling up");
  create("Crème brûlée", "Café notes, naïve recipe");
  create("snake_case names", "use c++ with under_scores");

  std::string operator_soup;
  while (operator_soup.size() < 100 * 1024) operator_soup += R"(alpha OR (NEAR "-^* title:bar) AND not {x}: )";
  std::string repeated_word;
  for (int i = 0; i < 1000; ++i) repeated_word += "alpha ";

  using Titles = std::vector<std::string>;
  const Titles both_alpha{"Alpha plan", "Beta"};
  struct Case {
    std::string query;
    Titles titles;  // sorted
  } cases[] = {
      {"alpha", both_alpha},
      {"  alpha   bar  ", {"Alpha plan"}},
      {"alpha OR zzz", {}},       // "or" is a word no note has
      {"alpha AND", {"Beta"}},    // "and" is a word of Beta's body
      {"NOT", {"Crème brûlée"}},  // prefix of "notes"
      {"alpha NOT bar", {}},
      {"-bar", {"Alpha plan"}},
      {"bar -alpha", {"Alpha plan"}},
      {"title:beta", {}},
      {"beta", {"Beta"}},
      {R"("alpha)", both_alpha},
      {R"(al"pha)", both_alpha},
      {"alph*", both_alpha},
      {"^alpha", both_alpha},
      {"(alpha)", both_alpha},
      {"alpha)", both_alpha},
      {"NEAR(alpha bar)", {}},
      {"{title content_plain}: alpha", {}},
      {"e-mail", {"Inbox zero"}},  // one word "email", not the tokens e and mail
      {"e mail", {"Mail"}},
      {"c++", {"Crème brûlée", "snake_case names"}},
      {"under_scores", {"snake_case names"}},
      {"alpha \0 bar"s, {"Alpha plan"}},
      {"alpha\0bar"s, {}},
      {"\xed\xa0\x80"
       "alpha\xff",
       both_alpha},
      {"_", {}},
      {"alpha _", {}},
      {operator_soup, {}},
      {std::string(100 * 1024, 'a'), {}},
      {repeated_word, both_alpha},
  };
  for (const Case& c : cases) {
    auto results = db::search_notes(db_path(), c.query);
    ASSERT_TRUE(results) << c.query.substr(0, 80) << ": " << results.error();
    EXPECT_EQ(sorted_titles(c.query), c.titles) << c.query.substr(0, 80);
  }
}

TEST_F(SearchTest, DiacriticsAndCaseAreFolded) {
  create("Crème brûlée", "Café au lait, naïve Ångström");
  create("Plain", "cafe without accents");
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  } cases[] = {
      {"creme", {"Crème brûlée"}},         {"BRULEE", {"Crème brûlée"}},   {"Crème", {"Crème brûlée"}},
      {"naive", {"Crème brûlée"}},         {"angstrom", {"Crème brûlée"}}, {"cafe", {"Crème brûlée", "Plain"}},
      {"CAFÉ", {"Crème brûlée", "Plain"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted_titles(c.query), c.titles) << c.query;
  // The title keeps its own spelling around the marked stretch.
  EXPECT_EQ(search("creme")[0].title_highlighted, "__penwick_open__Crème__penwick_close__ brûlée");
}

TEST_F(SearchTest, ResultCarriesMarkedTitleSnippetTimeAndCollection) {
  auto note = create("Kettle descaling", "Use vinegar to clean the kettle monthly.");
  std::string long_body;
  for (int i = 0; i < 60; ++i) long_body += "filler" + std::to_string(i) + " ";
  create("Long", long_body + "kettle " + long_body);

  auto results = search("kett");
  ASSERT_EQ(results.size(), 2u);
  const auto& first = results[0];
  EXPECT_EQ(first.id, note.id);
  EXPECT_EQ(first.title_highlighted, "__penwick_open__Kettle__penwick_close__ descaling");
  EXPECT_EQ(first.snippet_highlighted, "Use vinegar to clean the __penwick_open__kettle__penwick_close__ monthly.");
  EXPECT_EQ(first.updated_at, note.updated_at);
  EXPECT_EQ(first.primary_collection_name, "Inbox");
  // A long body is cut to a passage around the match.
  const auto& second = results[1];
  EXPECT_EQ(second.title_highlighted, "Long");
  EXPECT_NE(second.snippet_highlighted.find("__penwick_open__kettle__penwick_close__"), std::string::npos);
  EXPECT_NE(second.snippet_highlighted.find(" ... "), std::string::npos);
  EXPECT_LT(second.snippet_highlighted.size(), 250u);
}

TEST_F(SearchTest, TitleMatchOutranksABodyMentionAndTiesGoToTheNewest) {
  auto titled = create("Kettle", "short");
  std::string body;
  for (int i = 0; i < 200; ++i) body += "word" + std::to_string(i) + " ";
  auto mentioned = create("Other", body + "kettle");
  // Recency must not beat the title weight.
  exec("UPDATE notes SET updated_at = '2099-01-01T00:00:00Z' WHERE id = '" + mentioned.id + "'");
  EXPECT_EQ(titles("kettle"), (std::vector<std::string>{"Kettle", "Other"}));

  // Equal scores: the most recently updated first, whichever was created first.
  auto a = create("Twin", "same words here");
  auto b = create("Twin", "same words here");
  exec("UPDATE notes SET updated_at = '2030-01-01T00:00:00Z' WHERE id = '" + a.id + "'");
  exec("UPDATE notes SET updated_at = '2031-01-01T00:00:00Z' WHERE id = '" + b.id + "'");
  auto results = search("twin");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, b.id);
  exec("UPDATE notes SET updated_at = '2032-01-01T00:00:00Z' WHERE id = '" + a.id + "'");
  results = search("twin");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, a.id);
}

TEST_F(SearchTest, AtMostFortyOfTheBestMatchesAreReturned) {
  // Forty-five notes with the word in the title, all ranked alike, and five
  // with it once in a long body; each updated a second after the one before.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO notes (id, title, content, content_plain, created_at, updated_at, status, primary_collection_id) "
      "SELECT printf('n%02d', i), CASE WHEN i <= 45 THEN 'Kettle ' || i ELSE 'Other ' || i END, b, b, "
      "'2026-01-01T00:00:00Z', '2026-01-01T00:00:' || printf('%02d', i) || 'Z', 'active', 'inbox' FROM n, "
      "(SELECT 'kettle ' || replace(hex(zeroblob(300)), '00', 'filler ') AS b)");
  std::vector<std::string> ids;
  for (const auto& result : search("kettle")) ids.push_back(result.id);
  // The newest forty of the tied best.
  std::vector<std::string> expected;
  for (int i = 45; i > 5; --i) expected.push_back((i < 10 ? "n0" : "n") + std::to_string(i));
  EXPECT_EQ(ids, expected);
}

TEST_F(SearchTest, DeletedNotesAreNeverFound) {
  auto kept = create("Kettle one", "boil");
  auto gone = create("Kettle two", "boil");
  ASSERT_TRUE(db::delete_note(db_path(), gone.id));
  EXPECT_EQ(titles("kettle"), (std::vector<std::string>{"Kettle one"}));
  // Its words have left the index itself, not only the answers.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'two'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'boil'"), "1");
  auto results = search("kettle");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, kept.id);
}

// Searches keep their connection between calls: they still see every later
// write, and a new file at the same place rather than the one it replaced.
TEST_F(SearchTest, LaterWritesAndANewFileAtThePathAreSeen) {
  create("Kettle old", "boil");
  EXPECT_EQ(titles("kettle"), (std::vector<std::string>{"Kettle old"}));
  create("Kettle second", "boil");
  EXPECT_EQ(titles("kettle").size(), 2u);
  std::filesystem::remove_all(db_path().parent_path());
  create("Kettle new", "boil");
  EXPECT_EQ(titles("kettle"), (std::vector<std::string>{"Kettle new"}));
}

TEST_F(SearchTest, BlankSnippetFallsBackToTheUnmarkedOpeningOfTheBody) {
  create("Kettle blank", "      ");
  auto results = search("kettle");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].snippet_highlighted, "");

  // The snippet is cut from the note's own body, so even when the index
  // holds none of its body's words it shows the body's opening, unmarked.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  const std::string body = "\r\n  Première ligne\r\nseconde " + accents;
  auto note = create("Kettle text", body);
  exec("UPDATE notes_fts SET content_plain = '' WHERE note_id = '" + note.id + "'");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'seconde'"), "0");
  const std::string expected = body;
  auto reference = db::search_notes_reference(db_path(), "kettle");
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(reference->size(), 2u);
  bool seen = false;
  for (const auto& result : search("kettle")) {
    if (result.id != note.id) continue;
    seen = true;
    EXPECT_EQ(result.snippet_highlighted, expected);
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace penwick::testing
