// Importing Markdown, text and code files as notes, with one transaction and
// one organization pass for the whole import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/records.h"
#include "note_files/note_file.h"
#include "organization/markup.h"
#include "organization/titles.h"
#include "platform/file_tree.h"

namespace penwick::db {

// The largest file an import takes as a note, and the reason it gives for
// a larger one.
inline constexpr std::size_t kMaxImportBytes = std::size_t{64} << 20;
inline constexpr const char* kTooLargeReason = "larger than the 64 MB a note may hold";
// The longest title, in characters, an import takes from a file's front
// matter; a longer one gives way to the title the file itself gives. Typed
// titles have no limit of their own, and this one is far above any title a
// person types, so that an exported notebook comes back with its titles.
inline constexpr std::size_t kMaxImportTitleChars = 1000;

struct ImportOptions {
  // Replace the title, body and syntax mode of a stored note whose id a file
  // carries; without it such a file is left alone.
  bool update_existing = false;
};

struct ImportSummary {
  std::size_t imported = 0;                    // new notes
  std::size_t updated = 0;                     // stored notes replaced (update_existing)
  std::size_t already_stored = 0;              // files of stored notes left as they are
  std::vector<platform::PathProblem> skipped;  // files refused, with the reason
  std::size_t passed_over = 0;                 // files of other types found in folders
};

// {"imported", "updated", "alreadyStored", "skipped": [{"path", "reason"}],
// "passedOver"}
Json to_json(const ImportSummary& summary);

// True for the file names an import takes from folders: Markdown, text and
// the extensions of the page's syntax modes, in any case.
bool is_note_file_name(const std::filesystem::path& path);

// The checks every file coming in as a note passes besides its size: the
// reason it is refused ("not UTF-8 text", "not text (it holds NUL bytes)"),
// or nothing when it is text.
std::optional<std::string> text_refusal(std::string_view bytes);

// The syntax mode a file's note gets: the front matter's, else the
// extension's, else "Plain Text".
std::string language_for_file(const note_files::NoteFileContents& contents, const std::filesystem::path& path);

// The title a file's new note gets: the front matter's (when usable), else
// the body's first heading (automatic), else the file name without its
// extension; a title equal to the body's own is automatic.
organization::ResolvedTitle title_for_file(const note_files::NoteFileContents& contents,
                                           const std::filesystem::path& path, const organization::NoteSyntax& syntax);

// Imports the files at `paths` (folders with everything below them, see
// platform::find_files) into the database at `database`.
Result<ImportSummary> import_notes(const std::filesystem::path& database,
                                   const std::vector<std::filesystem::path>& paths, const ImportOptions& options);

// Imports files found before. Each file is read and checked first, outside
// any transaction: a file that cannot be read (gone, not a regular file,
// larger than kMaxImportBytes), is not UTF-8 text (or holds NUL bytes) or
// would be an empty note is skipped with its reason, and the rest goes on.
// Only a hash of each body is kept: a body is read again when its note is
// written (a file that changed in between is skipped, "changed while it was
// being imported"), so memory holds one file at a time. Then every note is
// written in one write transaction that ends with one organization pass;
// other connections that meet its lock wait for it (LongWrite):
// - the title is the front matter's (when it has at most
//   kMaxImportTitleChars characters), else the body's first heading (an
//   automatic title), else the file name without its extension; a title
//   equal to the one the body gives is stored as automatic, so it keeps
//   following the body;
// - times are the front matter's, else the file's modification time;
// - the syntax mode is the front matter's, else the extension's mode, else
//   "Plain Text";
// - a front matter id that no note has becomes the note's id; one a live
//   note has is left alone (or, with update_existing, replaces that note's
//   title, body and mode when they differ, its update time becoming now);
// - a file without an id, or with one a deleted note has or an earlier file
//   of this import took, gives a new note with a new id, unless a live note
//   or an earlier file of this import has the same title, body and mode
//   (then it is already stored): importing the same files again adds
//   nothing.
// New notes are written in the order of their ids, so an exported notebook
// comes back in the order it was created. A database failure undoes the
// whole import and gives the database's text.
Result<ImportSummary> import_found_files(const std::filesystem::path& database, const platform::FileSearch& found,
                                         const ImportOptions& options);

}  // namespace penwick::db
