// A note as a file: a small front matter block (title, times, collection,
// tags, syntax mode and id) followed by the body exactly as stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "note_files/front_matter.h"

namespace penwick::note_files {

// The front matter of an exported note. Times are store timestamps.
struct NoteFileHeader {
  std::string title;
  std::string created;
  std::string updated;
  std::string collection;
  std::vector<std::string> tags;
  std::string language;
  std::string id;
  std::string conflict_of;  // for a conflict copy, the id of the note it was split from
};

// "---", then "title", "created", "updated", "collection", "tags" (a flow
// sequence), "language", "id" and, for a conflict copy, "conflict_of", one
// per line, "---", then `body` byte for byte. Line breaks are LF.
std::string render_note_file(const NoteFileHeader& header, std::string_view body);

// What an imported file says about its note.
struct NoteFileContents {
  std::optional<std::string> title;
  std::optional<std::string> created;  // store timestamps
  std::optional<std::string> updated;
  std::optional<std::string> language;
  std::optional<std::string> id;  // only a well-formed lower-case UUID
  // "conflict_of": the note a conflict copy was split from (a well-formed id).
  std::optional<std::string> conflict_of;
  // "tags" as a list or a scalar of words parted by commas or blanks, each
  // without a leading "#"; "aliases" as a list or a comma-separated scalar.
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  // The note's body: after the block when the block holds only the fields
  // an export writes; otherwise the whole text, so that nothing of a block
  // the store cannot keep elsewhere is lost. A leading UTF-8 byte order mark
  // is never part of it. A view into the text read.
  std::string_view body;
  FrontMatter::Status front_matter = FrontMatter::Status::absent;
  std::string front_matter_error;  // why an unreadable block was not read
};

// Reads a file's text (valid UTF-8). The known fields are read from a
// readable block even when it stays in the body: "title", "created" (or
// "date"), "updated", "language", "id", "conflict_of", "tags" and "aliases"; a field of the
// wrong shape, an unreadable time or a malformed id is left out. A block
// with "tags" but no id is another tool's and stays in the body.
NoteFileContents read_note_file(std::string_view text);

// A time as YAML front matter writes it, as a store timestamp: "2026-03-01",
// "2026-03-01T09:05:00Z", "2026-03-01 09:05", with seconds, fractions,
// "Z" or an offset such as "+02:00" (a time without a zone is UTC).
// Nothing for anything else or an impossible date.
std::optional<std::string> parse_timestamp(std::string_view text);

}  // namespace penwick::note_files
