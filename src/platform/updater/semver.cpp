/*
 * Parses semantic version strings into SemanticVersion and orders them by precedence.
 * parse_semantic_version reads the text from the right. It drops an optional leading v, checks the
 * build metadata after the first '+' and keeps it as text, and checks and stores each pre-release
 * identifier after the first '-'. What remains must be exactly three numbers. compare_versions
 * relies on the parser refusing leading zeros, which lets compare_identifiers order numeric
 * identifiers by length before comparing their text.
 */
#include "platform/updater/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

namespace penwick::platform {
namespace {

bool is_digits(std::string_view text) {
  // Empty text is not digits, so an empty identifier never counts as numeric.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part without leading zeros that fits 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
  // Refuses "" and "01" before from_chars runs, while "0" alone passes because its size is 1. A
  // part too large for 64 bits makes from_chars report result_out_of_range, so it fails instead of
  // wrapping.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty pieces: "1..2" gives {"1", "", "2"} and "" gives {""}. Callers therefore see the
// empty identifier and refuse it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Leading zeros are refused on reading, so the longer number is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, comparing the digit strings as text gives numeric order, e.g. "10" <
    // "19".
    return a.compare(b) <=> 0;
  }
  // When only one identifier is numeric, it ranks lower, so "alpha.1" < "alpha.beta".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] {
    std::string message = "'";
    message.append(text).append("' is not a semantic version.");
    return Error{std::move(message)};
  };
  std::string_view rest = text;
  // Only a lowercase v is dropped, so "V1.2.3" fails.
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);

  SemanticVersion version;
  // The build part is cut off first because it may itself contain '-': "1.0.0+x-y" keeps "x-y" as
  // build metadata instead of reading it as a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (const auto identifier : split(build, '.')) {
      if (!is_identifier(identifier)) return invalid();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto identifier : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(identifier)) return invalid();
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may, since
      // they are never compared.
      if (is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') return invalid();
      version.prerelease.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) || !read_number(numbers[1], version.minor) ||
      !read_number(numbers[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  // If exactly one side is a release, the comparison of empty() values (true > false) ranks the
  // release higher; if both are releases, the result is equal.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list ranks higher, e.g. 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace penwick::platform
