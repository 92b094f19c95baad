#include "organization/topics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "organization/markup.h"
#include "organization/titles.h"

namespace penwick::organization {
namespace {

std::string number(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
  return std::string(buffer, end);
}

// "key score, key score, ..." with scores to six significant digits.
std::string render(const std::vector<Theme>& themes) {
  std::string out;
  for (const Theme& theme : themes) {
    if (!out.empty()) out += ", ";
    out += theme.key + " " + number(theme.score);
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(NormalizeText, FoldsCaseAndAccentsAndSeparatesEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "hello world"},
      {"  S\u00E3o  Paulo ", "sao paulo"},
      {"\u00C0\u00C9\u00CE\u00D5\u00DC \u00E7\u00C7", "aeiou cc"},
      {"\u00C5 \u00F1 \u00DF \u00C6 \u00F8", ""},  // outside the folding table
      {"\u65E5\u672C\u8A9E text \u05E9\u05DC\u05D5\u05DD", "text"},
      {"Sa\u0303o", "sa o"},  // a combining tilde separates
      {"a\u00A0b\u3000c", "a b c"},
      {std::string("x\0y", 3), "x y"},
      {"abc\xFF"
       "def\xE2\x82",
       "abc def"},
      {"tab\tand--dash_2024", "tab and dash 2024"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_text(text), expected) << text;
}

TEST(Tokenize, StemsReplacesSynonymsAndDropsShortAndStopWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"Reuni\u00F5es de revis\u00E3o: S\u00E3o Paulo, A\u00F1o", "reunio feedback sao paulo"},
      {"notes things writing", "writ"},
      {"flies ties hopes planning cooked boxes classes series buses", "fly ties hope plann cook boxe class sery buse"},
      {"running sessions numbers", "runn session number"},
      // Stemming runs first, so only some synonyms can ever match.
      {"mgr reviews review revis\u00F5es retrospectives retrospective feedbacks",
       "manager feedback feedback reviso retrospectiv feedback feedback"},
      {"Untitled", "untitl"},
      {"The penwick notebook is typing yesterday, doing and being", ""},
      {"Stra\u00DFe \u00D1and\u00FA \u00C6ON na\u00EFve", "stra andu naive"},
      {"2024 budgets q3 Q1", "2024 budget"},
      {"\u0645\u0631\u062D\u0628\u0627 \u4F60\u597D", ""},
      {"word word word", "word word word"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(joined(tokenize(text)), expected) << text;
}

TEST(Tokenize, ReusedTokenizerGivesTheSameTokens) {
  Tokenizer tokenizer;
  const auto first = tokenizer.tokenize("flies over cookies");
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.end()), (std::vector<std::string>{"fly", "cooky"}));
  const auto second = tokenizer.tokenize("short");
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.end()), std::vector<std::string>{"short"});
}

TEST(ScoreTable, AddsTalliesAndSurvivesGrowthAndClear) {
  ScoreTable table;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i) table.add("key" + std::to_string(i), 1, i);
    table.add("key7", 1, 0.5);
    ASSERT_EQ(table.size(), 5000u);
    EXPECT_EQ(table.score("key4999"), 4999.0);
    EXPECT_EQ(table.score("key7"), 7.5);
    EXPECT_EQ(table.score("missing"), std::nullopt);
    EXPECT_EQ(table.key_at(3), "key3");
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.score("key7"), std::nullopt);
  }

  table.begin_tally();
  for (int i = 0; i < 5; ++i) table.tally("five", 1);
  table.tally("one", 1);
  table.tally("a b", 2);
  table.add_tallies(1, 3, 1.0);
  EXPECT_EQ(table.score("five"), 3.0);
  EXPECT_EQ(table.score("one"), 1.0);
  EXPECT_EQ(table.score("a b"), 0.0);  // other word count: entered, not scored
  table.begin_tally();                 // a new tally forgets the old counts
  table.tally("five", 1);
  table.add_tallies(1, 3, 1.0);
  EXPECT_EQ(table.score("five"), 4.0);
}

