/*
 * Exercises the single-note operations of db/notes on a StoreTest database. Blank notes are
 * refused before any database is opened. Creation assigns a UUIDv7 id, timestamps and a derived
 * title, and saves either let the body drive the title or keep a typed one. A save that names its
 * base fingerprint keeps text written elsewhere as a linked conflict copy. Several tests compare
 * snapshot() before and after a failed call to show it wrote nothing, including when a statement
 * inside the organization pass fails.
 */
#include <regex>
#include <set>

#include "core/hash.h"
#include "core/unicode.h"
#include "db/notes.h"
#include "db/records.h"
#include "db/uuid.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

// Adds nothing; the tests use StoreTest's create, exec, scalar, open and snapshot helpers.
class NotesTest : public StoreTest {};

TEST_F(NotesTest, BlankNotesAreRefusedBeforeTheDatabaseIsOpened) {
  struct Case {
    const char* title;
    const char* content;
    bool refused;
  } cases[] = {
      {"", " \n\t\n ", true}, {"Untitled", "", true}, {"  Untitled  ", "\r\n", true},   {"untitled", "", false},
      {"", "x", false},       {"Plan", "", false},    {"\u00a0", "\u2003\u3000", true},  // Unicode white space only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db::is_blank_note(c.title, c.content), c.refused) << c.title << "/" << c.content;
  }
  // The refusal comes even where no database could ever be opened.
  std::filesystem::path impossible = "/proc/penwick/none.sqlite";
  auto created = db::create_note(impossible, {"Untitled", "", ""});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), db::kEmptyNoteRefusal);
  // Fields are id, title, content, language; a title of "" with content "  " is blank whatever the
  // id.
  auto saved = db::save_note(impossible, {"id", "", "  ", ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), db::kEmptyNoteRefusal);
}

TEST_F(NotesTest, CreatedNoteHasIdTimesAndDerivedTitle) {
  // The content opens with an empty line, yet the title still comes from the first heading, with
  // confidence 0.94; the language is trimmed.
  auto note = create("", "\n# Weekly sync\nagenda", "  Markdown  ");
  // Hex groups 8-4-4-4-12, with version nibble 7 and a variant nibble of 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(note.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << note.id;
  // At creation all three times are one value, at second precision in UTC.
  EXPECT_EQ(note.created_at, note.updated_at);
  EXPECT_EQ(note.last_opened_at, note.created_at);
  EXPECT_TRUE(std::regex_match(note.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(note.status, "active");
  EXPECT_EQ(note.language, "Markdown");
  EXPECT_EQ(note.title, "Weekly sync");
  EXPECT_EQ(note.auto_title_source, "heuristic:first_heading");
  EXPECT_EQ(note.auto_title_confidence, 0.94);
  EXPECT_EQ(note.content_plain, note.content);
  EXPECT_EQ(note.primary_collection_id, "inbox");
  EXPECT_EQ(note.primary_collection_name, "Inbox");
  // The Inbox fallback link is the primary one.
  ASSERT_EQ(note.collection_links.size(), 1u);
  EXPECT_TRUE(note.collection_links[0].is_primary);
  EXPECT_EQ(note.primary_collection_confidence, 1.0);
}

TEST_F(NotesTest, IdsRiseStrictlyWithinOneMillisecondAndAcrossClockSteps) {
  db::UuidV7Generator generator;
  std::vector<std::string> ids;
  // All 1000 ids share one millisecond while their random inputs fall, yet they must still rise.
  for (int i = 0; i < 1000; ++i) ids.push_back(generator.next(1700000000000, 0xFFF, 0xFFFFFFFFFFFFFFFFull - i));
  // Even with the clock one millisecond behind the last id, the next id must sort after it.
  ids.push_back(generator.next(1699999999999, 0, 0));  // the clock stepped back
  ids.push_back(generator.next(1700000000001, 0, 0));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]) << i;
  // 1700000000000 is 0x018BCFE56800, whose twelve hex digits fill the first two groups.
  EXPECT_EQ(ids[0].substr(0, 13), "018bcfe5-6800");  // 48-bit millisecond time first

  std::string previous;
  // The empty string sorts before any id, so the first comparison always holds.
  for (int i = 0; i < 2000; ++i) {
    std::string id = db::new_note_id();
    EXPECT_LT(previous, id);
    previous = id;
  }
}

