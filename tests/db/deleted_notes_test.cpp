/*
 * Tests the recently-deleted bin: how deleted notes are listed, how deleting a collection hands
 * back the notes it took, how restore files and tags a note again, how purging removes a note with
 * its rows, and how calls naming live or unknown ids are refused. Each test drives the db
 * functions on the fixture's database at db_path(). It then checks their results against rows read
 * straight from SQL. The fixture's helpers unwrap each result and throw its error text. A failing
 * db call therefore ends the test with its cause instead of an empty value.
 */
#include <algorithm>
#include <functional>

#include "db/collections.h"
#include "db/deleted_notes.h"
#include "db/search.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

// Extends StoreTest with helpers that turn db results into plain strings, vectors and counts, so
// each assertion compares simple values.
class DeletedNotesTest : public StoreTest {
 protected:
  // The deleted list as "title|deletedAt" lines, in its order.
  std::vector<std::string> bin() {
    auto notes = db::list_deleted_notes(db_path());
    // The result converts to false on failure and carries error(); throwing it stops the calling
    // test with the store's own message.
    if (!notes) throw std::runtime_error(notes.error());
    std::vector<std::string> out;
    // Joining with "|" lets a whole ordered list be compared at once, e.g. a note titled "Alpha"
    // deleted at time T becomes "Alpha|T".
    for (const auto& note : *notes) out.push_back(note.title + "|" + note.deleted_at);
    return out;
  }

  // The three notes share a title and the words "trip lisbon", which the tests expect to land
  // together in the smart:trip-lisbon collection and each to match a search for "lisbon".
  std::vector<db::NoteRecord> trip_notes() {
    std::vector<db::NoteRecord> notes;
    for (const char* body : {"trip lisbon flight", "trip lisbon hotel", "trip lisbon museums"})
      notes.push_back(create("Trip Lisbon", body));
    return notes;
  }

  // Reads the stored column directly, bypassing the db layer, so a test sees "deleted" or "active"
  // exactly as the row holds it.
  std::string status_of(const std::string& id) { return scalar("SELECT status FROM notes WHERE id = '" + id + "'"); }

  void remove(const std::string& id) {
    Status s = db::delete_note(db_path(), id);
    if (!s) throw std::runtime_error(s.error());
  }

  // Counts hits only, which is enough to show whether deleted notes dropped out of the search
  // index and restored ones came back.
  std::size_t found(const std::string& query) {
    auto results = db::search_notes(db_path(), query);
    if (!results) throw std::runtime_error(results.error());
    return results->size();
  }

  // The search index agrees with the notes it is kept from.
  void expect_index_sound() {
    db::Connection conn = open();
    // FTS5 treats inserting 'integrity-check' into the table's own column as a command that
    // compares the index with its content; a mismatch makes the statement fail, so exec returns
    // false.
    EXPECT_TRUE(conn.exec("INSERT INTO notes_fts(notes_fts) VALUES('integrity-check');", "")) << "index";
  }
};

TEST_F(DeletedNotesTest, ListsOnlyDeletedNotesMostRecentlyDeletedFirst) {
  auto a = create("Alpha", "# Alpha\n\n  first body", "Markdown");
  auto b = create("Beta", "beta body");
  auto c = create("Gamma", "gamma body");
  create("Live", "stays");
  remove(a.id);
  remove(b.id);
  remove(c.id);
  // Rewriting updated_at after the deletes fixes the reported deletedAt values, since the bin
  // reports each note's updated_at as its deletion time; Beta and Gamma are given the same time to
  // test the tie order.
  exec("UPDATE notes SET updated_at = '2026-01-02T00:00:00Z' WHERE id = '" + a.id +
       "';"
       "UPDATE notes SET updated_at = '2026-01-01T00:00:00Z' WHERE id IN ('" +
       b.id + "', '" + c.id + "')");
  // Ties (a collection's notes share their time) go newest row first.
  EXPECT_EQ(bin(), (std::vector<std::string>{"Alpha|2026-01-02T00:00:00Z", "Gamma|2026-01-01T00:00:00Z",
                                             "Beta|2026-01-01T00:00:00Z"}));
  auto notes = db::list_deleted_notes(db_path());
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->front().id, a.id);
  // The excerpt turns each newline into a space: "# Alpha\n\n  first body" gives two spaces for
  // the newlines plus the two leading spaces, four in all.
  EXPECT_EQ(notes->front().excerpt, "# Alpha    first body");
  EXPECT_EQ(notes->front().language, "Markdown");
  // The JSON form uses the camelCase key deletedAt and keeps the field order id, title, excerpt,
  // language, deletedAt.
  EXPECT_EQ(
      db::to_json(notes->front()).dump(),
      R"({"id":")" + a.id +
          R"(","title":"Alpha","excerpt":"# Alpha    first body","language":"Markdown","deletedAt":"2026-01-02T00:00:00Z"})");
}

