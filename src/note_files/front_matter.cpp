#include "note_files/front_matter.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "core/unicode.h"

namespace penwick::note_files {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// Where the block sits in a note file's text.
struct BlockBounds {
  std::size_t begin = 0;  // just after the opening line
  std::size_t end = 0;    // the start of the closing line
  std::size_t body = 0;   // just after the closing line
  bool crlf = false;      // the opening line ends with CR LF
};

std::optional<BlockBounds> find_block(std::string_view text) {
  Lines lines(text, 0);
  std::string_view line;
  std::size_t after = 0;
  if (!lines.next(line, after) || line != "---" || (after == text.size() && text.back() != '\n')) return std::nullopt;
  BlockBounds bounds;
  bounds.begin = after;
  bounds.crlf = after >= 2 && text[after - 2] == '\r';
  std::size_t line_start = after;
  while (lines.next(line, after)) {
    if (line == "---" || line == "...") {
      bounds.end = line_start;
      bounds.body = after;
      return bounds;
    }
    line_start = after;
  }
  return std::nullopt;  // never closed: no block at all
}

// The YAML parser counts positions in characters; offsets into the text are
// bytes. Positions are asked for mostly in increasing order.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {}
  std::size_t at(std::size_t char_index) {
    if (char_index < chars_) chars_ = bytes_ = 0;
    while (chars_ < char_index && bytes_ < text_.size()) {
      const auto lead = static_cast<unsigned char>(text_[bytes_]);
      bytes_ += lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
      ++chars_;
    }
    return std::min(bytes_, text_.size());
  }

 private:
  std::string_view text_;
  std::size_t chars_ = 0;
  std::size_t bytes_ = 0;
};

// Owns a libyaml parser and its current event.
class YamlEvents {
 public:
  explicit YamlEvents(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlEvents() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;

  // The next event; false on a syntax error (see problem()).
  bool next() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    return has_event_;
  }
  const yaml_event_t& event() const { return event_; }
  const yaml_parser_t& parser() const { return parser_; }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

constexpr int kMaxDepth = 64;

std::string line_of(const yaml_mark_t& mark) {
  // The block starts on the file's second line.
  return "line " + std::to_string(mark.line + 2);
}

std::string text_of(const unsigned char* value, std::size_t length) {
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value), length);
}

bool is_text_tag(const yaml_char_t* tag) {
  if (tag == nullptr) return true;
  const std::string_view name(reinterpret_cast<const char*>(tag));
  return name == "!" || name == "tag:yaml.org,2002:str";
}

// A syntax error as one sentence, with the file's line.
std::string syntax_error(const yaml_parser_t& parser, std::string_view block) {
  yaml_mark_t mark = parser.problem_mark;
  std::size_t at = 0;
  if (parser.error == YAML_READER_ERROR) {
    // The reader counts bytes and gives no line.
    at = std::min(parser.problem_offset, block.size());
    const std::string_view before = block.substr(0, at);
    mark.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    mark.column = count_chars(before.substr(line_start == std::string_view::npos ? 0 : line_start + 1));
  } else {
    ByteOffsets offsets(block);
    at = offsets.at(mark.index);
  }
  if (at < block.size() && block[at] == '\t') {
    return "Front matter uses a tab at " + line_of(mark) + "; YAML indents with spaces.";
  }
  const std::string_view problem = parser.problem != nullptr ? parser.problem : "";
  if (problem.find("UTF-8") != std::string_view::npos) return "Front matter is not UTF-8 text (" + line_of(mark) + ").";
  std::string text = "Front matter is not valid YAML: ";
  text += problem.empty() ? "unreadable" : problem;
  if (parser.context != nullptr) {
    text += " ";
    text += parser.context;
  }
  text += " (" + line_of(mark) + ", column " + std::to_string(mark.column + 1) + ").";
  return text;
}

// What is known of a top-level entry while its value is read; positions in
// characters of the block.
struct PendingEntry {
  FrontMatterEntry entry;
  std::size_t key_start = 0;
  std::size_t key_end = 0;
  std::size_t value_end = 0;  // after the last character the value wrote; 0 while it wrote none
};

