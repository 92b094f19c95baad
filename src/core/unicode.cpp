/*
 * Decodes, checks, measures and trims UTF-8 text without reading past the view. decode_next is the
 * one decoder, and first_invalid_utf8, trim_start, trim_end, count_chars and take_chars step
 * through text with it, using a one-byte shortcut for ASCII. The property tests look up non-ASCII
 * code points in the range tables included below. An ill-formed subpart always comes back as
 * U+FFFD and moves pos forward at least one byte, which is what makes every loop here finish.
 */
#include "core/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace penwick {
namespace unicode_tables {

// An inclusive span of code points; in_ranges needs each table in ascending, non-overlapping order
// for its binary search.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "core/unicode_tables.inc"

}  // namespace unicode_tables

namespace {

template <std::size_t N>
bool in_ranges(const unicode_tables::CodePointRange (&ranges)[N], char32_t c) {
  const auto* end = std::end(ranges);
  // First range whose last code point is not below c.
  const auto* it = std::lower_bound(std::begin(ranges), end, c,
                                    [](const unicode_tables::CodePointRange& r, char32_t v) { return r.last < v; });
  // lower_bound only proves c is not past this range, so c must also reach its first code point:
  // with ranges {0x100,0x1FF},{0x300,0x3FF} and c = 0x250, the search lands on the second range
  // and fails here.
  return it != end && it->first <= c;
}

// Space plus tab, line feed, vertical tab, form feed and carriage return.
constexpr bool ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

}  // namespace

char32_t decode_next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  // Only the second byte gets a narrowed range; later continuation bytes always use 0x80–0xBF.
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    // A sequence cut off by the end of the text becomes a single replacement covering everything
    // up to the end.
    if (i >= text.size()) {
      pos = i;
      return kReplacementCharacter;
    }
    const unsigned char b = byte(i);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    // For example, E0 80: 0x80 is below low (0xA0), so pos stops at 0x80 and one U+FFFD covers E0
    // alone.
    if (b < lo || b > hi) {
      pos = i;  // the maximal ill-formed subpart ends before this byte
      return kReplacementCharacter;
    }
    // For example, E2 82 AC: 0x2, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    value = (value << 6) | (b & 0x3Fu);
  }
  pos = i;
  return value;
}

// The length follows the value's size; for example, U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t size = text.size();
  while (pos < size) {
    // Runs of ASCII, eight bytes at a time.
    while (pos + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, 8);
      // A high bit set in any of the eight bytes ends the fast run, and the byte-wise path below
      // resumes at the same pos.
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    if (pos >= size) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // Only the three bytes EF BF BD decode to U+FFFD when well-formed.
    if (decode_next(text, pos) == kReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return start;
    }
  }
  return std::string_view::npos;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_white_space(static_cast<unsigned char>(c));
  return in_ranges(unicode_tables::kWhiteSpace, c);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  }
  return in_ranges(unicode_tables::kAlphanumeric, c);
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (!ascii_white_space(b)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    // An ill-formed byte decodes to U+FFFD, which is not white space, so it also ends the trim.
    if (!is_white_space(decode_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (!ascii_white_space(last)) break;
      text.remove_suffix(1);
      continue;
    }
    // Find the byte that starts the last decoded unit. A lead byte always
    // starts a unit of its own, so decoding forward from it is exact.
    std::size_t start = text.size() - 1;
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
      --start;
    }
    std::size_t end = start;
    const char32_t c = decode_next(text, end);
    // If decoding from the candidate start does not end exactly at the end of the text, as with a
    // stray continuation byte after a complete character, the tail is not one unit and trimming
    // stops.
    if (end != text.size() || !is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      // Each decode consumes one scalar or one ill-formed subpart, so the count matches the calls
      // for_each_char makes.
      decode_next(text, pos);
    }
    ++count;
  }
  return count;
}

// n = 0 gives an empty view; for "é!" (C3 A9 21) and n = 1, pos advances to 2 and the two bytes of
// é come back.
std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      decode_next(text, pos);
    }
  }
  return text.substr(0, pos);
}

}  // namespace penwick
