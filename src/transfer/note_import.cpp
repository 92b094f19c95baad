#include "transfer/note_import.h"

#include <algorithm>
#include <cstdint>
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

constexpr const char* kUpdateSql =
    "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, content = ?5, content_plain = "
    "?5, language = ?6, updated_at = ?7 WHERE id = ?1 AND status != 'deleted'";

constexpr const char* kLiveNotesSql = "SELECT rowid, title, content, language FROM notes WHERE status != 'deleted'";

constexpr const char* kNoteByRowidSql = "SELECT title, content, language FROM notes WHERE rowid = ?1";

constexpr const char* kChangedReason = "changed while it was being imported";

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U));
}

// A hash of what makes two notes the same: title, body and syntax mode.
std::uint64_t note_key(std::string_view title, std::uint64_t body_hash, std::string_view language) {
  return mix(mix(body_hash, hash_of(title)), hash_of(language));
}

// A file read and checked, on its way to becoming a note. The body is not
// kept: it is read again when the note is written, so that an import holds
// one file in memory at a time however many and however large its files.
struct PendingNote {
  std::filesystem::path path;
  std::optional<std::string> id;
  std::optional<std::string> conflict_of;  // the note a conflict copy was split from
  organization::ResolvedTitle title;
  std::string language;
  std::string created;
  std::string updated;
  std::uint64_t body_hash = 0;
  std::size_t body_size = 0;
  std::uint64_t key = 0;  // note_key of title, body and mode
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
}  // namespace

organization::ResolvedTitle title_for_file(const note_files::NoteFileContents& contents,
                                           const std::filesystem::path& path, const organization::NoteSyntax& syntax) {
  std::string requested;
  const bool usable = contents.title && !trim(*contents.title).empty() &&
                      count_chars(take_chars(*contents.title, kMaxImportTitleChars + 1)) <= kMaxImportTitleChars;
  if (usable) {
    requested = *contents.title;
  } else if (!organization::first_heading_title(contents.body, syntax)) {
    requested = well_formed(path.stem().string());
  }
  organization::ResolvedTitle automatic = organization::resolve_title("", "", std::nullopt, contents.body, syntax);
  if (automatic.source && trim(requested) == automatic.title) return automatic;
  return organization::resolve_title(requested, "", std::nullopt, contents.body, syntax);
}

std::string language_for_file(const note_files::NoteFileContents& contents, const std::filesystem::path& path) {
  if (contents.language && !trim(*contents.language).empty()) return normalize_language(contents.language);
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return std::string(note_files::language_for_extension(extension).value_or("Plain Text"));
}

std::optional<std::string> text_refusal(std::string_view bytes) {
  if (first_invalid_utf8(bytes) != std::string_view::npos) return "not UTF-8 text";
  if (bytes.find('\0') != std::string::npos) return "not text (it holds NUL bytes)";
  return std::nullopt;
}

