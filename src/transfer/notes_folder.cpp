#include "transfer/notes_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"
#include "db/clock.h"
#include "db/database.h"
#include "db/notes.h"
#include "db/organization_pass.h"
#include "db/uuid.h"
#include "note_files/file_names.h"
#include "note_files/note_file.h"
#include "note_files/syntax_files.h"
#include "organization/markup.h"
#include "organization/titles.h"
#include "transfer/note_import.h"

namespace penwick::transfer {
namespace {

namespace fs = std::filesystem;
using db::Statement;
using db::Step;

// Sub-folders deeper than this are not read: a folder of notes is shallow,
// and a deep tree is more likely something else put there by mistake.
constexpr int kMaxDepth = 8;

struct Identity {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size)};
}

std::optional<Identity> identity_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::string identity_key(const Identity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + std::to_string(id.mtime_ns) + ":" +
         std::to_string(id.size);
}

std::int64_t hash_of(std::string_view bytes) { return static_cast<std::int64_t>(std::hash<std::string_view>{}(bytes)); }

std::int64_t note_hash(std::string_view title, std::string_view content, std::string_view language) {
  std::string key;
  key.reserve(title.size() + content.size() + language.size() + 2);
  key.append(title).push_back('\0');
  key.append(content).push_back('\0');
  key.append(language);
  return hash_of(key);
}

// What was last written or read for a note.
struct Row {
  std::string note_id;
  std::string path;  // relative to the folder
  std::int64_t file_hash = 0;
  Identity identity;
  std::string note_updated;
  std::int64_t note_hash = 0;
  // The file lacks the note's id: it is written out again on the next pass,
  // so that it stays this note's wherever it is moved.
  bool needs_id = false;
};

struct NoteState {
  std::string updated_at;
  bool live = false;
};

struct Note {
  std::string id;
  std::string title;
  std::string content;
  std::string language;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> auto_title_source;
  std::optional<std::string> conflict_of;  // the note a conflict copy was split from
};

struct ScannedFile {
  std::string rel;
  Identity identity;
  std::int64_t changed_ns = 0;  // when the file last changed place or state (0: not looked at)
};

// A file read and found to be text. `contents` views `bytes`.
struct ReadFile {
  ScannedFile file;
  std::unique_ptr<std::string> bytes;
  note_files::NoteFileContents contents;
  std::int64_t hash = 0;
};

bool is_conflict_copy(const std::string& rel) { return rel.find(".sync-conflict-") != std::string::npos; }

// How long a second file naming a note, beside the note's own file, may be
// the new name of a rename still under way.
constexpr std::chrono::seconds kRenameWait{15};

std::chrono::system_clock::time_point modified_time(const ScannedFile& file) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(file.identity.mtime_ns)));
}

// A rename keeps a file's modification time but not this one.
std::chrono::system_clock::time_point changed_time(const ScannedFile& file) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(file.changed_ns)));
}

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back(kDigits[generator() % kDigits.size()]);
  return out;
}

