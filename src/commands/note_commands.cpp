#include "commands/arguments.h"
#include "commands/handlers.h"
#include "db/notes.h"
#include "db/search.h"

namespace penwick::commands {
namespace {

template <typename T>
Result<Json> answer(Result<T> result) {
  if (!result) return result.take_error();
  return Json(db::to_json(*result));
}

Result<Json> answer_null(Status status) {
  if (!status) return status.take_error();
  return Json(nullptr);
}

}  // namespace

Result<Json> handle_list_notes(const Json&, const CommandContext& context) {
  return answer(db::list_notes(context.database_path));
}

Result<Json> handle_get_note(const Json& args, const CommandContext& context) {
  auto id = string_argument(args, "get_note", "noteId");
  if (!id) return id.take_error();
  return answer(db::get_note(context.database_path, *id));
}

Result<Json> handle_create_note(const Json& args, const CommandContext& context) {
  auto input = create_input_argument(args, "create_note");
  if (!input) return input.take_error();
  return answer(db::create_note(context.database_path, *input));
}

Result<Json> handle_save_note(const Json& args, const CommandContext& context) {
  auto input = save_input_argument(args, "save_note");
  if (!input) return input.take_error();
  return answer(db::save_note(context.database_path, *input));
}

Result<Json> handle_delete_note(const Json& args, const CommandContext& context) {
  auto id = string_argument(args, "delete_note", "noteId");
  if (!id) return id.take_error();
  return answer_null(db::delete_note(context.database_path, *id));
}

Result<Json> handle_search_notes(const Json& args, const CommandContext& context) {
  auto query = string_argument(args, "search_notes", "query");
  if (!query) return query.take_error();
  return answer(db::search_notes(context.database_path, *query));
}

}  // namespace penwick::commands