// One collection being read.
struct Frame {
  bool mapping = false;
  bool flow = false;
  bool want_key = true;  // a mapping's next node is a key
  std::unordered_set<std::string> keys;
};

// Reads the block's YAML: a mapping at the top whose keys are text. Fills
// `entries` (positions still in characters) or gives the reason it cannot.
std::optional<std::string> read_block(std::string_view block, std::vector<PendingEntry>& entries, bool& flow_top) {
  YamlEvents events(block);
  std::vector<Frame> frames;
  std::unordered_set<std::string> anchors;
  int documents = 0;
  std::optional<std::size_t> current;  // the top-level entry whose value is being read

  // A node (scalar, alias, or collection once it ends) is complete in its parent.
  auto completed = [&] {
    if (frames.empty()) return;
    Frame& parent = frames.back();
    if (parent.mapping) parent.want_key = !parent.want_key;
    if (frames.size() == 1 && parent.want_key) current.reset();
  };
  auto note_anchor = [&](const yaml_char_t* anchor) {
    if (anchor != nullptr) anchors.insert(reinterpret_cast<const char*>(anchor));
  };
  // The value of the current entry wrote up to `end`.
  auto wrote = [&](const yaml_mark_t& end) {
    if (current) entries[*current].value_end = std::max(entries[*current].value_end, end.index);
  };
  // At the top level a key starts an entry; at any level a key is unique.
  auto key_or_value = [&](const yaml_event_t& event) -> std::optional<std::string> {
    if (frames.empty()) {
      if (event.type != YAML_MAPPING_START_EVENT) return "Front matter is not a list of keys and values.";
      return std::nullopt;
    }
    Frame& parent = frames.back();
    const bool is_key = parent.mapping && parent.want_key;
    if (is_key && event.type == YAML_SCALAR_EVENT) {
      std::string key = text_of(event.data.scalar.value, event.data.scalar.length);
      if (!parent.keys.insert(key).second) {
        return "Front matter gives the key \"" + key + "\" twice (" + line_of(event.start_mark) + ").";
      }
      if (frames.size() == 1) {
        if (key.empty()) return "Front matter has a key without a name (" + line_of(event.start_mark) + ").";
        PendingEntry& entry = entries.emplace_back();
        entry.entry.key = std::move(key);
        entry.key_start = event.start_mark.index;
        entry.key_end = event.end_mark.index;
        current = entries.size() - 1;
      }
      return std::nullopt;
    }
    if (is_key && frames.size() == 1) {
      return "Front matter has a key that is not plain text (" + line_of(event.start_mark) + ").";
    }
    if (is_key || !current) return std::nullopt;
    FrontMatterEntry& entry = entries[*current].entry;
    if (frames.size() == 1) {
      // The entry's value itself.
      if (event.type == YAML_SCALAR_EVENT && is_text_tag(event.data.scalar.tag)) {
        entry.shape = FrontMatterEntry::Shape::scalar;
        entry.scalar = text_of(event.data.scalar.value, event.data.scalar.length);
      } else if (event.type == YAML_SEQUENCE_START_EVENT && is_text_tag(event.data.sequence_start.tag)) {
        entry.shape = FrontMatterEntry::Shape::list;
      } else {
        entry.shape = FrontMatterEntry::Shape::other;
      }
    } else if (frames.size() == 2 && entry.shape == FrontMatterEntry::Shape::list) {
      // An item of a list value: only text items make a list.
      if (event.type == YAML_SCALAR_EVENT && is_text_tag(event.data.scalar.tag)) {
        entry.items.push_back(text_of(event.data.scalar.value, event.data.scalar.length));
      } else {
        entry.shape = FrontMatterEntry::Shape::other;
        entry.items.clear();
      }
    }
    return std::nullopt;
  };

  for (;;) {
    if (!events.next()) return syntax_error(events.parser(), block);
    const yaml_event_t& event = events.event();
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1)
          return "Front matter holds more than one YAML document (" + line_of(event.start_mark) + ").";
        break;
      case YAML_SCALAR_EVENT:
        if (auto problem = key_or_value(event)) return problem;
        note_anchor(event.data.scalar.anchor);
        wrote(event.end_mark);
        completed();
        break;
      case YAML_ALIAS_EVENT: {
        // Aliases are never expanded, so nested ones cannot multiply.
        const auto* name = reinterpret_cast<const char*>(event.data.alias.anchor);
        if (!anchors.contains(name)) {
          return "Front matter refers to an anchor it does not set (*" + std::string(name) + ", " +
                 line_of(event.start_mark) + ").";
        }
        if (auto problem = key_or_value(event)) return problem;
        wrote(event.end_mark);
        completed();
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (auto problem = key_or_value(event)) return problem;
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        note_anchor(mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor);
        if (frames.size() >= kMaxDepth) {
          return "Front matter nests deeper than " + std::to_string(kMaxDepth) + " levels (" +
                 line_of(event.start_mark) + ").";
        }
        Frame& frame = frames.emplace_back();
        frame.mapping = mapping;
        frame.flow = mapping ? event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                             : event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        if (frames.size() == 1) flow_top = frame.flow;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // A block collection ends where the next token starts; only a flow
        // collection's closing bracket is part of the value.
        if (frames.back().flow) wrote(event.end_mark);
        frames.pop_back();
        completed();
        break;
      case YAML_NO_EVENT:
        return "Front matter is not valid YAML.";
    }
  }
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

