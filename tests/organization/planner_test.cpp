#include "organization/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "organization/smart_collections.h"
#include "organization/tags.h"
#include "organization/titles.h"
#include "organization/topics.h"
#include "plan_format.h"

namespace penwick::organization {
namespace {

using testing::format_collections;
using testing::format_note;

OrganizationInput input(std::string id, std::string title, std::string content) {
  return OrganizationInput{std::move(id), title, title, std::move(content), std::nullopt, ""};
}

std::string exact(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;  // shortest round-trip form
  return std::string(buffer, end);
}

// Every field of a plan, reals in their exact shortest form.
std::string render_full(const OrganizationPlan& plan) {
  std::string out;
  for (const DiscoveredCollection& c : plan.collections) {
    out +=
        "C " + c.id + "|" + c.name + "|" + c.theme_key + "|" + std::to_string(c.note_count) + "|" + c.rule_json + "\n";
  }
  for (const NotePlan& n : plan.notes) {
    out += "N " + n.note_id + "|" + n.title + "|" + n.auto_title_source.value_or("-") + "|" +
           (n.auto_title_confidence ? exact(*n.auto_title_confidence) : "-") + "|" + n.primary_collection_id + "\n";
    for (const PlannedLink& l : n.links) {
      out += "  L " + l.collection_id + "|" + l.origin + "|" + l.reason_text + "|" + exact(l.confidence) + "|" +
             (l.primary ? "primary" : "-") + "\n";
    }
    for (const PlannedTag& t : n.tags) {
      out += "  T " + t.tag_id + "|" + t.tag_name + "|" + t.origin + "|" + t.reason_text + "|" + exact(t.confidence) +
             "\n";
    }
  }
  return out;
}

std::string render_notes(const OrganizationPlan& plan) {
  std::string out;
  for (const NotePlan& note : plan.notes) out += format_note(note) + "\n";
  return out;
}

TEST(PlanOrganization, BudgetNotebook) {
  const std::string body = "\n- review budget numbers";
  std::vector<OrganizationInput> inputs = {
      input("n1", "Budget planning", "Budget planning for Q1" + body),
      input("n2", "Budget planning", "Budget planning for Q2" + body),
      input("n3", "Budget planning", "Budget planning for Q3" + body),
      input("n4", "Misc", "budget owners"),
      input("n5", "", "# Trip to Lisbon\nflight hotel"),
      input("n6", "untitled", ""),
  };
  const OrganizationPlan plan = plan_organization(inputs);
  EXPECT_EQ(format_collections(plan.collections),
            "smart:budget-plann 'Budget Planning' budget plann 3\n"
            "smart:budget-number 'Budget Numbers' budget number 3\n"
            "smart:feedback-budget 'Review Budget' feedback budget 3\n");
  EXPECT_EQ(render_notes(plan),
            "n1→smart:budget-plann [smart:budget-plann* 0.96, smart:budget-number 0.719375, "
            "smart:feedback-budget 0.719375] #budget 0.92 #plann 0.817586 #feedback-budget 0.533103 "
            "#budget-number 0.533103\n"
            "n2→smart:budget-plann [smart:budget-plann* 0.96, smart:budget-number 0.719375, "
            "smart:feedback-budget 0.719375] #budget 0.92 #plann 0.817586 #feedback-budget 0.533103 "
            "#budget-number 0.533103\n"
            "n3→smart:budget-plann [smart:budget-plann* 0.96, smart:budget-number 0.719375, "
            "smart:feedback-budget 0.719375] #budget 0.92 #plann 0.817586 #feedback-budget 0.533103 "
            "#budget-number 0.533103\n"
            "n4→inbox [inbox* 1] #misc 0.645172 #budget-owner 0.533103\n"
            "n5→inbox [inbox* 1] #trip-lisbon 0.92 #trip 0.92 #lisbon 0.92 #flight-hotel 0.533103\n"
            "n6→inbox [inbox* 1] #untitl 0.645172\n");

  std::string titles;
  for (const NotePlan& note : plan.notes) {
    titles += note.note_id + " " + note.title + " " + note.auto_title_source.value_or("-") + " " +
              (note.auto_title_confidence ? testing::number(*note.auto_title_confidence) : "-") + "\n";
  }
  EXPECT_EQ(titles,
            "n1 Budget planning - -\nn2 Budget planning - -\nn3 Budget planning - -\nn4 Misc - -\n"
            "n5 Trip to Lisbon heuristic:first_heading 0.94\nn6 Untitled - -\n");
}

TEST(PlanOrganization, NoNotes) {
  EXPECT_TRUE(plan_organization({}).notes.empty());
  NotebookAnalyses analyses;
  const OrganizationPlan plan = analyses.plan({});
  EXPECT_TRUE(plan.collections.empty());
  EXPECT_TRUE(plan.notes.empty());
  EXPECT_EQ(analyses.size(), 0u);
}

// A notebook with recurring topics, typed, empty and "Untitled" titles,
// headings, list markers and a little non-ASCII text.
class RandomNotebook {
 public:
  explicit RandomNotebook(unsigned seed) : random_(seed) {}

