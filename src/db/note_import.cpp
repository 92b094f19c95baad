#include "db/note_import.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"
#include "db/clock.h"
#include "db/database.h"
#include "db/notes.h"
#include "db/organization_pass.h"
#include "db/uuid.h"
#include "note_files/note_file.h"
#include "note_files/syntax_files.h"
#include "organization/titles.h"

namespace penwick::db {
namespace {

constexpr const char* kLookupSql = "SELECT status, title, content, language FROM notes WHERE id = ?1";

constexpr const char* kInsertSql =
    "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, last_opened_at, status, language, "
    "primary_collection_id, ai_summary, auto_title_source, auto_title_confidence ) VALUES (?1, ?2, ?3, ?3, ?4, ?5, "
    "NULL, 'active', ?6, 'inbox', NULL, ?7, ?8)";

// Live notes that are already what a file holds, for a file whose own id
// cannot be used.
constexpr const char* kSameNoteSql =
    "SELECT language FROM notes WHERE title = ?1 AND content = ?2 AND status != 'deleted'";

constexpr const char* kUpdateSql =
    "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, content = ?5, content_plain = "
    "?5, language = ?6, updated_at = ?7 WHERE id = ?1 AND status != 'deleted'";

// A file read and checked, on its way to becoming a note.
struct PendingNote {
  std::filesystem::path path;
  std::optional<std::string> id;
  organization::ResolvedTitle title;
  std::string content;
  std::string language;
  std::string created;
  std::string updated;
};

// `text` with every ill-formed UTF-8 part replaced by U+FFFD (file names
// are bytes; titles are text).
std::string well_formed(std::string_view text) {
  if (first_invalid_utf8(text) == std::string_view::npos) return std::string(text);
  std::string out;
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    const std::string_view bytes = text.substr(offset, length);
    out.append(c == kReplacementCharacter ? std::string_view("\xEF\xBF\xBD") : bytes);
  });
  return out;
}

// The title a file's note gets: see import_found_files.
organization::ResolvedTitle decide_title(const note_files::NoteFileContents& contents,
                                         const std::filesystem::path& path) {
  std::string requested;
  if (contents.title && !trim(*contents.title).empty()) {
    requested = *contents.title;
  } else if (!organization::first_heading_title(contents.body)) {
    requested = well_formed(path.stem().string());
  }
  organization::ResolvedTitle automatic = organization::resolve_title("", "", std::nullopt, contents.body);
  if (automatic.source && trim(requested) == automatic.title) return automatic;
  return organization::resolve_title(requested, "", std::nullopt, contents.body);
}

std::string language_of(const note_files::NoteFileContents& contents, const std::filesystem::path& path) {
  if (contents.language && !trim(*contents.language).empty()) return normalize_language(contents.language);
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return std::string(note_files::language_for_extension(extension).value_or("Plain Text"));
}

// Reads and checks one file; gives the reason when it is skipped.
Result<PendingNote> read_note(const std::filesystem::path& path) {
  auto file = platform::read_regular_file(path, kMaxImportBytes, kTooLargeReason);
  if (!file) return file.take_error();
  const std::string& bytes = file->bytes;
  if (first_invalid_utf8(bytes) != std::string_view::npos) return Error{"not UTF-8 text"};
  if (bytes.find('\0') != std::string::npos) return Error{"not text (it holds NUL bytes)"};
  const note_files::NoteFileContents contents = note_files::read_note_file(bytes);
  PendingNote note;
  note.path = path;
  note.id = contents.id;
  note.title = decide_title(contents, path);
  // A blank file is no note, whatever its name; a blank note exported with
  // a title of its own comes back.
  const bool own_title = contents.title && !trim(*contents.title).empty();
  if (!own_title && trim(contents.body).empty()) {
    return Error{"empty: there is nothing to make a note of"};
  }
  note.language = language_of(contents, path);
  const std::string modified = store_timestamp(file->modified);
  note.created = contents.created.value_or(modified);
  note.updated = contents.updated.value_or(modified);
  note.content = std::string(contents.body);
  return note;
}

}  // namespace

Json to_json(const ImportSummary& summary) {
  Json j = Json::object();
  j["imported"] = summary.imported;
  j["updated"] = summary.updated;
  j["alreadyStored"] = summary.already_stored;
  Json skipped = Json::array();
  for (const platform::PathProblem& problem : summary.skipped) {
    skipped.push_back(Json{{"path", problem.path.string()}, {"reason", problem.reason}});
  }
  j["skipped"] = std::move(skipped);
  j["passedOver"] = summary.passed_over;
  return j;
}

bool is_note_file_name(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2) return false;
  extension.erase(0, 1);
  return note_files::language_for_extension(extension).has_value();
}

Result<ImportSummary> import_notes(const std::filesystem::path& database,
                                   const std::vector<std::filesystem::path>& paths, const ImportOptions& options) {
  return import_found_files(database, platform::find_files(paths, is_note_file_name), options);
}

