// The program's private folder for what lives only as long as the session:
// the instance lock and the tray icon.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

// "com.penwick.desktop" in `xdg_runtime_dir` when that is an absolute path to
// a folder (not a link) of `owner` that nobody else may enter; otherwise
// "com.penwick.desktop/runtime" in `cache_home`. The folder is created 0700,
// or taken when it is a real folder of `owner` (tightened to 0700); a link or
// a stranger's folder in its place is never used. Fails when neither place
// can be used, with the reasons of both.
Result<std::filesystem::path> choose_private_runtime_dir(std::string_view xdg_runtime_dir,
                                                         const std::filesystem::path& cache_home, uid_t owner);

// choose_private_runtime_dir for this process: $XDG_RUNTIME_DIR, the user's
// cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache), the
// effective user.
Result<std::filesystem::path> private_runtime_dir();

}  // namespace penwick::platform
