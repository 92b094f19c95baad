/*
 * Tests the collection operations against a fresh store from StoreTest: the order of the list and
 * its live-note counts, how names are normalized on rename, refusals that must leave the database
 * untouched, deletion that takes a collection's notes and links, and manual moves of a note. Notes
 * are filed by calling create with matching titles, which the organization pass groups into smart
 * collections. The tests pin the ids of those collections before using them. Rows are read back
 * through scalar and rows, with columns joined by "|" and "∅" for NULL.
 */
#include <functional>

#include "db/collections.h"
#include "db/search.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

// A path under /proc where no database file can be created. The blank-name case uses it to show
// that the name check answers before any database is opened.
const std::filesystem::path kUnopenable = "/proc/penwick/none.sqlite";
// The exact rule JSON a fresh store gives the Inbox row. Comparing the whole string catches any
// change to how the Inbox is seeded.
constexpr const char* kInboxRule = R"({"kind":"fallback","reason":"low confidence notes stay here"})";

// Adds helpers that turn listings and lookups into plain strings, so a whole expected list can be
// compared in one assertion.
class CollectionsTest : public StoreTest {
 protected:
  // The list as "id|name|type|count" lines, in its order.
  std::vector<std::string> listed() {
    auto collections = db::list_collections(db_path());
    // A failed listing throws, so the test stops with the store's error text instead of comparing
    // against an empty list.
    if (!collections) throw std::runtime_error(collections.error());
    std::vector<std::string> out;
    for (const auto& c : *collections) {
      out.push_back(c.id + "|" + c.name + "|" + c.collection_type + "|" + std::to_string(c.note_count));
    }
    return out;
  }

  // Notes that the organization pass files into smart:trip-lisbon.
  std::vector<db::NoteRecord> trip_notes(int count) {
    std::vector<db::NoteRecord> notes;
    const char* bodies[] = {"trip lisbon flight", "trip lisbon hotel", "trip lisbon museums"};
    // count may be at most three, the size of bodies. Every note shares the same title, which is
    // what files them together.
    for (int i = 0; i < count; ++i) notes.push_back(create("Trip Lisbon", bodies[i]));
    return notes;
  }

  std::string primary_of(const std::string& id) {
    // Reads the stored column rather than the listing, so a placement can be checked apart from
    // how list_collections counts it.
    return scalar("SELECT primary_collection_id FROM notes WHERE id = '" + id + "'");
  }
};

TEST_F(CollectionsTest, FreshDatabaseListsOnlyTheInbox) {
  auto collections = db::list_collections(db_path());
  ASSERT_TRUE(collections) << collections.error();
  ASSERT_EQ(collections->size(), 1u);
  const auto& inbox = collections->front();
  EXPECT_EQ(inbox.id, "inbox");
  EXPECT_EQ(inbox.name, "Inbox");
  EXPECT_EQ(inbox.collection_type, "system");
  EXPECT_EQ(inbox.rule_json, kInboxRule);
  EXPECT_EQ(inbox.note_count, 0);
}