Result<ImportSummary> import_found_files(const std::filesystem::path& database, const platform::FileSearch& found,
                                         const ImportOptions& options) {
  ImportSummary summary;
  summary.skipped = found.problems;
  summary.passed_over = found.passed_over;
  std::vector<PendingNote> pending;
  pending.reserve(found.files.size());
  for (const platform::FoundFile& file : found.files) {
    auto note = read_note(file.path);
    if (note) {
      pending.push_back(std::move(note).value());
    } else {
      summary.skipped.push_back({file.path, note.error()});
    }
  }
  if (pending.empty()) return summary;

  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  const std::string now = store_timestamp_now();
  // Every row the pass writes fires triggers, and each such statement keeps
  // a journal of its own; on disk, a whole notebook's worth of them costs
  // more than the import itself.
  if (Status s = conn->exec("PRAGMA temp_store = MEMORY", "Failed to configure SQLite pragmas: "); !s) {
    return s.take_error();
  }
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start import transaction: ");
  if (!transaction) return transaction.take_error();
  auto lookup = Statement::prepare(*conn, kLookupSql, "Failed to look up imported note: ");
  if (!lookup) return lookup.take_error();
  auto update = Statement::prepare(*conn, kUpdateSql, "Failed to update imported note: ");
  if (!update) return update.take_error();
  auto insert = Statement::prepare(*conn, kInsertSql, "Failed to insert imported note: ");
  if (!insert) return insert.take_error();

  auto same_note = Statement::prepare(*conn, kSameNoteSql, "Failed to look up imported note: ");
  if (!same_note) return same_note.take_error();

  // A file that cannot keep its own id (an earlier file of this import took
  // it, or it is a deleted note's) becomes a new note, unless a live note or
  // an earlier file of this import already is that note: so a copy of a file,
  // or an export imported again, never makes a duplicate.
  std::unordered_multimap<std::size_t, const PendingNote*> new_by_content;
  auto content_key = [](const PendingNote& note) {
    return std::hash<std::string_view>{}(note.content) ^ (std::hash<std::string_view>{}(note.title.title) << 1U);
  };
  auto is_stored = [&](const PendingNote& note) -> Result<bool> {
    const auto [first, last] = new_by_content.equal_range(content_key(note));
    for (auto it = first; it != last; ++it) {
      const PendingNote& other = *it->second;
      if (other.title.title == note.title.title && other.content == note.content && other.language == note.language) {
        return true;
      }
    }
    same_note->reset();
    same_note->bind(1, note.title.title).bind(2, note.content);
    for (Step step; (step = same_note->step()) != Step::Done;) {
      if (step == Step::Error) return Error{"Failed to look up imported note: " + same_note->error_message()};
      if (normalize_language(same_note->optional_text(0)) == note.language) return true;
    }
    return false;
  };

  // Decide each note's id: its own unless a note or an earlier file has it.
  std::unordered_set<std::string> claimed;
  std::vector<PendingNote*> new_notes;
  for (PendingNote& note : pending) {
    bool own_id_taken = note.id && !claimed.insert(*note.id).second;
    if (note.id && !own_id_taken) {
      lookup->reset();
      lookup->bind(1, *note.id);
      const Step step = lookup->step();
      if (step == Step::Error) return fail("Failed to look up imported note: ", lookup->error_message());
      if (step == Step::Row && lookup->text_view(0) != "deleted") {
        const bool same = lookup->text_view(1) == note.title.title && lookup->text_view(2) == note.content &&
                          normalize_language(lookup->optional_text(3)) == note.language;
        if (!options.update_existing || same) {
          ++summary.already_stored;
          continue;
        }
        update->reset();
        update->bind(1, *note.id)
            .bind(2, note.title.title)
            .bind(3, note.title.source)
            .bind(4, note.title.confidence)
            .bind(5, note.content)
            .bind(6, note.language)
            .bind(7, now);
        if (Status s = update->run("Failed to update imported note: "); !s) return s.take_error();
        transaction->note_changed(*note.id);
        ++summary.updated;
        continue;
      }
      if (step == Step::Row) own_id_taken = true;  // the id of a deleted note
    }
    if (own_id_taken) {
      auto stored = is_stored(note);
      if (!stored) return stored.take_error();
      if (*stored) {
        ++summary.already_stored;
        continue;
      }
      note.id.reset();
    }
    if (!note.id) note.id = new_note_id();
    new_notes.push_back(&note);
    new_by_content.emplace(content_key(note), &note);
  }
  lookup->reset();
  same_note->reset();

  std::sort(new_notes.begin(), new_notes.end(),
            [](const PendingNote* a, const PendingNote* b) { return *a->id < *b->id; });
  for (const PendingNote* note : new_notes) {
    insert->reset();
    insert->bind(1, *note->id)
        .bind(2, note->title.title)
        .bind(3, note->content)
        .bind(4, note->created)
        .bind(5, note->updated)
        .bind(6, note->language)
        .bind(7, note->title.source)
        .bind(8, note->title.confidence);
    if (Status s = insert->run("Failed to insert imported note: "); !s) return s.take_error();
    transaction->note_changed(*note->id);
    ++summary.imported;
  }
  if (summary.imported == 0 && summary.updated == 0) return summary;  // nothing written: the guard rolls back
  if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s.take_error();
  if (Status s = transaction->commit("Failed to commit import: "); !s) return s.take_error();
  return summary;
}

}  // namespace penwick::db
