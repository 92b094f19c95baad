// The command router: the fixed table of commands the page may call, each
// with its JSON arguments and JSON result. Independent of any transport: the
// desktop shell and penwick-cli both call route_command.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/export_folder.h"

namespace penwick::commands {

// JSON that keeps keys in insertion order, so records serialise with their
// keys in the documented order.
using Json = nlohmann::ordered_json;

// What the application offers to finish_quit and cancel_quit. The desktop
// shell implements it; finish_quit asks the shell to end the process with
// exit code 0 (it may return before the process ends), cancel_quit clears the
// pending quit. Both may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void finish_quit() = 0;
  virtual void cancel_quit() = 0;
  // The window's notes folder: its state as {"folder": text or null,
  // "notices": [text], "noteChanges": integer}; keeping a chosen folder from
  // now on; turning it off. Called on the event loop, start_notes_folder on
  // the store worker.
  virtual Result<Json> notes_folder_state() { return Error{kNoNotesFolder}; }
  virtual Result<Json> start_notes_folder(const std::filesystem::path&) { return Error{kNoNotesFolder}; }
  virtual Result<Json> turn_off_notes_folder() { return Error{kNoNotesFolder}; }

 private:
  static constexpr const char* kNoNotesFolder =
      "The notes folder is only available inside the Quillnest desktop application; penwick-cli has mirror.";
};

// Context the router passes to the operations, never taken from the page.
struct CommandContext {
  CommandContext() = default;
  CommandContext(std::filesystem::path database, AppHandle* app_handle)
      : database_path(std::move(database)), app(app_handle) {}

  std::filesystem::path database_path;  // DatabasePath
  AppHandle* app = nullptr;             // absent in penwick-cli
  // For import_dropped_files: the files and folders the user dropped onto
  // the window, as the shell received them.
  std::vector<std::filesystem::path> dropped_files;
  // For export_notes: the folder the user chose in the shell's folder
  // chooser, and the modes of what the export makes there.
  std::filesystem::path chosen_folder;
  platform::ExportModes export_modes;
};

// What a command needs besides the store, which tells the shell how to run it.
enum class CommandNeeds {
  store,          // the store alone: runs off the event loop
  app,            // the application handle: runs on the event loop
  dropped_files,  // the store and the files of the last drop onto the window
  chosen_folder,  // the store and a folder the user chooses first
};

// True for the command names of the table.
bool is_known_command(std::string_view name);

// What the command of this name needs; nothing for an unknown name.
std::optional<CommandNeeds> command_needs(std::string_view name);

// True for the eleven commands that work on the note store alone (all but
// finish_quit, cancel_quit, import_dropped_files and export_notes).
bool is_store_command(std::string_view name);

// Routes one call: reads the arguments from `args` (a JSON object; anything
// else fails with the missing-key text of the first argument, or is accepted
// by commands without arguments), calls the operation and gives its JSON
// result (JSON null for commands without a result) or its error text
// unchanged. An unknown name fails with "Unknown command: NAME". Never throws.
// May be called from any thread, but calls must not overlap on one context.
Result<Json> route_command(std::string_view name, const Json& args, const CommandContext& context);

}  // namespace penwick::commands
