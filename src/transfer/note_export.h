// Exporting the notebook as plain files: one Markdown, text or code file per
// live note, with a small front matter block, in one folder per collection.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "db/records.h"
#include "platform/export_folder.h"

namespace penwick::db {

// The name an export gives the default collection's folder: the name the
// page shows for it.
inline constexpr const char* kDefaultCollectionFolder = "General";

// The error text of an export into a folder that is not empty without
// `into_non_empty_folder`; the folder's path follows it.
inline constexpr const char* kExportFolderNotEmpty = "The export folder is not empty: ";

struct ExportOptions {
  // Export into a folder that already holds something. Nothing there is
  // changed or deleted: a name already taken makes the note's file (or the
  // collection's folder) take the next free name.
  bool into_non_empty_folder = false;
  // When set and the folder is not empty, the notes go into a new folder of
  // this name inside it instead ("name (2)" and so on when taken).
  std::string new_folder_when_not_empty;
  platform::ExportModes modes;
};

struct ExportSummary {
  std::filesystem::path folder;  // where the notes went
  std::size_t notes = 0;         // files written
  std::size_t folders = 0;       // collection folders used
};

// {"folder": text, "notes": integer, "folders": integer}
Json to_json(const ExportSummary& summary);

// Writes every live note of the database at `database` as
// `folder`/<collection>/<title>.<extension>: the collection's display name
// ("General" for the default collection) and the title made safe as file
// names (note_files/file_names.h), unique within their folder by a number;
// the extension of the note's syntax mode (note_files/syntax_files.h). Each
// file holds the front matter of note_files/note_file.h and then the body
// byte for byte. Notes are written in the order they were created, so the
// same notebook always gives the same names. All of it is read in one read
// transaction: one consistent state of the notebook while other
// connections go on writing. It only reads: a database that can only be
// read (a read-only file or folder, a full disk) is exported as it stands
// (open_database with Access::read). The folder and its missing parents are
// created; nothing is ever written outside it or through a link in it.
// Failures: kExportFolderNotEmpty + folder; "Failed to open export folder
// {folder}: {e}"; the database's texts ("Failed to read notes for export:
// {e}", ...); "Failed to write {path}: {e} ({n} of {total} notes were
// written)".
Result<ExportSummary> export_notes(const std::filesystem::path& database, const std::filesystem::path& folder,
                                   const ExportOptions& options);

}  // namespace penwick::db