TEST_F(NotesTest, SaveRewritesBodyAndLetsThePassDecideTheTitle) {
  auto note = create("", "Groceries\nmilk");
  ASSERT_EQ(note.title, "Groceries");
  ASSERT_EQ(note.auto_title_source, "heuristic:first_line");

  // Sending the automatic title back keeps it automatic: it follows the body.
  auto saved = db::save_note(db_path(), {note.id, "Groceries", "Hardware store\nnails", "Rust"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->title, "Hardware store");
  EXPECT_EQ(saved->language, "Rust");
  EXPECT_EQ(saved->content, "Hardware store\nnails");

  // A typed title sticks, with no source, and survives later body changes.
  saved = db::save_note(db_path(), {note.id, "  Shopping ", "Hardware store\nnails", ""});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Shopping");
  EXPECT_EQ(saved->auto_title_source, std::nullopt);
  EXPECT_EQ(saved->auto_title_confidence, std::nullopt);
  EXPECT_EQ(saved->language, "Plain Text");
  saved = db::save_note(db_path(), {note.id, "Shopping", "Something else", " "});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Shopping");

  // A blank title hands it back to the system.
  saved = db::save_note(db_path(), {note.id, "", "Bakery list", ""});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Bakery list");
}

TEST_F(NotesTest, SaveOverTextChangedElsewhereKeepsThatTextAsAConflictCopy) {
  struct Case {
    const char* what;
    const char* elsewhere;  // written by another program after the edit began; "" for nothing
    const char* saved;
    bool from_base;  // the save names the text the edit began from
    bool copy;
  };
  const Case cases[] = {
      {"nobody else wrote", "", "Plan\nmine", true, false},
      {"another program wrote", "Plan\ntheirs", "Plan\nmine", true, true},
      {"both wrote the same", "Plan\nmine", "Plan\nmine", true, false},
      {"a save that names no base", "Plan\ntheirs", "Plan\nmine", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto note = create("", "Plan\nbase");
    // The fingerprint of the text the edit began from, taken before any other save.
    const std::uint32_t base = content_fingerprint(note.content);
    if (*c.elsewhere != '\0') {
      auto other = db::save_note(db_path(), {note.id, "", c.elsewhere, ""});
      ASSERT_TRUE(other) << other.error();
    }
    std::optional<db::ConflictCopy> conflict;
    // Without a base there is nothing to compare, so no copy is made even when another program
    // wrote. When both sides wrote the same text, no copy is made either.
    auto saved = db::save_note(db_path(), {note.id, "", c.saved, ""},
                               c.from_base ? std::optional<std::uint32_t>(base) : std::nullopt, &conflict);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->content, c.saved);
    ASSERT_EQ(conflict.has_value(), c.copy);
    if (!c.copy) continue;
    auto copy = db::get_note(db_path(), conflict->id);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->content, c.elsewhere);
    // The copy's title is the original title followed by " (conflict YYYY-MM-DD)".
    EXPECT_TRUE(std::regex_match(copy->title, std::regex(R"(Plan \(conflict \d{4}-\d{2}-\d{2}\))"))) << copy->title;
    EXPECT_EQ(conflict->title, copy->title);
    ASSERT_TRUE(copy->conflict_of);
    EXPECT_EQ(copy->conflict_of->id, note.id);
    EXPECT_EQ(copy->conflict_of->title, "Plan");
    EXPECT_TRUE(copy->conflict_of->live);
    // Clears every note, copy included, so the next case starts from an empty notebook.
    exec("DELETE FROM notes");
  }
}

TEST_F(NotesTest, AConflictCopyLeadsToItsOriginalWhileTheOriginalIsKept) {
  auto note = create("", "Plan\nbase");
  const std::uint32_t base = content_fingerprint(note.content);
  ASSERT_TRUE(db::save_note(db_path(), {note.id, "", "Plan\ntheirs", ""}));
  std::optional<db::ConflictCopy> conflict;
  ASSERT_TRUE(db::save_note(db_path(), {note.id, "", "Plan\nmine", ""}, base, &conflict));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(db::to_json(*db::get_note(db_path(), conflict->id))["conflictOf"],
            (db::Json{{"id", note.id}, {"title", "Plan"}, {"live", true}}));
  // Only the copy points back; the original carries no conflictOf key.
  EXPECT_FALSE(db::to_json(*db::get_note(db_path(), note.id)).contains("conflictOf"));

  // In Recently deleted the original is still named; purged, it is not.
  ASSERT_TRUE(db::delete_note(db_path(), note.id));
  auto copy = db::get_note(db_path(), conflict->id);
  ASSERT_TRUE(copy && copy->conflict_of);
  EXPECT_FALSE(copy->conflict_of->live);
  // Removing the row itself drops the link: the copy no longer names an original, and
  // note_conflicts is empty.
  exec("DELETE FROM notes WHERE id = '" + note.id + "'");
  copy = db::get_note(db_path(), conflict->id);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->conflict_of);
  EXPECT_EQ(scalar("SELECT count(*) FROM note_conflicts"), "0");
}

