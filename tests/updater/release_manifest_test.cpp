/*
 * Checks read_release_manifest through a table of JSON texts, each turned by render into one line
 * of its fields or its error, so one string comparison covers both success and every refusal. A
 * second test checks that the raw JSON is kept as read and that update_target names this machine's
 * architecture.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/updater/release_manifest.h"

namespace penwick::platform {
namespace {

// The target is always linux-x86_64, whatever the host is, so the table's expectations are the
// same on every machine. A missing pub_date shows as "(no date)", and missing notes show as an
// empty field between two separators.
std::string render(std::string_view json) {
  auto manifest = read_release_manifest(json, "linux-x86_64");
  if (!manifest.ok()) return "error: " + manifest.error();
  return manifest->version_text + " | " + manifest->notes + " | " + manifest->pub_date.value_or("(no date)") + " | " +
         manifest->package_url + " | " + manifest->signature_base64;
}

TEST(ReleaseManifest, ReadsThisTargetsPackageAndRefusesIncompleteManifests) {
  // The second and third cases show that an absent notes or pub_date gives the same result as an
  // explicit null. They also show that version_text keeps a leading 'v' and a prerelease exactly
  // as written.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"version":"0.30.0","notes":"Faster search","pub_date":"2026-03-01T09:05:00Z",
           "platforms":{"windows-x86_64":{"url":"https://e/w.zip","signature":"V0lO"},
                        "linux-x86_64":{"url":"https://e/l.tar.gz","signature":"U0lH"}}})",
       "0.30.0 | Faster search | 2026-03-01T09:05:00Z | https://e/l.tar.gz | U0lH"},
      {R"({"version":"v1.0.0-rc.1","platforms":{"linux-x86_64":{"url":"https://e/p","signature":"S"}}})",
       "v1.0.0-rc.1 |  | (no date) | https://e/p | S"},
      {R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       "1.0.0 |  | (no date) | u | s"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://e/w.zip","signature":"s"}}})",
       "error: The update manifest offers no package for linux-x86_64."},
      {R"({"version":"1.0.0"})", "error: The update manifest offers no package for linux-x86_64."},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://e/p"}})",
       "error: The update manifest's entry for linux-x86_64 is not an object."},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "error: The update manifest's package for linux-x86_64 has no url."},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://e/p","signature":""}}})",
       "error: The update manifest's package for linux-x86_64 has no signature."},
      {R"({"platforms":{}})", "error: The update manifest names no version."},
      {R"({"version":1,"platforms":{}})", "error: The update manifest names no version."},
      {R"({"version":"1.0","platforms":{}})", "error: The update manifest's version '1.0' is not a semantic version."},
      {R"({"version":"1.0.0","notes":["a"],"platforms":{}})", "error: The update manifest's notes are not text."},
      {R"({"version":"1.0.0","pub_date":5,"platforms":{}})", "error: The update manifest's pub_date is not text."},
      {R"(["1.0.0"])", "error: The update manifest is not a JSON object."},
      {R"(<html>Not found</html>)", "error: The update manifest is not a JSON object."},
      {"", "error: The update manifest is not a JSON object."},
  };
  // Streaming the JSON into the failure message shows which row failed, since the rows have no
  // names.
  for (const auto& [json, expected] : cases) EXPECT_EQ(render(json), expected) << json;
}

TEST(ReleaseManifest, KeepsTheWholeManifestAndNamesThisMachinesTarget) {
  const auto manifest = read_release_manifest(
      R"({"version":"0.30.0","extra":{"b":1,"a":2},"platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})",
      "linux-aarch64");
  // ASSERT rather than EXPECT, because the following lines dereference the manifest, which holds
  // no value after a failed read.
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The expected dump keeps "b" before "a" inside "extra", so raw preserves the document's key
  // order and does not sort keys.
  EXPECT_EQ(manifest->raw.dump(),
            R"({"version":"0.30.0","extra":{"b":1,"a":2},"platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})");
#if defined(__x86_64__)
  // Only x86-64 and AArch64 builds check the target; on any other architecture this part compiles
  // to nothing.
  EXPECT_EQ(update_target(), "linux-x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(update_target(), "linux-aarch64");
#endif
}

}  // namespace
}  // namespace penwick::platform
