/*
 * Implements the Linux PathResolver from XDG_DATA_HOME and HOME, falling back to the password
 * database.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace penwick::platform {
namespace {

class XdgPathResolver final : public PathResolver {
 public:
  Result<std::filesystem::path> app_data_dir() const override {
    // Relative values of XDG_DATA_HOME are invalid by the XDG rules and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
      return std::filesystem::path(xdg) / kAppIdentifier;
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
      home = env;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
    if (home.empty()) return Error{"the home folder of this user is unknown (HOME is not set)"};
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
};

}  // namespace

const PathResolver& system_path_resolver() {
  // A function-local static, built once on first call.
  static const XdgPathResolver resolver;
  return resolver;
}

}  // namespace penwick::platform