Status fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("Failed to open " + folder.string() + ": ", std::strerror(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail("Failed to sync " + folder.string() + ": ", std::strerror(saved));
  return {};
}

// How a written file must meet what is at its place.
enum class Place { must_be_free, must_hold };

// Writes `bytes` to `target` through a temporary file in the same folder:
// written, synced, then renamed over the target (must_hold: only while the
// file there still has `expected` as its identity) or linked to a free name
// (must_be_free), and the folder synced. Gives the new file's identity, or
// an error: "taken" when the name is taken, "changed" when the file there
// changed meanwhile, else the system's text.
Result<Identity> write_atomically(const fs::path& target, std::string_view bytes, Place place,
                                  const std::optional<Identity>& expected) {
  const fs::path folder = target.parent_path();
  const fs::path temp = folder / (".penwick-" + random_suffix() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Failed to write " + target.string() + ": ", std::strerror(errno));
  auto give_up = [&](const std::string& text) -> Error {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error{text};
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("Failed to write " + target.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("Failed to write " + target.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return give_up("Failed to write " + target.string() + ": " + std::strerror(errno));
  ::close(fd);
  if (place == Place::must_be_free) {
    // A hard link fails when the name is taken, so nothing is replaced.
    if (::link(temp.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      ::unlink(temp.c_str());
      if (saved == EEXIST) return Error{"taken"};
      return fail("Failed to write " + target.string() + ": ", std::strerror(saved));
    }
    ::unlink(temp.c_str());
    if (::lstat(target.c_str(), &st) != 0) {
      return fail("Failed to write " + target.string() + ": ", std::strerror(errno));
    }
  } else {
    if (identity_at(target) != expected) {
      ::unlink(temp.c_str());
      return Error{"changed"};
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      ::unlink(temp.c_str());
      return fail("Failed to write " + target.string() + ": ", std::strerror(saved));
    }
  }
  if (Status s = fsync_folder(folder); !s) return s.take_error();
  return identity_of(st);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string file_extension(const std::string& language) {
  return std::string(note_files::extension_for_language(language));
}

std::string render(const Note& note) {
  note_files::NoteFileHeader header;
  header.title = note.title;
  header.created = note.created_at;
  header.updated = note.updated_at;
  header.language = note.language;
  header.id = note.id;
  header.conflict_of = note.conflict_of.value_or("");
  return note_files::render_note_file(header, note.content);
}

// The stem a note's file would get from its title.
std::string stem_for(const std::string& title) { return note_files::safe_name(title, "Untitled"); }

// Whether `stem` is `wanted` or `wanted (n)`.
bool stem_matches(const std::string& stem, const std::string& wanted) {
  if (lower_ascii(stem) == lower_ascii(wanted)) return true;
  if (stem.size() <= wanted.size() + 3 || lower_ascii(stem.substr(0, wanted.size())) != lower_ascii(wanted)) {
    return false;
  }
  const std::string rest = stem.substr(wanted.size());
  if (!rest.starts_with(" (") || !rest.ends_with(")")) return false;
  for (std::size_t i = 2; i + 1 < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return true;
}

Result<std::optional<Note>> load_note(db::Connection& conn, const std::string& id) {
  auto statement = Statement::prepare(conn,
                                      "SELECT title, content, COALESCE(language, ''), created_at, updated_at, "
                                      "auto_title_source, (SELECT original_id FROM note_conflicts WHERE note_id = "
                                      "notes.id) FROM notes WHERE id = ?1 AND status != 'deleted'",
                                      "Failed to read a note for the notes folder: ");
  if (!statement) return statement.take_error();
  statement->bind(1, id);
  const Step step = statement->step();
  if (step == Step::Error) return fail("Failed to read a note for the notes folder: ", statement->error_message());
  if (step != Step::Row) return std::optional<Note>{};
  Note note;
  note.id = id;
  note.title = statement->text(0);
  note.content = statement->text(1);
  note.language = db::normalize_language(statement->optional_text(2));
  note.created_at = statement->text(3);
  note.updated_at = statement->text(4);
  note.auto_title_source = statement->optional_text(5);
  note.conflict_of = statement->optional_text(6);
  return std::optional<Note>{std::move(note)};
}

// The database side of one pass, applied in one transaction at its end.
struct NewNote {
  std::string id;
  organization::ResolvedTitle title;
  std::string body;
  std::string language;
  std::string created;
  std::string updated;
  bool conflict = false;  // the other side of a conflict, counted as such
  std::optional<std::string> conflict_of;
  bool applied = false;  // set when the note was added
  Row row;
};

struct NoteUpdate {
  std::string id;
  std::string expected_updated;  // skipped when the note changed since it was read
  organization::ResolvedTitle title;
  std::string body;
  std::string language;
  std::optional<std::string> conflict_of;
  bool applied = false;  // set when the note was changed
  Row row;
};

struct NoteDeletion {
  std::string id;
  std::string expected_updated;
};

struct Changes {
  std::vector<NewNote> created;
  std::vector<NoteUpdate> updated;
  std::vector<NoteDeletion> deleted;
  std::vector<Row> rows;               // recorded as they are
  std::vector<std::string> rows_gone;  // note ids whose row is dropped
};

class Pass {
 public:
  // With `touched`, only those places (relative paths of files or
  // folders) are looked at; every other file is taken to be as recorded.
  Pass(const fs::path& database, const fs::path& folder, const MirrorOptions& options,
       std::map<std::string, std::string>& reported, const std::set<std::string>* touched = nullptr)
      : database_(database), folder_(folder), options_(options), reported_(reported), touched_(touched) {}

  Result<MirrorReport> run();

 private:
  Status load(db::Connection& conn);
  void scan(const fs::path& dir, const std::string& prefix, int depth);
  void visit(const fs::path& path, const std::string& rel, int depth);
  void scan_touched();
  bool is_touched(const std::string& rel) const;
  void problem(const std::string& rel, const std::string& key, const std::string& reason);
  Result<std::optional<Note>> note(db::Connection& conn, const std::string& id);
  std::string free_name(const std::string& dir_rel, const std::string& stem, const std::string& extension);
  Result<std::optional<Row>> write_new_file(const Note& note, const std::string& dir_rel);
  Status write_new_files(db::Connection& conn, const std::vector<std::string>& note_ids);
  Result<std::optional<Row>> rewrite_file(const Note& note, const Row& row, const Identity& current);
  Status take_new_file(db::Connection& conn, ReadFile& file, bool as_conflict);
  Status take_changed_file(db::Connection& conn, ReadFile& file, const std::string& note_id);
  Status apply(db::Connection& conn);

  const fs::path& database_;
  const fs::path& folder_;
  const MirrorOptions& options_;
  std::map<std::string, std::string>& reported_;
  const std::set<std::string>* touched_;
  std::set<std::string> still_reported_;
  MirrorReport report_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();

  std::unordered_map<std::string, Row> rows_;               // by note id
  std::unordered_map<std::string, std::string> row_paths_;  // relative path -> note id
  std::unordered_map<std::string, NoteState> notes_;        // every note, by id
  std::vector<ScannedFile> files_;
  std::unordered_map<std::string, int> next_number_;             // see free_name
  std::unordered_set<std::string> names_;                        // lower-cased relative paths present
  std::unordered_map<std::string, const ScannedFile*> claimed_;  // note id -> its file this pass
  std::unordered_set<std::string> busy_;                         // notes left alone this pass
  std::unordered_map<std::string, std::optional<Note>> loaded_;
  Changes changes_;
};

void Pass::problem(const std::string& rel, const std::string& key, const std::string& reason) {
  still_reported_.insert(rel);
  const std::string said = key + "\n" + reason;
  auto it = reported_.find(rel);
  if (it != reported_.end() && it->second == said) return;
  reported_[rel] = said;
  report_.problems.push_back({fs::path(rel), reason});
}

Status Pass::load(db::Connection& conn) {
  {
    // Rows of another folder describe files this folder never had. Looked
    // for first, so that a pass that changes nothing writes nothing.
    auto other = Statement::prepare(conn, "SELECT 1 FROM mirror_files WHERE folder != ?1 LIMIT 1",
                                    "Failed to read the notes folder's records: ");
    if (!other) return other.take_error();
    other->bind(1, folder_.string());
    const Step found = other->step();
    if (found == Step::Error) return fail("Failed to read the notes folder's records: ", other->error_message());
    if (found == Step::Row) {
      auto drop = Statement::prepare(conn, "DELETE FROM mirror_files WHERE folder != ?1",
                                     "Failed to read the notes folder's records: ");
      if (!drop) return drop.take_error();
      drop->bind(1, folder_.string());
      if (Status s = drop->run("Failed to read the notes folder's records: "); !s) return s;
    }
  }
  auto rows = Statement::prepare(conn,
                                 "SELECT note_id, path, file_hash, device, inode, mtime_ns, size, note_updated, "
                                 "note_hash FROM mirror_files",
                                 "Failed to read the notes folder's records: ");
  if (!rows) return rows.take_error();
  Status s = db::read_rows(*rows, "Failed to read the notes folder's records: ",
                           "Failed to read the notes folder's records: ", [&](Statement& row) {
                             Row r;
                             r.note_id = row.text(0);
                             r.path = row.text(1);
                             r.file_hash = row.integer(2);
                             r.identity = {row.integer(3), row.integer(4), row.integer(5), row.integer(6)};
                             r.note_updated = row.text(7);
                             r.note_hash = row.integer(8);
                             row_paths_[r.path] = r.note_id;
                             rows_[r.note_id] = std::move(r);
                           });
  if (!s) return s;
  auto notes = Statement::prepare(conn, "SELECT id, updated_at, status != 'deleted' FROM notes",
                                  "Failed to read notes for the notes folder: ");
  if (!notes) return notes.take_error();
  return db::read_rows(*notes, "Failed to read notes for the notes folder: ",
                       "Failed to read notes for the notes folder: ", [&](Statement& row) {
                         notes_[row.text(0)] = NoteState{row.text(1), row.integer(2) != 0};
                       });
}

void Pass::scan(const fs::path& dir, const std::string& prefix, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    problem(prefix.empty() ? "." : prefix, "", ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_ignored_name(name)) continue;
    std::string rel = prefix;
    if (!rel.empty()) rel += '/';
    rel += name;
    visit(it->path(), rel, depth);
  }
}

// One entry of a folder at `depth` (0 for the folder's top).
void Pass::visit(const fs::path& path, const std::string& rel, int depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    problem(rel, "", std::strerror(errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target_st {};
    const bool to_folder = ::stat(path.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode);
    if (to_folder || db::is_note_file_name(path)) {
      std::error_code ec;
      const fs::path target = fs::weakly_canonical(path, ec);
      const std::string root = folder_.string() + "/";
      const bool inside = !ec && target.string().starts_with(root);
      problem(rel, identity_key(identity_of(st)),
              inside ? "a link: the notes folder takes only plain files and folders"
                     : "a link to a place outside the notes folder");
    }
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth < kMaxDepth) scan(path, rel, depth + 1);
    return;
  }
  if (!S_ISREG(st.st_mode) || !db::is_note_file_name(path)) return;
  names_.insert(lower_ascii(rel));
  files_.push_back(
      {rel, identity_of(st), static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec});
}

bool Pass::is_touched(const std::string& rel) const {
  if (touched_ == nullptr) return true;
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    if (touched_->contains(rel.substr(0, slash))) return true;
  }
  return touched_->contains(rel);
}

// The files recorded outside the touched places as they were recorded, and
// the touched places as they are now (a touched folder with all it holds).
void Pass::scan_touched() {
  for (const auto& [rel, note_id] : row_paths_) {
    if (is_touched(rel)) continue;
    names_.insert(lower_ascii(rel));
    files_.push_back({rel, rows_.at(note_id).identity, 0});
  }
  for (const std::string& rel : *touched_) {
    const std::size_t last = rel.rfind('/');
    if (last != std::string::npos && is_touched(rel.substr(0, last))) continue;  // read with its folder
    int depth = 0;
    bool ignored = false;
    std::size_t start = 0;
    for (std::size_t slash = rel.find('/');; slash = rel.find('/', start)) {
      ignored = ignored || is_ignored_name(rel.substr(start, slash - start));
      if (slash == std::string::npos) break;
      ++depth;
      start = slash + 1;
    }
    if (ignored || depth > kMaxDepth) continue;
    const fs::path path = folder_ / rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;  // gone
    visit(path, rel, depth);
  }
}

Result<std::optional<Note>> Pass::note(db::Connection& conn, const std::string& id) {
  auto it = loaded_.find(id);
  if (it != loaded_.end()) return it->second;
  auto loaded = transfer::load_note(conn, id);
  if (!loaded) return loaded.take_error();
  loaded_[id] = *loaded;
  return std::move(loaded).value();
}

std::string Pass::free_name(const std::string& dir_rel, const std::string& stem, const std::string& extension) {
  const std::string prefix = dir_rel.empty() ? "" : dir_rel + "/";
  const std::string dot = extension.empty() ? "" : "." + extension;
  // Many notes of one title take "stem (2)", "stem (3)", ...: each search
  // starts where the last one for the same name ended.
  int& next = next_number_[lower_ascii(prefix + stem + dot)];
  for (int n = std::max(next, 1);; ++n) {
    next = n;
    std::string name = stem;
    if (n > 1) name += " (" + std::to_string(n) + ")";
    name += dot;
    if (!names_.contains(lower_ascii(prefix + name))) return prefix + name;
  }
}

Row row_for(const Note& note, const std::string& rel, std::int64_t file_hash, const Identity& identity) {
  Row row;
  row.note_id = note.id;
  row.path = rel;
  row.file_hash = file_hash;
  row.identity = identity;
  row.note_updated = note.updated_at;
  row.note_hash = note_hash(note.title, note.content, note.language);
  return row;
}

Result<std::optional<Row>> Pass::write_new_file(const Note& note, const std::string& dir_rel) {
  const std::string bytes = render(note);
  const std::string stem = stem_for(note.title);
  const std::string extension = file_extension(note.language);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string rel = free_name(dir_rel, stem, extension);
    names_.insert(lower_ascii(rel));
    auto written = write_atomically(folder_ / rel, bytes, Place::must_be_free, std::nullopt);
    if (written) {
      ++report_.files_written;
      return std::optional<Row>{row_for(note, rel, hash_of(bytes), *written)};
    }
    if (written.error() != "taken") return written.take_error();
  }
  return std::optional<Row>{};
}

// The files of many new notes at the folder's top (the first mirror of a
// notebook): every file is written under a temporary name first, all of
// them reach the disk with one sync of the file system, and only then does
// each take its name, so that a crash leaves no name on a file that is not
// whole, at a fraction of the cost of a sync per file.
Status Pass::write_new_files(db::Connection& conn, const std::vector<std::string>& note_ids) {
  struct Staged {
    std::string note_id;
    fs::path temp;
    std::int64_t hash = 0;
  };
  std::vector<Staged> staged;
  auto clean_up = [&] {
    for (const Staged& file : staged) ::unlink(file.temp.c_str());
  };
  for (const std::string& id : note_ids) {
    auto stored = note(conn, id);
    if (!stored) {
      clean_up();
      return stored.take_error();
    }
    if (!*stored) continue;
    const std::string bytes = render(**stored);
    loaded_.erase(id);  // one note's body in memory at a time
    const fs::path temp = folder_ / (".penwick-" + random_suffix() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (!written) {
      ::unlink(temp.c_str());
      clean_up();
      return fail("Failed to write " + temp.string() + ": ", std::strerror(saved));
    }
    staged.push_back({id, temp, hash_of(bytes)});
  }
  if (staged.empty()) return {};
  {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) {
      clean_up();
      return fail("Failed to write the notes folder: ", std::strerror(saved));
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const Staged& file = staged[i];
    auto stored = note(conn, file.note_id);
    if (!stored || !*stored) continue;
    const Note& n = **stored;
    const std::string stem = stem_for(n.title);
    const std::string extension = file_extension(n.language);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string rel = free_name("", stem, extension);
      names_.insert(lower_ascii(rel));
      if (::link(file.temp.c_str(), (folder_ / rel).c_str()) == 0) {
        struct stat st {};
        if (::lstat((folder_ / rel).c_str(), &st) == 0) {
          Row row = row_for(n, rel, file.hash, identity_of(st));
          changes_.rows.push_back(std::move(row));
          ++report_.files_written;
        }
        break;
      }
      if (errno != EEXIST) break;
    }
    ::unlink(file.temp.c_str());
    loaded_.erase(file.note_id);
  }
  return fsync_folder(folder_);
}

// Writes the note over its file (renamed first when the user typed a title
// the name no longer follows). Nothing when the file changed meanwhile.
Result<std::optional<Row>> Pass::rewrite_file(const Note& note, const Row& row, const Identity& current) {
  std::string rel = row.path;
  Identity identity = current;
  const fs::path old_path(rel);
  const std::string wanted = stem_for(note.title);
  if (!note.auto_title_source && !stem_matches(old_path.stem().string(), wanted)) {
    const std::string dir_rel = old_path.parent_path().string();
    const std::string renamed = free_name(dir_rel, wanted, file_extension(note.language));
    names_.insert(lower_ascii(renamed));
    // A rename that never replaces: the file keeps its inode, so a pass that
    // meets it under its new name before its record says so knows it.
    if (::renameat2(AT_FDCWD, (folder_ / rel).c_str(), AT_FDCWD, (folder_ / renamed).c_str(), RENAME_NOREPLACE) == 0) {
      rel = renamed;
      if (auto moved = identity_at(folder_ / rel)) identity = *moved;
    }
  }
  const std::string bytes = render(note);
  auto written = write_atomically(folder_ / rel, bytes, Place::must_hold, identity);
  if (!written) {
    if (written.error() == "changed") return std::optional<Row>{};
    return written.take_error();
  }
  ++report_.files_written;
  return std::optional<Row>{row_for(note, rel, hash_of(bytes), *written)};
}

// A file that is no note yet becomes one. Its front matter gets the new
// note's id first (and, for the other side of a conflict, its new title),
// so that the file stays that note's wherever it goes.
Status Pass::take_new_file(db::Connection& conn, ReadFile& file, bool as_conflict) {
  const note_files::NoteFileContents& contents = file.contents;
  const bool own_title = contents.title && !trim(*contents.title).empty();
  if (!own_title && trim(contents.body).empty()) {
    problem(file.file.rel, identity_key(file.file.identity), "empty: there is nothing to make a note of");
    return {};
  }
  const fs::path path = folder_ / file.file.rel;
  NewNote created;
  created.language = db::language_for_file(contents, path);
  const organization::NoteSyntax syntax = organization::note_syntax(created.language);
  created.title = db::title_for_file(contents, path, syntax);
  const std::string modified = db::store_timestamp(now_);
  created.created = contents.created.value_or(modified);
  created.updated = contents.updated.value_or(modified);
  bool keeps_id = contents.id && !as_conflict && !notes_.contains(*contents.id) && !claimed_.contains(*contents.id);
  created.id = keeps_id ? *contents.id : db::new_note_id();
  created.conflict_of = contents.conflict_of;
  if (as_conflict) {
    std::string base = created.title.title;
    created.conflict_of = contents.id;
    if (contents.id) {
      auto original = note(conn, *contents.id);
      if (!original) return original.take_error();
      if (*original) base = (*original)->title;
    }
    created.title = organization::ResolvedTitle{conflict_title(base, now_), std::nullopt, std::nullopt};
  }
  created.body = std::string(contents.body);
  Identity identity = file.file.identity;
  std::int64_t file_hash = file.hash;
  if (!keeps_id) {
    Note as_written{created.id,      created.title.title, created.body,         created.language,
                    created.created, created.updated,     created.title.source, created.conflict_of};
    const std::string bytes = render(as_written);
    auto written = write_atomically(path, bytes, Place::must_hold, identity);
    if (!written) {
      if (written.error() == "changed") {
        report_.unsettled = true;
        return {};
      }
      problem(file.file.rel, identity_key(identity), written.error());
      return {};
    }
    identity = *written;
    file_hash = hash_of(bytes);
  }
  created.row.note_id = created.id;
  created.row.path = file.file.rel;
  created.row.file_hash = file_hash;
  created.row.identity = identity;
  claimed_[created.id] = &file.file;
  notes_[created.id] = NoteState{created.updated, true};
  created.conflict = as_conflict;
  changes_.created.push_back(std::move(created));
  if (as_conflict) ++report_.conflicts;
  return {};
}

// A file of a live note that is not what was last recorded for it.
Status Pass::take_changed_file(db::Connection& conn, ReadFile& file, const std::string& note_id) {
  auto loaded = note(conn, note_id);
  if (!loaded) return loaded.take_error();
  const Note& stored = **loaded;
  claimed_[note_id] = &file.file;
  const auto row_it = rows_.find(note_id);
  const Row* row = row_it == rows_.end() ? nullptr : &row_it->second;
  const note_files::NoteFileContents& contents = file.contents;
  const fs::path path = folder_ / file.file.rel;
  const std::string language = db::language_for_file(contents, path);
  const bool same_text = contents.body == stored.content && language == stored.language &&
                         (!contents.title || *contents.title == stored.title) &&
                         contents.conflict_of == stored.conflict_of;
  const bool note_changed = row == nullptr || row->note_updated != stored.updated_at;
  if (same_text || (row != nullptr && row->file_hash == file.hash)) {
    // Moved, renamed or touched, or now holding what the note holds.
    Row moved = row_for(stored, file.file.rel, file.hash, file.file.identity);
    if (!same_text || (note_changed && row != nullptr && row->note_hash != moved.note_hash)) {
      // The file is as it was; the note changed: the note's text goes out.
      if (row != nullptr) moved.note_hash = row->note_hash;
      auto rewritten = rewrite_file(stored, moved, file.file.identity);
      if (!rewritten) return rewritten.take_error();
      if (*rewritten) changes_.rows.push_back(**rewritten);
      return {};
    }
    changes_.rows.push_back(std::move(moved));
    return {};
  }
  if (!note_changed) {
    NoteUpdate update;
    update.id = note_id;
    update.expected_updated = stored.updated_at;
    update.language = language;
    const std::string requested = contents.title ? *contents.title : std::string();
    update.title = organization::resolve_title(requested, stored.title, stored.auto_title_source, contents.body,
                                               organization::note_syntax(language));
    update.body = std::string(contents.body);
    update.conflict_of = contents.conflict_of;
    update.row.note_id = note_id;
    update.row.path = file.file.rel;
    update.row.file_hash = file.hash;
    update.row.identity = file.file.identity;
    update.row.needs_id = !contents.id;
    changes_.updated.push_back(std::move(update));
    return {};
  }
  // Both sides changed: the file's text becomes a note of its own, written
  // beside the file first, and then the note's text goes into the file.
  const std::string dir_rel = fs::path(file.file.rel).parent_path().string();
  Note other;
  other.id = db::new_note_id();
  other.title = conflict_title(contents.title ? *contents.title : stored.title, now_);
  other.conflict_of = stored.id;
  other.content = std::string(contents.body);
  other.language = language;
  other.created_at = db::store_timestamp(now_);
  other.updated_at = other.created_at;
  auto written = write_new_file(other, dir_rel);
  if (!written) return written.take_error();
  if (!*written) return {};
  NewNote created;
  created.id = other.id;
  created.title = organization::ResolvedTitle{other.title, std::nullopt, std::nullopt};
  created.body = other.content;
  created.language = other.language;
  created.created = other.created_at;
  created.updated = other.updated_at;
  created.row = **written;
  created.conflict = true;
  created.conflict_of = other.conflict_of;
  notes_[created.id] = NoteState{created.updated, true};
  changes_.created.push_back(std::move(created));
  ++report_.conflicts;
  Row current = row_for(stored, file.file.rel, file.hash, file.file.identity);
  auto rewritten = rewrite_file(stored, current, file.file.identity);
  if (!rewritten) return rewritten.take_error();
  if (*rewritten) changes_.rows.push_back(**rewritten);
  return {};
}

Status Pass::apply(db::Connection& conn) {
  const bool organizes = !changes_.created.empty() || !changes_.updated.empty() || !changes_.deleted.empty();
  if (!organizes && changes_.rows.empty() && changes_.rows_gone.empty()) return {};
  const std::string now = db::store_timestamp_now();
  std::optional<db::LongWrite> long_write;
  auto transaction = db::OrganizingTransaction::begin(conn, "Failed to start the notes folder's transaction: ");
  if (!transaction) return transaction.take_error();
  long_write.emplace(database_);
  constexpr const char* kPrefix = "Failed to record the notes folder's changes: ";
  auto insert = Statement::prepare(
      conn,
      "INSERT INTO notes ( id, title, content, content_plain, created_at, updated_at, last_opened_at, status, "
      "language, primary_collection_id, ai_summary, auto_title_source, auto_title_confidence ) VALUES (?1, ?2, ?3, "
      "?3, ?4, ?5, NULL, 'active', ?6, 'inbox', NULL, ?7, ?8) ON CONFLICT(id) DO NOTHING",
      kPrefix);
  if (!insert) return insert.take_error();
  auto update = Statement::prepare(conn,
                                   "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, "
                                   "content = ?5, content_plain = ?5, language = ?6, updated_at = ?7 WHERE id = ?1 "
                                   "AND status != 'deleted' AND updated_at = ?8",
                                   kPrefix);
  if (!update) return update.take_error();
  auto remove = Statement::prepare(conn,
                                   "UPDATE notes SET status = 'deleted', updated_at = ?2, primary_collection_id = "
                                   "'inbox' WHERE id = ?1 AND status != 'deleted' AND updated_at = ?3",
                                   kPrefix);
  if (!remove) return remove.take_error();
  auto record = Statement::prepare(conn,
                                   "INSERT OR REPLACE INTO mirror_files (note_id, folder, path, file_hash, device, "
                                   "inode, mtime_ns, size, note_updated, note_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                   "?7, ?8, ?9, ?10)",
                                   kPrefix);
  if (!record) return record.take_error();
  auto forget = Statement::prepare(conn, "DELETE FROM mirror_files WHERE note_id = ?1", kPrefix);
  if (!forget) return forget.take_error();

  std::vector<Row> rows = std::move(changes_.rows);
  std::vector<Row> after_pass;  // rows of notes written here: their note's state is read after the pass
  for (NewNote& created : changes_.created) {
    insert->reset();
    insert->bind(1, created.id)
        .bind(2, created.title.title)
        .bind(3, created.body)
        .bind(4, created.created)
        .bind(5, created.updated)
        .bind(6, created.language)
        .bind(7, created.title.source)
        .bind(8, created.title.confidence);
    if (Status s = insert->run(kPrefix); !s) return s;
    insert->clear_bindings();
    if (conn.changes() == 0) continue;
    created.applied = true;
    transaction->note_changed(created.id);
    after_pass.push_back(std::move(created.row));
    if (!created.conflict) ++report_.notes_created;
  }
  for (NoteUpdate& change : changes_.updated) {
    update->reset();
    update->bind(1, change.id)
        .bind(2, change.title.title)
        .bind(3, change.title.source)
        .bind(4, change.title.confidence)
        .bind(5, change.body)
        .bind(6, change.language)
        .bind(7, now)
        .bind(8, change.expected_updated);
    if (Status s = update->run(kPrefix); !s) return s;
    update->clear_bindings();
    if (conn.changes() == 0) continue;  // saved meanwhile: the next pass sees both sides changed
    change.applied = true;
    transaction->note_changed(change.id);
    after_pass.push_back(std::move(change.row));
    ++report_.notes_updated;
  }
  // Links last: a conflict copy's original may be a note this pass adds.
  for (const NewNote& created : changes_.created) {
    if (!created.applied || !created.conflict_of) continue;
    if (Status s = db::set_conflict_origin(conn, created.id, created.conflict_of, kPrefix); !s) return s;
  }
  for (const NoteUpdate& change : changes_.updated) {
    if (!change.applied) continue;
    if (Status s = db::set_conflict_origin(conn, change.id, change.conflict_of, kPrefix); !s) return s;
  }
  for (const NoteDeletion& deletion : changes_.deleted) {
    remove->reset();
    remove->bind(1, deletion.id).bind(2, now).bind(3, deletion.expected_updated);
    if (Status s = remove->run(kPrefix); !s) return s;
    if (conn.changes() == 0) continue;
    transaction->note_changed(deletion.id);
    changes_.rows_gone.push_back(deletion.id);
    ++report_.notes_deleted;
  }
  if (organizes) {
    if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s;
  }
  for (Row& row : after_pass) {
    auto stored = transfer::load_note(conn, row.note_id);
    if (!stored) return stored.take_error();
    if (!*stored) continue;
    row.note_updated = row.needs_id ? std::string() : (*stored)->updated_at;
    row.note_hash = row.needs_id ? 0 : note_hash((*stored)->title, (*stored)->content, (*stored)->language);
    rows.push_back(std::move(row));
  }
  // A note saved after this pass read it (and so after its file was
  // written) may carry the same update time, to the second: such a row is
  // recorded as changed on the note's side, so the next pass writes again.
  auto current = Statement::prepare(
      conn, "SELECT title, content, language FROM notes WHERE id = ?1 AND status != 'deleted'", kPrefix);
  if (!current) return current.take_error();
  for (Row& row : rows) {
    if (row.note_updated.empty()) continue;
    current->reset();
    current->bind(1, row.note_id);
    const Step step = current->step();
    if (step == Step::Error) return fail(kPrefix, current->error_message());
    if (step != Step::Row) continue;
    const std::string language = db::normalize_language(current->optional_text(2));
    if (note_hash(current->text_view(0), current->text_view(1), language) != row.note_hash) row.note_updated.clear();
  }
  current->reset();
  for (const std::string& id : changes_.rows_gone) {
    forget->reset();
    forget->bind(1, id);
    if (Status s = forget->run(kPrefix); !s) return s;
  }
  for (const Row& row : rows) {
    record->reset();
    record->bind(1, row.note_id)
        .bind(2, folder_.string())
        .bind(3, row.path)
        .bind(4, row.file_hash)
        .bind(5, row.identity.device)
        .bind(6, row.identity.inode)
        .bind(7, row.identity.mtime_ns)
        .bind(8, row.identity.size)
        .bind(9, row.note_updated)
        .bind(10, row.note_hash);
    if (Status s = record->run(kPrefix); !s) return s;
  }
  return transaction->commit(kPrefix);
}

Result<MirrorReport> Pass::run() {
  auto conn = db::open_database(database_);
  if (!conn) return conn.take_error();
  if (Status s = load(*conn); !s) return s.take_error();
  if (touched_ != nullptr) {
    scan_touched();
  } else {
    scan(folder_, "", 0);
  }

  // Files as they were recorded claim their notes first; the rest are read.
  std::vector<ReadFile> changed;
  for (const ScannedFile& file : files_) {
    const auto at = row_paths_.find(file.rel);
    if (at != row_paths_.end() && rows_[at->second].identity == file.identity) {
      claimed_[at->second] = &file;
      continue;
    }
    if (now_ - modified_time(file) < options_.settle) {
      report_.unsettled = true;
      if (at != row_paths_.end()) busy_.insert(at->second);
      continue;
    }
    auto read = platform::read_regular_file(folder_ / file.rel, db::kMaxImportBytes, db::kTooLargeReason);
    std::optional<std::string> refusal;
    if (!read) {
      refusal = read.error();
    } else {
      refusal = db::text_refusal(read->bytes);
    }
    if (refusal) {
      problem(file.rel, identity_key(file.identity), *refusal);
      if (at != row_paths_.end()) {
        busy_.insert(at->second);
        claimed_[at->second] = &file;
      }
      continue;
    }
    ReadFile entry;
    entry.file = file;
    entry.bytes = std::make_unique<std::string>(std::move(read->bytes));
    entry.hash = hash_of(*entry.bytes);
    entry.contents = note_files::read_note_file(*entry.bytes);
    changed.push_back(std::move(entry));
  }

  // Which note each changed file is: the note recorded at its place, else
  // the one its front matter names (a move or a rename), else the one whose
  // file had its identity; a second file naming a note already claimed is a
  // copy, and a sync tool's conflict copy is the other side of a conflict.
  std::vector<std::pair<ReadFile*, std::string>> of_notes;
  std::vector<std::pair<ReadFile*, bool>> new_files;
  auto live = [&](const std::string& id) {
    auto it = notes_.find(id);
    return it != notes_.end() && it->second.live;
  };
  std::vector<ReadFile*> unplaced;
  for (ReadFile& file : changed) {
    const auto at = row_paths_.find(file.file.rel);
    const std::optional<std::string>& id = file.contents.id;
    if (at != row_paths_.end() && (!id || *id == at->second) && !claimed_.contains(at->second)) {
      claimed_[at->second] = &file.file;
      of_notes.emplace_back(&file, at->second);
    } else {
      unplaced.push_back(&file);
    }
  }
  std::unordered_map<std::int64_t, std::string> by_inode;  // files recorded but not found where recorded
  for (const auto& [note_id, row] : rows_) {
    if (!claimed_.contains(note_id)) by_inode[row.identity.inode] = note_id;
  }
  for (ReadFile* file : unplaced) {
    const std::optional<std::string>& id = file->contents.id;
    // A sync tool's conflict copy holds the note's own id. One that holds
    // an id of its own and names its original was taken as a conflict on
    // another computer already: it is that computer's copy, not a new
    // conflict.
    const bool taken_elsewhere = id && file->contents.conflict_of && !notes_.contains(*id) && !rows_.contains(*id);
    if (is_conflict_copy(file->file.rel) && !row_paths_.contains(file->file.rel) && !taken_elsewhere) {
      // A sync tool moves the note's own file aside as the copy and then
      // puts the other side's text in its place: while that place is empty
      // or still being written, wait for it (the note is not taken as
      // deleted meanwhile).
      const bool own_file_settled = id && claimed_.contains(*id) && !busy_.contains(*id);
      if (id && live(*id) && !own_file_settled && now_ - changed_time(file->file) < kRenameWait) {
        report_.unsettled = true;
        continue;
      }
      new_files.emplace_back(file, true);
      continue;
    }
    if (id && !claimed_.contains(*id) && (live(*id) || rows_.contains(*id))) {
      claimed_[*id] = &file->file;
      of_notes.emplace_back(file, *id);
      continue;
    }
    const auto same_inode = by_inode.find(file->file.identity.inode);
    if (!id && same_inode != by_inode.end() && !claimed_.contains(same_inode->second) &&
        rows_[same_inode->second].identity.device == file->file.identity.device) {
      claimed_[same_inode->second] = &file->file;
      of_notes.emplace_back(file, same_inode->second);
      continue;
    }
    // A new file naming a live note whose own file is still in its place:
    // most often that file renamed by a sync tool, which writes the new name
    // before it removes the old one. Wait a while for the old one to go; a
    // copy that stays becomes a note of its own after that.
    if (id && live(*id) && claimed_.contains(*id) && now_ - modified_time(file->file) < kRenameWait) {
      report_.unsettled = true;
      continue;
    }
    new_files.emplace_back(file, false);
  }

  for (auto& [file, note_id] : of_notes) {
    if (busy_.contains(note_id)) continue;
    if (!live(note_id)) {
      // The note was deleted here. An unchanged file goes with it; a changed
      // one keeps its text as a new note.
      const auto row = rows_.find(note_id);
      if (row != rows_.end() && row->second.file_hash == file->hash) {
        if (identity_at(folder_ / file->file.rel) == file->file.identity &&
            ::unlink((folder_ / file->file.rel).c_str()) == 0) {
          ++report_.files_removed;
        }
        changes_.rows_gone.push_back(note_id);
        continue;
      }
      changes_.rows_gone.push_back(note_id);
      claimed_.erase(note_id);
      if (Status s = take_new_file(*conn, *file, false); !s) return s.take_error();
      continue;
    }
    if (Status s = take_changed_file(*conn, *file, note_id); !s) return s.take_error();
  }
  // The text each note's own file brought in this pass: a sync tool that
  // kept both sides of a conflict renames one side to a conflict copy and
  // puts the other in the note's file, and both arrive together.
  std::unordered_map<std::string, std::string_view> incoming;
  for (const auto& [file, note_id] : of_notes) incoming.emplace(note_id, file->contents.body);
  for (auto& [file, as_conflict] : new_files) {
    if (as_conflict && file->contents.id && live(*file->contents.id)) {
      // A conflict copy that holds what the note holds adds nothing: what it
      // holds once this pass has taken the note's own file, if that came too.
      auto original = note(*conn, *file->contents.id);
      if (!original) return original.take_error();
      const auto arrived = incoming.find(*file->contents.id);
      // Only beside the note's own file, settled: until then the copy may
      // be the only place this side's text is in.
      const bool own_file_settled = claimed_.contains(*file->contents.id) && !busy_.contains(*file->contents.id);
      const bool same_as_note = own_file_settled && *original && (*original)->content == file->contents.body &&
                                (arrived == incoming.end() || arrived->second == file->contents.body);
      if (same_as_note) {
        if (::unlink((folder_ / file->file.rel).c_str()) == 0) ++report_.files_removed;
        continue;
      }
    }
    if (Status s = take_new_file(*conn, *file, as_conflict); !s) return s.take_error();
  }

  // Notes whose recorded file is gone, notes whose file is unchanged, and
  // notes without a file.
  for (const auto& [note_id, row] : rows_) {
    if (busy_.contains(note_id)) continue;
    const auto claim = claimed_.find(note_id);
    const bool unchanged_file =
        claim != claimed_.end() && claim->second->rel == row.path && claim->second->identity == row.identity;
    if (claim != claimed_.end() && !unchanged_file) continue;  // handled above
    const auto state = notes_.find(note_id);
    const bool is_live = state != notes_.end() && state->second.live;
    if (claim == claimed_.end()) {
      if (!is_live) {
        changes_.rows_gone.push_back(note_id);
        continue;
      }
      // A file may be on its way under another name: wait for it to settle.
      if (report_.unsettled) continue;
      if (state->second.updated_at == row.note_updated) {
        changes_.deleted.push_back({note_id, row.note_updated});
        continue;
      }
      auto stored = note(*conn, note_id);
      if (!stored) return stored.take_error();
      if (!*stored) continue;
      claimed_[note_id] = nullptr;
      auto written = write_new_file(**stored, fs::path(row.path).parent_path().string());
      if (!written) return written.take_error();
      if (*written) changes_.rows.push_back(**written);
      continue;
    }
    if (!is_live) {
      if (identity_at(folder_ / row.path) == row.identity && ::unlink((folder_ / row.path).c_str()) == 0) {
        ++report_.files_removed;
      }
      changes_.rows_gone.push_back(note_id);
      continue;
    }
    if (state->second.updated_at == row.note_updated) continue;
    auto stored = note(*conn, note_id);
    if (!stored) return stored.take_error();
    if (!*stored) continue;
    const std::int64_t hash = note_hash((*stored)->title, (*stored)->content, (*stored)->language);
    if (hash == row.note_hash) {
      Row same = row;
      same.note_updated = (*stored)->updated_at;
      changes_.rows.push_back(std::move(same));
      continue;
    }
    auto rewritten = rewrite_file(**stored, row, row.identity);
    if (!rewritten) return rewritten.take_error();
    if (*rewritten) changes_.rows.push_back(**rewritten);
  }
  std::vector<std::string> without_file;
  for (const auto& [note_id, state] : notes_) {
    if (!state.live || claimed_.contains(note_id) || rows_.contains(note_id) || busy_.contains(note_id)) continue;
    without_file.push_back(note_id);
  }
  // In the order the notes were made, so that the same notebook always
  // gives the same names.
  std::sort(without_file.begin(), without_file.end());
  if (without_file.size() == 1) {
    auto stored = note(*conn, without_file.front());
    if (!stored) return stored.take_error();
    if (*stored) {
      auto written = write_new_file(**stored, "");
      if (!written) return written.take_error();
      if (*written) changes_.rows.push_back(**written);
    }
  } else if (Status s = write_new_files(*conn, without_file); !s) {
    return s.take_error();
  }

  if (Status s = apply(*conn); !s) return s.take_error();
  // What was said about a place not looked at stays said.
  for (auto it = reported_.begin(); it != reported_.end();) {
    it = still_reported_.contains(it->first) || !is_touched(it->first) ? std::next(it) : reported_.erase(it);
  }
  return std::move(report_);
}

}  // namespace

bool is_ignored_name(const std::string& name) {
  return name.empty() || name.starts_with(".") || name.ends_with("~") || name.ends_with(".swp");
}

std::string conflict_title(const std::string& title, std::chrono::system_clock::time_point when) {
  return db::conflict_title(title, when);
}

Result<NotesFolder> NotesFolder::open(const std::filesystem::path& database, const std::filesystem::path& folder,
                                      MirrorOptions options) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Failed to open the notes folder " + folder.string() + ": ", ec.message());
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail("Failed to open the notes folder " + folder.string() + ": ", ec.message());
  if (!fs::is_directory(canonical, ec)) {
    return fail("Failed to open the notes folder " + folder.string() + ": ", "not a folder");
  }
  return NotesFolder(database, canonical, options);
}

Result<MirrorReport> NotesFolder::sync() { return Pass(database_, folder_, options_, reported_).run(); }

Result<MirrorReport> NotesFolder::sync(const std::set<std::string>& touched) {
  return Pass(database_, folder_, options_, reported_, &touched).run();
}

Result<MirrorLock> MirrorLock::acquire(const std::filesystem::path& database) {
  std::error_code ec;
  fs::create_directories(database.parent_path(), ec);
  const fs::path path = database.string() + ".mirror.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to open " + path.string() + ": ", std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) return Error{kMirrorBusy};
    return fail("Failed to lock " + path.string() + ": ", std::strerror(saved));
  }
  return MirrorLock(fd);
}

