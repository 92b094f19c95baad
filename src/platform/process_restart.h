// The process facility's restart: a successor process is started from the
// executable's path (where an update may have put a new version) and waits
// until this process has ended before it starts up, so the single-instance
// guard finds nobody holding the application's name.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

// The environment variable that tells a successor which process to wait for.
inline constexpr const char* kRestartAfterVariable = "PENWICK_RESTART_AFTER";

// The arguments this process was started with, after the program path.
std::vector<std::string> current_arguments();

// Starts `executable` with `arguments` (after the program path) and this
// process's environment plus kRestartAfterVariable; it inherits no open files
// but standard input, output and error. Fails with the reason when it cannot
// be started (a missing or unrunnable file).
Status start_successor(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// In a successor, first thing: when kRestartAfterVariable names this
// process's parent, waits up to `limit` for the parent to end. Removes the
// variable either way. True when it waited for a predecessor.
bool wait_for_predecessor(std::chrono::milliseconds limit);

}  // namespace penwick::platform