  OrganizationInput note(const std::string& id) {
    static const std::vector<std::vector<std::string>> topics = {
        {"budget", "planning", "numbers", "forecast", "owners"},
        {"trip", "lisbon", "flight", "hotel", "museum"},
        {"garden", "tomatoes", "watering", "compost"},
        {"release", "review", "testing", "deploy", "rollback"},
        {"reuni\u00E3o", "revis\u00E3o", "or\u00E7amento", "S\u00E3o Paulo"},
    };
    static const std::vector<std::string> fillers = {"the", "notes", "later", "\U0001F600", "\u00A0", "q3", "and"};
    const auto& topic = topics[pick(topics.size())];
    const auto word = [&] { return pick(4) == 0 ? fillers[pick(fillers.size())] : topic[pick(topic.size())]; };

    std::string content;
    if (pick(3) == 0) content += "# " + word() + " " + word() + "\n";
    const std::size_t lines = 1 + pick(6);
    for (std::size_t l = 0; l < lines; ++l) {
      static const std::vector<std::string> markers = {"", "- ", "* [ ] ", "1. ", "  "};
      content += markers[pick(markers.size())];
      const std::size_t words = 1 + pick(6);
      for (std::size_t w = 0; w < words; ++w) content += word() + " ";
      content += pick(5) == 0 ? "\r\n" : "\n";
    }
    std::string title;
    switch (pick(4)) {
      case 0:
        title = word() + " " + word();
        break;
      case 1:
        title = "Untitled";
        break;
      default:
        break;
    }
    return input(id, title, content);
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

// The store writes the planned titles back; the next pass sees them as the
// current titles, and the page sends them back unchanged.
void store_titles(std::vector<OrganizationInput>& inputs, const OrganizationPlan& plan) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].current_title = plan.notes[i].title;
    inputs[i].requested_title = plan.notes[i].title;
    inputs[i].auto_title_source = plan.notes[i].auto_title_source;
  }
}

std::vector<std::string_view> ids_of(const std::vector<OrganizationInput>& inputs) {
  std::vector<std::string_view> ids;
  for (const OrganizationInput& input : inputs) ids.push_back(input.note_id);
  return ids;
}

// Kept analyses, with the inputs of the notes that changed analysed again,
// give the plan of a fresh planner; storing the planned titles changes
// nothing that needs analysing again.
TEST(NotebookAnalyses, GiveTheSamePlanAsAFreshPlannerAcrossEdits) {
  RandomNotebook generator(20240611);
  std::vector<OrganizationInput> inputs;
  for (int i = 0; i < 400; ++i) inputs.push_back(generator.note("note-" + std::to_string(i)));

  NotebookAnalyses analyses;
  analyses.analyse(inputs);
  OrganizationPlan plan = analyses.plan(ids_of(inputs));
  ASSERT_GE(plan.collections.size(), 3u);  // the notebook must exercise the collection rules
  EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs)));

  // The planned titles are stored; the next plans need no analysis at all,
  // and once the titles settle, every note plan is a copy.
  for (int round = 0; round < 2; ++round) {
    store_titles(inputs, plan);
    plan = analyses.plan(ids_of(inputs), &plan);
    EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs))) << round;
  }
  EXPECT_EQ(std::count(analyses.replanned().begin(), analyses.replanned().end(), 1), 0);
  store_titles(inputs, plan);

  // Edit a few notes, delete some, add some; a title sent back differently
  // becomes a typed one. Only those are analysed again.
  std::vector<OrganizationInput> changed;
  inputs[3].content += "\nbudget forecast budget forecast";
  inputs[7].requested_title = "Quarterly budget";
  inputs[9].content = "# Garden compost\ncompost";
  for (int i : {3, 7, 9}) changed.push_back(inputs[static_cast<std::size_t>(i)]);
  for (auto it = inputs.begin() + 20; it != inputs.begin() + 60; ++it) analyses.forget(it->note_id);
  inputs.erase(inputs.begin() + 20, inputs.begin() + 60);
  for (int i = 400; i < 405; ++i) {
    inputs.push_back(generator.note("note-" + std::to_string(i)));
    changed.push_back(inputs.back());
  }
  std::swap(inputs[0], inputs[1]);  // order changes do not matter to the memo
  analyses.analyse(changed);
  plan = analyses.plan(ids_of(inputs), &plan);
  EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs)));
  EXPECT_EQ(analyses.size(), inputs.size());
  store_titles(inputs, plan);
  EXPECT_EQ(render_full(analyses.plan(ids_of(inputs), &plan)), render_full(plan_organization(inputs)));
}