TEST_F(NotesTest, MissingAndDeletedNotesAreReported) {
  auto note = create("Keep", "body");
  auto gone = create("Gone", "body");
  ASSERT_TRUE(db::delete_note(db_path(), gone.id));
  // Recorded so the test can show that reads of a deleted note leave last_opened_at alone.
  std::string opened_before = scalar("SELECT last_opened_at FROM notes WHERE id = '" + gone.id + "'");

  auto before = snapshot();
  // A deleted note and an id that never existed give the same three messages.
  for (const std::string& id : {gone.id, std::string("no-such-id")}) {
    auto saved = db::save_note(db_path(), {id, "T", "x", ""});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save note because it does not exist.");
    auto fetched = db::get_note(db_path(), id);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "Note not found: " + id);
    Status deleted = db::delete_note(db_path(), id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "Cannot delete note because it was not found: " + id);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(scalar("SELECT last_opened_at FROM notes WHERE id = '" + gone.id + "'"), opened_before);

  auto fetched = db::get_note(db_path(), note.id);
  ASSERT_TRUE(fetched);
  // Reading a live note does not change updated_at.
  EXPECT_EQ(fetched->updated_at, note.updated_at);
  auto listed = db::list_notes(db_path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, note.id);
}

TEST_F(NotesTest, LanguageIsTrimmedOrPlainText) {
  struct Case {
    std::optional<std::string> stored;
    const char* shown;
  } cases[] = {{std::nullopt, "Plain Text"}, {"", "Plain Text"},   {" \t ", "Plain Text"},
               {"  Markdown  ", "Markdown"}, {"python", "python"}, {"\u00a0C++\u2003", "C++"}};
  // Both ASCII and Unicode white space are trimmed, case is kept, and a null, empty or all-blank
  // value becomes "Plain Text".
  for (const Case& c : cases) EXPECT_EQ(db::normalize_language(c.stored), c.shown);

  auto note = create("Lang", "x", "SQL");
  // Values written straight into the table are normalized when read.
  exec("UPDATE notes SET language = '  YAML ' WHERE id = '" + note.id + "'");
  EXPECT_EQ(db::get_note(db_path(), note.id)->language, "YAML");
  exec("UPDATE notes SET language = NULL WHERE id = '" + note.id + "'");
  EXPECT_EQ(db::get_note(db_path(), note.id)->language, "Plain Text");
}

TEST_F(NotesTest, ListIsNewestFirstWithCharacterExcerpts) {
  EXPECT_TRUE(db::list_notes(db_path())->empty());
  std::string body = "\n\n\n";
  // Three newlines, then 200 two-byte characters; the excerpt must skip the newlines and hold 160
  // characters (320 bytes), not 160 bytes.
  for (int i = 0; i < 200; ++i) body += "é";
  auto first = create("Accents", body);
  // Backdated so the second note lists first.
  exec("UPDATE notes SET updated_at = '2020-01-01T00:00:00Z' WHERE id = '" + first.id + "'");
  auto second = create("Second", "line one\r\nline two");
  auto listed = db::list_notes(db_path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, second.id);
  // CR and LF each become one space, so "\r\n" gives two.
  EXPECT_EQ((*listed)[0].excerpt, "line one  line two");
  std::string expected;
  for (int i = 0; i < 160; ++i) expected += "é";
  EXPECT_EQ((*listed)[1].excerpt, expected);
  EXPECT_EQ((*listed)[1].primary_collection_name, "Inbox");
}

