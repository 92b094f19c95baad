/*
 * Handlers for the single-note commands and search. Each reads its arguments through the shared
 * readers and calls one store operation. The result becomes JSON through answer, or null through
 * answer_null for operations that return only a status. save_note also reads an optional content
 * hash from its input and may report a conflict copy that the store made.
 */
#include <cstdint>
#include <optional>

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
  // Optional: the fingerprint of the stored text the edit began from.
  std::optional<std::uint32_t> base;
  // at cannot throw here, because save_input_argument already proved that `input` is an object.
  const Json& fields = args.at("input");  // an object: save_input_argument read it
  if (fields.contains("baseContentHash") && !fields.at("baseContentHash").is_null()) {
    const Json& hash = fields.at("baseContentHash");
    // Only unsigned integers are taken as they are. Negatives, floats and strings map to 2^32, so
    // the range check below refuses them all with one text. For example, 4294967295 is kept, while
    // -1 and 4294967296 both fail.
    const std::uint64_t value = hash.is_number_unsigned() ? hash.get<std::uint64_t>() : std::uint64_t{1} << 32;
    if (value > 0xFFFFFFFFu) {
      return Error{
          "invalid args `input` for command `save_note`: expected a whole number from 0 to 4294967295 at "
          "field `baseContentHash`"};
    }
    base = static_cast<std::uint32_t>(value);
  }
  std::optional<db::ConflictCopy> conflict;
  // save_note fills conflict when it stored a copy; the copy's id and title are then added under
  // conflictCopy.
  auto saved = db::save_note(context.database_path, *input, base, &conflict);
  if (!saved) return saved.take_error();
  Json answer = db::to_json(*saved);
  if (conflict) answer["conflictCopy"] = Json{{"id", conflict->id}, {"title", conflict->title}};
  return answer;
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
