// Names of exported files and folders: safe on every common file system and
// unique within their folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace penwick::note_files {

// Longest name stem, in bytes: with a number and an extension added, a name
// stays well below the 255 bytes file systems allow.
inline constexpr std::size_t kMaxStemBytes = 120;

// A file or folder name (without extension) made from `text` that Linux,
// macOS and Windows file systems all accept and that hides nothing: "/", "\",
// ":", "*", "?", '"', "<", ">", "|" and control characters become "_"; white
// space at both ends and dots and blanks at the end are removed; a leading
// dot becomes "_"; the result is cut to kMaxStemBytes at a character
// boundary; a name Windows reserves for a device ("CON", "nul", "COM1",
// "LPT9"..., also before a dot) gets a leading "_". Gives `fallback` when
// nothing is left.
std::string safe_name(std::string_view text, std::string_view fallback);

// The names given out in one folder. Names are compared ignoring the case
// of ASCII letters, as the case-insensitive file systems do.
class FolderNames {
 public:
  // Takes and gives the first free name of "stem.extension",
  // "stem (2).extension", "stem (3).extension", ... (no dot when
  // `extension` is empty). `stem` should come from safe_name.
  std::string claim(std::string_view stem, std::string_view extension);

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> next_number_;  // by lower-cased "stem.extension"
};

}  // namespace penwick::note_files
