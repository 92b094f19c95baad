/*
 * Checks the paged note listings (sidebar heads, offset windows and summaries fetched by id)
 * against db::list_notes, which serves as the full, already ordered reference. The fixture seeds
 * one notebook per test. expected() cuts the matching slice out of list_notes' output, filtered by
 * collection and offset, so every check compares a listing with that slice rather than with
 * hand-written ids. Out-of-range arguments are checked for their exact error texts.
 */
#include "db/note_lists.h"

#include "store_fixture.h"

namespace penwick::testing {
namespace {

// Keeps only the ids, in order, so listings compare by membership and order alone.
std::vector<std::string> ids_of(const std::vector<db::NoteSummary>& notes) {
  std::vector<std::string> ids;
  for (const auto& note : notes) ids.push_back(note.id);
  return ids;
}

// A notebook of 60 live notes and 4 deleted ones, saved in shared instants so
// that order among equal times matters: 41 in "big", 3 in "small", the rest in
// the default collection, and "gone" holding only deleted notes.
class NoteListsTest : public StoreTest {
 protected:
  void SetUp() override {
    // The statements below pick notes by rowid, so the layout depends only on how many notes
    // exist, not on their generated ids.
    for (int i = 0; i < 64; ++i) create("Note " + std::to_string(i), "body of note " + std::to_string(i));
    exec(
        "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
        "('big', 'Big', 'manual', NULL, 't', 't'), ('small', 'Small', 'manual', NULL, 't', 't'), "
        "('gone', 'Gone', 'manual', NULL, 't', 't')");
    // Gives only five distinct instants, e.g. rowid 7 gives 7 % 5 = 2 and so
    // '2026-01-03T10:00:00Z'; about thirteen notes share each time, so the listing's tie order is
    // exercised.
    exec("UPDATE notes SET updated_at = '2026-01-0' || (1 + rowid % 5) || 'T10:00:00Z'");
    // Taking rowids 1..64, every rowid that is not a multiple of 3 goes to "big": 43 notes, of
    // which 1 and 2 are deleted below, leaving 41 live.
    exec("UPDATE notes SET primary_collection_id = 'big' WHERE rowid % 3 != 0");
    exec("UPDATE notes SET primary_collection_id = 'small' WHERE rowid IN (3, 6, 9)");
    // Rowids 12 and 15 are multiples of 3 and are deleted. That leaves 21 - 3 - 2 = 16 multiples
    // of 3 in the default collection, and "gone" with no live note.
    exec("UPDATE notes SET primary_collection_id = 'gone', status = 'deleted' WHERE rowid IN (12, 15)");
    exec("UPDATE notes SET status = 'deleted' WHERE rowid IN (1, 2)");
    // Cached once: the full ordered list of the 60 live notes.
    everything_ = ids_of(*db::list_notes(db_path()));
  }

  // What list_notes gives for the collection (or all), from offset on.
  std::vector<std::string> expected(const std::optional<std::string>& collection, std::size_t offset,
                                    std::size_t limit) {
    std::vector<std::string> held;
    const auto listed = db::list_notes(db_path());
    for (const auto& note : *listed) {
      if (!collection || note.primary_collection_id == collection) held.push_back(note.id);
    }
    std::vector<std::string> window;
    // An offset at or past the end yields an empty window rather than an error.
    for (std::size_t i = offset; i < held.size() && window.size() < limit; ++i) window.push_back(held[i]);
    return window;
  }