MirrorLock::~MirrorLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// What changed in the folder since the last look.
struct FolderChanges {
  bool any = false;
  // The watch lost track (its queue overflowed, or the folder itself was
  // moved or removed): only a look at everything tells what changed.
  bool everything = false;
};

// An inotify watch on a folder and its sub-folders.
class FolderWatch {
 public:
  FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Watches `folder` and every sub-folder below it that the folder reads.
  void watch_all(const fs::path& folder) { watch_all(folder, "", 0); }

  // Reads what is waiting. The places that changed (relative paths of
  // files and folders; not the app's own temporary files) go to `touched`.
  FolderChanges drain(std::set<std::string>& touched) {
    alignas(struct inotify_event) std::array<char, 16384> buffer{};
    FolderChanges changes;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + offset, sizeof(event));
        const char* name = buffer.data() + offset + static_cast<ssize_t>(sizeof(event));
        const std::string entry = event.len > 0 ? std::string(name) : std::string();
        offset += static_cast<ssize_t>(sizeof(event)) + event.len;
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          changes.any = changes.everything = true;
          continue;
        }
        const auto dir = folders_.find(event.wd);
        if ((event.mask & IN_IGNORED) != 0) {
          if (dir != folders_.end()) folders_.erase(dir);
          continue;
        }
        if (entry.starts_with(".penwick-")) continue;
        changes.any = true;
        if (dir == folders_.end()) {
          changes.everything = true;
          continue;
        }
        if (entry.empty()) {
          // The watched folder itself moved or went.
          if (dir->second.empty()) changes.everything = true;
          touched.insert(dir->second);
          continue;
        }
        touched.insert(dir->second.empty() ? entry : dir->second + "/" + entry);
      }
    }
    return changes;
  }

 private:
  void watch_all(const fs::path& folder, const std::string& rel, int depth) {
    constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
    if (wd < 0) return;
    folders_[wd] = rel;
    if (depth >= kMaxDepth) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_ignored_name(name)) continue;
      if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
      std::string below = rel;
      if (!below.empty()) below += '/';
      below += name;
      watch_all(it->path(), below, depth + 1);
    }
  }

  int fd_;
  std::unordered_map<int, std::string> folders_;  // watch -> the folder's path relative to the notes folder
};

