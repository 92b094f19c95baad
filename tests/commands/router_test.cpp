/*
 * Tests the command router: which names it knows, how it reads and rejects arguments, the JSON
 * shape of each store result, and how the quit and file-transfer commands reach the shell. Many
 * cases route with a store path that can never be opened. An argument error seen there shows the
 * command failed before touching the store. RouterTest works on a real fixture store for the cases
 * that must read or write notes. FakeApp stands in for the application handle and counts the quit
 * calls it receives.
 */
#include <fstream>
#include <iterator>
#include <sstream>

#include "commands/router.h"
#include "db/backup.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

using commands::Json;

// Any call that reaches the store with this path fails on opening it, so an
// argument failure seen here proves the operation was never called.
const std::filesystem::path kUnopenable = "/proc/penwick/none.sqlite";

// An unexpected success turns into "ok: " plus the dump, so a comparison against an error text
// fails visibly.
std::string error_of(const Result<Json>& result) { return result ? "ok: " + result->dump() : result.error(); }

Result<Json> route_unopenable(const std::string& command, const Json& args) {
  // A null handle means quit commands get no application. The unopenable path makes any store
  // access fail.
  return commands::route_command(command, args, {kUnopenable, nullptr});
}

// The keys of an object in their order, separated by blanks.
std::string keys_of(const Json& object) {
  std::string keys;
  // The expected key lists below are not alphabetical, so these comparisons need Json to keep keys
  // in insertion order.
  for (const auto& item : object.items()) keys += (keys.empty() ? "" : " ") + item.key();
  return keys;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  // Splits on any whitespace, so the command list below can be written across several string
  // pieces.
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Records how often each quit callback was invoked, so a test can check the router called the
// handle exactly as often as expected.
class FakeApp : public commands::AppHandle {
 public:
  void finish_quit() override { ++finished; }
  void cancel_quit() override { ++cancelled; }
  int finished = 0;
  int cancelled = 0;
};

class RouterTest : public StoreTest {
 protected:
  Json call(const std::string& command, const Json& args) {
    auto result = commands::route_command(command, args, {db_path(), nullptr});
    // Turns a failure into an exception carrying the command name, so a test stops at the first
    // call that should have succeeded.
    if (!result) throw std::runtime_error(command + ": " + result.error());
    return *result;
  }

  Json create_json(const std::string& title, const std::string& content) {
    // An empty language is accepted, so these helper notes need nothing beyond a title and
    // content.
    return call("create_note", {{"input", {{"title", title}, {"content", content}, {"language", ""}}}});
  }
};

TEST(CommandTableTest, KnowsEveryCommandAndWhichAreForTheStoreAlone) {
  const std::vector<std::string> store = words(
      "list_notes get_note create_note save_note delete_note search_notes list_sidebar list_notes_page "
      "get_note_summaries list_collections rename_collection "
      "delete_collection move_note_to_collection backup_notes_for_update list_deleted_notes restore_notes "
      "purge_notes purge_deleted_notes");
  // Pins the count, so adding or dropping a store command has to update this list on purpose.
  ASSERT_EQ(store.size(), 18u);
  for (const std::string& name : store) {
    EXPECT_TRUE(commands::is_known_command(name)) << name;
    EXPECT_TRUE(commands::is_store_command(name)) << name;
  }
  // These four are known to the router but need more than the store file, so they are not store
  // commands.
  for (const char* name : {"finish_quit", "cancel_quit", "import_dropped_files", "export_notes"}) {
    EXPECT_TRUE(commands::is_known_command(name)) << name;
    EXPECT_FALSE(commands::is_store_command(name)) << name;
  }
  // command_needs names the extra context a command requires, and gives nullopt for a name the
  // router does not know.
  EXPECT_EQ(commands::command_needs("finish_quit"), commands::CommandNeeds::app);
  EXPECT_EQ(commands::command_needs("import_dropped_files"), commands::CommandNeeds::dropped_files);
  EXPECT_EQ(commands::command_needs("export_notes"), commands::CommandNeeds::chosen_folder);
  EXPECT_EQ(commands::command_needs("unknown"), std::nullopt);
  // Names must match exactly: case, a trailing blank and camel case each make a name unknown.
  for (const char* name : {"", "LIST_NOTES", "list_notes ", "listNotes", "unknown"}) {
    EXPECT_FALSE(commands::is_known_command(name)) << name;
    EXPECT_FALSE(commands::is_store_command(name)) << name;
  }
  // An unknown name is rejected before any store open, so the unopenable path still yields the
  // unknown-command text.
  EXPECT_EQ(error_of(route_unopenable("open_window", Json::object())), "Unknown command: open_window");
}

// Key names are case-sensitive, and underscores are not the same as camel case. Arguments that are
// not an object (an array, a string, null or a number) count as having no keys at all.
TEST(RouterArgumentsTest, AbsentKeysAndNonObjectArgumentsGiveTheMissingKeyText) {
  struct Case {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"get_note", {{"noteid", "x"}}, "noteId"},
      {"get_note", {{"note_id", "x"}}, "noteId"},
      {"get_note", Json::array({"x"}), "noteId"},
      {"get_note", "noteId", "noteId"},
      {"get_note", nullptr, "noteId"},
      {"get_note", 7, "noteId"},
      {"delete_note", Json::object(), "noteId"},
      {"create_note", {{"title", "t"}, {"content", "c"}, {"language", ""}}, "input"},
      {"save_note", Json::object(), "input"},
      {"search_notes", {{"q", "x"}}, "query"},
      {"rename_collection", {{"name", 5}}, "collectionId"},  // the first key is read first
      {"rename_collection", {{"collectionId", "c"}}, "name"},
      {"delete_collection", Json::object(), "collectionId"},
      {"move_note_to_collection", {{"collectionId", 5}}, "noteId"},
      {"move_note_to_collection", {{"noteId", "n"}}, "collectionId"},
      {"backup_notes_for_update", {{"Version", "1"}}, "version"},
      {"restore_notes", {{"noteId", "n"}}, "noteIds"},
      {"purge_notes", Json::object(), "noteIds"},
  };
  // The unopenable path shows every missing-key error arises during argument reading.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(route_unopenable(c.command, c.args)),
              std::string("command ") + c.command + " missing required key " + c.key)
        << c.command << " " << c.args.dump();
  }
}

