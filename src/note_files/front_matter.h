// The block of YAML between two "---" lines at the top of a note file:
// writing scalars so that any YAML reader reads them back unchanged, reading
// the blocks other Markdown editors write (through libyaml), and changing the
// keys this app owns while every other byte of the file stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace penwick::note_files {

// `text` as a YAML scalar: plain when every YAML reader (1.1 or 1.2) reads
// it back as that same string (ASCII words that start with a letter and are
// no boolean or null word; store timestamps and note ids, which read as
// dates and text), else double-quoted, with escapes for the quote, the
// backslash and every character YAML does not allow as it is or reads as a
// line break.
std::string yaml_scalar(std::string_view text);

// `items` as a YAML flow sequence of yaml_scalar texts: "[a, \"2024\"]".
std::string yaml_flow_list(const std::vector<std::string>& items);

// One key of a front matter block and its value.
struct FrontMatterEntry {
  enum class Shape {
    scalar,  // text: plain, quoted or a block ("|", ">"), or nothing ("key:")
    list,    // a flow ("[a, b]") or block ("- a" lines) sequence of texts
    other,   // anything else (maps, nested lists, aliases, typed values), not read
  };
  std::string key;
  Shape shape = Shape::scalar;
  std::string scalar;              // for scalar, as YAML reads it; empty for "key:"
  std::vector<std::string> items;  // for list
  // The entry as written, from its key's first character to its value's
  // last (a comment after it is not part of it). A view into the text split.
  std::string_view source;
};

struct FrontMatter {
  enum class Status {
    absent,      // the text does not start with a "---" line closed by a "---" or "..." line
    read,        // entries hold the block
    unreadable,  // the block is not YAML of the kind front matter uses
  };
  Status status = Status::absent;
  std::vector<FrontMatterEntry> entries;  // when read, in the block's order
  // The text after the closing line when read; else the whole text.
  std::string_view body;
  // When read: the lines between the opening and closing lines.
  std::string_view block;
  // When read: whether rewrite_front_matter can change it (false for a block
  // written as one flow map "{...}" or with "? key" entries).
  bool rewritable = false;
  // When unreadable: why, as one sentence naming the file's line.
  std::string error;
};

// Splits a note file's text. A block is read when the text starts with a
// "---" line and a later "---" or "..." line closes it (line breaks LF or
// CRLF) and what lies between is one YAML mapping whose keys are texts (or
// nothing but comments and blank lines). A key given twice at any level, a
// syntax error (an unclosed quote, a tab that indents, a bad escape, bytes
// that are not UTF-8), an alias to an anchor never set, nesting deeper than
// 64 levels or anything but a mapping at the top makes the block unreadable,
// with the reason in `error`. Aliases are never expanded, so no block costs
// more than its own size to read.
FrontMatter split_front_matter(std::string_view text);

// An entry's values as a list: a list's items, or a scalar cut at any of
// `separators` ("a, b" or "a b"); each trimmed, empty ones dropped. Nothing
// for other shapes.
std::vector<std::string> items_of(const FrontMatterEntry& entry, std::string_view separators);

// One key to set or remove.
struct FrontMatterChange {
  std::string key;
  // The value as YAML text (yaml_scalar or yaml_flow_list); nothing removes
  // the key's line.
  std::optional<std::string> value;
};

// The file `text` with its front matter changed: an entry whose key is
// changed is replaced where it stands (a comment after it stays), a removed
// one loses its line, a key not there yet is added at the end of the block
// (with the block's indentation and line breaks); every other byte, other
// keys, comments and the order, stays as it was. A file without a block gets
// one holding the keys set. With `body`, the text after the block becomes
// it. A leading byte order mark stays. Fails, changing nothing, when the
// block is unreadable or not rewritable, or the result would not read back.
Result<std::string> rewrite_front_matter(std::string_view text, const std::vector<FrontMatterChange>& changes,
                                         std::optional<std::string_view> body = std::nullopt);

}  // namespace penwick::note_files
