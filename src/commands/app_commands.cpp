/*
 * Handlers for the commands about the application itself: a backup of the notes database made
 * before an update, and the two answers to a pending quit, which go to the application held in the
 * context. Without an application, as when run from the command line, the quit commands fail with
 * a text and do nothing.
 */
#include "commands/arguments.h"
#include "commands/handlers.h"
#include "db/backup.h"

namespace penwick::commands {

Result<Json> handle_backup_notes_for_update(const Json& args, const CommandContext& context) {
  auto version = string_argument(args, "backup_notes_for_update", "version");
  if (!version) return version.take_error();
  auto path = db::backup_notes_for_update(context.database_path, *version);
  if (!path) return path.take_error();
  // Only the backup's file name is answered, not its full path.
  return Json(path->filename().string());
}

Result<Json> handle_finish_quit(const Json&, const CommandContext& context) {
  if (context.app == nullptr) return Error{"finish_quit is only available inside the Quillnest desktop application."};
  context.app->finish_quit();
  return Json(nullptr);
}

Result<Json> handle_cancel_quit(const Json&, const CommandContext& context) {
  if (context.app == nullptr) return Error{"cancel_quit is only available inside the Quillnest desktop application."};
  context.app->cancel_quit();
  return Json(nullptr);
}

}  // namespace penwick::commands
