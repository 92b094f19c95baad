/*
 * Picks the session's private runtime folder: it tries the XDG runtime folder first and falls back
 * to a "runtime" folder under the user's cache folder. Both paths go through
 * ensure_private_folder, so a link or another user's folder in the chosen place is refused rather
 * than used. choose_private_runtime_dir takes its inputs as parameters; private_runtime_dir reads
 * them from this process's environment and user.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/runtime_dir.h"

namespace penwick::platform {
namespace {

Result<std::filesystem::path> in_runtime_dir(std::string_view xdg_runtime_dir, uid_t owner) {
  // An empty or relative value gets the same "not set" message, and the cache folder is then
  // tried.
  if (xdg_runtime_dir.empty() || xdg_runtime_dir.front() != '/') return Error{"XDG_RUNTIME_DIR is not set"};
  // Anyone who may write into the session folder could plant a link where
  // our files go; such a folder is not used at all.
  const std::filesystem::path base(xdg_runtime_dir);
  // The session folder itself must be a real folder of `owner` that nobody else may enter or
  // change, not only the subfolder made inside it.
  if (Status s = check_private_folder(base, owner); !s.ok()) return s.take_error();
  const auto folder = base / kAppIdentifier;
  if (Status s = ensure_private_folder(folder, owner); !s.ok()) return s.take_error();
  return folder;
}

Result<std::filesystem::path> in_cache_home(const std::filesystem::path& cache_home, uid_t owner) {
  if (cache_home.empty() || !cache_home.is_absolute()) return Error{"the cache folder is unknown"};
  // Only the cache folder's missing parents are created 0700; existing ones keep their mode, and
  // the cache folder itself is not ownership-checked.
  if (std::error_code error = create_private_folders(cache_home); error) {
    return fail("could not create " + cache_home.string() + ": ", error.message());
  }
  const auto app_folder = cache_home / kAppIdentifier;
  // Each level below the cache folder is checked or created in turn, so the "runtime" folder sits
  // inside an app folder that is already known to be private.
  if (Status s = ensure_private_folder(app_folder, owner); !s.ok()) return s.take_error();
  const auto folder = app_folder / "runtime";
  if (Status s = ensure_private_folder(folder, owner); !s.ok()) return s.take_error();
  return folder;
}

// Gives an empty path when no home is known, which in_cache_home refuses as "the cache folder is
// unknown".
std::filesystem::path user_cache_home() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".cache";
}

}  // namespace

Result<std::filesystem::path> choose_private_runtime_dir(std::string_view xdg_runtime_dir,
                                                         const std::filesystem::path& cache_home, uid_t owner) {
  auto runtime = in_runtime_dir(xdg_runtime_dir, owner);
  if (runtime.ok()) return runtime;
  auto cache = in_cache_home(cache_home, owner);
  if (cache.ok()) return cache;
  // When both places fail, both reasons are joined, for example "no private runtime folder:
  // XDG_RUNTIME_DIR is not set; the cache folder is unknown".
  return Error{"no private runtime folder: " + runtime.error() + "; " + cache.error()};
}

Result<std::filesystem::path> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return choose_private_runtime_dir(runtime != nullptr ? runtime : "", user_cache_home(), geteuid());
}

}  // namespace penwick::platform