TEST_F(CollectionsTest, ListPutsInboxThenSmartThenOthersInByteOrderAndCountsLivePrimaries) {
  auto trips = trip_notes(3);
  create("Budget planning", "Budget planning for Q1");
  auto budget = create("Budget planning", "Budget planning for Q2");
  create("Garden", "tomatoes basil");
  // Pins the generated ids before renaming, since every later step addresses the collections by
  // id.
  ASSERT_EQ(primary_of(trips[0].id), "smart:trip-lisbon");
  ASSERT_EQ(primary_of(budget.id), "smart:budget-plann");
  // One smart name starts in lower case and the other in upper case, so byte order differs from
  // case-insensitive order: 'Z' (0x5A) sorts before 'a' (0x61).
  ASSERT_TRUE(db::rename_collection(db_path(), "smart:trip-lisbon", "alpha trips"));
  ASSERT_TRUE(db::rename_collection(db_path(), "smart:budget-plann", "Zeta budget"));
  // A manual collection is inserted by hand. Its name Aardvark would sort first by name, so its
  // last place shows that type is ordered before name.
  exec(
      "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
      "('custom', 'Aardvark', 'manual', NULL, 't', 't')");
  // trips[0] leaves smart:trip-lisbon, so that collection counts 2 of its 3 notes and custom
  // counts 1.
  ASSERT_TRUE(db::move_note_to_collection(db_path(), trips[0].id, "custom"));

  // Upper-case initials sort before lower-case ones; other types come last.
  EXPECT_EQ(listed(), (std::vector<std::string>{"inbox|Inbox|system|1", "smart:budget-plann|Zeta budget|smart|2",
                                                "smart:trip-lisbon|alpha trips|smart|2", "custom|Aardvark|manual|1"}));

  // Deleted notes do not count, and a smart collection left without live
  // primaries drops out before any pass removes it.
  exec("UPDATE notes SET status = 'deleted' WHERE id = '" + budget.id + "'");
  // With the budget note deleted and these two moves, smart:trip-lisbon has no live primary left.
  // The Inbox holds Garden and trips[1]; custom holds trips[0] and trips[2].
  ASSERT_TRUE(db::move_note_to_collection(db_path(), trips[1].id, "inbox"));
  ASSERT_TRUE(db::move_note_to_collection(db_path(), trips[2].id, "custom"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"inbox|Inbox|system|2", "smart:budget-plann|Zeta budget|smart|1",
                                                "custom|Aardvark|manual|2"}));
  // The hidden collection's row is still stored; only the listing leaves it out.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM collections WHERE id = 'smart:trip-lisbon'"), "1");
}

TEST_F(CollectionsTest, RenameStoresTrimmedUserNameOrClearsItForTheGeneratedName) {
  trip_notes(2);
  ASSERT_EQ(scalar("SELECT name FROM collections WHERE id = 'smart:trip-lisbon'"), "Trip Lisbon");
  // The cases walk through what counts as the generated name. Surrounding whitespace, non-ASCII
  // spaces included, and ASCII case are ignored. Inner spacing, non-ASCII letters and punctuation
  // make a distinct user name.
  struct Case {
    const char* name;
    const char* user_name;  // as stored, "∅" for NULL
    const char* shown;
  } cases[] = {
      {"Lisbon 2027", "Lisbon 2027", "Lisbon 2027"},
      {"trip lisbon", "∅", "Trip Lisbon"},
      {"  TRIP LISBON \u3000", "∅", "Trip Lisbon"},
      {"\u00a0Work\u2003", "Work", "Work"},
      {"Trip  Lisbon", "Trip  Lisbon", "Trip  Lisbon"},
      {"TR\u0130P L\u0130SBON", "TR\u0130P L\u0130SBON", "TR\u0130P L\u0130SBON"},  // only ASCII case is ignored
      {"Trip Lisbon!", "Trip Lisbon!", "Trip Lisbon!"},
      {"Trip Lisbon", "∅", "Trip Lisbon"},
  };
  // Every case renames the same collection in turn, so the last case also checks that renaming
  // back to the generated name clears a stored user name again.
  for (const Case& c : cases) {
    Status renamed = db::rename_collection(db_path(), "smart:trip-lisbon", c.name);
    ASSERT_TRUE(renamed) << c.name << ": " << renamed.error();
    EXPECT_EQ(scalar("SELECT user_name FROM collections WHERE id = 'smart:trip-lisbon'"), c.user_name) << c.name;
    // Index 1 is the renamed collection, because only the Inbox and smart:trip-lisbon exist and
    // the Inbox lists first.
    EXPECT_EQ(listed()[1], std::string("smart:trip-lisbon|") + c.shown + "|smart|2") << c.name;
  }
}

