/*
 * Tests how smart collections are found from per-note themes, how their rule JSON is written, how
 * a note's links to them are scored and how a primary collection is chosen. Small helpers build
 * themes and collections directly. A Notebook turns (key, score, note numbers) rows into
 * NoteThemes. discovered_keys runs discover_collections on such a notebook and joins the chosen
 * theme keys in their discovered order. The tests start from note text and then move to hand-built
 * rows, which pin thresholds, ordering, de-duplication, caps and confidence arithmetic.
 */
#include "organization/smart_collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan_format.h"

namespace penwick::organization {
namespace {

using testing::format_collections;
using testing::format_links;

// The label equals the key. The last field is 1 when the key has no space and 2 otherwise, which
// counts the words of every key these tests use, since none has more than two words.
Theme theme(const std::string& key, double score) {
  return Theme{key, key, score, key.find(' ') == std::string::npos ? 1u : 2u};
}

// Builds a collection by hand, so link tests need no discovery run. For example, "budget plann"
// gets id "smart:" plus its slug and the name title_case gives it ("Budget Plann" in the reasons
// below). Its rule is an empty JSON object.
DiscoveredCollection collection(const std::string& key, std::size_t note_count) {
  return DiscoveredCollection{"smart:" + slugify(key), title_case(key), key, "{}", note_count};
}

// Notes built from (key, score, note numbers) rows: note k carries every row
// that lists k, in row order.
struct ThemeRow {
  std::string key;
  double score;
  // Note numbers are 1-based; note k is stored at index k - 1.
  std::vector<int> notes;
};

class Notebook {
 public:
  // Sizes the notebook to the highest note number named in any row. A number that no row lists
  // still becomes a note, with no themes.
  explicit Notebook(const std::vector<ThemeRow>& rows) {
    int last = 0;
    for (const ThemeRow& row : rows) {
      for (int n : row.notes) last = std::max(last, n);
    }
    ids_.resize(static_cast<std::size_t>(last));
    themes_.resize(static_cast<std::size_t>(last));
    for (int n = 1; n <= last; ++n) ids_[n - 1] = "n" + std::to_string(n);
    for (const ThemeRow& row : rows) {
      // Rows are walked in order, so each note's themes keep the order of the rows that list it.
      for (int n : row.notes) themes_[n - 1].push_back(theme(row.key, row.score));
    }
    // notes_ is filled only after ids_ and themes_ have reached their final size and content.
    for (std::size_t i = 0; i < ids_.size(); ++i) notes_.push_back(NoteThemes{ids_[i], themes_[i]});
  }
  const std::vector<NoteThemes>& notes() const { return notes_; }

