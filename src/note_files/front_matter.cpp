#include "note_files/front_matter.h"

#include <array>
#include <cstdint>

#include "core/unicode.h"

namespace penwick::note_files {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Words YAML 1.1 reads as booleans or null when plain.
bool is_special_word(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kWords = {"y",    "n",     "yes",  "no", "on", "off",
                                                              "true", "false", "null", "~",  "="};
  const std::string lower = ascii_lower(text);
  for (std::string_view word : kWords) {
    if (lower == word) return true;
  }
  return false;
}

// "2026-03-01T09:05:00Z"
bool is_store_timestamp(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? !is_ascii_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// A lower-case 8-4-4-4-12 hexadecimal UUID.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !(is_ascii_digit(text[i]) || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  }
  return true;
}

bool is_plain_safe(std::string_view text) {
  if (is_store_timestamp(text) || is_uuid_text(text)) return true;
  if (text.empty() || !is_ascii_letter(text.front()) || text.back() == ' ' || is_special_word(text)) return false;
  for (char c : text) {
    const bool allowed = is_ascii_letter(c) || is_ascii_digit(c) || c == ' ' || c == '_' || c == '-' || c == '.' ||
                         c == '+' || c == '(' || c == ')' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const int digits = c <= 0xFF ? 2 : (c <= 0xFFFF ? 4 : 8);
  out += digits == 2 ? "\\x" : (digits == 4 ? "\\u" : "\\U");
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

// Characters a double-quoted scalar must escape: outside YAML's printable
// set, or line and paragraph separators that YAML 1.1 reads as breaks.
bool needs_escape(char32_t c) {
  if (c == '\t') return true;  // allowed, but invisible; escaped for clarity
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return true;
  return false;
}

struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool done() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

std::optional<char32_t> read_hex(std::string_view text, std::size_t& pos, int digits) {
  if (pos + static_cast<std::size_t>(digits) > text.size()) return std::nullopt;
  char32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[pos++];
    if (!is_hex_digit(c)) return std::nullopt;
    const int digit = is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// Reads a double-quoted scalar starting at the quote; leaves pos after the
// closing quote. Nothing when it is not closed on the line or holds an
// escape YAML does not define.
std::optional<std::string> read_double_quoted(Cursor& at) {
  ++at.pos;
  std::string value;
  while (!at.done()) {
    const char c = at.text[at.pos++];
    if (c == '"') return value;
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    if (at.done()) return std::nullopt;
    const char e = at.text[at.pos++];
    switch (e) {
      case '0':
        value.push_back('\0');
        break;
      case 'a':
        value.push_back('\a');
        break;
      case 'b':
        value.push_back('\b');
        break;
      case 't':
      case '\t':
        value.push_back('\t');
        break;
      case 'n':
        value.push_back('\n');
        break;
      case 'v':
        value.push_back('\v');
        break;
      case 'f':
        value.push_back('\f');
        break;
      case 'r':
        value.push_back('\r');
        break;
      case 'e':
        value.push_back('\x1B');
        break;
      case ' ':
        value.push_back(' ');
        break;
      case '"':
        value.push_back('"');
        break;
      case '/':
        value.push_back('/');
        break;
      case '\\':
        value.push_back('\\');
        break;
      case 'N':
        append_utf8(value, 0x85);
        break;
      case '_':
        append_utf8(value, 0xA0);
        break;
      case 'L':
        append_utf8(value, 0x2028);
        break;
      case 'P':
        append_utf8(value, 0x2029);
        break;
      case 'x':
      case 'u':
      case 'U': {
        const auto code = read_hex(at.text, at.pos, e == 'x' ? 2 : (e == 'u' ? 4 : 8));
        if (!code) return std::nullopt;
        append_utf8(value, *code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_single_quoted(Cursor& at) {
  ++at.pos;
  std::string value;
  while (!at.done()) {
    const char c = at.text[at.pos++];
    if (c != '\'') {
      value.push_back(c);
    } else if (!at.done() && at.peek() == '\'') {
      value.push_back('\'');
      ++at.pos;
    } else {
      return value;
    }
  }
  return std::nullopt;
}

// True when only blanks, or blanks and a comment, are left on the line.
bool only_comment_left(Cursor& at) {
  while (!at.done() && is_blank(at.peek())) ++at.pos;
  return at.done() || (at.peek() == '#' && at.pos > 0 && is_blank(at.text[at.pos - 1]));
}

// A plain scalar: up to a comment (" #"), or, inside a flow sequence, up to
// the next "," or "]"; trimmed. Nothing when YAML would read a mapping.
std::optional<std::string> read_plain(Cursor& at, bool in_flow) {
  const std::size_t start = at.pos;
  while (!at.done()) {
    const char c = at.peek();
    if (c == '#' && at.pos > start && is_blank(at.text[at.pos - 1])) break;
    if (in_flow && (c == ',' || c == ']' || c == '[' || c == '{' || c == '}')) break;
    if (c == ':' && (at.pos + 1 == at.text.size() || is_blank(at.text[at.pos + 1]))) return std::nullopt;
    ++at.pos;
  }
  std::string_view value = at.text.substr(start, at.pos - start);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return std::string(value);
}

enum class ValueResult { ok, other, unreadable };

ValueResult read_scalar(Cursor& at, bool in_flow, std::string& out) {
  if (at.done()) return ValueResult::ok;
  const char c = at.peek();
  std::optional<std::string> value;
  if (c == '"') {
    value = read_double_quoted(at);
  } else if (c == '\'') {
    value = read_single_quoted(at);
  } else if (c == '[' || c == '{' || c == '|' || c == '>' || c == '&' || c == '*' || c == '!') {
    return ValueResult::other;
  } else if (c == '@' || c == '`') {
    return ValueResult::unreadable;  // reserved indicators
  } else {
    value = read_plain(at, in_flow);
  }
  if (!value) return ValueResult::unreadable;
  out = std::move(*value);
  return ValueResult::ok;
}

// Reads a flow sequence starting at "[". An item that is itself a
// collection, or a sequence that goes on past the line, gives other.
ValueResult read_flow_sequence(Cursor& at, std::vector<std::string>& items) {
  ++at.pos;
  auto skip_blanks = [&] {
    while (!at.done() && is_blank(at.peek())) ++at.pos;
  };
  skip_blanks();
  if (!at.done() && at.peek() == ']') {
    ++at.pos;
    return ValueResult::ok;
  }
  for (;;) {
    skip_blanks();
    if (at.done()) return ValueResult::other;
    std::string item;
    const ValueResult result = read_scalar(at, true, item);
    if (result != ValueResult::ok) return result;
    items.push_back(std::move(item));
    skip_blanks();
    if (at.done()) return ValueResult::other;
    if (at.peek() == ']') {
      ++at.pos;
      return ValueResult::ok;
    }
    if (at.peek() != ',') return ValueResult::unreadable;
    ++at.pos;
  }
}

// The lines of the text from `pos`, each without its line break.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}
  // The next line and the offset just after its line break.
  bool next(std::string_view& line, std::size_t& after) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    after = pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// Reads one line of the block into `entries`; false when it makes the block
// unreadable.
bool read_block_line(std::string_view line, std::vector<FrontMatterEntry>& entries) {
  std::size_t indent = 0;
  while (indent < line.size() && is_blank(line[indent])) ++indent;
  const std::string_view rest = line.substr(indent);
  if (rest.empty() || rest.front() == '#') return true;
  const bool item = rest == "-" || rest.starts_with("- ") || rest.starts_with("-\t");
  if (indent > 0 || item) {
    // A line below a key: an item of its block sequence, or part of a
    // value that is not read.
    if (entries.empty()) return false;
    FrontMatterEntry& entry = entries.back();
    const bool may_hold_items = (entry.shape == FrontMatterEntry::Shape::scalar && entry.scalar.empty()) ||
                                (entry.shape == FrontMatterEntry::Shape::list && !entry.items.empty());
    if (item && may_hold_items) {
      Cursor at{rest, 1};
      while (!at.done() && is_blank(at.peek())) ++at.pos;
      std::string value;
      const ValueResult result = read_scalar(at, false, value);
      if (result == ValueResult::unreadable) return false;
      if (result == ValueResult::other || !only_comment_left(at)) {
        entry.shape = FrontMatterEntry::Shape::other;
        return true;
      }
      entry.shape = FrontMatterEntry::Shape::list;
      entry.items.push_back(std::move(value));
      return true;
    }
    entry.shape = FrontMatterEntry::Shape::other;
    entry.items.clear();
    return true;
  }
  // "key: value" at the left edge.
  std::size_t colon = 0;
  for (;; ++colon) {
    colon = rest.find(':', colon);
    if (colon == std::string_view::npos) return false;
    if (colon + 1 == rest.size() || is_blank(rest[colon + 1])) break;
  }
  std::string_view key = rest.substr(0, colon);
  while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
  if (key.empty() || key.front() == '"' || key.front() == '\'' || key.front() == '[' || key.front() == '{' ||
      key.front() == '?') {
    return false;
  }
  for (const FrontMatterEntry& earlier : entries) {
    if (earlier.key == key) return false;  // YAML keys are unique
  }
  FrontMatterEntry entry;
  entry.key = std::string(key);
  Cursor at{rest, colon + 1};
  while (!at.done() && is_blank(at.peek())) ++at.pos;
  if (!at.done() && at.peek() == '#') at.pos = rest.size();
  ValueResult result = ValueResult::ok;
  if (!at.done() && at.peek() == '[') {
    result = read_flow_sequence(at, entry.items);
    if (result == ValueResult::ok) entry.shape = FrontMatterEntry::Shape::list;
  } else {
    result = read_scalar(at, false, entry.scalar);
  }
  if (result == ValueResult::unreadable) return false;
  if (result == ValueResult::ok && !only_comment_left(at)) return false;
  if (result == ValueResult::other) {
    entry.shape = FrontMatterEntry::Shape::other;
    entry.scalar.clear();
    entry.items.clear();
  }
  entries.push_back(std::move(entry));
  return true;
}

}  // namespace

std::string yaml_scalar(std::string_view text) {
  if (is_plain_safe(text)) return std::string(text);
  std::string out = "\"";
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    const std::string_view bytes = text.substr(offset, length);
    if (c == kReplacementCharacter && bytes != "\xEF\xBF\xBD") {
      append_hex_escape(out, kReplacementCharacter);  // not UTF-8: cannot be kept as it is
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (needs_escape(c)) {
      append_hex_escape(out, c);
    } else {
      out.append(bytes);
    }
  });
  out.push_back('"');
  return out;
}

FrontMatter split_front_matter(std::string_view text) {
  FrontMatter result;
  result.body = text;
  Lines lines(text, 0);
  std::string_view line;
  std::size_t after = 0;
  if (!lines.next(line, after) || line != "---" || (after == text.size() && text.back() != '\n')) return result;
  std::vector<FrontMatterEntry> entries;
  bool readable = true;
  while (lines.next(line, after)) {
    if (line == "---" || line == "...") {
      result.status = readable ? FrontMatter::Status::read : FrontMatter::Status::unreadable;
      if (readable) {
        result.entries = std::move(entries);
        result.body = text.substr(after);
      }
      return result;
    }
    if (readable && !read_block_line(line, entries)) readable = false;
  }
  return result;  // never closed: no block at all
}

}  // namespace penwick::note_files