// Puts each wrong value in turn under one key of an otherwise valid argument set. The error must
// then name that key and command, and add a detail from the value reader.
TEST(RouterArgumentsTest, EveryWrongTypeGivesTheInvalidArgsTextNamingTheKey) {
  const Json wrong[] = {
      nullptr, true, false, 0, -3, 1.5, Json::array(), Json::array({"x"}), Json::object(), Json{{"noteId", "x"}}};
  struct Case {
    const char* command;
    Json valid;  // every argument well-formed
    const char* key;
  } cases[] = {
      {"get_note", {{"noteId", "n"}}, "noteId"},
      {"delete_note", {{"noteId", "n"}}, "noteId"},
      {"search_notes", {{"query", "kettle"}}, "query"},
      {"rename_collection", {{"collectionId", "c"}, {"name", "N"}}, "collectionId"},
      {"rename_collection", {{"collectionId", "c"}, {"name", "N"}}, "name"},
      {"delete_collection", {{"collectionId", "c"}}, "collectionId"},
      {"move_note_to_collection", {{"noteId", "n"}, {"collectionId", "c"}}, "noteId"},
      {"move_note_to_collection", {{"noteId", "n"}, {"collectionId", "c"}}, "collectionId"},
      {"backup_notes_for_update", {{"version", "1.0"}}, "version"},
      {"create_note", {{"input", {{"title", ""}, {"content", "c"}, {"language", ""}}}}, "input"},
      {"save_note", {{"input", {{"id", "i"}, {"title", ""}, {"content", "c"}, {"language", ""}}}}, "input"},
      {"restore_notes", {{"noteIds", {"n"}}}, "noteIds"},
      {"purge_notes", {{"noteIds", {"n"}}}, "noteIds"},
  };
  for (const Case& c : cases) {
    for (const Json& value : wrong) {
      if (value.is_object() && std::string(c.key) == "input") continue;  // objects are the input records' type
      // Id lists take arrays of strings only; an empty one is a valid list.
      if (value.is_array() && std::string(c.key) == "noteIds" && value.empty()) continue;
      // A one-string array is itself a valid id list, so it is no wrong value for noteIds.
      if (value == Json::array({"x"}) && std::string(c.key) == "noteIds") continue;
      Json args = c.valid;
      // Only the one key is replaced, so the error can only come from that key.
      args[c.key] = value;
      std::string text = error_of(route_unopenable(c.command, args));
      std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
      // rfind with position 0 checks that the text starts with the prefix.
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      EXPECT_GT(text.size(), prefix.size()) << text;  // the reader's detail follows
    }
  }
  // The detail names the JSON type it found (with the value for scalars), then the type it
  // expected.
  EXPECT_EQ(error_of(route_unopenable("search_notes", {{"query", 5}})),
            "invalid args `query` for command `search_notes`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(route_unopenable("get_note", {{"noteId", nullptr}})),
            "invalid args `noteId` for command `get_note`: invalid type: null, expected a string");
}