 private:
  std::vector<std::string> ids_;
  std::vector<std::vector<Theme>> themes_;
  std::vector<NoteThemes> notes_;
};

// Returns an empty string when nothing is discovered, so an empty expectation means "no
// collection".
std::string discovered_keys(const std::vector<ThemeRow>& rows) {
  std::string out;
  for (const DiscoveredCollection& c : discover_collections(Notebook(rows).notes())) {
    out += (out.empty() ? "" : ", ") + c.theme_key;
  }
  return out;
}

TEST(DiscoverCollections, BudgetNotebookFromNoteText) {
  const std::string body = "\n- review budget numbers";
  const std::vector<std::vector<Theme>> themes = {
      note_themes("Budget planning", "Budget planning for Q1" + body),
      note_themes("Budget planning", "Budget planning for Q2" + body),
      note_themes("Budget planning", "Budget planning for Q3" + body),
      note_themes("Misc", "budget owners"),
  };
  // Note ids are paired by position with the theme lists above.
  const std::vector<NoteThemes> notes = {{"n1", themes[0]}, {"n2", themes[1]}, {"n3", themes[2]}, {"n4", themes[3]}};
  const std::vector<DiscoveredCollection> collections = discover_collections(notes);
  EXPECT_EQ(format_collections(collections),
            "smart:budget-plann 'Budget Planning' budget plann 3\n"
            "smart:budget-number 'Budget Numbers' budget number 3\n"
            "smart:feedback-budget 'Review Budget' feedback budget 3\n");
  // The size is asserted before indexing collections[0], so a failed discovery stops this test
  // instead of reading past the end.
  ASSERT_EQ(collections.size(), 3u);
  EXPECT_EQ(
      collections[0].rule_json,
      R"({"kind":"discovered","theme":"budget plann","noteCount":3,"corpusScore":15.45,"topTerms":["Budget Planning"]})");

  const std::vector<PlannedLink> first = plan_collection_links(themes[0], collections);
  EXPECT_EQ(format_links(first),
            "[smart:budget-plann 0.96, smart:budget-number 0.719375, smart:feedback-budget 0.719375]");
  EXPECT_NEAR(first[0].confidence, 0.96, 1e-12);
  EXPECT_EQ(first[0].reason_text, "Matched recurring theme \"Budget Planning\": 3 notes mention it.");
  EXPECT_EQ(first[0].origin, "heuristic");
  EXPECT_EQ(format_links(choose_primary(first).links),
            "[smart:budget-plann* 0.96, smart:budget-number 0.719375, smart:feedback-budget 0.719375]");

  // The "Misc" note shares only the word "budget" with each collection, so all three links come
  // out as equal related matches below the primary threshold.
  const std::vector<PlannedLink> misc = plan_collection_links(themes[3], collections);
  EXPECT_EQ(format_links(misc),
            "[smart:budget-number 0.392734, smart:budget-plann 0.392734, smart:feedback-budget 0.392734]");
  EXPECT_NEAR(misc[0].confidence, 0.392734375, 1e-12);
  EXPECT_EQ(misc[1].reason_text,
            "Related to recurring theme \"Budget Planning\" (3 notes mention it) through Budget Owners.");
  const PrimaryChoice misc_choice = choose_primary(misc);
  EXPECT_EQ(misc_choice.primary_collection_id, "inbox");
  EXPECT_EQ(format_links(misc_choice.links), "[inbox* 1]");
}

TEST(DiscoverCollections, TwoNotesSharingAStrongWord) {
  const Notebook notebook({{"budget", 4.35, {1, 2}}});
  const std::vector<DiscoveredCollection> collections = discover_collections(notebook.notes());
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].id, "smart:budget");
  // The corpusScore of 8.70 is the theme score 4.35 summed over the two notes, written with two
  // decimals.
  EXPECT_EQ(collections[0].rule_json,
            R"({"kind":"discovered","theme":"budget","noteCount":2,"corpusScore":8.70,"topTerms":["Budget"]})");
  const std::vector<PlannedLink> links = plan_collection_links(notebook.notes()[0].themes, collections);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_NEAR(links[0].confidence, 0.9, 1e-12);
}