  std::vector<std::string> everything_;
};

TEST_F(NoteListsTest, SidebarListsAreTheHeadsOfTheFullListWithTheirCounts) {
  ASSERT_EQ(everything_.size(), 60u);
  auto lists = db::list_sidebar(db_path(), 16);
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->live_count, 60);
  EXPECT_EQ(ids_of(lists->all_notes), expected(std::nullopt, 0, 16));
  // note_count is the collection's full live count, even though at most 16 notes are listed.
  std::map<std::string, std::int64_t> counts;
  for (const auto& list : lists->collections) {
    counts[list.collection_id] = list.note_count;
    EXPECT_EQ(ids_of(list.notes), expected(list.collection_id, 0, 16)) << list.collection_id;
  }
  // "gone" is absent because it holds no live note; "inbox" is the default collection.
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"big", 41}, {"inbox", 16}, {"small", 3}}));

  // An empty notebook still lists the default collection.
  exec("UPDATE notes SET status = 'deleted'");
  lists = db::list_sidebar(db_path(), 16);
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->live_count, 0);
  EXPECT_TRUE(lists->all_notes.empty());
  ASSERT_EQ(lists->collections.size(), 1u);
  EXPECT_EQ(lists->collections[0].collection_id, "inbox");
  EXPECT_EQ(lists->collections[0].note_count, 0);
}

TEST_F(NoteListsTest, WindowsAreSlicesOfTheFullListByEitherIndex) {
  struct Case {
    std::optional<std::string> collection;
    std::int64_t offset;
    std::int64_t limit;
    std::int64_t total;
  };
  // "big" is read off the time index for early windows and through its own
  // index for late ones; "small" always through its own.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 16, 60}, {std::nullopt, 50, 16, 60}, {std::nullopt, 60, 5, 60}, {std::nullopt, 59, 1, 60},
      {"big", 0, 16, 41},        {"big", 7, 5, 41},          {"big", 30, 16, 41},       {"big", 39, 1000, 41},
      {"small", 0, 2, 3},        {"small", 1, 16, 3},        {"inbox", 0, 16, 16},      {"gone", 0, 16, 0},
      {"no-such", 0, 16, 0},
  };
  for (const Case& c : cases) {
    const std::string name = c.collection.value_or("all") + " from " + std::to_string(c.offset);
    auto window = db::list_notes_window(db_path(), c.collection, c.offset, c.limit);
    ASSERT_TRUE(window) << name << ": " << window.error();
    EXPECT_EQ(window->total, c.total) << name;
    // The window echoes the requested offset, even when it is past the end.
    EXPECT_EQ(window->offset, c.offset) << name;
    EXPECT_EQ(ids_of(window->notes),
              expected(c.collection, static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.limit)))
        << name;
  }
}

TEST_F(NoteListsTest, SummariesByIdKeepTheAskedOrderAndLeaveOutWhatIsNotLive) {
  const std::string deleted = scalar("SELECT id FROM notes WHERE rowid = 1");
  auto summaries =
      db::note_summaries(db_path(), {everything_[5], "no-such-note", everything_[0], deleted, everything_[5]});
  ASSERT_TRUE(summaries) << summaries.error();
  EXPECT_EQ(ids_of(*summaries), (std::vector<std::string>{everything_[5], everything_[0]}));
  auto listed = *db::list_notes(db_path());
  // everything_[0] is also listed[0], so a summary fetched by id must serialize exactly like the
  // listed one.
  EXPECT_EQ(db::to_json((*summaries)[1]), db::to_json(listed[0]));
  EXPECT_TRUE(db::note_summaries(db_path(), {})->empty());
}

TEST_F(NoteListsTest, OutOfRangeWindowsAreRefusedWithOneText) {
  // A limit of 0 or 1001 falls outside 1..1000; the sidebar and the window share one message.
  EXPECT_EQ(db::list_sidebar(db_path(), 0).error(), "Failed to list notes: a list holds 1 to 1000 notes");
  EXPECT_EQ(db::list_notes_window(db_path(), std::nullopt, 0, 1001).error(),
            "Failed to list notes: a list holds 1 to 1000 notes");
  EXPECT_EQ(db::list_notes_window(db_path(), "big", -1, 10).error(),
            "Failed to list notes: the offset must not be negative");
  EXPECT_EQ(db::note_summaries(db_path(), std::vector<std::string>(1001, "x")).error(),
            "Failed to list notes: at most 1000 ids at a time");
}

}  // namespace
}  // namespace penwick::testing
