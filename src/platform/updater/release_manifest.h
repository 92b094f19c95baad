// The release manifest: which version is offered, its notes and date, and
// per target where its package is and the package's signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/updater/semver.h"

namespace penwick::platform {

struct ReleaseManifest {
  std::string version_text;  // as the manifest states it
  SemanticVersion version;
  std::string notes;                    // "notes"; empty when missing
  std::optional<std::string> pub_date;  // "pub_date"; unset when missing or null
  std::string package_url;              // platforms.<target>.url
  std::string signature_base64;         // platforms.<target>.signature: Base64 of a .minisig file
  nlohmann::ordered_json raw;           // the whole manifest
};

// The manifest's key for this build's operating system and processor:
// "linux-x86_64", "linux-aarch64", ...
std::string_view update_target();

// Reads a manifest for `target`. Fails with one line when the text is not a
// JSON object, when the version is missing or not a semantic version, or when
// there is no package (with url and signature texts) for the target.
Result<ReleaseManifest> read_release_manifest(std::string_view json_text, std::string_view target);

}  // namespace penwick::platform
