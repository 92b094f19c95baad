#include "note_files/file_names.h"

#include <array>

#include "core/unicode.h"

namespace penwick::note_files {
namespace {

bool is_forbidden(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Removes white space at the end, and dots and blanks, which Windows drops
// from the end of a name.
void trim_name_end(std::string& name) {
  for (;;) {
    const std::size_t before = name.size();
    name.resize(trim_end(name).size());
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.size() == before) return;
  }
}

// True for the device names Windows reserves, in any case and before any
// extension: CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript
// digits 1, 2 and 3).
bool is_reserved_device_name(std::string_view name) {
  std::string base = ascii_lower(name.substr(0, name.find('.')));
  base.resize(trim_end(base).size());
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (std::string_view reserved : kPlain) {
    if (base == reserved) return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

std::string safe_name(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim(text);
  std::string name;
  name.reserve(trimmed.size());
  for_each_char(trimmed, [&](char32_t c, std::size_t offset, std::size_t length) {
    const std::string_view bytes = trimmed.substr(offset, length);
    const bool ill_formed = c == kReplacementCharacter && bytes != "\xEF\xBF\xBD";
    if (ill_formed || is_forbidden(c)) {
      name.push_back('_');
    } else {
      name.append(bytes);
    }
  });
  trim_name_end(name);
  if (!name.empty() && name.front() == '.') name.front() = '_';
  if (name.size() > kMaxStemBytes) {
    // Cut before the character that would cross the limit; the name holds
    // only well-formed UTF-8 by now.
    std::size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
    name.resize(cut);
    trim_name_end(name);
  }
  if (name.empty()) return std::string(fallback);
  if (is_reserved_device_name(name)) name.insert(0, "_");
  return name;
}

std::string FolderNames::claim(std::string_view stem, std::string_view extension) {
  const std::string dot_extension = extension.empty() ? std::string() : "." + std::string(extension);
  const std::string key = ascii_lower(std::string(stem) + dot_extension);
  int& number = next_number_[key];
  for (;;) {
    std::string name = std::string(stem);
    if (number >= 2) name += " (" + std::to_string(number) + ")";
    name += dot_extension;
    number = number < 2 ? 2 : number + 1;
    if (taken_.insert(ascii_lower(name)).second) return name;
  }
}

}  // namespace penwick::note_files
