#include "commands/router.h"

#include <array>
#include <exception>

#include "commands/handlers.h"

namespace penwick::commands {
namespace {

struct Command {
  std::string_view name;
  Handler handler;
  bool store;
};

// The one table of commands the page may call.
constexpr std::array<Command, 13> kCommands = {{
    {"list_notes", handle_list_notes, true},
    {"get_note", handle_get_note, true},
    {"create_note", handle_create_note, true},
    {"save_note", handle_save_note, true},
    {"delete_note", handle_delete_note, true},
    {"search_notes", handle_search_notes, true},
    {"list_collections", handle_list_collections, true},
    {"rename_collection", handle_rename_collection, true},
    {"delete_collection", handle_delete_collection, true},
    {"move_note_to_collection", handle_move_note_to_collection, true},
    {"backup_notes_for_update", handle_backup_notes_for_update, true},
    {"finish_quit", handle_finish_quit, false},
    {"cancel_quit", handle_cancel_quit, false},
}};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool is_known_command(std::string_view name) { return find_command(name) != nullptr; }

bool is_store_command(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->store;
}

Result<Json> route_command(std::string_view name, const Json& args, const CommandContext& context) {
  const Command* command = find_command(name);
  if (command == nullptr) return Error{"Unknown command: " + std::string(name)};
  try {
    return command->handler(args, context);
  } catch (const std::exception& e) {
    // Only resource exhaustion can get here (the store reports its own
    // failures as texts); answer it rather than take the process down.
    return Error{std::string("Quillnest ran into an internal error: ") + e.what()};
  }
}

}  // namespace penwick::commands