TEST_F(NotesTest, AnyUnicodeRoundTripsExactly) {
  using namespace std::string_literals;
  const std::string title = "Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F600 e\u0301";
  // The s suffix keeps the embedded NUL in the std::string; the checks show it survives storage,
  // reading and JSON.
  const std::string body = "First line \U0001F9D1\u200D\U0001F4BB\n\u0645\u0631\u062d\u0628\u0627\nnul:\0:end"s +
                           "\ncombining a\u0308o\u0308\n";
  auto note = create(title, body, "Markdown");
  EXPECT_EQ(note.title, title);
  EXPECT_EQ(note.content, body);
  auto fetched = db::get_note(db_path(), note.id);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->content, body);
  EXPECT_EQ(fetched->content_plain, body);
  EXPECT_EQ(db::to_json(*fetched)["content"].get<std::string>(), body);

  // A 10 MiB body with a newline every 97 bytes. Size is checked first, and content through
  // EXPECT_TRUE, so a failure does not print both strings.
  std::string large(10 * 1024 * 1024, 'a');
  for (std::size_t i = 0; i < large.size(); i += 97) large[i] = '\n';
  auto saved = db::save_note(db_path(), {note.id, title, large, ""});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->content.size(), large.size());
  EXPECT_TRUE(saved->content == large);
}

// A statement that fails inside the pass rolls the whole operation back.
TEST_F(NotesTest, FailureInsideThePassLeavesEverythingAsItWas) {
  // The trigger below refuses the tag id "budget", which the pass derives from a "Budget" note.
  auto note = create("Trip Lisbon", "flight hotel\nflight hotel");
  // A trigger that refuses the tag the pass will want.
  exec(
      "CREATE TRIGGER refuse_tag BEFORE INSERT ON tags WHEN NEW.id = 'budget' BEGIN SELECT RAISE(ABORT, 'tag "
      "refused'); END");
  auto before = snapshot();

  auto created = db::create_note(db_path(), {"Budget", "budget numbers", ""});
  ASSERT_FALSE(created);
  // The trigger's message comes back after the store's prefix.
  EXPECT_EQ(created.error(), "Failed to upsert tag: tag refused");
  auto saved = db::save_note(db_path(), {note.id, "Budget", "budget numbers", ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to upsert tag: tag refused");
  // Neither the new note nor the save's body change remains: the whole operation was rolled back.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace penwick::testing

namespace penwick::testing {
namespace {

// The list shows the excerpt the store keeps with each note; it must equal
// the documented expression over the body, trimmed once more, also after the
// body changes.
TEST_F(NotesTest, ListExcerptMatchesTheDocumentedExpression) {
  std::string long_line(300, 'x');
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9\U0001F600";
  // Among the edge cases: 159 letters plus spaces cut at 160 leave a trailing space, which the
  // second trim must remove. A leading run of 170 spaces must not use up the 160 characters. The
  // last body holds a NUL, length given explicitly.
  const std::vector<std::string> bodies = {"",
                                           "   ",
                                           "\n\n\nHello",
                                           "\r\n \r\nA\r\nB",
                                           "\t tab first",
                                           "word   \n\n  ",
                                           long_line,
                                           std::string(159, 'a') + "  \n b",
                                           std::string(160, 'a') + "  ",
                                           accents,
                                           "\u00a0nbsp first\u2003",
                                           " \n" + std::string(170, ' ') + "late start",
                                           "ends with tab\t",
                                           std::string("nul\0inside\nnext", 16)};
  const auto expected = [&](const std::string& body) {
    // The reference turns CR and LF into spaces, trims, and cuts to 160 characters before
    // penwick::trim runs again.
    auto statement = db::Statement::prepare(
        open(), "SELECT substr(trim(replace(replace(?1, char(13), ' '), char(10), ' ')), 1, 160)", "");
    statement->bind(1, body);
    EXPECT_EQ(statement->step(), db::Step::Row);
    return std::string(penwick::trim(statement->text_view(0)));
  };
  const auto listed = [&](const std::string& id) {
    auto notes = db::list_notes(db_path());
    // The error text stands in for the excerpt, so a failed listing shows up in the comparison
    // message.
    if (!notes) return notes.error();
    for (const auto& note : notes.value()) {
      if (note.id == id) return note.excerpt;
    }
    return std::string("<not listed>");
  };
  std::vector<std::string> ids;
  for (const std::string& body : bodies) {
    ids.push_back(create("Excerpt", body).id);
    EXPECT_EQ(listed(ids.back()), expected(body)) << body;
  }
  // Saved with the next body, each note's excerpt follows.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each note takes the next body, wrapping to the first, so every stored excerpt must be
    // recomputed when the note is saved.
    const std::string& body = bodies[(i + 1) % bodies.size()];
    ASSERT_TRUE(db::save_note(db_path(), {ids[i], "Excerpt", body, ""}));
    EXPECT_EQ(listed(ids[i]), expected(body)) << body;
  }
}

}  // namespace
}  // namespace penwick::testing
