/*
 * Turns the JSON arguments of a command into typed values, or into the error text that handlers
 * return unchanged. Each reader looks up its key through find_key and checks the JSON type. On
 * failure it builds the text through missing_key or invalid_args, so all texts share two shapes,
 * and describe names the offending value inside the detail. read_input applies the same checks to
 * the fields of an `input` record, one field at a time in a fixed order.
 */
#include "commands/arguments.h"

#include <array>

namespace penwick::commands {
namespace {

// How a JSON value is named in a type mismatch, e.g. "integer `5`".
std::string describe(const Json& value) {
  // Scalars are shown with their value, for example "boolean `false`" or "floating point `2.5`".
  // Strings, arrays and objects are named by kind only, so their contents never appear in error
  // text.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Arguments that are not an object count as having no keys, so every reader reports them as
// missing. A JSON null under the key is returned, so the readers here call null a mistyped value.
const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Reads the string fields of an input record in order; the first missing or
// mistyped field is named in the detail.
template <std::size_t N>
Result<std::array<std::string, N>> read_input(const Json& args, std::string_view command,
                                              const std::array<const char*, N>& fields, const char* record) {
  // Fields are checked in the order given and the first problem wins; fields not listed are
  // ignored. Example: {"input":{"title":"a","content":5}} for create_note fails at content with
  // "invalid type: integer `5`, expected a string at field `content`".
  const Json* input = find_key(args, "input");
  if (input == nullptr) return missing_key(command, "input");
  if (!input->is_object()) {
    return invalid_args(command, "input", "invalid type: " + describe(*input) + ", expected struct " + record);
  }
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto it = input->find(fields[i]);
    if (it == input->end()) return invalid_args(command, "input", std::string("missing field `") + fields[i] + "`");
    if (!it->is_string()) {
      return invalid_args(
          command, "input",
          std::string("invalid type: ") + describe(*it) + ", expected a string at field `" + fields[i] + "`");
    }
    values[i] = it->template get<std::string>();
  }
  return values;
}

}  // namespace

Error missing_key(std::string_view command, std::string_view key) {
  // For example, missing_key("get_note", "noteId") gives "command get_note missing required key
  // noteId".
  return Error{"command " + std::string(command) + " missing required key " + std::string(key)};
}

Error invalid_args(std::string_view command, std::string_view key, const std::string& detail) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail};
}

Result<std::string> string_argument(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = find_key(args, key);
  if (value == nullptr) return missing_key(command, key);
  if (!value->is_string())
    return invalid_args(command, key, "invalid type: " + describe(*value) + ", expected a string");
  return value->get<std::string>();
}

Result<std::vector<std::string>> string_list_argument(const Json& args, std::string_view command,
                                                      std::string_view key) {
  const Json* value = find_key(args, key);
  if (value == nullptr) return missing_key(command, key);
  if (!value->is_array())
    return invalid_args(command, key, "invalid type: " + describe(*value) + ", expected a sequence of strings");
  std::vector<std::string> items;
  items.reserve(value->size());
  // An empty array gives an empty list. The first non-string element stops the read, and its index
  // is named in the error.
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Json& item = (*value)[i];
    if (!item.is_string()) {
      return invalid_args(command, key,
                          "invalid type: " + describe(item) + ", expected a string at index " + std::to_string(i));
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<db::CreateNoteInput> create_input_argument(const Json& args, std::string_view command) {
  auto values = read_input<3>(args, command, {"title", "content", "language"}, "CreateNoteInput");
  if (!values) return values.take_error();
  auto& v = *values;
  // Positions follow the field array above: v[0] is title, v[1] content and v[2] language.
  // Reordering one without the other swaps fields.
  return db::CreateNoteInput{std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

Result<db::SaveNoteInput> save_input_argument(const Json& args, std::string_view command) {
  auto values = read_input<4>(args, command, {"id", "title", "content", "language"}, "SaveNoteInput");
  if (!values) return values.take_error();
  auto& v = *values;
  // The same positional mapping, with id first.
  return db::SaveNoteInput{std::move(v[0]), std::move(v[1]), std::move(v[2]), std::move(v[3])};
}

}  // namespace penwick::commands