// Each field of an input record, the language included, is required. Removing one gives "missing
// field" with its name. A null, number, boolean, array or object in its place gives a detail that
// mentions the field.
TEST(RouterArgumentsTest, InputRecordDetailNamesTheMissingOrMistypedField) {
  const Json create = {{"title", ""}, {"content", "c"}, {"language", ""}};
  const Json save = {{"id", "i"}, {"title", ""}, {"content", "c"}, {"language", ""}};
  // A save record carries an id and a create record does not, so each is checked against its own
  // field set.
  for (const auto& [command, input] : {std::pair{"create_note", create}, std::pair{"save_note", save}}) {
    for (const auto& field : input.items()) {
      std::string prefix = std::string("invalid args `input` for command `") + command + "`: ";
      Json lacking = input;
      lacking.erase(field.key());
      EXPECT_EQ(error_of(route_unopenable(command, {{"input", lacking}})),
                prefix + "missing field `" + field.key() + "`");
      for (const Json& value : {Json(nullptr), Json(1), Json(false), Json::array(), Json::object()}) {
        Json mistyped = input;
        mistyped[field.key()] = value;
        std::string text = error_of(route_unopenable(command, {{"input", mistyped}}));
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // The search starts after the prefix, so the field name has to appear in the detail and
        // not just in the prefix.
        EXPECT_NE(text.find("`" + field.key() + "`", prefix.size()), std::string::npos) << text;
      }
    }
  }
}

// The fixture's store can be opened here. Comparing snapshots shows a rejected argument leaves
// every note unchanged, and the last check shows no backup folder was made.
TEST_F(RouterTest, ArgumentFailuresWriteNothing) {
  auto note = create_json("Kettle", "descale monthly");
  std::string id = note["id"];
  auto before = snapshot();
  const std::pair<const char*, Json> calls[] = {
      {"save_note", {{"input", {{"id", id}, {"title", "New"}, {"content", "changed"}}}}},
      {"create_note", {{"input", {{"title", "New"}, {"content", 5}, {"language", ""}}}}},
      {"delete_note", {{"noteId", Json::array({id})}}},
      {"move_note_to_collection", {{"noteId", id}, {"collectionId", nullptr}}},
      {"rename_collection", {{"collectionId", "inbox"}}},
      {"search_notes", {{"query", 5}}},
      {"get_note", {{"noteID", id}}},
  };
  for (const auto& [command, args] : calls) {
    auto result = commands::route_command(command, args, {db_path(), nullptr});
    EXPECT_FALSE(result) << command;
    EXPECT_EQ(snapshot(), before) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(db_path().parent_path() / "backups"));
}