// A key's label is the notebook's: when an edit of one note changes how
// most notes spell a key, the notes left as they were name it anew too.
TEST(NotebookAnalyses, FollowALabelThatAnotherNoteChanges) {
  std::vector<OrganizationInput> inputs = {
      input("a", "Garden plan", "Compost\ncompost"),
      input("b", "Garden plan", "Compost\nCompost"),
      input("c", "Garden plan", "COMPOST\nCOMPOST"),
  };
  const auto compost_tag = [](const OrganizationPlan& plan, std::size_t note) {
    for (const PlannedTag& tag : plan.notes[note].tags) {
      if (tag.tag_id == "compost") return tag.tag_name.str();
    }
    return std::string("none");
  };
  NotebookAnalyses analyses;
  analyses.analyse(inputs);
  OrganizationPlan plan = analyses.plan(ids_of(inputs));
  EXPECT_EQ(compost_tag(plan, 1), "Compost");
  store_titles(inputs, plan);

  inputs[0].content = "COMPOST\nCOMPOST";
  analyses.analyse(std::vector<OrganizationInput>{inputs[0]});
  plan = analyses.plan(ids_of(inputs), &plan);
  EXPECT_EQ(compost_tag(plan, 1), "COMPOST");
  EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs)));
}

// A collection is named with the capitals a note writes inside the word,
// although more notes write it plainly (as package names do).
TEST(PlanOrganization, NamesWithInnerCapitalsOverPlainSpellings) {
  const std::vector<OrganizationInput> inputs = {
      input("a", "", "eslint config\neslint"),
      input("b", "", "eslint plugin\neslint"),
      input("c", "", "ESLint rules\nESLint"),
  };
  const OrganizationPlan plan = plan_organization(inputs);
  ASSERT_FALSE(plan.collections.empty());
  EXPECT_EQ(plan.collections.front().id, "smart:eslint");
  EXPECT_EQ(plan.collections.front().name, "ESLint");
}

// Every input that decides the analysis, analysed again, gives the plan of
// that input; a note never analysed is refused.
TEST(NotebookAnalyses, FollowEveryInputThatDecidesTheAnalysis) {
  const OrganizationInput base{
      "n1", "Groceries", "Groceries", "# Hardware store\nnails", std::string(kFirstLineSource), "Plain Text"};
  std::vector<OrganizationInput> variants(7, base);
  variants[1].current_title = "Shopping";  // the title sent back is no longer the stored one
  variants[2].auto_title_source.reset();   // the stored title became a typed one
  variants[3].requested_title = "Garden";  // the user typed a title
  variants[4].content = "Garden tools\nrake";
  variants[5].requested_title = "";  // cleared: derived again
  variants[6].language = "Python";   // the first line is a comment now
  for (const OrganizationInput& variant : variants) {
    NotebookAnalyses analyses;
    analyses.analyse(std::vector<OrganizationInput>{base});
    (void)analyses.plan(std::vector<std::string_view>{"n1"});
    std::vector<OrganizationInput> inputs = {variant};
    analyses.analyse(inputs);
    const OrganizationPlan plan = analyses.plan(std::vector<std::string_view>{"n1"});
    EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs)))
        << variant.current_title << " " << variant.requested_title << " " << variant.content;
    // Stored as planned, the note plans the same without a new analysis.
    store_titles(inputs, plan);
    EXPECT_EQ(render_full(analyses.plan(std::vector<std::string_view>{"n1"})), render_full(plan_organization(inputs)));
  }
  NotebookAnalyses analyses;
  EXPECT_THROW((void)analyses.plan(std::vector<std::string_view>{"missing"}), std::logic_error);
}

