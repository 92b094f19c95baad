// penwick-cli: a headless front end to the command router, for scripting and
// for testing the page's store against the real backend.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/router.h"
#include "db/note_store.h"
#include "platform/paths.h"

namespace {

using penwick::commands::Json;

constexpr const char* kHelp = R"(Usage:
  penwick-cli [--database PATH] COMMAND [ARGS-JSON]
  penwick-cli [--database PATH] --batch
  penwick-cli --help

Runs Quillnest's store commands without the desktop application, on the same
database and with the same rules.

COMMAND is one of:
  list_notes, get_note, create_note, save_note, delete_note, search_notes,
  list_collections, rename_collection, delete_collection,
  move_note_to_collection, backup_notes_for_update
ARGS-JSON is the JSON object of named arguments, exactly as the page sends it
(default {}), for example:
  penwick-cli get_note '{"noteId":"0190..."}'
  penwick-cli create_note '{"input":{"title":"","content":"# Plan","language":"Markdown"}}'
On success the JSON result is printed on one line to standard output and the
exit status is 0; on failure the error text is printed on one line to standard
error and the exit status is 1. A usage error exits with status 2.

--batch reads one JSON request per line from standard input,
  {"command": NAME, "args": {...}}
and writes one JSON line per input line to standard output, flushed before the
next line is read: {"ok": RESULT} or {"error": "TEXT"}. It goes on after
errors (a line that is not a JSON request gets an error line too) and exits
with status 0 at the end of input. No transaction is held between commands.

--database PATH works on that database file (its folder is created when
missing). Without it the application's own database is used:
$XDG_DATA_HOME/com.penwick.desktop/penwick.sqlite, where XDG_DATA_HOME
defaults to ~/.local/share. Before the first command the store starts up as
the application does: the folder is created, the database opened and migrated
and the notes organized; a failure there is reported like a command's and
exits with status 1.

All times are written in UTC.
)";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The JSON reader's message without its internal tag.
std::string parse_error_text(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Error texts go out on one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int usage_error(const std::string& message) {
  std::cerr << "penwick-cli: " << message << "\nTry 'penwick-cli --help'.\n";
  return 2;
}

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
  Json args = args_it == request.end() ? Json::object() : std::move(*args_it);
  auto result = penwick::commands::route_command(command->get<std::string>(), args, context);
  if (!result) return Json{{"error", result.error()}};
  return Json{{"ok", std::move(*result)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> database;
  bool batch = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--database") {
      if (i + 1 >= argc) return usage_error("--database needs a path");
      database = argv[++i];
      if (database->empty()) return usage_error("--database needs a path");
    } else if (arg == "--batch") {
      batch = true;
    } else if (arg.size() > 1 && arg[0] == '-' && positional.empty()) {
      return usage_error("unknown option '" + std::string(arg) + "'");
    } else {
      positional.emplace_back(arg);
    }
  }

  Json args = Json::object();
  std::string command;
  if (batch) {
    if (!positional.empty()) return usage_error("--batch takes no command");
  } else {
    if (positional.empty()) return usage_error("no command given");
    if (positional.size() > 2) return usage_error("too many arguments");
    command = positional[0];
    if (!penwick::commands::is_store_command(command)) return usage_error("unknown command '" + command + "'");
    if (positional.size() == 2) {
      try {
        args = Json::parse(positional[1]);
      } catch (const std::exception& e) {
        return usage_error("ARGS-JSON is not valid JSON: " + parse_error_text(e));
      }
    }
  }

  auto started = database ? penwick::db::initialize_note_store_at(*database)
                          : penwick::db::initialize_note_store(penwick::platform::system_path_resolver());
  if (!started) {
    std::cerr << one_line(started.error()) << '\n';
    return 1;
  }
  if (started->read_only_reason) {
    std::cerr << "The note database can only be read: " << one_line(*started->read_only_reason) << '\n';
  }
  penwick::commands::CommandContext context{started->database, nullptr};

  if (!batch) {
    auto result = penwick::commands::route_command(command, args, context);
    if (!result) {
      std::cerr << one_line(result.error()) << '\n';
      return 1;
    }
    std::cout << dump(*result) << '\n';
    return 0;
  }

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << dump(answer_line(line, context)) << '\n';
    std::cout.flush();
  }
  return 0;
}