TEST_F(DeletedNotesTest, DeleteCollectionGivesTheNotesItTookAndRestoringThemBringsTheCollectionBack) {
  auto trips = trip_notes();
  auto garden = create("Garden", "tomatoes basil");
  // Garden is deleted before the collection, so it must stay out of the returned ids and stay
  // deleted after the restore below.
  remove(garden.id);  // deleted before: not the collection's to give back
  auto taken = db::delete_collection(db_path(), "smart:trip-lisbon");
  ASSERT_TRUE(taken) << taken.error();
  std::vector<std::string> expected{trips[0].id, trips[1].id, trips[2].id};
  std::vector<std::string> given = *taken;
  // delete_collection promises no order for the ids it returns, so both sides are sorted before
  // comparing.
  std::sort(given.begin(), given.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(given, expected);
  // Notes moved to the bin are no longer found by search.
  EXPECT_EQ(found("lisbon"), 0u);

  ASSERT_TRUE(db::restore_notes(db_path(), *taken));
  for (const auto& note : trips) {
    // scalar joins the selected columns with "|", so one comparison checks both the status and the
    // collection the note is filed in again.
    EXPECT_EQ(scalar("SELECT status, primary_collection_id FROM notes WHERE id = '" + note.id + "'"),
              "active|smart:trip-lisbon");
  }
  auto collections = db::list_collections(db_path());
  ASSERT_TRUE(collections);
  ASSERT_EQ(collections->size(), 2u);
  EXPECT_EQ((*collections)[1].id, "smart:trip-lisbon");
  // The collection comes back as the second entry of the list, holding all three restored notes.
  EXPECT_EQ((*collections)[1].note_count, 3);
  EXPECT_EQ(found("lisbon"), 3u);
  EXPECT_EQ(status_of(garden.id), "deleted");
  EXPECT_EQ(bin().size(), 1u);
  expect_index_sound();
}

TEST_F(DeletedNotesTest, RestoredNoteIsLiveFiledAndTaggedAgainAndListedFirst) {
  auto trips = trip_notes();
  create("Older", "older note");
  remove(trips[1].id);
  // Ageing every note first means the restore must stamp a newer updated_at; the test relies on
  // list_notes putting the most recently updated note first.
  exec("UPDATE notes SET updated_at = '2000-01-01T00:00:00Z'");
  ASSERT_TRUE(db::restore_notes(db_path(), {trips[1].id, trips[1].id}));  // once, however often named
  auto note = db::get_note(db_path(), trips[1].id);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->status, "active");
  EXPECT_EQ(note->primary_collection_id, "smart:trip-lisbon");
  // Restoring assigns tags again, so a restored note is never left untagged.
  EXPECT_FALSE(note->tags.empty());
  EXPECT_GT(note->updated_at, "2000-01-01T00:00:00Z");
  auto live = db::list_notes(db_path());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->front().id, trips[1].id);
  EXPECT_TRUE(bin().empty());
}

