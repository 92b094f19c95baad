/*
 * Writes every non-deleted note of a notebook database into a folder tree, with one subfolder per
 * collection and one file per note. export_notes first settles the root folder, which may be a new
 * subfolder when the target is not empty. It then opens the database read-only inside one
 * transaction, reads the note count and all tags into memory, and handles the notes row by row.
 * Export creates collection folders on first use and remembers them by key, and each folder's
 * FolderNames hands out file names that do not clash. Errors inside the row callback are stored in
 * failure, since the callback cannot return them.
 */
#include "transfer/note_export.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "note_files/file_names.h"
#include "note_files/note_file.h"
#include "note_files/syntax_files.h"

namespace penwick::db {
namespace {

// Used only to report progress, as "N of total", when a file cannot be written.
constexpr const char* kCountSql = "SELECT COUNT(*) FROM notes WHERE status != 'deleted'";

// Tags in the order a note's record lists them.
constexpr const char* kTagsSql =
    "SELECT note_tags.note_id, tags.name FROM note_tags JOIN tags ON tags.id = note_tags.tag_id JOIN notes ON "
    "notes.id = note_tags.note_id WHERE notes.status != 'deleted' ORDER BY note_tags.note_id, note_tags.confidence "
    "DESC, tags.name ASC";

// The left joins keep notes that have no collection or no conflict record. Ordering by creation
// time and then id makes the older of two same-titled notes claim a name first.
constexpr const char* kNotesSql =
    "SELECT notes.id, notes.title, notes.content, notes.created_at, notes.updated_at, notes.language, "
    "notes.primary_collection_id, COALESCE(collections.user_name, collections.name), collections.type, "
    "note_conflicts.original_id FROM notes LEFT JOIN collections ON collections.id = notes.primary_collection_id "
    "LEFT JOIN note_conflicts ON note_conflicts.note_id = notes.id WHERE notes.status != 'deleted' ORDER BY "
    "notes.created_at, notes.id";

// One collection's folder and the names given out in it.
struct CollectionFolder {
  platform::ExportFolder folder;
  note_files::FolderNames names;
};

class Export {
 public:
  // take_existing is passed to make_folder; export_notes sets it only when writing into a
  // non-empty folder.
  Export(platform::ExportFolder root, bool take_existing) : root_(std::move(root)), take_existing_(take_existing) {}

  // The folder of the collection with this key, made on first use.
  Result<CollectionFolder*> folder_for(const std::string& key, const std::string& display_name) {
    if (auto found = folders_.find(key); found != folders_.end()) return &found->second;
    // Folders are keyed by collection id, not by name, so two collections with the same display
    // name get separate folders.
    const std::string stem = note_files::safe_name(display_name, kDefaultCollectionFolder);
    for (;;) {
      // All collections share root_names_, so no two collections claim the same folder name.
      const std::string name = root_names_.claim(stem, "");
      auto made = root_.make_folder(name, take_existing_);
      if (!made) return fail("Failed to create folder " + (root_.path() / name).string() + ": ", made.error());
      if (!made->has_value()) continue;  // taken by something else: the next name
      // std::map keeps element addresses stable, so the returned pointer stays valid as more
      // folders are added.
      auto [it, inserted] = folders_.emplace(key, CollectionFolder{std::move(**made), {}});
      return &it->second;
    }
  }

  std::size_t folder_count() const { return folders_.size(); }