TEST_F(RouterTest, ResultsAreTheRecordsInTheirJsonFormAndNullWhereThereIsNone) {
  // Extra keys, at the top and inside the input record, are ignored.
  Json input = {{"title", "Trip Lisbon"}, {"content", "trip lisbon flight"}, {"language", ""}, {"id", "page's"}};
  // The id inside the input is ignored, so creating assigns a fresh id.
  Json created = call("create_note", {{"input", input}, {"noteId", "ignored"}});
  const std::string record_keys =
      "id title content contentPlain createdAt updatedAt lastOpenedAt status language primaryCollectionId "
      "primaryCollectionName primaryCollectionConfidence aiSummary autoTitleSource autoTitleConfidence "
      "collectionLinks tags";
  EXPECT_EQ(keys_of(created), record_keys);
  std::string id = created["id"];
  EXPECT_NE(id, "page's");
  create_json("Trip Lisbon", "trip lisbon hotel");  // a smart collection to rename and delete

  EXPECT_EQ(keys_of(call("get_note", {{"noteId", id}, {"query", 1}})), record_keys);
  input["id"] = id;
  input["language"] = "Markdown";
  EXPECT_EQ(keys_of(call("save_note", {{"input", input}})), record_keys);
  // list_notes ignores its arguments and answers with summary records, which have fewer keys than
  // full records.
  Json notes = call("list_notes", {{"noteId", id}});
  ASSERT_TRUE(notes.is_array());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(keys_of(notes[0]),
            "id title excerpt updatedAt lastOpenedAt status primaryCollectionId primaryCollectionName "
            "primaryCollectionConfidence");
  EXPECT_EQ(call("list_notes", Json::array()), notes);  // no arguments to read, none required
  // The query "lisb" matches both notes, since both titles contain "Lisbon".
  Json found = call("search_notes", {{"query", "lisb"}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(keys_of(found[0]), "id titleHighlighted snippetHighlighted updatedAt primaryCollectionName");
  // Null arguments are accepted by a command that reads none. There are two collections, and index
  // 1 is taken as the smart one created above.
  Json collections = call("list_collections", nullptr);
  ASSERT_EQ(collections.size(), 2u) << collections.dump();
  EXPECT_EQ(keys_of(collections[0]), "id name collectionType ruleJson noteCount");
  std::string smart = collections[1]["id"];

  Json moved = call("move_note_to_collection", {{"noteId", id}, {"collectionId", "inbox"}});
  EXPECT_EQ(moved["primaryCollectionId"], "inbox");
  // A manual move sets the primary collection and leaves its confidence null.
  EXPECT_TRUE(moved["primaryCollectionConfidence"].is_null());

  Json backup = call("backup_notes_for_update", {{"version", "0.30.0"}});
  ASSERT_TRUE(backup.is_string());
  std::string name = backup;
  // The answer is a bare file name with no folder part. The file itself lies in the backups folder
  // beside the database.
  EXPECT_EQ(name.rfind("penwick-before-update-0.30.0-", 0), 0u) << name;
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(db_path().parent_path() / "backups" / name));

  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"rename_collection", {{"collectionId", smart}, {"name", "Appliances"}}}}) {
    Json answer = call(command, args);
    // Renaming answers with JSON null rather than a record.
    EXPECT_TRUE(answer.is_null()) << command << ": " << answer.dump();
  }
  // The hotel note was filed there; the moved note was not.
  Json deleted = call("delete_collection", {{"collectionId", smart}});
  // Deleting a collection deletes the notes filed in it and answers with their ids.
  EXPECT_EQ(keys_of(deleted), "deletedNoteIds");
  ASSERT_EQ(deleted["deletedNoteIds"].size(), 1u);
  EXPECT_NE(deleted["deletedNoteIds"][0], id);
  EXPECT_TRUE(call("delete_note", {{"noteId", id}}).is_null());
}

// Store refusals come back with their own text, with no router prefix. A title and body of only
// blanks count as an empty note.
TEST_F(RouterTest, StoreErrorTextsPassThroughUnchanged) {
  struct Case {
    const char* command;
    Json args;
    const char* text;
  } cases[] = {
      {"get_note", {{"noteId", "missing"}}, "Note not found: missing"},
      {"delete_note", {{"noteId", "missing"}}, "Cannot delete note because it was not found: missing"},
      {"save_note",
       {{"input", {{"id", "missing"}, {"title", "T"}, {"content", "c"}, {"language", ""}}}},
       "Cannot save note because it does not exist."},
      {"create_note",
       {{"input", {{"title", " Untitled "}, {"content", "  "}, {"language", ""}}}},
       "Empty notes are not persisted. Add a real title or body first."},
      {"rename_collection", {{"collectionId", "inbox"}, {"name", "Work"}}, "The default collection cannot be renamed."},
      {"delete_collection", {{"collectionId", "nope"}}, "Collection not found: nope"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(commands::route_command(c.command, c.args, {db_path(), nullptr})), c.text) << c.command;
  }
}