TEST(AddPhraseScores, CountsRunsOfAdjacentTokensCappedAtTwo) {
  const std::vector<std::string> tokens = {"a", "b", "a", "b", "a", "b"};
  ScoreTable table;
  add_phrase_scores(tokens, 1, 1.0, table);
  add_phrase_scores(tokens, 2, 10.0, table);
  add_phrase_scores(tokens, 3, 100.0, table);
  add_phrase_scores(tokens, 7, 1000.0, table);  // fewer tokens than n: nothing
  std::string rendered;
  for (std::size_t i = 0; i < table.size(); ++i) {
    rendered += std::string(table.key_at(i)) + "=" + number(table.score_at(i)) + "/" +
                std::to_string(table.word_count_at(i)) + " ";
  }
  EXPECT_EQ(rendered, "a=2/1 b=2/1 a b=20/2 b a=20/2 a b a=200/3 b a b=200/3 ");
}

TEST(NoteThemes, ScoresTitleHeadingAndBody) {
  struct Case {
    std::string title;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"Budget planning", "Budget planning for Q3\n- review budget numbers",
       "budget plann 5.15, budget 4.35, plann 3.35, feedback budget 1.7, budget number 1.7"},
      // The heading counts through the title, the heading rule and the body.
      {"Launch plan", "# Launch plan\ndetails here", "launch plan 7.05, launch 4.6, plan 4.6"},
      // Repeats are capped: title runs at 2, body words at 3, body pairs at 2;
      // pairs never span two lines. Equal scores go by occurrences, uncapped.
      {"Alpha alpha alpha",
       "gamma\ngamma\ngamma\ngamma\ngamma\ngamma\ngamma\ngamma\ngamma\ngamma\n"
       "beta delta\nbeta delta\n- beta delta\nsolar panel\nwind",
       "alpha alpha 6.9, alpha 4.7, beta delta 3.4, gamma 3, beta 3, delta 3, solar panel 1.7"},
      // Dropped words do not separate their neighbours.
      {"Budget for the planning", "", "budget plann 3.45, budget 2.35, plann 2.35"},
      // At most eight; equal scores and occurrences in the order first met,
      // not in key order.
      {"zeta epsilon delta gamma beta alpha", "",
       "zeta epsilon 3.45, epsilon delta 3.45, delta gamma 3.45, gamma beta 3.45, beta alpha 3.45, zeta 2.35, "
       "epsilon 2.35, delta 2.35"},
      // A word met last but more often comes first.
      {"", "zulu\nzulu\nzulu\nxray\nxray\nxray xray", "xray 3, zulu 3, xray xray 1.7"},
      {"Untitled", "", "untitl 2.35"},
      {"Trip notes", "\u6771\u4EAC\u30BF\u30EF\u30FC\n\u041C\u043E\u0441\u043A\u0432\u0430\n\u05E9\u05DC\u05D5\u05DD",
       "trip 2.35"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<Theme> themes = note_themes(c.title, c.content);
    EXPECT_EQ(render(themes), c.expected) << c.title;
    for (const Theme& theme : themes) {
      EXPECT_EQ(theme.word_count, theme.key.find(' ') == std::string::npos ? 1u : 2u) << theme.key;
    }
  }
}

TEST(NoteThemes, ExactSumsInStepOrder) {
  const std::vector<Theme> themes = note_themes("Budget planning", "Budget planning for Q3\n- review budget numbers");
  ASSERT_EQ(themes.size(), 5u);
  EXPECT_EQ(themes[0].score, 3.45 + 1.7);
  EXPECT_EQ(themes[1].score, 2.35 + 2.0);
  EXPECT_EQ(themes[2].score, 2.35 + 1.0);
}

// The parts of `blanked` (blank_markup of `raw`, of its length) that hold
// pairs: split at every character other than a letter, a digit or white
// space left as written.
std::vector<std::string_view> pair_parts(std::string_view raw, std::string_view blanked) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for_each_char(blanked, [&](char32_t c, std::size_t offset, std::size_t length) {
    const std::string_view here = blanked.substr(offset, length);
    if (!normalize_text(here).empty()) return;
    if (is_white_space(c) && raw.substr(offset, length) == here) return;
    parts.push_back(blanked.substr(begin, offset - begin));
    begin = offset + length;
  });
  parts.push_back(blanked.substr(begin));
  return parts;
}