std::vector<std::string> items_of(const FrontMatterEntry& entry, std::string_view separators) {
  std::vector<std::string> items;
  auto add = [&](std::string_view item) {
    while (!item.empty() && is_space(item.front())) item.remove_prefix(1);
    while (!item.empty() && is_space(item.back())) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
  };
  if (entry.shape == FrontMatterEntry::Shape::list) {
    for (const std::string& item : entry.items) add(item);
  } else if (entry.shape == FrontMatterEntry::Shape::scalar) {
    std::string_view rest = entry.scalar;
    for (;;) {
      const std::size_t cut = rest.find_first_of(separators);
      add(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return items;
}

std::string yaml_flow_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(yaml_scalar(items[i]));
  }
  out.push_back(']');
  return out;
}

namespace {

// Whether `text` holds nothing but blanks, line breaks and "#" comments.
bool only_blanks_and_comments(std::string_view text) {
  bool in_comment = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      in_comment = false;
    } else if (!in_comment) {
      if (c == '#') {
        in_comment = true;
      } else if (c != ' ' && c != '\t') {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

FrontMatter split_front_matter(std::string_view text) {
  FrontMatter result;
  result.body = text;
  const std::optional<BlockBounds> bounds = find_block(text);
  if (!bounds) return result;
  const std::string_view block = text.substr(bounds->begin, bounds->end - bounds->begin);
  std::vector<PendingEntry> pending;
  bool flow_top = false;
  if (std::optional<std::string> problem = read_block(block, pending, flow_top)) {
    result.status = FrontMatter::Status::unreadable;
    result.error = std::move(*problem);
    return result;
  }
  result.status = FrontMatter::Status::read;
  result.block = block;
  result.body = text.substr(bounds->body);
  result.rewritable = !flow_top;
  // The parser skips a byte order mark at its input's start without counting it.
  const std::size_t skipped = block.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  ByteOffsets offsets(block.substr(skipped));
  result.entries.reserve(pending.size());
  std::size_t previous_end = skipped;
  for (PendingEntry& entry : pending) {
    const std::size_t begin = skipped + offsets.at(entry.key_start);
    const std::size_t key_end = skipped + offsets.at(entry.key_end);
    std::size_t end = std::max(key_end, skipped + offsets.at(entry.value_end));
    // A block scalar's end takes in the line breaks after it.
    while (end > key_end && is_space(block[end - 1])) --end;
    const std::size_t line_start = block.rfind('\n', begin == 0 ? 0 : begin - 1);
    const std::size_t indent_from = line_start == std::string_view::npos || begin == 0 ? 0 : line_start + 1;
    if (block.substr(indent_from, begin - indent_from).find_first_not_of(' ') != std::string_view::npos) {
      result.rewritable = false;  // "? key" or a key after an anchor or tag
    }
    // Between two entries lie only blanks, line breaks and comments; any
    // other text ("?" on a line of its own before its key) is syntax the
    // rewriter does not keep.
    if (begin >= previous_end && !only_blanks_and_comments(block.substr(previous_end, begin - previous_end))) {
      result.rewritable = false;
    }
    previous_end = std::max(previous_end, end);
    entry.entry.source = block.substr(begin, end - begin);
    result.entries.push_back(std::move(entry.entry));
  }
  return result;
}

Result<std::string> rewrite_front_matter(std::string_view text, const std::vector<FrontMatterChange>& changes,
                                         std::optional<std::string_view> body) {
  std::string out;
  if (text.starts_with(kByteOrderMark)) {
    out.append(kByteOrderMark);
    text.remove_prefix(kByteOrderMark.size());
  }
  // The last change of a key counts.
  std::vector<const FrontMatterChange*> wanted;
  for (const FrontMatterChange& change : changes) {
    auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto* w) { return w->key == change.key; });
    if (same != wanted.end()) {
      *same = &change;
    } else {
      wanted.push_back(&change);
    }
  }
  const FrontMatter front = split_front_matter(text);
  if (front.status == FrontMatter::Status::absent) {
    std::string lines;
    for (const FrontMatterChange* change : wanted) {
      if (change->value) lines += yaml_scalar(change->key) + ": " + *change->value + "\n";
    }
    if (!lines.empty()) out += "---\n" + lines + "---\n";
    out.append(body.value_or(text));
    return out;
  }
  if (front.status == FrontMatter::Status::unreadable) return Error{front.error};
  if (!front.rewritable) {
    return Error{"Front matter written as one {...} map or with \"?\" keys is left as it is."};
  }
  const std::size_t block_begin = static_cast<std::size_t>(front.block.data() - text.data());
  const std::size_t block_end = block_begin + front.block.size();
  const std::size_t body_begin = static_cast<std::size_t>(front.body.data() - text.data());
  const std::string_view line_break = block_begin >= 2 && text[block_begin - 2] == '\r' ? "\r\n" : "\n";

  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  std::vector<Edit> edits;
  std::vector<bool> done(wanted.size(), false);
  std::string indent;
  for (const FrontMatterEntry& entry : front.entries) {
    const std::size_t begin = static_cast<std::size_t>(entry.source.data() - text.data());
    const std::size_t end = begin + entry.source.size();
    if (&entry == &front.entries.front()) {
      const std::size_t line = text.rfind('\n', begin - 1) + 1;
      indent.assign(begin - line, ' ');
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i]->key != entry.key) continue;
      done[i] = true;
      if (wanted[i]->value) {
        edits.push_back({begin, end, yaml_scalar(entry.key) + ": " + *wanted[i]->value});
      } else {
        // The whole line goes, with whatever comment followed the value on it.
        const std::size_t line = text.rfind('\n', begin - 1) + 1;
        const std::size_t next = text.find('\n', end);
        edits.push_back({line, next == std::string_view::npos || next >= block_end ? block_end : next + 1, ""});
      }
    }
  }
  std::string added;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (done[i] || !wanted[i]->value) continue;
    added += indent + yaml_scalar(wanted[i]->key) + ": " + *wanted[i]->value;
    added.append(line_break);
  }
  if (!added.empty()) edits.push_back({block_end, block_end, std::move(added)});
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });

  std::size_t at = 0;
  const std::size_t stop = body ? body_begin : text.size();
  for (const Edit& edit : edits) {
    out.append(text.substr(at, edit.begin - at));
    out.append(edit.text);
    at = edit.end;
  }
  out.append(text.substr(at, stop - at));
  if (body) {
    // A closing line at the very end gets its line break.
    if (!out.ends_with('\n') && !body->empty()) out.append(out.ends_with('\r') ? "\n" : line_break);
    out.append(*body);
  }

  // What is written must read back; a value given in a form YAML does not
  // take would otherwise spoil the file.
  const FrontMatter check = split_front_matter(std::string_view(out).substr(out.starts_with(kByteOrderMark) ? 3 : 0));
  if (check.status != FrontMatter::Status::read) {
    return Error{"The front matter could not be rewritten: " +
                 (check.error.empty() ? std::string("it would not read back.") : check.error)};
  }
  return out;
}

}  // namespace penwick::note_files