 private:
  platform::ExportFolder root_;
  bool take_existing_;
  note_files::FolderNames root_names_;
  std::map<std::string, CollectionFolder> folders_;
};

// A new folder named `name` inside `parent`, or "name (2)" and so on.
Result<platform::ExportFolder> new_folder_in(platform::ExportFolder& parent, const std::string& name) {
  // A fresh FolderNames per call avoids only the names tried in this loop; clashes with folders
  // already on disk are left to make_folder.
  note_files::FolderNames names;
  const std::string stem = note_files::safe_name(name, "Quillnest notes");
  for (;;) {
    const std::string candidate = names.claim(stem, "");
    // Passing false means an existing folder is never reused, so the export always gets a new one.
    auto made = parent.make_folder(candidate, false);
    if (!made) return fail("Failed to create folder " + (parent.path() / candidate).string() + ": ", made.error());
    if (made->has_value()) return std::move(**made);
  }
}

}  // namespace

Json to_json(const ExportSummary& summary) {
  Json j = Json::object();
  j["folder"] = summary.folder.string();
  j["notes"] = summary.notes;
  j["folders"] = summary.folders;
  return j;
}

Result<ExportSummary> export_notes(const std::filesystem::path& database, const std::filesystem::path& folder,
                                   const ExportOptions& options) {
  auto root = platform::ExportFolder::open(folder, options.modes);
  if (!root) return fail("Failed to open export folder " + folder.string() + ": ", root.error());
  if (!options.into_non_empty_folder) {
    auto empty = root->is_empty();
    if (!empty) return fail("Failed to open export folder " + folder.string() + ": ", empty.error());
    // A non-empty folder with no fallback name is an error naming the folder; with a fallback, the
    // export goes to a new subfolder of that name.
    if (!*empty && options.new_folder_when_not_empty.empty()) return fail(kExportFolderNotEmpty, folder.string());
    if (!*empty) {
      auto inner = new_folder_in(*root, options.new_folder_when_not_empty);
      if (!inner) return inner.take_error();
      // From here on, root is the new subfolder, and summary.folder reports it.
      root = std::move(inner).value();
    }
  }

  // Export only reads: it is the way out for notes on a disk that is full or
  // cannot be written.
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  // One read transaction: every query below sees the same notebook.
  if (Status s = conn->exec("BEGIN", "Failed to start export read: "); !s) return s.take_error();
  // Rolls the read back on every return path below, errors included, so the transaction never
  // stays open.
  struct EndRead {
    Connection& conn;
    ~EndRead() { rollback_if_open(conn); }
  } end_read{*conn};

  std::size_t total = 0;
  {
    auto count = Statement::prepare(*conn, kCountSql, "Failed to prepare export query: ");
    if (!count) return count.take_error();
    Status s = read_rows(*count, "Failed to read notes for export: ", "Failed to read notes for export: ",
                         [&](Statement& row) { total = static_cast<std::size_t>(row.integer(0)); });
    if (!s) return s.take_error();
  }
  std::unordered_map<std::string, std::vector<std::string>> tags;
  {
    auto statement = Statement::prepare(*conn, kTagsSql, "Failed to prepare export query: ");
    if (!statement) return statement.take_error();
    Status s = read_rows(*statement, "Failed to read tags for export: ", "Failed to read tags for export: ",
                         [&](Statement& row) { tags[row.text(0)].push_back(row.text(1)); });
    if (!s) return s.take_error();
  }

  ExportSummary summary;
  summary.folder = root->path();
  // into_non_empty_folder also sets take_existing: collection folders already on disk are reused
  // only in that case.
  Export exporting(std::move(root).value(), options.into_non_empty_folder);
  auto statement = Statement::prepare(*conn, kNotesSql, "Failed to prepare export query: ");
  if (!statement) return statement.take_error();
  std::optional<Error> failure;
  Status s = read_rows(*statement,
                       "Failed to read notes for export: ", "Failed to read notes for export: ", [&](Statement& row) {
                         // The callback cannot stop read_rows, so the rows after the first failure
                         // are skipped here.
                         if (failure) return;
                         note_files::NoteFileHeader header;
                         header.id = row.text(0);
                         header.title = row.text(1);
                         header.created = row.text(3);
                         header.updated = row.text(4);
                         header.language = normalize_language(row.optional_text(5));
                         header.conflict_of = row.optional_text(9).value_or("");
                         const std::optional<std::string> collection_id = row.optional_text(6);
                         const std::optional<std::string> collection_name = row.optional_text(7);
                         // A note goes to the default folder when it has no collection id, its
                         // collection row is missing, its collection is "inbox", or the collection
                         // type is "system"; all such notes share the key "inbox".
                         const bool is_default = !collection_id || !collection_name || *collection_id == "inbox" ||
                                                 row.optional_text(8) == std::optional<std::string>("system");
                         const std::string key = is_default ? std::string("inbox") : *collection_id;
                         header.collection = is_default ? kDefaultCollectionFolder : *collection_name;
                         if (auto found = tags.find(header.id); found != tags.end()) header.tags = found->second;

                         auto target = exporting.folder_for(key, header.collection);
                         if (!target) {
                           failure = target.take_error();
                           return;
                         }
                         const std::string text = note_files::render_note_file(header, row.text_view(2));
                         const std::string stem = note_files::safe_name(header.title, "Untitled");
                         const std::string_view extension = note_files::extension_for_language(header.language);
                         // When a name is taken, write_new_file gives false and the loop claims
                         // the next name; an error ends the export with the count written so far.
                         for (;;) {
                           const std::string name = (*target)->names.claim(stem, extension);
                           auto written = (*target)->folder.write_new_file(name, text);
                           if (!written) {
                             failure = fail("Failed to write " + ((*target)->folder.path() / name).string() + ": ",
                                            written.error() + " (" + std::to_string(summary.notes) + " of " +
                                                std::to_string(total) + " notes were written)");
                             return;
                           }
                           if (*written) break;
                         }
                         ++summary.notes;
                       });
  // A stored failure is returned before read_rows' own status.
  if (failure) return std::move(*failure);
  if (!s) return s.take_error();
  // Counts only the collection folders created or taken, not the root.
  summary.folders = exporting.folder_count();
  return summary;
}

}  // namespace penwick::db