// The themes step by step with the public tokenizer and score table, on the
// text blank_markup leaves: title and heading runs capped at two, body words
// at three and body pairs at two, pairs within one line and one part of it.
std::vector<Theme> reference_themes(std::string_view title, std::string_view content) {
  ScoreTable scores;
  // Every occurrence of a key, uncapped, and where it first occurs.
  std::map<std::string, std::pair<int, int>> seen;
  int position = 0;
  // Sees and tallies the words of `blanked` and the pairs of each part.
  const auto tally_parts = [&](std::string_view raw, std::string_view blanked) {
    for (const std::string_view part : pair_parts(raw, blanked)) {
      const std::vector<std::string> tokens = tokenize(part);
      for (std::size_t i = 0; i < tokens.size(); ++i, ++position) {
        const std::string pair = i + 1 < tokens.size() ? tokens[i] + " " + tokens[i + 1] : "";
        for (const std::string& key : {tokens[i], pair}) {
          if (key.empty()) continue;
          auto [it, inserted] = seen.try_emplace(key, 0, position);
          ++it->second.first;
          scores.tally(key, key == pair ? 2 : 1);
        }
      }
    }
  };
  const auto add_run = [&](std::string_view raw, double word_weight, double phrase_weight) {
    scores.begin_tally();
    tally_parts(raw, blank_markup(raw));
    scores.add_tallies(1, 2, word_weight);
    scores.add_tallies(2, 2, phrase_weight);
  };
  add_run(title, TITLE_WORD_WEIGHT, TITLE_PHRASE_WEIGHT);
  if (const auto heading = first_heading_title(content)) add_run(*heading, HEADING_WORD_WEIGHT, HEADING_PHRASE_WEIGHT);
  scores.begin_tally();
  LineSplitter lines(content);
  std::string_view line;
  std::string blanked;
  OpenMarkup open = OpenMarkup::kNone;
  while (lines.next(line)) {
    blank_markup(line, blanked, open);
    const std::string_view words = strip_list_marker(blanked);
    const std::size_t skipped = static_cast<std::size_t>(words.data() - blanked.data());
    tally_parts(line.substr(skipped, words.size()), words);
  }
  scores.add_tallies(1, 3, BODY_WORD_WEIGHT);
  scores.add_tallies(2, 2, BODY_PHRASE_WEIGHT);

  std::vector<Theme> themes;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores.score_at(i) < MIN_THEME_SCORE) continue;
    const std::string key(scores.key_at(i));
    themes.push_back(Theme{key, key, scores.score_at(i), scores.word_count_at(i)});
  }
  std::sort(themes.begin(), themes.end(), [&](const Theme& a, const Theme& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.word_count != b.word_count) return a.word_count > b.word_count;
    const auto& [a_count, a_first] = seen.at(a.key);
    const auto& [b_count, b_first] = seen.at(b.key);
    if (a_count != b_count) return a_count > b_count;
    if (a_first != b_first) return a_first < b_first;
    return a.key < b.key;
  });
  if (themes.size() > MAX_NOTE_THEMES) themes.resize(MAX_NOTE_THEMES);
  return themes;
}

