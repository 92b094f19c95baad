/*
 * Runs an update in three steps that share one Updater. check fetches and parses the release
 * manifest, confirms the signed trusted comment, and stores the manifest in pending_ under a fresh
 * handle. download streams the package into an unnamed file in the executable's folder, verifies
 * its minisign signature, and keeps the descriptor in the Pending entry. install unpacks the app
 * and its companion from that descriptor and hands both to replace_programs. The handle ties the
 * steps together, a new offer invalidates earlier handles, and cancelled_ goes to every fetch so
 * another thread can cut a transfer short.
 */
#include "platform/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/updater/https_fetch.h"
#include "platform/updater/minisign.h"
#include "platform/updater/self_install.h"

namespace penwick::platform {
namespace {

// An unnamed file in `folder`, gone when closed; -1 with errno set on failure.
int open_unnamed_file(const std::filesystem::path& folder) {
  // O_TMPFILE creates a file with no name in the folder's file system, so the package never shows
  // in a listing and disappears when its descriptor is closed.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only these errno values are taken to mean O_TMPFILE is not supported; any other failure, such
  // as a missing folder or no permission, is returned as is, with errno intact.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string name = (folder / ".penwick-download-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  // Unlinking right after creation leaves only the descriptor, giving the same deleted-on-close
  // behaviour as O_TMPFILE.
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

// The trusted comment the release script signs: "quillnest VERSION TARGET".
// The manifest is not signed; this comment is, so the offer must agree with it:
// the same version, newer than this one, for this machine.
Status check_signed_release(const UpdaterSettings& settings, const ReleaseManifest& manifest,
                            const SemanticVersion& current) {
  // The key comes from this build's settings, so a bad key is reported as the build's problem
  // rather than the manifest's.
  auto key = read_minisign_public_key_base64(settings.public_key_base64);
  if (!key.ok()) return Error{"This build's update key cannot be used: " + key.error()};
  auto signature = read_minisign_signature_base64(manifest.signature_base64);
  if (!signature.ok()) return signature.take_error();
  // Only the trusted comment's signature is checked here; the package file itself is verified
  // after download.
  if (auto status = verify_minisign_trusted_comment(key.value(), signature.value()); !status.ok()) return status;

  const std::string& comment = signature->trusted_comment;
  const auto first = comment.find(' ');
  // For "A 2.1.0 T": first=1, second=7, signed_version="2.1.0", signed_target="T". With fewer than
  // two spaces, both views stay empty, and the empty version fails to parse below.
  const auto second = first == std::string::npos ? first : comment.find(' ', first + 1);
  const std::string_view signed_version = second == std::string::npos
                                              ? std::string_view()
                                              : std::string_view(comment).substr(first + 1, second - first - 1);
  const std::string_view signed_target =
      second == std::string::npos ? std::string_view() : std::string_view(comment).substr(second + 1);
  auto parsed = parse_semantic_version(signed_version);
  // With no space in the comment, first is npos and substr(0, npos) is the whole comment; the
  // empty version still fails the check.
  if (comment.substr(0, first) != "quillnest" || !parsed.ok() || signed_target.empty() ||
      signed_target.find(' ') != std::string_view::npos) {
    return Error{"The update signature does not name a Quillnest release (its trusted comment is \"" + comment +
                 "\")."};
  }
  // Checked against the running version as well as the manifest, so a signature of an older
  // release cannot be passed off under a newer manifest version.
  if (compare_versions(parsed.value(), current) <= 0) {
    return Error{"The update package is signed as Quillnest " + std::string(signed_version) +
                 ", which is not newer than this version (" + settings.current_version +
                 "), although the release manifest offers " + manifest.version_text + "."};
  }
  // Compared as text, so "v2.1.0" and "2.1.0" count as different even though they parse alike.
  if (signed_version != manifest.version_text) {
    return Error{"The update package is signed as Quillnest " + std::string(signed_version) +
                 ", but the release manifest offers " + manifest.version_text + "."};
  }
  // target defaults to update_target(); a package signed for another target is refused before
  // anything is downloaded.
  if (signed_target != settings.target) {
    return Error{"The update package is signed for " + std::string(signed_target) + ", not for this computer (" +
                 settings.target + ")."};
  }
  return {};
}

}  // namespace

nlohmann::ordered_json UpdateOffer::to_json() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["currentVersion"] = current_version;
  json["version"] = version;
  // A missing date becomes JSON null rather than an absent key, so the object always has all six
  // keys.
  json["date"] = date ? nlohmann::ordered_json(*date) : nlohmann::ordered_json(nullptr);
  json["body"] = body;
  json["rawJson"] = raw;
  json["handle"] = handle;
  return json;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
  // Closing each descriptor deletes its unnamed download.
  for (auto& [handle, pending] : pending_) drop_download(pending);
}

void Updater::drop_download(Pending& pending) {
  if (pending.package_fd >= 0) ::close(pending.package_fd);
  // Resetting to -1 makes a second call harmless and tells install that nothing is downloaded.
  pending.package_fd = -1;
}

Result<Updater::Pending*> Updater::find(std::int64_t handle) {
  const auto found = pending_.find(handle);
  // A handle from an earlier check fails here once a newer offer has cleared pending_.
  if (found == pending_.end()) return Error{"This update is no longer on offer; check for updates again."};
  return &found->second;
}

Result<std::optional<UpdateOffer>> Updater::check(long timeout_ms) {
  auto current = parse_semantic_version(settings_.current_version);
  // The error from parse_semantic_version starts with the quoted version, which completes this
  // sentence.
  if (!current.ok()) return Error{"This build's own version " + current.error()};

  FetchOptions options;
  options.timeout_ms = timeout_ms;
  options.connect_timeout_ms = settings_.connect_timeout_ms;
  options.max_bytes = settings_.max_manifest_bytes;
  options.ca_file = settings_.ca_file;
  options.what = "update manifest";
  options.cancel = &cancelled_;
  auto text = fetch_https_text(settings_.endpoint, options);
  if (!text.ok()) return text.take_error();
  auto manifest = read_release_manifest(text.value(), settings_.target);
  if (!manifest.ok()) return manifest.take_error();
  // A version that is not newer gives an empty optional rather than an error, and pending_ is left
  // as it was.
  if (compare_versions(manifest->version, current.value()) <= 0) return std::optional<UpdateOffer>{};
  // Only an exact text match with the recorded failed version is refused; any other version,
  // including a later one, goes on.
  if (failed_update_version(settings_.executable) == manifest->version_text) {
    return Error{"Quillnest " + manifest->version_text +
                 " could not start on this computer, so the version you had was put back; it will not be installed "
                 "again. A later release will be offered when there is one."};
  }
  // Nothing is offered that the signature does not vouch for.
  if (auto status = check_signed_release(settings_, manifest.value(), current.value()); !status.ok()) {
    return status.take_error();
  }

  // Only one offer is kept: earlier downloads are closed, which deletes them, and their handles
  // stop working.
  for (auto& [handle, pending] : pending_) drop_download(pending);
  pending_.clear();
  // Handles count up from 1 and are never reused within one Updater, so a stale handle cannot
  // match a newer offer.
  const std::int64_t handle = next_handle_++;
  UpdateOffer offer;
  offer.handle = handle;
  offer.current_version = settings_.current_version;
  offer.version = manifest->version_text;
  offer.date = manifest->pub_date;
  offer.body = manifest->notes;
  offer.raw = manifest->raw;
  pending_.emplace(handle, Pending{std::move(manifest).value(), -1});
  return std::optional<UpdateOffer>{std::move(offer)};
}

Status Updater::download(std::int64_t handle, const DownloadProgress& progress) {
  auto pending = find(handle);
  if (!pending.ok()) return pending.take_error();
  Pending& offer = *pending.value();
  // Any earlier download for this offer is discarded first, so a failed retry never leaves the old
  // package behind.
  drop_download(offer);

  // Refusals that need no download come first.
  if (auto replaceable = check_executable_replaceable(settings_.executable, settings_.package_query_program);
      !replaceable.ok()) {
    return replaceable;
  }
  // The key and signature are parsed before any network traffic; the same values verify the file
  // afterwards.
  auto key = read_minisign_public_key_base64(settings_.public_key_base64);
  if (!key.ok()) return Error{"This build's update key cannot be used: " + key.error()};
  auto signature = read_minisign_signature_base64(offer.manifest.signature_base64);
  if (!signature.ok()) return signature.take_error();
  if (!is_https_url(offer.manifest.package_url)) {
    return Error{"The update package address must use HTTPS: " + offer.manifest.package_url};
  }

  const int fd = open_unnamed_file(settings_.executable.parent_path());
  // If the executable's folder cannot take a file, this fails before any bytes are fetched.
  if (fd < 0) return Error{std::string("Could not make room for the update package: ") + std::strerror(errno)};
  FetchOptions options;
  options.connect_timeout_ms = settings_.connect_timeout_ms;
  options.stall_timeout_ms = settings_.stall_timeout_ms;
  options.max_bytes = settings_.max_package_bytes;
  options.ca_file = settings_.ca_file;
  options.what = "update package";
  options.cancel = &cancelled_;
  options.progress = progress;
  Status status = fetch_https_to_file(offer.manifest.package_url, fd, options);
  // Verification reads the descriptor the fetch has just filled; the file is kept only when both
  // steps succeed.
  if (status.ok()) status = verify_minisign_file(key.value(), signature.value(), fd);
  if (!status.ok()) {
    ::close(fd);  // unnamed: closing deletes it
    return status;
  }
  // The descriptor now belongs to the Pending entry, and drop_download or the destructor closes
  // it.
  offer.package_fd = fd;
  return {};
}

Status Updater::install(std::int64_t handle) {
  auto pending = find(handle);
  if (!pending.ok()) return pending.take_error();
  Pending& offer = *pending.value();
  // install never downloads, so a handle that has only been through check is refused.
  if (offer.package_fd < 0) return Error{"The update has not been downloaded yet."};
  // Repeated here because install may run long after download made the same check.
  if (auto replaceable = check_executable_replaceable(settings_.executable, settings_.package_query_program);
      !replaceable.ok()) {
    return replaceable;
  }
  // Both programs come from the package, or neither is replaced.
  const auto folder = settings_.executable.parent_path();
  auto fresh =
      unpack_package_executable(offer.package_fd, settings_.package_entry, folder, settings_.max_package_bytes);
  Status status;
  if (!fresh.ok()) {
    status = fresh.take_error();
  } else {
    // The companion's entry is the app's entry plus "-cli". If it cannot be unpacked, the app file
    // already unpacked is removed, so no half pair is left in the folder.
    auto companion = unpack_package_executable(offer.package_fd, settings_.package_entry + "-cli", folder,
                                               settings_.max_package_bytes);
    if (!companion.ok()) {
      ::unlink(fresh->c_str());
      status = companion.take_error();
    } else {
      status = replace_programs(settings_.executable, fresh.value(), companion.value());
    }
  }
  if (status.ok()) installed_version_ = offer.manifest.version_text;
  // The offer stays: a retry downloads it again.
  drop_download(offer);
  return status;
}

Status Updater::download_and_install(std::int64_t handle, const DownloadProgress& progress) {
  // install runs only after a download that was fetched and verified.
  if (auto status = download(handle, progress); !status.ok()) return status;
  return install(handle);
}

}  // namespace penwick::platform
