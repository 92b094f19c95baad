/*
 * Runs the three list commands through the command router against the fixture's store file. The
 * tests check the JSON each command answers with and the exact error text for each malformed
 * argument. route passes the fixture's database path and no application handle, so only store
 * commands can succeed here. error_of turns a success or a failure into one string, so a case
 * table can compare either.
 */
#include "commands/router.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

using commands::Json;

class ListCommandsTest : public StoreTest {
 protected:
  Result<Json> route(const std::string& command, const Json& args) {
    // The context holds only the store path; the null handle means no application is there to
    // answer quit commands.
    return commands::route_command(command, args, {db_path(), nullptr});
  }
  std::string error_of(const std::string& command, const Json& args) {
    auto result = route(command, args);
    // A success is dumped behind "ok: ", so a case that should fail but passes shows its payload
    // as a readable mismatch.
    return result ? "ok: " + result->dump() : result.error();
  }
};

TEST_F(ListCommandsTest, AnswersCarryTheListsUnderTheirNames) {
  auto first = create("First", "one");
  auto second = create("Second", "two");
  // Moves the second note's update time far into the future, so it must come first in any list
  // ordered by most recent update.
  exec("UPDATE notes SET updated_at = '2999-01-02T00:00:00Z' WHERE id = '" + second.id + "'");

  Json sidebar = *route("list_sidebar", Json::object());
  EXPECT_EQ(sidebar["liveCount"], 2);
  ASSERT_EQ(sidebar["allNotes"].size(), 2u);
  EXPECT_EQ(sidebar["allNotes"][0]["id"], second.id);
  // Both notes fall into the single inbox collection, and its notes array equals the sidebar's
  // allNotes array entry for entry.
  EXPECT_EQ(sidebar["collections"],
            Json::parse(R"([{"collectionId":"inbox","noteCount":2,"notes":)" + sidebar["allNotes"].dump() + "}]"));
  EXPECT_EQ((*route("list_sidebar", {{"limit", 1}}))["allNotes"].size(), 1u);

  // A null collectionId lists every collection. Offset 1 skips the newer second note and leaves
  // only the first. total counts every match whatever the offset and limit.
  Json page = *route("list_notes_page", {{"collectionId", nullptr}, {"offset", 1}, {"limit", 5}});
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["offset"], 1);
  ASSERT_EQ(page["notes"].size(), 1u);
  EXPECT_EQ(page["notes"][0]["id"], first.id);
  EXPECT_EQ((*route("list_notes_page", {{"collectionId", "inbox"}, {"limit", 5}}))["notes"].size(), 2u);

  // An id with no note is dropped from the answer, not reported, so two ids yield one summary.
  Json summaries = *route("get_note_summaries", {{"noteIds", {first.id, "missing"}}});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["title"], "First");
  // lastOpenedAt is null for a note that was never opened, and its timestamp string otherwise.
  EXPECT_EQ(summaries[0]["lastOpenedAt"], first.last_opened_at ? Json(*first.last_opened_at) : Json(nullptr));
}

TEST_F(ListCommandsTest, BadArgumentsAreNamed) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Type checks come from argument reading: "5" is not coerced, and 2.5 and true are rejected. A
  // negative offset and a zero limit read fine and are refused by the store, whose errors carry
  // the "Failed to list notes" prefix.
  const std::vector<Case> cases = {
      {"list_notes_page", Json::object(), "command list_notes_page missing required key limit"},
      {"list_notes_page",
       {{"limit", "5"}},
       "invalid args `limit` for command `list_notes_page`: expected a whole number"},
      {"list_notes_page",
       {{"limit", 2.5}},
       "invalid args `limit` for command `list_notes_page`: expected a whole number"},
      {"list_notes_page",
       {{"limit", 5}, {"offset", true}},
       "invalid args `offset` for command `list_notes_page`: expected a whole number"},
      {"list_notes_page",
       {{"limit", 5}, {"collectionId", 3}},
       "invalid args `collectionId` for command `list_notes_page`: expected a string or null"},
      {"list_notes_page", {{"limit", 5}, {"offset", -1}}, "Failed to list notes: the offset must not be negative"},
      {"list_sidebar", {{"limit", 0}}, "Failed to list notes: a list holds 1 to 1000 notes"},
      {"list_sidebar", {{"limit", "16"}}, "invalid args `limit` for command `list_sidebar`: expected a whole number"},
      {"get_note_summaries", Json::object(), "command get_note_summaries missing required key noteIds"},
      {"get_note_summaries",
       {{"noteIds", "a"}},
       "invalid args `noteIds` for command `get_note_summaries`: expected a list of note ids"},
      {"get_note_summaries",
       {{"noteIds", {"a", 1}}},
       "invalid args `noteIds` for command `get_note_summaries`: expected a list of note ids"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

}  // namespace
}  // namespace penwick::testing
