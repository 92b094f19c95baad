// The notes folder: a notebook kept in step with a folder of Markdown files,
// both ways. Every live note is a file there in the export's format (front
// matter with the note's id, then the body byte for byte); what changes in
// the folder comes back into the notes.
//
// The folder is flat: new notes' files are written at its top, named after
// the note's title. Files that people put into sub-folders stay there and
// are read like the rest; nothing is ever re-filed or moved by the app. A
// file keeps its name while its note lives; a title the user typed renames
// it (within its folder), an automatic title never does.
//
// For each note the database remembers what was last written or read (the
// file's place, a hash of its bytes, its identity on disk, and the note's
// update time and content hash then), so that each pass knows which side
// changed: only the note (the file is rewritten), only the file (the note is
// updated), both (both texts are kept: the note keeps its own and the file's
// becomes a new note titled "<title> (conflict <date>)"), or neither.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_tree.h"

namespace penwick::transfer {

struct MirrorOptions {
  // A file changed more recently than this is left for a later pass: it may
  // still be being written (a sync tool's partial copy, an editor's save).
  std::chrono::milliseconds settle{700};
};

// What one pass did.
struct MirrorReport {
  std::size_t files_written = 0;  // notes written out (new, changed or renamed files)
  std::size_t files_removed = 0;  // files of deleted notes
  std::size_t notes_created = 0;  // new files that became notes
  std::size_t notes_updated = 0;  // notes that took a file's changes
  std::size_t notes_deleted = 0;  // notes whose file was removed
  std::size_t conflicts = 0;      // notes changed on both sides: a second note keeps the file's text
  // Files refused, each reported once while it stays as it is; the path is
  // relative to the folder.
  std::vector<platform::PathProblem> problems;
  // Some file was still changing: another pass is due shortly.
  bool unsettled = false;

  bool changed_anything() const {
    return files_written + files_removed + notes_created + notes_updated + notes_deleted + conflicts > 0;
  }
};

// One notebook and one folder. Not thread-safe: one pass at a time.
class NotesFolder {
 public:
  // Creates the folder when missing. Fails with
  // "Failed to open the notes folder {folder}: {reason}".
  static Result<NotesFolder> open(const std::filesystem::path& database, const std::filesystem::path& folder,
                                  MirrorOptions options = {});

  // Brings the notebook and the folder in step: a full look at both sides.
  // A file that cannot be taken is reported (once while it stays unchanged)
  // and left alone; it never stops the rest. A database failure gives its
  // text; files already written stay and the next pass picks up from what
  // is recorded.
  Result<MirrorReport> sync();

  // A pass that looks only at the places in `touched` (paths relative to
  // the folder, of files or folders, each folder with everything below it)
  // and takes every other file to be as it was last written or read; the
  // notes' side is looked at whole. For a caller that watches the folder
  // and knows where it changed since the last pass.
  Result<MirrorReport> sync(const std::set<std::string>& touched);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  NotesFolder(std::filesystem::path database, std::filesystem::path folder, MirrorOptions options)
      : database_(std::move(database)), folder_(std::move(folder)), options_(options) {}

  std::filesystem::path database_;
  std::filesystem::path folder_;
  MirrorOptions options_;
  std::map<std::string, std::string> reported_;  // relative path -> what was reported about it
};

// True for names the notes folder never reads: hidden names (a leading
// "."; this covers ".syncthing.*.tmp", ".#*" lock files and the app's own
// temporary files), "*~" backups and "*.swp" swap files.
bool is_ignored_name(const std::string& name);

// The title of the note that keeps the other side's text of a conflict:
// "<title> (conflict YYYY-MM-DD)" with the day in UTC.
std::string conflict_title(const std::string& title, std::chrono::system_clock::time_point when);

// One process at a time keeps a notebook's notes folder: a lock on a file
// beside the database ("<database>.mirror.lock"), held while the object
// lives and let go by the system when the process ends however it ends.
class MirrorLock {
 public:
  // Fails with kMirrorBusy when another process holds it.
  static Result<MirrorLock> acquire(const std::filesystem::path& database);
  MirrorLock(MirrorLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MirrorLock& operator=(MirrorLock&&) = delete;
  MirrorLock(const MirrorLock&) = delete;
  MirrorLock& operator=(const MirrorLock&) = delete;
  ~MirrorLock();

 private:
  explicit MirrorLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline constexpr const char* kMirrorBusy =
    "Another Quillnest process (the window or penwick-cli mirror) already keeps this notebook's notes folder";

// Keeps the notebook and the folder in step until `stop_fd` becomes
// readable: a pass at the start, then one whenever the folder changes (an
// inotify watch on the folder and its sub-folders; a full pass after the
// watch overflows) or another connection writes the database, and again
// shortly while files are still settling. Holds the MirrorLock meanwhile.
// Each pass's report goes to `on_pass`; a failed pass's text to `on_error`
// (the loop goes on). Fails only when it cannot start (lock, folder, watch).
Status run_mirror(const std::filesystem::path& database, const std::filesystem::path& folder, int stop_fd,
                  const std::function<void(const MirrorReport&)>& on_pass,
                  const std::function<void(const std::string&)>& on_error, MirrorOptions options = {});

}  // namespace penwick::transfer