TEST(NotebookAnalyses, ForgetStaleKeysAndKeepGivingTheSamePlan) {
  // Every round rewrites all notes with words never seen before, so the
  // kept keys of earlier rounds go stale.
  std::vector<OrganizationInput> inputs;
  for (int i = 0; i < 700; ++i) inputs.push_back(input("n" + std::to_string(i), "", ""));
  NotebookAnalyses analyses;
  std::size_t most_keys = 0;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string word = "w" + std::to_string(round) + "x" + std::to_string(i / 2);  // shared by two notes
      inputs[i].content = word + "alpha " + word + "beta\n" + word + "gamma shared" + std::to_string(round);
    }
    analyses.analyse(inputs);
    const OrganizationPlan plan = analyses.plan(ids_of(inputs));
    EXPECT_EQ(render_full(plan), render_full(plan_organization(inputs))) << round;
    store_titles(inputs, plan);
    most_keys = std::max(most_keys, analyses.key_count());
  }
  EXPECT_EQ(render_full(analyses.plan(ids_of(inputs))), render_full(plan_organization(inputs)));
  EXPECT_LT(analyses.key_count(), most_keys);
}

// Notes of a few hundred bytes, enough of them that several threads share
// the analysis.
std::vector<OrganizationInput> large_notebook(unsigned seed, std::size_t notes) {
  RandomNotebook generator(seed);
  std::vector<OrganizationInput> inputs;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < notes; ++i) {
    OrganizationInput note = generator.note("n" + std::to_string(i));
    for (int part = 0; part < 5; ++part) note.content += generator.note("").content;
    bytes += note.content.size();
    inputs.push_back(std::move(note));
  }
  EXPECT_GT(bytes, std::size_t{1} << 20);
  return inputs;
}

TEST(PlanOrganization, AnyNumberOfThreadsGivesTheSamePlan) {
  std::vector<OrganizationInput> inputs = large_notebook(99, 2500);
  const std::string expected = render_full(plan_organization(inputs, 1));
  EXPECT_EQ(render_full(plan_organization(inputs, 4)), expected);

  NotebookAnalyses threaded;
  NotebookAnalyses single;
  threaded.analyse(inputs, 4);
  single.analyse(inputs, 1);
  EXPECT_EQ(render_full(threaded.plan(ids_of(inputs))), expected);
  EXPECT_EQ(render_full(single.plan(ids_of(inputs))), expected);

  // Most notes change, so the analyses are shared out again.
  RandomNotebook generator(5);
  std::vector<OrganizationInput> changed;
  for (std::size_t i = 0; i < inputs.size(); i += 2) {
    inputs[i].content += generator.note("").content + "\nextra";
    changed.push_back(inputs[i]);
  }
  const std::string after = render_full(plan_organization(inputs, 1));
  threaded.analyse(changed, 4);
  single.analyse(changed, 0);  // 0 counts as one
  EXPECT_EQ(render_full(threaded.plan(ids_of(inputs))), after);
  EXPECT_EQ(render_full(single.plan(ids_of(inputs))), after);
}

// Plans borrow their texts from storage they share; a plan must stay whole
// after the plan it was copied from, and the memo's keys it borrowed from,
// are gone and their memory is reused.
TEST(PlanOrganization, PlanTextsOutliveTheirSources) {
  std::vector<OrganizationInput> inputs;
  for (int i = 0; i < 700; ++i) inputs.push_back(input("n" + std::to_string(i), "", ""));
  const auto word = [](int round, std::size_t i) { return "w" + std::to_string(round) + "x" + std::to_string(i / 2); };
  NotebookAnalyses analyses;
  std::vector<OrganizationPlan> kept;
  std::size_t most_keys = 0;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string w = word(round, i);  // shared by two notes
      inputs[i].content = "# " + w + "alpha\n" + w + "alpha " + w + "beta\n" + w + "gamma shared";
    }
    analyses.analyse(inputs);
    OrganizationPlan plan = analyses.plan(ids_of(inputs));
    kept.push_back(plan);
    plan = OrganizationPlan();  // the copy alone keeps the texts
    most_keys = std::max(most_keys, analyses.key_count());
  }
  ASSERT_LT(analyses.key_count(), most_keys);  // later rounds rebuilt the key table
  std::vector<std::string> scribbles;
  for (std::size_t size = 16; size < 70000; size += size / 8) scribbles.emplace_back(size, '#');

  for (int round = 0; round < 5; ++round) {
    const OrganizationPlan& plan = kept[static_cast<std::size_t>(round)];
    ASSERT_EQ(plan.notes.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const NotePlan& note = plan.notes[i];
      ASSERT_EQ(note.note_id, "n" + std::to_string(i));
      ASSERT_EQ(note.title, word(round, i) + "alpha");
      ASSERT_EQ(note.links.size(), 1u);
      ASSERT_FALSE(note.tags.empty());
      for (const PlannedTag& tag : note.tags) {
        ASSERT_EQ(tag.tag_id.view().substr(0, word(round, i).size()), word(round, i)) << i;
        ASSERT_EQ(tag.reason_text, "Derived from repeated note language around \"" + tag.tag_name + "\".");
      }
    }
  }
}

