/*
 * Handlers for the collection commands. Each reads its string arguments in order through
 * string_argument and returns the first argument error unchanged. It then calls one store
 * operation and turns the result into JSON: the list, null for a rename, the ids a deletion took,
 * or the moved note.
 */
#include "commands/arguments.h"
#include "commands/handlers.h"
#include "db/collections.h"

namespace penwick::commands {

Result<Json> handle_list_collections(const Json&, const CommandContext& context) {
  auto collections = db::list_collections(context.database_path);
  if (!collections) return collections.take_error();
  return db::to_json(*collections);
}

Result<Json> handle_rename_collection(const Json& args, const CommandContext& context) {
  // collectionId is read before name, so when both are wrong only the id's error is reported.
  auto id = string_argument(args, "rename_collection", "collectionId");
  if (!id) return id.take_error();
  auto name = string_argument(args, "rename_collection", "name");
  if (!name) return name.take_error();
  if (Status s = db::rename_collection(context.database_path, *id, *name); !s) return s.take_error();
  return Json(nullptr);
}

Result<Json> handle_delete_collection(const Json& args, const CommandContext& context) {
  auto id = string_argument(args, "delete_collection", "collectionId");
  if (!id) return id.take_error();
  auto deleted = db::delete_collection(context.database_path, *id);
  if (!deleted) return deleted.take_error();
  // The notes it took, for an Undo that restores exactly those.
  Json answer = Json::object();
  // Answers {"deletedNoteIds": [...]} with the ids the store returned.
  answer["deletedNoteIds"] = *deleted;
  return answer;
}

Result<Json> handle_move_note_to_collection(const Json& args, const CommandContext& context) {
  auto note_id = string_argument(args, "move_note_to_collection", "noteId");
  if (!note_id) return note_id.take_error();
  auto collection_id = string_argument(args, "move_note_to_collection", "collectionId");
  if (!collection_id) return collection_id.take_error();
  auto note = db::move_note_to_collection(context.database_path, *note_id, *collection_id);
  if (!note) return note.take_error();
  return db::to_json(*note);
}

}  // namespace penwick::commands