// The extractor reads a text in one pass and remembers words between notes;
// it must still give exactly the step-by-step themes, also for line numbers
// (of which only long ones make a token), accents, broken bytes, Unicode
// spaces, long words and words that share their first and last characters.
TEST(NoteThemes, ExtractorMatchesTheStepByStepScores) {
  const std::vector<std::string> pieces = {"a",
                                           "https://",
                                           "](",
                                           "[",
                                           "<b>",
                                           "<!--",
                                           "-->",
                                           "&amp;",
                                           ".com",
                                           "@",
                                           "1.2",
                                           "x",
                                           "X",
                                           "12",
                                           "123",
                                           "2024",
                                           "99999",
                                           ".",
                                           ")",
                                           " ",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\t",
                                           "-",
                                           "- ",
                                           "* ",
                                           "+ ",
                                           "[x] ",
                                           "- [x] ",
                                           "* [X] ",
                                           "#",
                                           "## ",
                                           "\u00A0",
                                           "\u3000",
                                           "\u2028",
                                           "\u00E9",
                                           "\u00E7\u00E3o",
                                           "S\u00E3o",
                                           "\xFF",
                                           "\xE2\x82",
                                           "\U0001F600",
                                           "budget",
                                           "budgets",
                                           "planning",
                                           "review",
                                           "mgr",
                                           "the",
                                           "notes",
                                           "flies",
                                           "boxes",
                                           "abcdefgh",
                                           "abcdefghi",
                                           "abcdefghijklmnop",
                                           "abcdefghijklmnopq",
                                           "abcdefghXijklmnopq",
                                           "abcdefghYijklmnopq",
                                           std::string(60, 'w') + "x",
                                           std::string(60, 'w') + "y",
                                           "revis\u00F5es"};
  const std::vector<std::string> titles = {"", "Budget planning", "untitled", "2024. plan", "abcdefghXijklmnopq"};
  std::mt19937 random(17);
  ThemeExtractor extractor;  // reused, so words remembered from earlier notes are looked up
  for (int n = 0; n < 3000; ++n) {
    std::string content;
    const std::size_t count = random() % 50;
    for (std::size_t k = 0; k < count; ++k) content += pieces[random() % pieces.size()];
    const std::string& title = titles[random() % titles.size()];
    const std::string expected = render(reference_themes(title, content));
    ASSERT_EQ(render(extractor.note_themes(title, content)), expected) << title << " | " << content;
    ASSERT_EQ(render(note_themes(title, content)), expected) << title << " | " << content;
  }
}

TEST(NoteThemes, ExtractorForgetsWordsPastItsLimitAndKeepsGivingTheSameThemes) {
  // More distinct words than the extractor remembers, in one note.
  std::string many;
  for (int i = 0; i < 270000; ++i) many += "w" + std::to_string(i) + "x\n";
  ThemeExtractor extractor;
  EXPECT_EQ(render(extractor.note_themes("Budget planning", many)), "budget plann 3.45, budget 2.35, plann 2.35");
  const std::string content = "# Garden\n- tomatoes watering\n- tomatoes compost w17x w17x";
  EXPECT_EQ(render(extractor.note_themes("Garden tomatoes", content)),
            render(reference_themes("Garden tomatoes", content)));
}

// Two words make a phrase only when the text as written has nothing but
// white space and words without a token between them.
TEST(NoteThemes, PhrasesFormOnlyAcrossWhiteSpaceAndWordsWithoutAToken) {
  const std::pair<const char*, const char*> cases[] = {
      // Joined: blanks of any kind, stop words, short words and numbers.
      {"sync march", "sync march"},
      {"sync \t\u00a0\u3000 march", "sync march"},
      {"sync of the march", "sync march"},
      {"sync 2 march", "sync march"},
      // Parted: any other character, as a line break parts them.
      {"sync - march", ""},
      {"sync-march", ""},
      {"lezer/parser", ""},
      {"sync. march", ""},
      {"sync \u2014 2 march", ""},
      {"sync, march", ""},
      {"@lezer @parser", ""},
      {"sync: march", ""},
      {"\"sync\" \"march\"", ""},
      {"sync 'n' march", ""},
      {"sync (march)", ""},
      {"[sync] march", ""},
      {"sync_march", ""},
      {"sync \u6771 march", ""},
      {"sync \xFF march", ""},
      // Blanked markup parts them too: a link's target, a date, an address.
      {"[sync](https://example.com) march", ""},
      {"sync 2026-10-19 march", ""},
      {"sync https://example.com march", ""},
      // Only the parted pair goes; the others of the line stay.
      {"weekly sync, march budget", "weekly sync, march budget"},
  };
  for (const auto& [text, expected] : cases) {
    for (const bool in_title : {true, false}) {
      std::string pairs;
      for (const Theme& theme : note_themes(in_title ? text : "", in_title ? "" : text)) {
        if (theme.word_count == 2) pairs += (pairs.empty() ? "" : ", ") + theme.key;
      }
      EXPECT_EQ(pairs, expected) << text << (in_title ? " (title)" : " (body)");
    }
  }
}

