// Where the application keeps its per-user data.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace penwick::platform {

// The application identifier: last component of the data folder.
inline constexpr const char* kAppIdentifier = "com.penwick.desktop";

// Resolves the per-user application data folder. Implementations only work
// out the path; they never create anything.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The folder, or an error text describing why it cannot be known.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
};

// The platform's resolver. On Linux: $XDG_DATA_HOME (when set to an absolute
// path) or ~/.local/share, joined with the application identifier.
const PathResolver& system_path_resolver();

// A resolver that always gives one fixed folder; for tests and for callers
// that were told where to work.
class FixedPathResolver final : public PathResolver {
 public:
  explicit FixedPathResolver(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace penwick::platform
