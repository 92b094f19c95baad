/*
 * Checks parse_semantic_version and compare_versions. render flattens a parse into
 * 'major.minor.patch', then one bracketed item per prerelease identifier, then '+build'. This lets
 * one table of strings cover both accepted forms and refusals. An all-pairs loop checks that a
 * fixed ascending list is ordered by precedence.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/updater/semver.h"

namespace penwick::platform {
namespace {

std::string render(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  if (!parsed.ok()) return "error: " + parsed.error();
  // The output is rebuilt from the parsed numbers, so a leading 'v' on the input never reaches it:
  // 'v1.2.3' renders as '1.2.3'.
  std::string out =
      std::to_string(parsed->major) + "." + std::to_string(parsed->minor) + "." + std::to_string(parsed->patch);
  for (const auto& identifier : parsed->prerelease) out += " [" + identifier + "]";
  if (!parsed->build.empty()) out += " +" + parsed->build;
  return out;
}

TEST(SemanticVersion, ReadsVersionsAndRefusesWhatIsNotOne) {
  // Leading zeros are refused in numeric parts and in numeric prerelease identifiers ('01.2.3',
  // '1.2.3-01') but allowed in mixed ones ('0A'). 18446744073709551615 (2^64-1) parses, while one
  // more is refused rather than wrapping. Only a lowercase 'v' prefix is dropped, and a leading
  // space is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0.29.0", "0.29.0"},
      {"v1.2.3", "1.2.3"},
      {"1.2.3-beta.2", "1.2.3 [beta] [2]"},
      {"1.2.3-rc-1+build.7", "1.2.3 [rc-1] +build.7"},
      {"1.2.3+20260301", "1.2.3 +20260301"},
      {"1.0.0-0A.is.legal", "1.0.0 [0A] [is] [legal]"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", "error: '18446744073709551616.0.0' is not a semantic version."},
      {"1.2", "error: '1.2' is not a semantic version."},
      {"1.2.3.4", "error: '1.2.3.4' is not a semantic version."},
      {"01.2.3", "error: '01.2.3' is not a semantic version."},
      {"1.2.3-01", "error: '1.2.3-01' is not a semantic version."},
      {"1.2.3-", "error: '1.2.3-' is not a semantic version."},
      {"1.2.3-beta..1", "error: '1.2.3-beta..1' is not a semantic version."},
      {"1.2.3+", "error: '1.2.3+' is not a semantic version."},
      {"1.2.3-be ta", "error: '1.2.3-be ta' is not a semantic version."},
      {"1.-2.3", "error: '1.-2.3' is not a semantic version."},
      {" 1.2.3", "error: ' 1.2.3' is not a semantic version."},
      {"V1.2.3", "error: 'V1.2.3' is not a semantic version."},
      {"", "error: '' is not a semantic version."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(render(text), expected) << text;
}

TEST(SemanticVersion, OrdersByPrecedenceIgnoringBuildMetadata) {
  // Each is lower than the next (the chain of the versioning rules, plus numbers
  // that compare wrongly as text).
  const std::vector<std::string_view> ascending = {
      "0.9.9",       "0.29.0-alpha",  "0.29.0-alpha.1", "0.29.0-alpha.beta",
      "0.29.0-beta", "0.29.0-beta.2", "0.29.0-beta.11", "0.29.0-rc.1",
      "0.29.0",      "0.29.1",        "0.30.0",         "1.0.0",
      "2.0.0",       "10.0.0",
  };
  // Every ordered pair is compared, including each version with itself, and the expected result is
  // the order of the indices. For example, 'beta.2' at index 5 against 'beta.11' at index 6 must
  // give less, which a plain text comparison would get backwards.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto a = parse_semantic_version(ascending[i]);
      const auto b = parse_semantic_version(ascending[j]);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(compare_versions(a.value(), b.value()), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata and the 'v' prefix both leave precedence untouched, so these two must compare
  // equal.
  const auto built = parse_semantic_version("0.29.0+build.5");
  const auto plain = parse_semantic_version("v0.29.0");
  EXPECT_EQ(compare_versions(built.value(), plain.value()), std::strong_ordering::equal);
}

}  // namespace
}  // namespace penwick::platform