namespace {

// Reads and checks one file; gives the reason when it is skipped. The body
// goes to `body` when one is given.
Result<PendingNote> read_note(const std::filesystem::path& path, std::string* body) {
  auto file = platform::read_regular_file(path, kMaxImportBytes, kTooLargeReason);
  if (!file) return file.take_error();
  std::string& bytes = file->bytes;
  if (auto refusal = text_refusal(bytes)) return Error{*refusal};
  const note_files::NoteFileContents contents = note_files::read_note_file(bytes);
  PendingNote note;
  note.path = path;
  note.id = contents.id;
  note.conflict_of = contents.conflict_of;
  note.language = language_for_file(contents, path);
  note.title = title_for_file(contents, path, organization::note_syntax(note.language));
  // A blank file is no note, whatever its name; a blank note exported with
  // a title of its own comes back.
  const bool own_title = contents.title && !trim(*contents.title).empty();
  if (!own_title && trim(contents.body).empty()) {
    return Error{"empty: there is nothing to make a note of"};
  }
  const std::string modified = store_timestamp(file->modified);
  note.created = contents.created.value_or(modified);
  note.updated = contents.updated.value_or(modified);
  note.body_hash = hash_of(contents.body);
  note.body_size = contents.body.size();
  note.key = note_key(note.title.title, note.body_hash, note.language);
  if (body != nullptr) {
    const std::size_t offset = static_cast<std::size_t>(contents.body.data() - bytes.data());
    const std::size_t length = contents.body.size();
    bytes.erase(0, offset);
    bytes.resize(length);
    *body = std::move(bytes);
  }
  return note;
}

// The body of a file read before, read again; refused when the file no
// longer gives the same note.
Result<std::string> read_body_again(const PendingNote& note) {
  std::string body;
  auto again = read_note(note.path, &body);
  if (!again) return again.take_error();
  if (again->key != note.key || again->body_size != note.body_size || again->body_hash != note.body_hash) {
    return Error{kChangedReason};
  }
  return body;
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
    auto note = read_note(file.path, nullptr);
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
  // Declared before the transaction, so that it is let go only once the
  // transaction has ended, committed or rolled back.
  std::optional<LongWrite> long_write;
  auto transaction = OrganizingTransaction::begin(*conn, "Failed to start import transaction: ");
  if (!transaction) return transaction.take_error();
  // The whole import is one transaction, so that it is all or nothing, and
  // holds the lock for seconds with many files: other writers wait for it.
  long_write.emplace(database);
  auto lookup = Statement::prepare(*conn, kLookupSql, "Failed to look up imported note: ");
  if (!lookup) return lookup.take_error();
  auto update = Statement::prepare(*conn, kUpdateSql, "Failed to update imported note: ");
  if (!update) return update.take_error();
  auto insert = Statement::prepare(*conn, kInsertSql, "Failed to insert imported note: ");
  if (!insert) return insert.take_error();
  auto by_rowid = Statement::prepare(*conn, kNoteByRowidSql, "Failed to look up imported note: ");
  if (!by_rowid) return by_rowid.take_error();

  // Whether the file holds exactly `body`; the file is read again only when
  // its hash and size say it may.
  auto holds_body = [](const PendingNote& note, std::string_view body) -> Result<bool> {
    if (note.body_size != body.size() || note.body_hash != hash_of(body)) return false;
    auto again = read_body_again(note);
    if (!again) return again.take_error();
    return *again == body;
  };

  // The live notes by note_key, made on first need: one pass over the
  // notebook that keeps a hash and a row number per note.
  std::optional<std::unordered_multimap<std::uint64_t, std::int64_t>> live_keys;
  auto load_live_keys = [&]() -> Status {
    live_keys.emplace();
    auto live = Statement::prepare(*conn, kLiveNotesSql, "Failed to look up imported note: ");
    if (!live) return live.take_error();
    return read_rows(
        *live, "Failed to look up imported note: ", "Failed to look up imported note: ", [&](Statement& row) {
          const std::string language = normalize_language(row.optional_text(3));
          live_keys->emplace(note_key(row.text_view(1), hash_of(row.text_view(2)), language), row.integer(0));
        });
  };

  // A file that cannot keep its own id (it has none, an earlier file of this
  // import took it, or it is a deleted note's) becomes a new note, unless a
  // live note or an earlier file of this import already is that note: so a
  // copy of a file, an export imported again, or an import run again after
  // it was stopped, never makes a duplicate. A file that changed since it
  // was read is skipped (an error text in `skip`).
  std::unordered_multimap<std::uint64_t, const PendingNote*> new_by_key;
  auto is_stored = [&](const PendingNote& note, std::optional<std::string>& skip) -> Result<bool> {
    const auto [first, last] = new_by_key.equal_range(note.key);
    for (auto it = first; it != last; ++it) {
      const PendingNote& other = *it->second;
      if (other.title.title != note.title.title || other.language != note.language ||
          other.body_size != note.body_size || other.body_hash != note.body_hash) {
        continue;
      }
      auto mine = read_body_again(note);
      if (!mine) {
        skip = mine.error();
        return false;
      }
      auto theirs = read_body_again(other);
      if (theirs && *theirs == *mine) return true;
    }
    if (!live_keys) {
      if (Status s = load_live_keys(); !s) return s.take_error();
    }
    const auto [from, to] = live_keys->equal_range(note.key);
    for (auto it = from; it != to; ++it) {
      by_rowid->reset();
      by_rowid->bind(1, it->second);
      const Step step = by_rowid->step();
      if (step == Step::Error) return fail("Failed to look up imported note: ", by_rowid->error_message());
      if (step != Step::Row || by_rowid->text_view(0) != note.title.title ||
          normalize_language(by_rowid->optional_text(2)) != note.language) {
        continue;
      }
      auto same = holds_body(note, by_rowid->text_view(1));
      if (!same) {
        skip = same.error();
        return false;
      }
      if (*same) return true;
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
        bool same =
            lookup->text_view(1) == note.title.title && normalize_language(lookup->optional_text(3)) == note.language;
        if (same && options.update_existing) {
          auto holds = holds_body(note, lookup->text_view(2));
          if (!holds) {
            summary.skipped.push_back({note.path, holds.error()});
            continue;
          }
          same = *holds;
        }
        if (!options.update_existing || same) {
          ++summary.already_stored;
          continue;
        }
        auto body = read_body_again(note);
        if (!body) {
          summary.skipped.push_back({note.path, body.error()});
          continue;
        }
        update->reset();
        update->bind(1, *note.id)
            .bind(2, note.title.title)
            .bind(3, note.title.source)
            .bind(4, note.title.confidence)
            .bind(5, *body)
            .bind(6, note.language)
            .bind(7, now);
        if (Status s = update->run("Failed to update imported note: "); !s) return s.take_error();
        update->clear_bindings();  // lets go of the body
        transaction->note_changed(*note.id);
        if (Status s = set_conflict_origin(*conn, *note.id, note.conflict_of, "Failed to update imported note: "); !s) {
          return s.take_error();
        }
        ++summary.updated;
        continue;
      }
      if (step == Step::Row) own_id_taken = true;  // the id of a deleted note
    }
    if (own_id_taken || !note.id) {
      std::optional<std::string> skip;
      auto stored = is_stored(note, skip);
      if (!stored) return stored.take_error();
      if (skip) {
        summary.skipped.push_back({note.path, *skip});
        continue;
      }
      if (*stored) {
        ++summary.already_stored;
        continue;
      }
      note.id.reset();
    }
    if (!note.id) note.id = new_note_id();
    new_notes.push_back(&note);
    new_by_key.emplace(note.key, &note);
  }
  lookup->reset();
  by_rowid->reset();
  live_keys.reset();

