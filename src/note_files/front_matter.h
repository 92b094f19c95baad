// The block of YAML between two "---" lines at the top of a note file:
// writing scalars so that any YAML reader reads them back unchanged, and
// reading the part of YAML such blocks use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwick::note_files {

// `text` as a YAML scalar: plain when every YAML reader (1.1 or 1.2) reads
// it back as that same string (ASCII words that start with a letter and are
// no boolean or null word; store timestamps and note ids, which read as
// dates and text), else double-quoted, with escapes for the quote, the
// backslash and every character YAML does not allow as it is or reads as a
// line break.
std::string yaml_scalar(std::string_view text);

// One "key: value" line of a front matter block, with what followed it.
struct FrontMatterEntry {
  enum class Shape {
    scalar,  // a plain, single- or double-quoted scalar, or nothing ("key:")
    list,    // a flow ("[a, b]") or block ("- a" lines) sequence of scalars
    other,   // anything else YAML allows (maps, block texts, anchors...), not read
  };
  std::string key;
  Shape shape = Shape::scalar;
  std::string scalar;              // for scalar; empty for "key:"
  std::vector<std::string> items;  // for list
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
};

// Splits a note file's text. A block is read when the text starts with a
// "---" line and a later "---" or "..." line closes it (line breaks LF or
// CRLF); inside, each line is blank, a "# comment", a "key: value" line at
// the left edge, or a line indented below one (a block sequence item or a
// value YAML allows that is not read). A key given twice, an unclosed quote,
// an invalid escape or any other line makes the block unreadable.
FrontMatter split_front_matter(std::string_view text);

}  // namespace penwick::note_files
