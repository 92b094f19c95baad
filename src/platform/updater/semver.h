// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build
// parts) and their precedence, as release manifests state them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> prerelease;
  // Build metadata; kept for display, ignored by comparisons.
  std::string build;
};

// Reads a version such as "1.2.3", "1.2.3-beta.2" or "v1.2.3+build.7". A
// leading "v" is allowed; anything else that is not a semantic version (a
// missing part, a leading zero, an empty identifier, a number too large) fails
// with a text naming the version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release; then the
// identifiers in turn (numeric ones numerically and before alphanumeric ones,
// others in ASCII order), a shorter list before a longer one it starts.
// Build metadata never counts.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace penwick::platform