TEST(QuitCommandsTest, GoToTheApplicationHandleOrFailClearlyWithoutOne) {
  FakeApp app;
  // Quit commands accept any arguments, including null and unrelated keys, and ignore them.
  for (const Json& args : {Json::object(), Json(nullptr), Json{{"noteId", "x"}}}) {
    // The unopenable path shows quit commands never open the store.
    auto cancelled = commands::route_command("cancel_quit", args, {kUnopenable, &app});
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
  }
  EXPECT_EQ(app.cancelled, 3);
  EXPECT_EQ(app.finished, 0);
  auto finished = commands::route_command("finish_quit", Json::object(), {kUnopenable, &app});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_TRUE(finished->is_null());
  EXPECT_EQ(app.finished, 1);

  // Without a handle, each quit command fails with its own fixed text naming where it can be used.
  EXPECT_EQ(error_of(route_unopenable("finish_quit", Json::object())),
            "finish_quit is only available inside the Quillnest desktop application.");
  EXPECT_EQ(error_of(route_unopenable("cancel_quit", Json::object())),
            "cancel_quit is only available inside the Quillnest desktop application.");
}

// The window's import and export work on what the shell hands them, never on
// a path from the page, and say so when the shell has nothing to give.
TEST_F(RouterTest, TransferCommandsTakeTheirFilesAndFolderFromTheShellOnly) {
  const std::filesystem::path dropped = dir_.path() / "dropped";
  std::filesystem::create_directories(dropped);
  std::ofstream(dropped / "Garden plan.md") << "# Garden plan\ntomatoes";
  std::ofstream(dropped / "photo.jpg") << "jpeg";

  // A paths argument from the page is ignored, so with no dropped files in the context the command
  // refuses.
  EXPECT_EQ(error_of(commands::route_command("import_dropped_files", Json{{"paths", {dropped.string()}}},
                                             {db_path(), nullptr})),
            "Nothing was dropped to import.");
  // The context is built from the path and handle. The shell's dropped files and chosen folder are
  // then set on it as separate fields.
  commands::CommandContext drop(db_path(), nullptr);
  drop.dropped_files = {dropped};
  auto imported = commands::route_command("import_dropped_files", Json::object(), drop);
  ASSERT_TRUE(imported) << imported.error();
  // The markdown file is imported and the image is counted as passed over, not as skipped.
  EXPECT_EQ(imported->dump(), R"({"imported":1,"updated":0,"alreadyStored":0,"skipped":[],"passedOver":1})");

  EXPECT_EQ(
      error_of(commands::route_command("export_notes", Json{{"folder", dir_.path().string()}}, {db_path(), nullptr})),
      "No folder was chosen for the export.");
  // A chosen folder in use gets a folder of its own for the notes.
  commands::CommandContext chosen(db_path(), nullptr);
  chosen.chosen_folder = dropped;
  auto exported = commands::route_command("export_notes", Json::object(), chosen);
  ASSERT_TRUE(exported) << exported.error();
  // The answer gives the folder actually used, which here is a new subfolder inside the chosen
  // one.
  const std::filesystem::path folder = (*exported)["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), dropped);
  // The new folder's name starts with a fixed text followed by a year beginning with 20.
  EXPECT_TRUE(folder.filename().string().starts_with("Quillnest notes 20")) << folder;
  EXPECT_EQ((*exported)["notes"], 1);
  // The imported note is written as "Garden plan.md" in a General subfolder of the export folder.
  EXPECT_TRUE(std::filesystem::exists(folder / "General" / "Garden plan.md"));
}

}  // namespace
}  // namespace penwick::testing
