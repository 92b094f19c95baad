// The updater facility: checks the release manifest, downloads and verifies
// a newer package, and installs it over this copy's programs (the app and
// its command-line companion, as a pair).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/updater/release_manifest.h"

namespace penwick::platform {

struct UpdaterSettings {
  std::string endpoint;           // HTTPS address of the release manifest
  std::string public_key_base64;  // Base64 of the minisign public key file
  std::string current_version;
  std::string target{update_target()};
  std::filesystem::path executable;                  // the app an install replaces, with companion_path(executable)
  std::string package_entry = "penwick";             // the app's name inside the package; the companion's adds "-cli"
  std::string package_query_program = "dpkg-query";  // asked whether the system's package manager owns the app
  std::string ca_file;                               // certificate authorities instead of the system's (tests)
  std::uint64_t max_manifest_bytes = 1U << 20;
  std::uint64_t max_package_bytes = 512U << 20;
  long connect_timeout_ms = 30000;
  long stall_timeout_ms = 60000;  // a download that receives nothing this long fails
};

// A newer version found by check().
struct UpdateOffer {
  std::int64_t handle = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::string body;
  nlohmann::ordered_json raw;

  // {"currentVersion", "version", "date", "body", "rawJson", "handle"}.
  nlohmann::ordered_json to_json() const;
};

// Called while a package downloads: bytes so far, and the total when known.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// One caller at a time (the shell's updater thread); only cancel_transfers
// may be called from another thread.
class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  // Closes (and so deletes) a download not yet installed.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Fetches the manifest within `timeout_ms`. Gives nothing when its version
  // is not newer than the current one; otherwise an offer whose handle the
  // other operations take. A newer offer replaces an older one, whose handle
  // is then refused. Fails when the signature's trusted comment does not name
  // the offered version for this target, and for a version that failed to
  // start here before (roll_back_update).
  Result<std::optional<UpdateOffer>> check(long timeout_ms);

  // Downloads the offer's package and verifies its signature. Refuses before
  // downloading when this copy cannot replace its executable. The package
  // only ever lives in an unnamed file: one that fails a check is gone.
  Status download(std::int64_t handle, const DownloadProgress& progress = {});

  // Installs a package that download() verified.
  Status install(std::int64_t handle);

  Status download_and_install(std::int64_t handle, const DownloadProgress& progress = {});

  // Makes a download in flight (and any later one) fail soon. Any thread.
  void cancel_transfers() { cancelled_ = true; }

  const UpdaterSettings& settings() const { return settings_; }

  // The version the last successful install() put in place; empty before.
  const std::string& installed_version() const { return installed_version_; }

 private:
  struct Pending {
    ReleaseManifest manifest;
    int package_fd = -1;  // the verified download, once there is one
  };

  Result<Pending*> find(std::int64_t handle);
  void drop_download(Pending& pending);

  UpdaterSettings settings_;
  std::atomic<bool> cancelled_{false};
  std::int64_t next_handle_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::string installed_version_;
};

}  // namespace penwick::platform
