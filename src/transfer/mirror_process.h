// The notes folder kept by a process of its own (penwick-cli mirror): until
// SIGTERM or SIGINT, with each pass that changed something told on standard
// output and each refused file on standard error.
#pragma once

#include <filesystem>

namespace penwick::transfer {

// Keeps the notebook at `database` and `folder` in step until the process
// is asked to end by SIGTERM or SIGINT; then the pass under way finishes and
// it gives 0. Gives 1, with the reason on standard error, when the mirror
// cannot start (another process keeps this notebook's folder, the folder
// cannot be made or watched).
int mirror_until_signalled(const std::filesystem::path& database, const std::filesystem::path& folder);

}  // namespace penwick::transfer