TEST_F(DeletedNotesTest, PurgeRemovesTheRowAndEverythingOnItAndLeavesTheRest) {
  auto trips = trip_notes();
  auto other = create("Garden", "tomatoes basil");
  remove(trips[0].id);
  remove(other.id);
  // Whatever rows a deleted note still has go with it.
  exec(
      "INSERT OR IGNORE INTO tags (id, name) VALUES ('kept', 'kept');"
      "INSERT OR IGNORE INTO note_tags (note_id, tag_id, confidence, assigned_by, reason_text, created_at) "
      "VALUES ('" +
      trips[0].id +
      "', 'kept', 0.5, 'heuristic', 'r', 't');"
      "INSERT OR IGNORE INTO note_collection_links VALUES ('" +
      trips[0].id + "', 'inbox', 0.4, 'heuristic', 'r', 't')");
  ASSERT_TRUE(db::purge_notes(db_path(), {trips[0].id}));
  // Each string ends mid-WHERE so the appended " = 'id'" completes the clause; all three tables
  // must hold no row for the purged note.
  for (const char* table : {"notes WHERE id", "note_tags WHERE note_id", "note_collection_links WHERE note_id"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table + " = '" + trips[0].id + "'"), "0") << table;
  }
  // Garden's deletion time was not rewritten, so the expected line reads its updated_at back from
  // the row.
  EXPECT_EQ(bin(), (std::vector<std::string>{"Garden|" +
                                             scalar("SELECT updated_at FROM notes WHERE id = '" + other.id + "'")}));
  expect_index_sound();

  auto emptied = db::purge_deleted_notes(db_path());
  ASSERT_TRUE(emptied) << emptied.error();
  // Only Garden remains in the bin at this point, so emptying the bin reports one purged note.
  EXPECT_EQ(*emptied, 1);
  EXPECT_TRUE(bin().empty());
  // Four notes were created and two purged, leaving the two live trip notes, which search still
  // finds.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), "2");
  EXPECT_EQ(found("lisbon"), 2u);
  auto again = db::purge_deleted_notes(db_path());
  ASSERT_TRUE(again);
  // Emptying an already empty bin is no error and reports zero.
  EXPECT_EQ(*again, 0);
  expect_index_sound();
}

TEST_F(DeletedNotesTest, LiveOrUnknownIdsAreRefusedAndNothingChanges) {
  auto live = create("Live", "live body");
  auto gone = create("Gone", "gone body");
  remove(gone.id);
  // Each refusal is this prefix followed by the first id that fails, so an empty id leaves just
  // the prefix.
  const std::string restore_refusal = "Cannot restore note because it is not in Recently deleted: ";
  const std::string purge_refusal = "Cannot delete note forever because it is not in Recently deleted: ";
  struct Case {
    const char* label;
    std::function<Status()> call;
    std::string error;
  } cases[] = {
      {"restore live", [&] { return db::restore_notes(db_path(), {live.id}); }, restore_refusal + live.id},
      {"restore unknown", [&] { return db::restore_notes(db_path(), {"nope"}); }, restore_refusal + "nope"},
      {"restore some",
       [&] {
         // A batch with one valid and one unknown id is refused whole; gone is not restored, as
         // the final check shows.
         return db::restore_notes(db_path(), {gone.id, "nope"});
       },
       restore_refusal + "nope"},
      {"purge live", [&] { return db::purge_notes(db_path(), {live.id}); }, purge_refusal + live.id},
      {"purge unknown", [&] { return db::purge_notes(db_path(), {""}); }, purge_refusal},
      {"purge some",
       [&] {
         return db::purge_notes(db_path(), {gone.id, live.id});
       },
       purge_refusal + live.id},
  };
  for (const Case& c : cases) {
    // Comparing snapshots before and after each call shows a refused call changes nothing, even
    // for the partly valid batches.
    auto before = snapshot();
    Status s = c.call();
    // Writing "ok" for success makes a wrongly accepted call show up as a mismatch against the
    // expected error.
    EXPECT_EQ(s ? "ok" : s.error(), c.error) << c.label;
    EXPECT_EQ(snapshot(), before) << c.label;
  }
  // An empty id list is accepted by both functions and does nothing.
  for (auto call : {db::restore_notes, db::purge_notes}) EXPECT_TRUE(call(db_path(), {}));
  EXPECT_EQ(status_of(gone.id), "deleted");
}

}  // namespace
}  // namespace penwick::testing