TEST(DiscoverCollections, CorpusAndNoteThresholds) {
  struct Case {
    std::vector<ThemeRow> rows;
    std::string expected;
  };
  // The threshold is inclusive and applies to the corpus total. One word needs 6.2, which is 3.1
  // in each of two notes. Two words need 4.8, which is 2.4 in each of two notes.
  const Case cases[] = {
      {{{"budget", 3.0, {1, 2}}}, ""},                    // one word needs 6.2
      {{{"budget owner", 3.0, {1, 2}}}, "budget owner"},  // two words need 4.8
      {{{"budget", 3.1, {1, 2}}}, "budget"},              // exactly 6.2
      {{{"budget owner", 2.4, {1, 2}}}, "budget owner"},  // exactly 4.8
      {{{"budget owner", 2.3, {1, 2}}}, ""},
      {{{"budget", 100.0, {1}}}, ""},  // one note is never enough
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(discovered_keys(c.rows), c.expected) << c.expected;
}

TEST(DiscoverCollections, OrdersByNotesCorpusWordsAndName) {
  // Zulu comes first because it is in three notes; every other key is in two. Alpha (12.0 in
  // total) leads the rest. Oscar papa and mike tie at 10.0, and two words rank ahead of one. Bravo
  // and charlie tie at 8.0 and are ordered by name.
  EXPECT_EQ(discovered_keys({
                {"charlie", 4.0, {1, 2}},
                {"bravo", 4.0, {3, 4}},
                {"mike", 5.0, {5, 6}},
                {"oscar papa", 5.0, {7, 8}},
                {"alpha", 6.0, {9, 10}},
                {"zulu", 3.0, {11, 12, 13}},
            }),
            "zulu, alpha, oscar papa, mike, bravo, charlie");
}

TEST(DiscoverCollections, DropsCandidatesThatRepeatASelectedCollection) {
  struct Case {
    const char* name;
    std::vector<ThemeRow> rows;
    std::string expected;
  };
  // A later candidate is dropped when at least 80% of the smaller collection's notes are shared
  // and one key's words contain the other's, in any order. For example, 4 of 5 is exactly 80% and
  // is dropped, while 3 of 4 is 75% and is kept. In the last case alpha is dropped against alpha
  // beta, so alpha gamma, which shares no contained words with alpha beta, survives.
  const Case cases[] = {
      {"4 of 5 shared, words contained",
       {{"alpha beta", 3.0, {1, 2, 3, 4, 5}}, {"alpha", 4.0, {1, 2, 3, 4, 6}}},
       "alpha"},
      {"3 of 4 shared is below 80 %",
       {{"alpha beta", 3.0, {1, 2, 3, 4}}, {"alpha", 4.0, {1, 2, 3, 5}}},
       "alpha, alpha beta"},
      {"3 of 5 shared is below 80 %",
       {{"alpha beta", 3.0, {1, 2, 3, 4, 5}}, {"alpha", 4.0, {1, 2, 3, 6, 7}}},
       "alpha, alpha beta"},
      {"all of the smaller collection shared",
       {{"alpha", 4.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {"alpha beta", 3.0, {1, 2, 3, 4}}},
       "alpha"},
      {"same notes, unrelated words", {{"alpha", 4.0, {1, 2}}, {"gamma", 3.5, {1, 2}}}, "alpha, gamma"},
      {"related words, no shared note", {{"alpha", 4.0, {1, 2}}, {"alpha beta", 3.0, {3, 4}}}, "alpha, alpha beta"},
      {"same words in another order", {{"alpha beta", 4.0, {1, 2}}, {"beta alpha", 3.0, {1, 2}}}, "alpha beta"},
      {"a dropped candidate is not compared with",
       {{"alpha beta", 5.0, {1, 2, 3}}, {"alpha", 4.0, {1, 2, 3}}, {"alpha gamma", 3.0, {1, 2, 3}}},
       "alpha beta, alpha gamma"},
  };
  for (const Case& c : cases) EXPECT_EQ(discovered_keys(c.rows), c.expected) << c.name;
}

TEST(DiscoverCollections, KeepsAtMostEight) {
  // Nine keys qualify with equal scores and note counts. Name order puts india ninth, so it is the
  // one cut.
  EXPECT_EQ(discovered_keys({
                {"alpha", 4.0, {1, 2}},
                {"bravo", 4.0, {3, 4}},
                {"charlie", 4.0, {5, 6}},
                {"delta", 4.0, {7, 8}},
                {"echo", 4.0, {9, 10}},
                {"foxtrot", 4.0, {11, 12}},
                {"golf", 4.0, {13, 14}},
                {"hotel", 4.0, {15, 16}},
                {"india", 4.0, {17, 18}},
            }),
            "alpha, bravo, charlie, delta, echo, foxtrot, golf, hotel");
}

TEST(CollectionRuleJson, EscapesAndRoundsToTwoDecimals) {
  const std::vector<std::string> terms = {"Say \"hi\"", "Back\\slash"};
  // Quotes and backslashes are escaped in both the theme and the terms, and the score is rounded
  // to two decimals, so 2/3 becomes 0.67.
  EXPECT_EQ(
      collection_rule_json("a\"b\\c", 12, 2.0 / 3.0, terms),
      R"({"kind":"discovered","theme":"a\"b\\c","noteCount":12,"corpusScore":0.67,"topTerms":["Say \"hi\"","Back\\slash"]})");
  EXPECT_EQ(collection_rule_json("x", 2, 8.7, {}),
            R"({"kind":"discovered","theme":"x","noteCount":2,"corpusScore":8.70,"topTerms":[]})");
}

TEST(PlanCollectionLinks, EvidenceConfidenceAndReason) {
  struct Case {
    const char* name;
    std::vector<Theme> themes;
    DiscoveredCollection target;
    double confidence;  // 0: no link
    std::string reason;
  };
  // In the "half overlap" case, a one-word theme related to a two-word collection is scaled by
  // 0.575: 0.575 * 2.0 / 6.4 = 0.1796875, and adding 0.18 gives 0.3596875.
  const Case cases[] = {
      {"direct match",
       {theme("budget", 4.35)},
       collection("budget", 2),
       0.9,
       "Matched recurring theme \"Budget\": 2 notes mention it."},
      {"direct match wins over related themes",
       {theme("budget owner", 9.0), theme("budget", 1.4)},
       collection("budget", 4),
       0.7325,  // (1.4 + 0.6) / 6.4 + 0.18 + 0.12 + 0.12
       "Matched recurring theme \"Budget\": 4 notes mention it."},
      {"capped at 0.97",
       {theme("budget", 10.0)},
       collection("budget", 12),
       0.97,
       "Matched recurring theme \"Budget\": 12 notes mention it."},
      {"half overlap",
       {theme("budget", 2.0)},
       collection("budget plann", 2),
       0.3596875,  // 0.575 * 2 / 6.4 + 0.18
       "Related to recurring theme \"Budget Plann\" (2 notes mention it) through Budget."},
      {"same words, other order",
       {theme("plann budget", 2.0)},
       collection("budget plann", 2),
       0.43,
       "Related to recurring theme \"Budget Plann\" (2 notes mention it) through Plann Budget."},
      {"best related theme counts, first three labels named",
       {theme("alpha one", 1.4), theme("alpha two", 3.0), theme("alpha three", 1.5), theme("alpha four", 1.45)},
       collection("alpha", 2),
       0.44953125,  // 0.575 * 3.0 / 6.4 + 0.18
       "Related to recurring theme \"Alpha\" (2 notes mention it) through Alpha One, Alpha Two, Alpha Three."},
      {"no shared word", {theme("gamma", 5.0)}, collection("budget", 9), 0.0, ""},
  };
  for (const Case& c : cases) {
    const std::vector<DiscoveredCollection> collections = {c.target};
    const std::vector<PlannedLink> links = plan_collection_links(c.themes, collections);
    // A zero confidence in a case means no link at all is expected.
    if (c.confidence == 0.0) {
      EXPECT_TRUE(links.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << c.name;
    EXPECT_NEAR(links[0].confidence, c.confidence, 1e-12) << c.name;
    EXPECT_EQ(links[0].reason_text, c.reason) << c.name;
    // plan_collection_links never marks a link primary; only choose_primary does.
    EXPECT_FALSE(links[0].primary) << c.name;
  }
}

TEST(PlanCollectionLinks, SortsByConfidenceThenId) {
  const std::vector<DiscoveredCollection> collections = {collection("zeta", 2), collection("alpha", 2),
                                                         collection("mid", 9)};
  const std::vector<Theme> themes = {theme("zeta", 2.0), theme("alpha", 2.0), theme("mid", 1.5)};
  // Mid ranks first on a lower theme score because its collection has nine notes. Alpha and zeta
  // tie at 0.70625 and are ordered by id.
  EXPECT_EQ(format_links(plan_collection_links(themes, collections)),
            "[smart:mid 0.808125, smart:alpha 0.70625, smart:zeta 0.70625]");
}

TEST(ChoosePrimary, PrimaryOrInboxWithTheStrongestOtherLinks) {
  const auto links = [](std::vector<std::pair<std::string, double>> rows) {
    std::vector<PlannedLink> out;
    for (auto& [id, confidence] : rows) out.push_back(PlannedLink{id, "heuristic", "r", confidence, false});
    return out;
  };
  struct Case {
    std::vector<PlannedLink> sorted;
    std::string primary;
    std::string stored;
  };
  // Input links are already sorted by confidence. The top link becomes primary at 0.58 or more;
  // 0.57 falls back to inbox. Beside the primary link, or beside inbox, at most two further links
  // are kept, each needing at least 0.42. So a second 0.42 is cut by the limit of two, and 0.41 is
  // cut by the floor.
  const Case cases[] = {
      {{}, "inbox", "[inbox* 1]"},
      {links({{"a", 0.9}, {"b", 0.41}, {"c", 0.3}}), "a", "[a* 0.9]"},
      {links({{"a", 0.58}, {"b", 0.5}, {"c", 0.42}, {"d", 0.42}}), "a", "[a* 0.58, b 0.5, c 0.42]"},
      {links({{"a", 0.57}, {"b", 0.41}}), "inbox", "[inbox* 1, a 0.57]"},
      {links({{"a", 0.5}, {"b", 0.45}, {"c", 0.43}}), "inbox", "[inbox* 1, a 0.5, b 0.45]"},
      {links({{"a", 0.3}}), "inbox", "[inbox* 1]"},
  };
  for (const Case& c : cases) {
    const PrimaryChoice choice = choose_primary(c.sorted);
    EXPECT_EQ(choice.primary_collection_id, c.primary) << c.stored;
    EXPECT_EQ(format_links(choice.links), c.stored);
  }
  // The inbox link is always placed first, with a confidence of exactly 1.
  const PlannedLink inbox = choose_primary({}).links.at(0);
  EXPECT_EQ(inbox.reason_text, "Kept in General because no recurring topic crossed 58% confidence.");
  EXPECT_EQ(inbox.origin, "heuristic");
  EXPECT_EQ(inbox.confidence, 1.0);
}

}  // namespace
}  // namespace penwick::organization
