// penwick-cli: a headless front end to the command router, for scripting and
// for testing the page's store against the real backend.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "cli/cli_help.h"
#include "commands/router.h"
#include "db/keep_alive.h"
#include "db/note_store.h"
#include "platform/paths.h"
#include "transfer/mirror_process.h"
#include "transfer/note_export.h"
#include "transfer/note_import.h"

namespace {

using penwick::commands::Json;

// Prints compactly on one line (indent -1) without escaping non-ASCII text, and replaces invalid
// UTF-8 instead of throwing, so every answer can be written as a single output line.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The JSON reader's message without its internal tag.
std::string parse_error_text(const std::exception& e) {
  // Drops a leading tag only when the text starts with '[' and contains "] "; for example "[a.b]
  // parse error" becomes "parse error", and a text without that closing mark is kept whole.
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Error texts go out on one line.
std::string one_line(std::string text) {
  // Carriage returns and line feeds become spaces so that one failure is one stderr line; every
  // other character passes unchanged.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Exit status 2 marks a bad command line, while failures of the store or of a command return 1.
int usage_error(const std::string& message) {
  std::cerr << "penwick-cli: " << message << "\nTry 'penwick-cli --help'.\n";
  return 2;
}

// Answers one batch line with {"ok": result} or {"error": text} and does not let bad input throw:
// a parse failure, a non-object, or a missing or non-string "command" each become an error answer.
// For example, {"command":"get_note","args":{"noteId":"n1"}} is routed as get_note.
Json answer_line(const std::string& line, const penwick::commands::CommandContext& context) {
  Json request;
  try {
    request = Json::parse(line);
  } catch (const std::exception& e) {
    return Json{{"error", "Invalid request line: " + parse_error_text(e)}};
  }
  if (!request.is_object()) return Json{{"error", "Invalid request line: expected a JSON object"}};
  auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    return Json{{"error", "Invalid request line: \"command\" must be a string"}};
  }
  auto args_it = request.find("args");
  // A missing "args" becomes an empty object. Any other value, even a non-object, goes to the
  // handler, whose readers then report its keys as missing. Moving it out is fine because request
  // is not read again.
  Json args = args_it == request.end() ? Json::object() : std::move(*args_it);
  const std::string name = command->get<std::string>();
  // The window's own import and export need a drop or a folder chooser.
  const auto needs = penwick::commands::command_needs(name);
  if (needs == penwick::commands::CommandNeeds::dropped_files ||
      needs == penwick::commands::CommandNeeds::chosen_folder) {
    return Json{{"error", name + " is only available inside the Quillnest desktop application; penwick-cli has "
                                 "its own import and export."}};
  }
  auto result = penwick::commands::route_command(name, args, context);
  if (!result) return Json{{"error", result.error()}};
  return Json{{"ok", std::move(*result)}};
}

// An export or import and its own arguments, read before the store starts.
struct TransferCommand {
  bool is_export = false;
  bool flag = false;  // --force for export, --update for import
  // Export has exactly one operand, the target folder; import has one or more files or folders,
  // kept in command-line order.
  std::vector<std::filesystem::path> operands;
};

// Reads the arguments after "export" or "import"; a usage error's exit
// status when they are wrong.
std::optional<int> read_transfer_arguments(TransferCommand& command, const std::vector<std::string>& args) {
  // Arguments are read in order. "--" ends option parsing, so after it the flag or anything
  // starting with '-' is a path. A lone "-" is always a path, and an empty string is refused even
  // after "--". Returns nullopt when the arguments are usable.
  const char* flag = command.is_export ? "--force" : "--update";
  const char* name = command.is_export ? "export" : "import";
  bool options_done = false;
  for (const std::string& arg : args) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == flag) {
      command.flag = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error(std::string("unknown ") + name + " option '" + arg + "'");
    } else if (arg.empty()) {
      return usage_error(std::string(name) + " takes no empty path");
    } else {
      command.operands.emplace_back(arg);
    }
  }
  if (command.is_export && command.operands.size() != 1) return usage_error("export takes one folder");
  if (!command.is_export && command.operands.empty()) return usage_error("import needs at least one file or folder");
  return std::nullopt;
}

