/*
 * Tests that plan_tags turns ranked themes into at most five tags and skips the theme whose key
 * equals the given primary key. Confidence is 0.24 + score / 5.8, capped at 0.92. The first
 * overload works on plain Theme values. The second works on interned keys and keeps a theme only
 * when the note's own spelling matches the notebook's label for that key, ignoring case.
 */
#include "organization/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan_format.h"

namespace penwick::organization {
namespace {

using testing::number;

// Label equals key, and the word count is 1 for a key without a space and 2 otherwise, which is
// the shape of the one- and two-word themes a note yields.
Theme theme(const std::string& key, double score) {
  return Theme{key, key, score, key.find(' ') == std::string::npos ? 1u : 2u};
}

// Each tag becomes "id 'name' confidence", comma separated, so a whole plan compares as one string
// and an empty plan gives "".
std::string render(const std::vector<PlannedTag>& tags) {
  std::string out;
  for (const PlannedTag& tag : tags) {
    out += (out.empty() ? "" : ", ") + tag.tag_id + " '" + tag.tag_name + "' " + number(tag.confidence);
  }
  return out;
}

TEST(PlanTags, StrongestThemesBesideThePrimaryOne) {
  // Six themes, one more than a plan holds: when "budget" is not skipped, the last one ("number
  // quarter") is cut.
  const std::vector<Theme> budget = {theme("budget", 4.35),      theme("budget feedback", 3.45),
                                     theme("feedback", 2.35),    theme("budget number", 1.7),
                                     theme("budget owner", 1.7), theme("number quarter", 1.7)};
  // Every score is above 3.944, so every confidence is capped at 0.92 and only order and the
  // five-tag limit show.
  const std::vector<Theme> eight = {theme("one", 9.0),  theme("two", 8.0), theme("three", 7.0), theme("four", 6.0),
                                    theme("five", 5.0), theme("six", 4.0), theme("seven", 3.0), theme("eight", 2.0)};
  struct Case {
    const char* name;
    std::vector<Theme> themes;
    std::optional<std::string_view> primary_key;
    std::string expected;
  };
  // Worked values: 3.45 / 5.8 + 0.24 = 0.834828, 2.35 gives 0.645172 and 1.7 gives 0.533103. Ids
  // are keys with hyphens for spaces and names are keys title-cased. A primary key that matches no
  // theme removes nothing.
  const Case cases[] = {
      {"inbox note",
       {theme("trip lisbon", 3.45), theme("lisbon", 2.35), theme("trip", 2.35), theme("flight hotel", 1.7)},
       std::nullopt,
       "trip-lisbon 'Trip Lisbon' 0.834828, lisbon 'Lisbon' 0.645172, trip 'Trip' 0.645172, "
       "flight-hotel 'Flight Hotel' 0.533103"},
      {"primary theme skipped", budget, "budget",
       "budget-feedback 'Budget Feedback' 0.834828, feedback 'Feedback' 0.645172, "
       "budget-number 'Budget Number' 0.533103, budget-owner 'Budget Owner' 0.533103, "
       "number-quarter 'Number Quarter' 0.533103"},
      {"primary theme absent", budget, "travel",
       "budget 'Budget' 0.92, budget-feedback 'Budget Feedback' 0.834828, feedback 'Feedback' 0.645172, "
       "budget-number 'Budget Number' 0.533103, budget-owner 'Budget Owner' 0.533103"},
      {"at most five", eight, std::nullopt,
       "one 'One' 0.92, two 'Two' 0.92, three 'Three' 0.92, four 'Four' 0.92, five 'Five' 0.92"},
      {"five after the skip", eight, "two",
       "one 'One' 0.92, three 'Three' 0.92, four 'Four' 0.92, five 'Five' 0.92, six 'Six' 0.92"},
      {"confidence reaches its cap at 3.944",
       {theme("cap", 3.944), theme("below", 3.9)},
       std::nullopt,
       "cap 'Cap' 0.92, below 'Below' 0.912414"},
      {"no themes", {}, std::nullopt, ""},
  };
  // The case name is printed on failure so the failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(render(plan_tags(c.themes, c.primary_key)), c.expected) << c.name;
}

// A note gets a tag only when it writes the tag's name, the notebook's label
// of the key, itself (case aside); otherwise the next theme is taken.
TEST(PlanTags, OnlyNamesTheNoteWritesItself) {
  struct Row {
    const char* key;
    const char* note_label;
    const char* notebook_label;
  };
  // Rows are in rank order, because scores fall by 0.5 from 8.5. The first two differ from the
  // notebook label by more than case, which leaves six rows whose spelling matches.
  const Row rows[] = {
      {"type", "type", "Types"},                    // another spelling: skipped
      {"util", "util", "Utils"},                    // skipped
      {"eslint", "ESLINT", "ESLint"},               // case only: kept
      {"reuniao", "REUNI\u00c3O", "Reuni\u00e3o"},  // accented capitals too
      {"table content", "table of contents", "Table of Contents"},
      {"sync", "sync", "Sync"},
      {"march", "March", "March"},
      {"budget", "budget", "Budget"},  // the sixth written one: beyond five
  };
  // Keys and labels share one table: a key id indexes key_labels, and each label id compares the
  // note's spelling with the notebook's.
  ThemeKeyTable keys;
  std::vector<KeyedTheme> keyed;
  std::vector<std::uint32_t> key_labels;
  double score = 9.0;
  for (const Row& row : rows) {
    const std::uint32_t key_id = keys.intern(row.key);
    keyed.push_back(KeyedTheme{score -= 0.5, key_id, keys.intern_label(row.note_label)});
    // Grows key_labels so the new key id is a valid index before its notebook label is stored
    // there.
    key_labels.resize(key_id + 1);
    key_labels[key_id] = keys.intern_label(row.notebook_label);
  }
  std::string names;
  // The tag name printed is the notebook's label (e.g. "ESLint", not the note's "ESLINT"), and the
  // id is still slugged from the key.
  for (const PlannedTag& tag : plan_tags(keyed, keys, key_labels, std::nullopt)) {
    names += (names.empty() ? "" : ", ") + tag.tag_id + " '" + tag.tag_name + "'";
  }
  EXPECT_EQ(names,
            "eslint 'ESLint', reuniao 'Reuni\u00e3o', table-content 'Table of Contents', sync 'Sync', march 'March'");
  // Skipping the primary theme still leaves room for the next written one.
  names.clear();
  // intern returns the existing id for "sync", so this passes the primary key as the id that
  // sync's theme already carries.
  for (const PlannedTag& tag : plan_tags(keyed, keys, key_labels, keys.intern("sync"))) names += tag.tag_id + " ";
  EXPECT_EQ(names, "eslint reuniao table-content march budget ");
}

TEST(PlanTags, ReasonAndOrigin) {
  const std::vector<Theme> themes = {theme("trip lisbon", 3.45)};
  const std::vector<PlannedTag> tags = plan_tags(themes, std::nullopt);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].reason_text, "Derived from repeated note language around \"Trip Lisbon\".");
  EXPECT_EQ(tags[0].origin, "heuristic");
  // 3.45 is under the 3.944 cap, so the uncapped formula holds to within rounding.
  EXPECT_NEAR(tags[0].confidence, 0.24 + 3.45 / 5.8, 1e-12);
}

}  // namespace
}  // namespace penwick::organization