TEST_F(CollectionsTest, RefusalsNameTheProblemAndChangeNothing) {
  trip_notes(2);
  auto gone = create("Garden", "tomatoes basil");
  ASSERT_TRUE(db::delete_note(db_path(), gone.id));
  // A second row of type system shows that the refusals go by type, not by the id inbox.
  exec(
      "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
      "('legacy', 'Legacy', 'system', NULL, 't', 't')");
  auto path = db_path();
  struct Case {
    const char* label;
    std::function<std::string()> call;  // the error text, or "" on success
    std::string error;
  };
  // Both adapters turn a success into an empty string, so every case compares one error text.
  // record_of accepts any result that tests as bool and has error().
  auto status_of = [](Status s) { return s ? std::string() : s.error(); };
  auto record_of = [](const auto& r) { return r ? std::string() : r.error(); };
  // Where two checks could fail, the expected text shows which one runs first: a blank name wins
  // over a missing id, and a missing collection wins over a deleted note.
  Case cases[] = {
      {"rename inbox", [&] { return status_of(db::rename_collection(path, "inbox", "Work")); },
       "The default collection cannot be renamed."},
      {"rename system", [&] { return status_of(db::rename_collection(path, "legacy", "Work")); },
       "The default collection cannot be renamed."},
      {"rename missing", [&] { return status_of(db::rename_collection(path, "nope", "Work")); },
       "Collection not found: nope"},
      {"rename blank", [&] { return status_of(db::rename_collection(path, "nope", " \t\u3000")); },
       "Collection names cannot be empty."},
      {"rename blank, no database", [&] { return status_of(db::rename_collection(kUnopenable, "x", "")); },
       "Collection names cannot be empty."},
      {"delete inbox", [&] { return record_of(db::delete_collection(path, "inbox")); },
       "The default collection cannot be deleted."},
      {"delete system", [&] { return record_of(db::delete_collection(path, "legacy")); },
       "The default collection cannot be deleted."},
      {"delete missing", [&] { return record_of(db::delete_collection(path, "nope")); }, "Collection not found: nope"},
      {"move to missing", [&] { return record_of(db::move_note_to_collection(path, gone.id, "nope")); },
       "Collection not found: nope"},
      {"move missing note", [&] { return record_of(db::move_note_to_collection(path, "ghost", "inbox")); },
       "Cannot move note because it was not found: ghost"},
      {"move deleted note", [&] { return record_of(db::move_note_to_collection(path, gone.id, "smart:trip-lisbon")); },
       "Cannot move note because it was not found: " + gone.id},
  };
  for (const Case& c : cases) {
    // Taking a snapshot before each call lets the second expectation show that a refused call
    // wrote nothing.
    auto before = snapshot();
    EXPECT_EQ(c.call(), c.error) << c.label;
    EXPECT_EQ(snapshot(), before) << c.label;
  }
}

TEST_F(CollectionsTest, DeleteTakesItsNotesAndEveryLinkToIt) {
  auto trips = trip_notes(3);
  auto garden = create("Garden", "tomatoes basil");
  for (const auto& note : trips) ASSERT_EQ(primary_of(note.id), "smart:trip-lisbon");
  // Back-dating every note lets a later comparison show that the deletion stamps a new updated_at.
  // The extra link points the live Garden note at the collection as a secondary, heuristic
  // placement.
  exec(
      "UPDATE notes SET updated_at = '2000-01-01T00:00:00Z';"
      "INSERT INTO note_collection_links VALUES ('" +
      garden.id + "', 'smart:trip-lisbon', 0.4, 'heuristic', 'secondary', 't')");

  ASSERT_TRUE(db::delete_collection(db_path(), "smart:trip-lisbon"));
  // Each of the three notes filed there is marked deleted and sent back to the Inbox. Its
  // updated_at compares later than the back-dated value, which gives 1.
  for (const auto& note : trips) {
    EXPECT_EQ(
        scalar("SELECT status, primary_collection_id, updated_at > '2000-01-01T00:00:00Z' FROM notes WHERE id = '" +
               note.id + "'"),
        "deleted|inbox|1");
  }
  EXPECT_EQ(scalar("SELECT status FROM notes WHERE id = '" + garden.id + "'"), "active");
  // The links go with the collection whether they came from its own notes or from the Garden note
  // that stays active.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM note_collection_links WHERE collection_id = 'smart:trip-lisbon'"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM collections WHERE id = 'smart:trip-lisbon'"), "0");
  EXPECT_EQ(listed(), (std::vector<std::string>{"inbox|Inbox|system|1"}));
  // The deleted notes are gone from search as well, so no note mentions lisbon any more.
  auto found = db::search_notes(db_path(), "lisbon");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  // The organization pass ran in the same transaction: the live note is filed.
  auto kept = db::get_note(db_path(), garden.id);
  ASSERT_TRUE(kept) << kept.error();
  // With its secondary link removed, Garden is left with a single link, to the Inbox.
  ASSERT_EQ(kept->collection_links.size(), 1u);
  EXPECT_EQ(kept->collection_links[0].collection_id, "inbox");
}