// A theme is named the way the note writes it: the most frequent spelling
// (the first of equally frequent ones), lower-case words raised, capitals
// and accents kept.
TEST(NoteThemes, LabelsAreTheNotesOwnSpelling) {
  struct Case {
    const char* title;
    const char* content;
    const char* expected;  // key=label of every theme, best first
  };
  const Case cases[] = {
      {"bug fixes", "", "bug fixe=Bug Fixes, bug=Bug, fixe=Fixes"},
      {"Breaking changes", "- breaking changes in the API",
       "break chang=Breaking Changes, break=Breaking, chang=Changes, chang api=Changes in the API"},
      {"", "CodeMirror setup\ncodemirror\nCodeMirror", "codemirror=CodeMirror, codemirror setup=CodeMirror Setup"},
      {"Eslint", "ESLint rules\nESLint", "eslint=ESLint, eslint rule=ESLint Rules"},
      {"\u00e9cole r\u00e9union", "", "ecole reunion=\u00c9cole R\u00e9union, ecole=\u00c9cole, reunion=R\u00e9union"},
      {"Reuni\u00e3o de equipe", "", "reuniao equipe=Reuni\u00e3o de Equipe, reuniao=Reuni\u00e3o, equipe=Equipe"},
      // A synonym's key is named by the words written.
      {"Budget review", "", "budget feedback=Budget Review, budget=Budget, feedback=Review"},
      // Words that give no token between: written with them, white space
      // made one space.
      {"Budget for the planning", "", "budget plann=Budget for the Planning, budget=Budget, plann=Planning"},
      {"", "Table of Contents\ntable of contents", "table content=Table of Contents, table=Table, content=Contents"},
      {"Weekly sync \u2014 2 March", "", "weekly sync=Weekly Sync, weekly=Weekly, sync=Sync, march=March"},
      {"Fix a bug", "fix \u00a0a\t bug", "fix bug=Fix a Bug, fix=Fix, bug=Bug"},
      {"trip to lisbon", "", "trip lisbon=Trip to Lisbon, trip=Trip, lisbon=Lisbon"},
      // Equally frequent spellings: the first one met.
      {"Shopping list", "shopping lists", "shopp list=Shopping List, shopp=Shopping, list=List"},
      // Mixed capitals win over the same letters written plainly or all in
      // capitals, however often those are.
      {"iPhone notes", "IPHONE\nIPHONE", "iphone=iPhone"},
      {"", "codemirror\ncodemirror\nCodeMirror", "codemirror=CodeMirror"},
      {"BREAKING CHANGES", "Breaking changes", "break chang=BREAKING CHANGES, break=BREAKING, chang=CHANGES"},
  };
  for (const Case& c : cases) {
    std::string rendered;
    for (const Theme& theme : note_themes(c.title, c.content)) {
      rendered += (rendered.empty() ? "" : ", ") + theme.key + "=" + theme.label;
    }
    EXPECT_EQ(rendered, c.expected) << c.title << " | " << c.content;
  }
}

TEST(DisplayForms, LabelCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"bug fixes", "Bug Fixes"},
      // Only a phrase's own two words are raised, not the small words between.
      {"table of contents", "Table of Contents"},
      {"fix a bug", "Fix a Bug"},
      {"CodeMirror", "CodeMirror"},
      {"iPhone app", "iPhone App"},
      {"ESLint", "ESLint"},
      {"3d print", "3d Print"},
      {"\u00e9lan \u00c9lan", "\u00c9lan \u00c9lan"},
      {"s\u00e3o Paulo", "S\u00e3o Paulo"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(label_case(text), expected) << text;
}

TEST(DisplayForms, TitleCaseAndSlugify) {
  const std::pair<std::string, std::string> title_cases[] = {
      {"budget plann", "Budget Plann"},
      {"3d print", "3d Print"},
      {"  a \u00A0 b ", "A B"},
      {"\u00E9lan x", "\u00E9lan X"},
      {"", ""},
  };
  for (const auto& [text, expected] : title_cases) EXPECT_EQ(title_case(text), expected) << text;

  const std::pair<std::string, std::string> slugs[] = {
      {"budget plann", "budget-plann"},
      {"S\u00E3o Paulo 2024", "sao-paulo-2024"},
      {"--a--b--", "a-b"},
      {"!!! ???", ""},
      {"\u4E2D\u6587", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : slugs) EXPECT_EQ(slugify(text), expected) << text;
}

}  // namespace
}  // namespace penwick::organization