// The whole-notebook planner must agree with the per-note functions it stands
// in for.
TEST(PlanOrganization, AgreesWithThePerNoteFunctions) {
  RandomNotebook generator(7);
  std::vector<OrganizationInput> inputs;
  for (int i = 0; i < 300; ++i) inputs.push_back(generator.note("n" + std::to_string(i)));
  const OrganizationPlan plan = plan_organization(inputs);

  std::vector<std::vector<Theme>> themes;
  std::vector<NoteThemes> notes;
  themes.reserve(inputs.size());
  for (const OrganizationInput& in : inputs) {
    const ResolvedTitle title = resolve_title(in.requested_title, in.current_title, in.auto_title_source, in.content);
    themes.push_back(note_themes(title.title, in.content));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) notes.push_back(NoteThemes{inputs[i].note_id, themes[i]});
  const std::vector<DiscoveredCollection> collections = discover_collections(notes);
  // Tags and reasons name a key as most notes carrying it write it (the
  // first of equally frequent spellings), whatever this note writes.
  std::map<std::string, std::vector<std::pair<std::string, int>>> spellings;
  for (const std::vector<Theme>& note : themes) {
    for (const Theme& theme : note) {
      auto& counts = spellings[theme.key];
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == theme.label; });
      if (it == counts.end()) {
        counts.emplace_back(theme.label, 1);
      } else {
        ++it->second;
      }
    }
  }
  // A note is tagged only with names it writes itself, case aside.
  const auto folded = [](std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 'A' && byte <= 'Z') text[i] = static_cast<char>(byte + 0x20);
      if (i > 0 && static_cast<unsigned char>(text[i - 1]) == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97) {
        text[i] = static_cast<char>(byte + 0x20);
      }
    }
    return text;
  };
  std::vector<std::vector<Theme>> tag_themes(themes.size());
  std::size_t relabelled = 0;
  std::size_t unwritten = 0;
  for (std::size_t i = 0; i < themes.size(); ++i) {
    for (Theme& theme : themes[i]) {
      const auto& counts = spellings[theme.key];
      const auto best = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      if (best->first != theme.label) ++relabelled;
      const bool written = folded(best->first) == folded(theme.label);
      theme.label = best->first;
      if (written) {
        tag_themes[i].push_back(theme);
      } else {
        ++unwritten;
      }
    }
  }
  EXPECT_GT(relabelled, 0u);  // some notes spell a key otherwise than most
  EXPECT_GT(unwritten, 0u);   // and some of them not only in case
  EXPECT_EQ(format_collections(collections), format_collections(plan.collections));

  OrganizationPlan expected;
  expected.collections = collections;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    PrimaryChoice choice = choose_primary(plan_collection_links(themes[i], collections));
    std::optional<std::string_view> primary_key;
    for (const DiscoveredCollection& c : collections) {
      if (c.id == choice.primary_collection_id) primary_key = c.theme_key;
    }
    NotePlan note;
    note.note_id = inputs[i].note_id;
    note.title = plan.notes[i].title;
    note.auto_title_source = plan.notes[i].auto_title_source;
    note.auto_title_confidence = plan.notes[i].auto_title_confidence;
    note.tags = plan_tags(tag_themes[i], primary_key);
    note.primary_collection_id = choice.primary_collection_id;
    note.links = std::move(choice.links);
    expected.notes.push_back(std::move(note));
  }
  EXPECT_EQ(render_full(plan), render_full(expected));
}

}  // namespace
}  // namespace penwick::organization
