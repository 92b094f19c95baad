/*
 * Maps a command name to its handler and to what the command needs from its caller. find_command
 * scans the one table. command_needs and is_store_command let a caller, such as the command line,
 * decide what it may run before routing. route_command calls the handler and turns any escaped
 * exception into an error text. Handlers share one signature, so the table holds plain function
 * pointers.
 */
#include "commands/router.h"

#include <array>
#include <exception>

#include "commands/handlers.h"

namespace penwick::commands {
namespace {

// needs tells what a command requires beyond the store, such as the application, dropped files or
// a chosen folder.
struct Command {
  std::string_view name;
  Handler handler;
  CommandNeeds needs;
};

// The one table of commands the page may call.
constexpr std::array<Command, 25> kCommands = {{
    {"list_notes", handle_list_notes, CommandNeeds::store},
    {"get_note", handle_get_note, CommandNeeds::store},
    {"create_note", handle_create_note, CommandNeeds::store},
    {"save_note", handle_save_note, CommandNeeds::store},
    {"delete_note", handle_delete_note, CommandNeeds::store},
    {"search_notes", handle_search_notes, CommandNeeds::store},
    {"list_sidebar", handle_list_sidebar, CommandNeeds::store},
    {"list_notes_page", handle_list_notes_page, CommandNeeds::store},
    {"get_note_summaries", handle_get_note_summaries, CommandNeeds::store},
    {"list_collections", handle_list_collections, CommandNeeds::store},
    {"rename_collection", handle_rename_collection, CommandNeeds::store},
    {"delete_collection", handle_delete_collection, CommandNeeds::store},
    {"move_note_to_collection", handle_move_note_to_collection, CommandNeeds::store},
    {"backup_notes_for_update", handle_backup_notes_for_update, CommandNeeds::store},
    {"finish_quit", handle_finish_quit, CommandNeeds::app},
    {"cancel_quit", handle_cancel_quit, CommandNeeds::app},
    {"import_dropped_files", handle_import_dropped_files, CommandNeeds::dropped_files},
    {"export_notes", handle_export_notes, CommandNeeds::chosen_folder},
    {"notes_folder_state", handle_notes_folder_state, CommandNeeds::app},
    {"choose_notes_folder", handle_choose_notes_folder, CommandNeeds::chosen_folder},
    {"turn_off_notes_folder", handle_turn_off_notes_folder, CommandNeeds::app},
    {"list_deleted_notes", handle_list_deleted_notes, CommandNeeds::store},
    {"restore_notes", handle_restore_notes, CommandNeeds::store},
    {"purge_notes", handle_purge_notes, CommandNeeds::store},
    {"purge_deleted_notes", handle_purge_deleted_notes, CommandNeeds::store},
}};

// A linear scan over the table; an unknown name gives nullptr.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool is_known_command(std::string_view name) { return find_command(name) != nullptr; }

std::optional<CommandNeeds> command_needs(std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return command->needs;
}

// An unknown name gives nullopt, which compares unequal to store, so the answer is false.
bool is_store_command(std::string_view name) { return command_needs(name) == CommandNeeds::store; }

Result<Json> route_command(std::string_view name, const Json& args, const CommandContext& context) {
  const Command* command = find_command(name);
  // An unknown name becomes an error text, not an exception, for example "Unknown command: foo".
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
