// The window's bounded reads of the note list.
#include <optional>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/handlers.h"
#include "db/note_lists.h"

namespace penwick::commands {
namespace {

// The sidebar's lists hold this many notes unless the caller asks otherwise.
constexpr std::int64_t kSidebarListLength = 16;

// Unlike the reader in arguments.cpp, this one treats a JSON null as absent, so a null takes the
// default of the argument it stands for.
const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// A whole number under `key`, or `fallback` when the key is absent or null.
Result<std::int64_t> count_argument(const Json& args, std::string_view command, std::string_view key,
                                    std::optional<std::int64_t> fallback) {
  // Example: with fallback 16, both {} and {"limit": null} give 16, {"limit": 5} gives 5, and
  // {"limit": "5"} or {"limit": 5.0} fails. Without a fallback the key is required.
  const Json* value = find_key(args, key);
  if (value == nullptr) {
    if (fallback) return *fallback;
    return missing_key(command, key);
  }
  if (!value->is_number_integer()) return invalid_args(command, key, "expected a whole number");
  return value->get<std::int64_t>();
}

}  // namespace

Result<Json> handle_list_sidebar(const Json& args, const CommandContext& context) {
  // limit defaults to kSidebarListLength; its sign and size are passed on to the store unchecked
  // here.
  auto limit = count_argument(args, "list_sidebar", "limit", kSidebarListLength);
  if (!limit) return limit.take_error();
  auto lists = db::list_sidebar(context.database_path, *limit);
  if (!lists) return lists.take_error();
  return db::to_json(*lists);
}

Result<Json> handle_list_notes_page(const Json& args, const CommandContext& context) {
  std::optional<std::string> collection_id;
  // An absent or null collectionId leaves collection_id empty; any other non-string value is
  // refused.
  if (const Json* value = find_key(args, "collectionId"); value != nullptr) {
    if (!value->is_string()) return invalid_args("list_notes_page", "collectionId", "expected a string or null");
    collection_id = value->get<std::string>();
  }
  // offset may be omitted and then becomes 0; limit must be given.
  auto offset = count_argument(args, "list_notes_page", "offset", 0);
  if (!offset) return offset.take_error();
  auto limit = count_argument(args, "list_notes_page", "limit", std::nullopt);
  if (!limit) return limit.take_error();
  auto window = db::list_notes_window(context.database_path, collection_id, *offset, *limit);
  if (!window) return window.take_error();
  return db::to_json(*window);
}

Result<Json> handle_get_note_summaries(const Json& args, const CommandContext& context) {
  // A null or absent noteIds is missing. A non-array and a non-string element share one error
  // text, unlike string_list_argument, which names the type and the index.
  const Json* value = find_key(args, "noteIds");
  if (value == nullptr) return missing_key("get_note_summaries", "noteIds");
  if (!value->is_array()) return invalid_args("get_note_summaries", "noteIds", "expected a list of note ids");
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const Json& id : *value) {
    if (!id.is_string()) return invalid_args("get_note_summaries", "noteIds", "expected a list of note ids");
    ids.push_back(id.get<std::string>());
  }
  auto notes = db::note_summaries(context.database_path, ids);
  if (!notes) return notes.take_error();
  return db::to_json(*notes);
}

}  // namespace penwick::commands