TEST_F(CollectionsTest, MoveKeepsOneManualPlacementAndLeavesTheRestForTheNextPass) {
  trip_notes(2);
  create("Budget planning", "Budget planning for Q1");
  auto budget = create("Budget planning", "Budget planning for Q2");
  auto garden = create("Garden", "tomatoes basil");
  // Selects the manual placement by its assigned_by value.
  auto manual_links = [&](const std::string& id) {
    return rows(
        "SELECT collection_id, confidence, assigned_by, reason_text FROM note_collection_links WHERE note_id = '" + id +
        "' AND assigned_by = 'user:sidebar-menu'");
  };

  // Garden starts in the Inbox through an automatic link; the move puts it in smart:trip-lisbon.
  auto moved = db::move_note_to_collection(db_path(), garden.id, "smart:trip-lisbon");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->primary_collection_id, "smart:trip-lisbon");
  EXPECT_EQ(moved->primary_collection_name, "Trip Lisbon");
  // A manual placement carries no confidence, so the note's primary confidence is empty too.
  EXPECT_EQ(moved->primary_collection_confidence, std::nullopt);
  ASSERT_EQ(moved->collection_links.size(), 2u);
  // The manual link lists first, ahead of the older automatic one.
  const auto& manual = moved->collection_links[0];
  EXPECT_EQ(manual.collection_id, "smart:trip-lisbon");
  EXPECT_EQ(manual.assigned_by, "user:sidebar-menu");
  EXPECT_EQ(manual.confidence, std::nullopt);
  EXPECT_EQ(manual.reason_text, db::kManualMoveReason);
  EXPECT_TRUE(manual.is_primary);
  // No pass ran: the automatic Inbox link is still there, no longer primary.
  EXPECT_EQ(moved->collection_links[1].collection_id, "inbox");
  EXPECT_EQ(moved->collection_links[1].assigned_by, "heuristic");
  EXPECT_FALSE(moved->collection_links[1].is_primary);

  // A second move replaces the first placement.
  ASSERT_TRUE(db::move_note_to_collection(db_path(), garden.id, "smart:budget-plann"));
  // Exactly one manual row remains, now for smart:budget-plann, with NULL confidence.
  EXPECT_EQ(manual_links(garden.id),
            (std::vector<std::string>{"smart:budget-plann|∅|user:sidebar-menu|Moved from the sidebar note actions "
                                      "menu."}));

  // Moving into the collection an automatic link already points to turns
  // that link into the placement; the Inbox is a valid destination too.
  ASSERT_TRUE(db::move_note_to_collection(db_path(), budget.id, "smart:budget-plann"));
  // The budget note already had an automatic link to smart:budget-plann. The move turns that same
  // row manual and clears its confidence, instead of adding a second row.
  EXPECT_EQ(rows("SELECT confidence, assigned_by FROM note_collection_links WHERE note_id = '" + budget.id +
                 "' AND collection_id = 'smart:budget-plann'"),
            (std::vector<std::string>{"∅|user:sidebar-menu"}));
  auto to_inbox = db::move_note_to_collection(db_path(), budget.id, "inbox");
  ASSERT_TRUE(to_inbox) << to_inbox.error();
  EXPECT_EQ(to_inbox->primary_collection_id, "inbox");
  // Moving to the Inbox replaces that placement with a manual Inbox row.
  EXPECT_EQ(manual_links(budget.id),
            (std::vector<std::string>{"inbox|∅|user:sidebar-menu|Moved from the sidebar note actions menu."}));
}

}  // namespace
}  // namespace penwick::testing
