/*
 * Handlers for the deleted-notes commands: listing them, restoring or purging chosen ids, and
 * purging them all. The id lists are read through string_list_argument, and an empty list is
 * passed to the store as it is.
 */
#include "commands/arguments.h"
#include "commands/handlers.h"
#include "db/deleted_notes.h"

namespace penwick::commands {

Result<Json> handle_list_deleted_notes(const Json&, const CommandContext& context) {
  auto notes = db::list_deleted_notes(context.database_path);
  if (!notes) return notes.take_error();
  return db::to_json(*notes);
}

Result<Json> handle_restore_notes(const Json& args, const CommandContext& context) {
  auto ids = string_list_argument(args, "restore_notes", "noteIds");
  if (!ids) return ids.take_error();
  if (Status s = db::restore_notes(context.database_path, *ids); !s) return s.take_error();
  return Json(nullptr);
}

Result<Json> handle_purge_notes(const Json& args, const CommandContext& context) {
  auto ids = string_list_argument(args, "purge_notes", "noteIds");
  if (!ids) return ids.take_error();
  if (Status s = db::purge_notes(context.database_path, *ids); !s) return s.take_error();
  return Json(nullptr);
}

Result<Json> handle_purge_deleted_notes(const Json&, const CommandContext& context) {
  auto purged = db::purge_deleted_notes(context.database_path);
  if (!purged) return purged.take_error();
  Json answer = Json::object();
  // Answers {"purgedCount": n} with the count the store reported.
  answer["purgedCount"] = *purged;
  return answer;
}

}  // namespace penwick::commands
