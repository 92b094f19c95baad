// The restart after an update, as seen by the process that restarts: once it
// has let go of the application it stays until the new version reports that
// it started, and puts the version that ran back when the new one cannot.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_restart.h"

namespace penwick::platform {

// A version put back after an update that could not start receives the text
// that says so in this variable, and shows it.
inline constexpr const char* kUpdateRolledBackVariable = "PENWICK_UPDATE_ROLLED_BACK";

// How long a restarted process waits for its successor to report its
// start-up. A successor still starting then (one showing why it cannot start,
// say) is left to itself.
inline constexpr std::chrono::milliseconds kSuccessorStartLimit = std::chrono::minutes(10);

// What a process that restarted itself still needs once it has let go of
// everything.
struct RestartHandover {
  Successor successor;
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // the successor's
  std::string installed_version;       // the update that put the successor in place; empty when none did
};

// Waits until the successor reports that it started. One that ends before,
// after an update put it in place, is replaced by the version kept from before
// the update (roll_back_update), which is started with the same arguments and
// kUpdateRolledBackVariable. What happened goes to standard error as well.
// Gives the exit code for this process.
int finish_restart(RestartHandover handover, std::chrono::milliseconds limit = kSuccessorStartLimit);

}  // namespace penwick::platform