// PRAGMA data_version: a number that changes when another connection
// commits to the database.
std::optional<std::int64_t> data_version(db::Connection& conn) {
  auto statement = Statement::prepare(conn, "PRAGMA data_version", "");
  if (!statement || statement->step() != Step::Row) return std::nullopt;
  return statement->integer(0);
}

}  // namespace

Status run_mirror(const std::filesystem::path& database, const std::filesystem::path& folder, int stop_fd,
                  const std::function<void(const MirrorReport&)>& on_pass,
                  const std::function<void(const std::string&)>& on_error, MirrorOptions options) {
  auto lock = MirrorLock::acquire(database);
  if (!lock) return lock.take_error();
  auto notes_folder = NotesFolder::open(database, folder, options);
  if (!notes_folder) return notes_folder.take_error();
  FolderWatch watch;
  if (watch.fd() < 0) return fail("Failed to watch the notes folder: ", std::strerror(errno));
  auto conn = db::open_database(database, db::Access::read);
  if (!conn) return conn.take_error();
  std::optional<std::int64_t> version = data_version(*conn);

  constexpr std::chrono::milliseconds kPoll{250};
  constexpr std::chrono::milliseconds kGather{60};
  // A look at everything now and then, in case the watch missed something.
  constexpr std::chrono::minutes kFullPassEvery{10};
  bool due = true;
  bool full = true;  // the next pass looks at everything
  auto last_full = std::chrono::steady_clock::now();
  // The places changed since the last pass that found everything settled.
  std::set<std::string> touched;
  for (;;) {
    if (due) {
      watch.watch_all(notes_folder->folder());
      if (watch.drain(touched).everything) full = true;
      if (std::chrono::steady_clock::now() - last_full >= kFullPassEvery) full = true;
      // Taken before the pass: a save that commits while the pass runs
      // changes it and brings another pass.
      version = data_version(*conn);
      const bool was_full = full;
      auto report = was_full ? notes_folder->sync() : notes_folder->sync(touched);
      if (report) {
        on_pass(*report);
        due = report->unsettled;
        // While files are still settling, the same places are looked at
        // again (after a full pass, everything is).
        if (!due) {
          touched.clear();
          full = false;
        }
        if (was_full) last_full = std::chrono::steady_clock::now();
      } else {
        on_error(report.error());
        due = false;
        full = true;
      }
    }
    std::array<pollfd, 2> fds{pollfd{stop_fd, POLLIN, 0}, pollfd{watch.fd(), POLLIN, 0}};
    const auto wait =
        due ? std::min(kPoll, std::chrono::duration_cast<std::chrono::milliseconds>(options.settle)) : kPoll;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fail("Failed to watch the notes folder: ", std::strerror(errno));
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return {};
    if ((fds[1].revents & POLLIN) != 0) {
      // Let a burst of changes (an editor's save, a sync tool's batch) end.
      ::poll(nullptr, 0, static_cast<int>(kGather.count()));
      const FolderChanges changes = watch.drain(touched);
      if (changes.any) due = true;
      if (changes.everything) full = true;
    }
    const auto now_version = data_version(*conn);
    if (now_version != version) due = true;
    if (std::chrono::steady_clock::now() - last_full >= kFullPassEvery) due = true;
  }
}

}  // namespace penwick::transfer
