// The command router: the fixed table of commands the page may call, each
// with its JSON arguments and JSON result. Independent of any transport: the
// desktop shell and penwick-cli both call route_command.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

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
};

// Context the router passes to the operations, never taken from the page.
struct CommandContext {
  std::filesystem::path database_path;  // DatabasePath
  AppHandle* app = nullptr;             // absent in penwick-cli
};

// True for the thirteen command names of the table.
bool is_known_command(std::string_view name);

// True for the eleven commands that work on the note store (all but
// finish_quit and cancel_quit).
bool is_store_command(std::string_view name);

// Routes one call: reads the arguments from `args` (a JSON object; anything
// else fails with the missing-key text of the first argument, or is accepted
// by commands without arguments), calls the operation and gives its JSON
// result (JSON null for commands without a result) or its error text
// unchanged. An unknown name fails with "Unknown command: NAME". Never throws.
// May be called from any thread, but calls must not overlap on one context.
Result<Json> route_command(std::string_view name, const Json& args, const CommandContext& context);

}  // namespace penwick::commands
