#include <chrono>
#include <ctime>

#include "commands/handlers.h"
#include "transfer/note_export.h"
#include "transfer/note_import.h"

namespace penwick::commands {
namespace {

// "Quillnest notes 2026-03-01", in the user's local time.
std::string export_folder_name() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return std::string("Quillnest notes ") + date;
}

}  // namespace

// The page names no path: the files are those the shell received in the
// drop, and the folder the one the user chose in the shell's chooser.
Result<Json> handle_import_dropped_files(const Json&, const CommandContext& context) {
  if (context.dropped_files.empty()) return Error{"Nothing was dropped to import."};
  auto summary = db::import_notes(context.database_path, context.dropped_files, db::ImportOptions{});
  if (!summary) return summary.take_error();
  return db::to_json(*summary);
}

Result<Json> handle_export_notes(const Json&, const CommandContext& context) {
  if (context.chosen_folder.empty()) return Error{"No folder was chosen for the export."};
  db::ExportOptions options;
  options.modes = context.export_modes;
  // A folder that holds something already gets a new folder of its own
  // for the notes, so that the export never mixes with what is there.
  options.new_folder_when_not_empty = export_folder_name();
  auto summary = db::export_notes(context.database_path, context.chosen_folder, options);
  if (!summary) return summary.take_error();
  return db::to_json(*summary);
}

// The notes folder belongs to the window (the application handle), which
// keeps it on a thread of its own.
Result<Json> handle_notes_folder_state(const Json&, const CommandContext& context) {
  if (context.app == nullptr)
    return Error{"The notes folder is only available inside the Quillnest desktop application."};
  return context.app->notes_folder_state();
}

Result<Json> handle_choose_notes_folder(const Json&, const CommandContext& context) {
  if (context.app == nullptr)
    return Error{"The notes folder is only available inside the Quillnest desktop application."};
  if (context.chosen_folder.empty()) return Error{"No folder was chosen for the notes."};
  return context.app->start_notes_folder(context.chosen_folder);
}

Result<Json> handle_turn_off_notes_folder(const Json&, const CommandContext& context) {
  if (context.app == nullptr)
    return Error{"The notes folder is only available inside the Quillnest desktop application."};
  return context.app->turn_off_notes_folder();
}

}  // namespace penwick::commands
