/*
 * Maps syntax modes to note file extensions and back, using the table included from
 * syntax_files.inc. On first use, lookup builds that table into three hash maps held in a
 * function-local static. Both public functions read only those maps.
 */
#include "note_files/syntax_files.h"

#include <string>
#include <unordered_map>

namespace penwick::note_files {
namespace {

struct SyntaxFiles {
  const char* mode;
  const char* extension;   // of exported files
  const char* extensions;  // read on import, blank-separated
};

constexpr SyntaxFiles kSyntaxFiles[] = {
#include "note_files/syntax_files.inc"
};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Keys and values view the table's string literals, which last for the whole program. emplace
// keeps the first value for a key, so the earlier table entry wins when two modes fold to one
// lower-case name or read one extension.
struct Lookup {
  std::unordered_map<std::string_view, std::string_view> extension_by_mode;
  std::unordered_map<std::string, std::string_view> extension_by_lower_mode;
  std::unordered_map<std::string, std::string_view> mode_by_extension;

  Lookup() {
    for (const SyntaxFiles& entry : kSyntaxFiles) {
      extension_by_mode.emplace(entry.mode, entry.extension);
      extension_by_lower_mode.emplace(ascii_lower(entry.mode), entry.extension);
      std::string_view list = entry.extensions;
      // Doubled blanks give empty pieces, which are skipped.
      while (!list.empty()) {
        const auto blank = list.find(' ');
        const std::string_view extension = list.substr(0, blank);
        if (!extension.empty()) mode_by_extension.emplace(ascii_lower(extension), entry.mode);
        list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
      }
    }
  }
};

const Lookup& lookup() {
  static const Lookup table;
  return table;
}

}  // namespace

std::string_view extension_for_language(std::string_view language) {
  const Lookup& table = lookup();
  if (auto exact = table.extension_by_mode.find(language); exact != table.extension_by_mode.end()) {
    return exact->second;
  }
  if (auto folded = table.extension_by_lower_mode.find(ascii_lower(language));
      folded != table.extension_by_lower_mode.end()) {
    return folded->second;
  }
  return "txt";
}

std::optional<std::string_view> language_for_extension(std::string_view extension) {
  const Lookup& table = lookup();
  // Extensions were stored lower-cased, so "MD" and "md" find the same mode.
  auto found = table.mode_by_extension.find(ascii_lower(extension));
  if (found == table.mode_by_extension.end()) return std::nullopt;
  return found->second;
}

}  // namespace penwick::note_files