// The mask can only be read by setting it, so it is set to 0 and restored at once; between the two
// calls the process mask is 0.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int run_export(const std::filesystem::path& database, const TransferCommand& command) {
  penwick::db::ExportOptions options;
  options.into_non_empty_folder = command.flag;
  // The exported files get modes derived from the caller's umask.
  options.modes = penwick::platform::ExportModes::for_umask(current_umask());
  auto summary = penwick::db::export_notes(database, command.operands.front(), options);
  if (!summary) {
    std::cerr << one_line(summary.error()) << '\n';
    // The extra hint appears only for the folder-not-empty failure, which is recognised by the
    // prefix of the error text.
    if (summary.error().starts_with(penwick::db::kExportFolderNotEmpty)) {
      std::cerr << "Export into an empty folder, or add --force to export beside what is there (nothing in it is "
                   "overwritten or deleted).\n";
    }
    return 1;
  }
  // A count of 1 prints "note", and any other count, 0 included, prints "notes".
  std::cout << "Exported " << summary->notes << (summary->notes == 1 ? " note" : " notes") << " to "
            << summary->folder.string() << '\n';
  return 0;
}

// For example, count_of(1, "file", "files") gives "1 file" and count_of(0, "file", "files") gives
// "0 files".
std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int run_import(const std::filesystem::path& database, const TransferCommand& command) {
  penwick::db::ImportOptions options;
  options.update_existing = command.flag;
  auto summary = penwick::db::import_notes(database, command.operands, options);
  if (!summary) {
    std::cerr << one_line(summary.error()) << '\n';
    return 1;
  }
  // Each skipped path goes to stderr with its reason, before the summary line goes to stdout.
  for (const auto& skipped : summary->skipped) {
    std::cerr << one_line(skipped.path.string()) << ": skipped, " << skipped.reason << '\n';
  }
  // Example: 3 imported, 0 updated, 2 already stored without --update and 1 skipped prints
  // "Imported 3 notes; 2 notes were already stored (--update replaces them); skipped 1 file."
  std::cout << "Imported " << count_of(summary->imported, "note", "notes");
  if (summary->updated > 0) std::cout << ", updated " << summary->updated;
  if (summary->already_stored > 0) {
    std::cout << "; " << count_of(summary->already_stored, "note was", "notes were") << " already stored"
              << (options.update_existing ? " as they are" : " (--update replaces them)");
  }
  if (!summary->skipped.empty()) std::cout << "; skipped " << count_of(summary->skipped.size(), "file", "files");
  if (summary->passed_over > 0) {
    std::cout << "; passed over " << count_of(summary->passed_over, "file", "files") << " of other types";
  }
  std::cout << ".\n";
  // Any skipped file makes the status 1, even though the other notes were imported.
  return summary->skipped.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> database;
  bool batch = false;
  std::vector<std::string> positional;
  // For a store command, --help and --database still work after the command word, while --batch
  // and any argument starting with '-' become positionals once a command word is seen. This is how
  // an ARGS-JSON such as -1 passes through.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Everything after export, import or mirror, even --help and --database, belongs to that
    // command, so --database must come before the command word.
    if (!positional.empty() && (positional[0] == "export" || positional[0] == "import" || positional[0] == "mirror")) {
      positional.emplace_back(arg);  // the command reads its own options
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << penwick::help::help_text(penwick::cli::cli_help_page());
      return 0;
    }
    if (arg == "--database") {
      if (i + 1 >= argc) return usage_error("--database needs a path");
      // A repeated --database keeps the last path given; an empty path is refused.
      database = argv[++i];
      if (database->empty()) return usage_error("--database needs a path");
    } else if (arg == "--batch" && positional.empty()) {
      batch = true;
    } else if (arg.size() > 1 && arg[0] == '-' && positional.empty()) {
      return usage_error("unknown option '" + std::string(arg) + "'");
    } else {
      positional.emplace_back(arg);
    }
  }

  // mirror DIR keeps the notebook and DIR in step until it is stopped.
  std::optional<std::filesystem::path> mirror_folder;
  // mirror needs exactly one folder that does not look like an option, so "mirror -- DIR" is
  // refused because it has three words. With --batch, mirror is left to the batch check, which
  // rejects any command.
  if (!batch && !positional.empty() && positional[0] == "mirror") {
    if (positional.size() != 2 || positional[1].empty() || positional[1][0] == '-') {
      return usage_error("mirror takes one folder");
    }
    mirror_folder = positional[1];
  }
  std::optional<TransferCommand> transfer;
  if (!batch && !positional.empty() && (positional[0] == "export" || positional[0] == "import")) {
    transfer.emplace();
    transfer->is_export = positional[0] == "export";
    // Only the words after the command word are passed on. A bad transfer argument returns its
    // usage status before any store is opened.
    if (auto status = read_transfer_arguments(*transfer, {positional.begin() + 1, positional.end()})) return *status;
  }
  Json args = Json::object();
  std::string command;
  // Every argument check ends by this point, so a usage error never opens or creates the database.
  if (transfer || mirror_folder) {
    // Read above.
  } else if (batch) {
    if (!positional.empty()) return usage_error("--batch takes no command");
  } else {
    if (positional.empty()) return usage_error("no command given");
    if (positional.size() > 2) return usage_error("too many arguments");
    command = positional[0];
    // Only commands whose table entry needs just the store can run from the command line; app and
    // folder commands are refused as unknown.
    if (!penwick::commands::is_store_command(command)) return usage_error("unknown command '" + command + "'");
    if (positional.size() == 2) {
      try {
        // ARGS-JSON may be any JSON value; a non-object reaches the handler, which then reports
        // its keys as missing.
        args = Json::parse(positional[1]);
      } catch (const std::exception& e) {
        return usage_error("ARGS-JSON is not valid JSON: " + parse_error_text(e));
      }
    }
  }

  // --database names the file directly; otherwise the platform's path resolver picks where it is.
  auto started = database ? penwick::db::initialize_note_store_at(*database)
                          : penwick::db::initialize_note_store(penwick::platform::system_path_resolver());
  if (!started) {
    std::cerr << one_line(started.error()) << '\n';
    return 1;
  }
  // The read-only and busy states are only warnings, and the command still runs.
  if (started->read_only_reason) {
    std::cerr << "The note database can only be read: " << one_line(*started->read_only_reason) << '\n';
  }
  if (started->busy_reason) std::cerr << one_line(*started->busy_reason) << '\n';
  // mirror and the transfers work on the database path and return their own exit status, before
  // the keep-alive below is taken.
  if (mirror_folder) return penwick::transfer::mirror_until_signalled(started->database, *mirror_folder);
  if (transfer) {
    return transfer->is_export ? run_export(started->database, *transfer) : run_import(started->database, *transfer);
  }
  // No application is attached, so the app commands answer with their error for running outside
  // the desktop application.
  penwick::commands::CommandContext context{started->database, nullptr};
  // It is held until main returns, so it spans either the single command or the whole batch loop.
  const penwick::db::DatabaseKeepAlive keep_alive(started->database);

  if (!batch) {
    auto result = penwick::commands::route_command(command, args, context);
    if (!result) {
      std::cerr << one_line(result.error()) << '\n';
      return 1;
    }
    // A single command prints its JSON result on stdout with status 0; a failure prints its text
    // on stderr with status 1.
    std::cout << dump(*result) << '\n';
    return 0;
  }

  // Untied from C stdio for speed; only iostreams are used from here on.
  std::ios::sync_with_stdio(false);
  std::string line;
  // Each input line, an empty one included, gets exactly one output line. That line is flushed at
  // once so a caller can wait for it before sending the next request. The loop ends at end of
  // input with status 0, whatever the answers held.
  while (std::getline(std::cin, line)) {
    std::cout << dump(answer_line(line, context)) << '\n';
    std::cout.flush();
  }
  return 0;
}