  std::sort(new_notes.begin(), new_notes.end(),
            [](const PendingNote* a, const PendingNote* b) { return *a->id < *b->id; });
  for (const PendingNote* note : new_notes) {
    auto body = read_body_again(*note);
    if (!body) {
      summary.skipped.push_back({note->path, body.error()});
      continue;
    }
    insert->reset();
    insert->bind(1, *note->id)
        .bind(2, note->title.title)
        .bind(3, *body)
        .bind(4, note->created)
        .bind(5, note->updated)
        .bind(6, note->language)
        .bind(7, note->title.source)
        .bind(8, note->title.confidence);
    if (Status s = insert->run("Failed to insert imported note: "); !s) return s.take_error();
    insert->clear_bindings();  // lets go of the body
    transaction->note_changed(*note->id);
    ++summary.imported;
  }
  // A conflict copy's original may come later in the same import.
  for (const PendingNote* note : new_notes) {
    if (!note->conflict_of) continue;
    if (Status s = set_conflict_origin(*conn, *note->id, note->conflict_of, "Failed to insert imported note: "); !s) {
      return s.take_error();
    }
  }
  if (summary.imported == 0 && summary.updated == 0) return summary;  // nothing written: the guard rolls back
  if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s.take_error();
  if (Status s = transaction->commit("Failed to commit import: "); !s) return s.take_error();
  return summary;
}

}  // namespace penwick::db
