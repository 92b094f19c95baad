/*
 * Parses a release manifest's JSON text into a ReleaseManifest for one target, stopping with a
 * one-line error at the first missing or mistyped member. The version must be a non-empty string
 * that parse_semantic_version accepts. Notes and pub_date are optional, and null counts as absent.
 * The platforms object must hold an object for the target with non-empty url and signature
 * strings. update_target picks that target key at compile time from the processor macros, and the
 * parsed JSON is kept whole in raw.
 */
#include "platform/updater/release_manifest.h"

namespace penwick::platform {
namespace {

using Json = nlohmann::ordered_json;

// A non-empty text member, or nothing.
const std::string* text_member(const Json& object, const char* key) {
  // On a const object, operator[] is defined only for keys that exist, so contains is checked
  // first.
  if (!object.contains(key)) return nullptr;
  const Json& value = object[key];
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  // An empty string is treated like a missing or non-string member, so callers test only for
  // nullptr.
  return text.empty() ? nullptr : &text;
}

}  // namespace

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "No update target is known for this processor."
#endif
}

Result<ReleaseManifest> read_release_manifest(std::string_view json_text, std::string_view target) {
  // With allow_exceptions set to false, malformed text yields a discarded value instead of
  // throwing.
  Json json = Json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Error{"The update manifest is not a JSON object."};

  ReleaseManifest manifest;
  const std::string* version = text_member(json, "version");
  if (version == nullptr) return Error{"The update manifest names no version."};
  auto parsed = parse_semantic_version(*version);
  if (!parsed.ok()) return Error{"The update manifest's version " + parsed.error()};
  manifest.version_text = *version;
  manifest.version = std::move(parsed).value();

  // If notes is absent or null, notes stays empty and pub_date stays unset; any other non-string
  // type is rejected.
  if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) return Error{"The update manifest's notes are not text."};
    manifest.notes = notes->get<std::string>();
  }
  if (const auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string()) return Error{"The update manifest's pub_date is not text."};
    manifest.pub_date = date->get<std::string>();
  }

  const std::string target_name(target);
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object() || !platforms->contains(target_name)) {
    return Error{"The update manifest offers no package for " + target_name + "."};
  }
  const Json& package = (*platforms)[target_name];
  if (!package.is_object()) return Error{"The update manifest's entry for " + target_name + " is not an object."};
  const std::string* url = text_member(package, "url");
  if (url == nullptr) return Error{"The update manifest's package for " + target_name + " has no url."};
  const std::string* signature = text_member(package, "signature");
  if (signature == nullptr) return Error{"The update manifest's package for " + target_name + " has no signature."};
  manifest.package_url = *url;
  manifest.signature_base64 = *signature;
  // The move happens only after url and signature are copied, since both pointers point into
  // strings owned by json.
  manifest.raw = std::move(json);
  return manifest;
}

}  // namespace penwick::platform
