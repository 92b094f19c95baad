// Faults as a user's machine meets them: a backup killed or out of space, two
// writers, a file or folder that cannot be written, a full disk, a damaged
// page, a newer or a foreign database. Each row checks the promise after the
// fault: no acknowledged write lost, no good backup lost, the error names its
// cause, a file that is not ours is left untouched.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "child_process.h"
#include "db/backup.h"
#include "db/note_store.h"
#include "db/search.h"
#include "store_fixture.h"
#include "transfer/note_export.h"
#include "transfer/note_import.h"

namespace penwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file in binary mode, so two reads can prove a file was left byte for byte
// unchanged.
std::string file_bytes(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A set of names compares folders without depending on directory iteration order.
std::set<std::string> folder_entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

bool passes_quick_check(const fs::path& file) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite may hand back a handle even when the open fails, and it must still be closed.
    sqlite3_close(handle);
    return false;
  }
  db::Connection conn(handle);
  auto check = db::Statement::prepare(conn, "PRAGMA quick_check", "");
  // quick_check returns a single row "ok" for a sound file and one or more problem rows otherwise,
  // so this demands exactly one "ok" row and then the end.
  return check && check->step() == db::Step::Row && check->text(0) == "ok" && check->step() == db::Step::Done;
}

// What a user can still do with the store, one line per step, for the rows
// whose fault stops writing: start it, list, open, search, export (into
// `export_folder`, elsewhere), save.
void exercise_store(Child& child, const fs::path& database, const std::string& note_id, const fs::path& export_folder) {
  // Every call reports one line, seven lines when start succeeds, which the tests check by index;
  // a failed start reports a single line and stops.
  auto started = db::initialize_note_store_at(database);
  if (!started) {
    child.report("start failed: " + started.error());
    return;
  }
  // The store can start yet be unable to write; read_only_reason then carries the cause, which the
  // tests match against the expected error.
  child.report(started->read_only_reason ? "start: read-only: " + *started->read_only_reason : "start: read-write");
  auto listed = db::list_notes(database);
  child.report(listed ? "list: " + std::to_string(listed->size()) + " notes" : "list failed: " + listed.error());
  auto note = db::get_note(database, note_id);
  child.report(note ? "get: " + note->title + " | " + note->content : "get failed: " + note.error());
  // The lookup of an unknown id checks that a failing store still reports "Note not found" instead
  // of its own fault.
  auto missing = db::get_note(database, "no-such-note");
  child.report(missing ? "get missing: found" : "get missing: " + missing.error());
  auto found = db::search_notes(database, "eggs");
  child.report(found ? "search: " + std::to_string(found->size()) + " found" : "search failed: " + found.error());
  // The export goes into a folder outside the database's own, so it can succeed even when that
  // folder is read-only or full.
  auto exported = db::export_notes(database, export_folder, {});
  child.report(exported ? "export: " + std::to_string(exported->notes) + " notes"
                        : "export failed: " + exported.error());
  // The save runs last, after every read, so the reads see the original content and only this step
  // needs to write.
  auto saved = db::save_note(database, {note_id, "Groceries", "milk, eggs and bread", ""});
  child.report(saved ? "save: " + saved->content : "save failed: " + saved.error());
}

class FaultTest : public StoreTest {
 protected:
  fs::path folder() const { return db_path().parent_path(); }
  fs::path backups() const { return folder() / "backups"; }

  // Three notes; gives the id of the one the rows open and save.
  std::string seed() {
    create("Plans", "# Plans\nthe garden");
    std::string id = create("Groceries", "milk and eggs").id;
    create("Reading", "a long book");
    return id;
  }

  std::string content_of(const std::string& id) {
    // Reads the stored content straight from the row, so a test can check that a failed save
    // changed nothing.
    return scalar("SELECT content FROM notes WHERE id = '" + id + "'", true);
  }

  // Five good backups, oldest first, a second apart by modification time.
  std::vector<std::string> five_backups() {
    std::vector<std::string> names;
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) {
      // Each backup gets its own version string, giving five distinct files.
      auto made = db::backup_notes_for_update(db_path(), "0.29." + std::to_string(i));
      if (!made) throw std::runtime_error(made.error());
      // Modification times run from ten to six seconds ago, so earlier[0] is the oldest and is the
      // one expect_backups_kept expects to be pushed out.
      fs::last_write_time(*made, now - std::chrono::seconds(10 - i));
      names.push_back(made->filename().string());
    }
    return names;
  }

  // After a successful backup: exactly the new one and the four newest of
  // `earlier` are left, every one a sound database, and nothing else.
  void expect_backups_kept(const std::vector<std::string>& earlier) {
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    ASSERT_TRUE(made) << made.error();
    // Five earlier backups plus the new one make six, and five are kept: earlier[1] to earlier[4]
    // and the new file.
    std::set<std::string> expected(earlier.begin() + 1, earlier.end());
    expected.insert(made->filename().string());
    EXPECT_EQ(folder_entries(backups()), expected);
    // Every kept backup must open read-only and pass quick_check.
    for (const auto& name : folder_entries(backups())) EXPECT_TRUE(passes_quick_check(backups() / name)) << name;
  }
};

// A default VFS that passes everything to the real one, and kills the process
// at the third write into an unfinished backup copy.
class KillMidCopyVfs {
 public:
  // Copies the default VFS, swaps in its own xOpen and registers the copy as the process's
  // default, so every file opened afterwards in this process passes through open.
  KillMidCopyVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "penwick-kill-mid-copy";
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }

 private:
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    int rc = real_->xOpen(real_, name, file, flags, out_flags);
    // Only a main database file whose name contains ".partial", the backup copy being written,
    // gets the counting write; the live database and its logs keep the real methods.
    if (rc == SQLITE_OK && name != nullptr && std::strstr(name, ".partial") != nullptr &&
        (flags & SQLITE_OPEN_MAIN_DB)) {
      // The patched method table is static and shared, so it points at the methods of the last
      // such file opened.
      real_methods_ = file->pMethods;
      methods_ = *file->pMethods;
      methods_.xWrite = &write;
      file->pMethods = &methods_;
    }
    return rc;
  }
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    // SIGKILL cannot be caught, so the process ends at once in the middle of the copy and no
    // cleanup code runs.
    if (++writes_ == 3) ::raise(SIGKILL);
    return real_methods_->xWrite(file, data, amount, offset);
  }

  // SQLite calls these hooks as plain function pointers, so the hooks reach their state through
  // statics; running the test in a child keeps this registration out of the test process.
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline const sqlite3_io_methods* real_methods_ = nullptr;
  static inline sqlite3_io_methods methods_{};
  static inline int writes_ = 0;
};

// A default VFS that passes everything to the real one and, once armed,
// stalls the next write into a write-ahead log: whoever commits then holds
// the write lock for three busy timeouts.
class StallingVfs {
 public:
  StallingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "penwick-stalling";
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }

  // The test sets armed; the first write that sees it clears it, so only one write stalls. stalled
  // tells the waiting thread that the stall has begun.
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> stalled{false};

 private:
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    int rc = real_->xOpen(real_, name, file, flags, out_flags);
    // Every write-ahead log opened after registration gets the stalling write, whichever
    // connection opens it.
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL)) {
      real_methods_ = file->pMethods;
      methods_ = *file->pMethods;
      methods_.xWrite = &write;
      file->pMethods = &methods_;
    }
    return rc;
  }
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (armed.exchange(false)) {
      stalled = true;
      // The stalled writer holds the write lock for three busy timeouts, so a writer that gave up
      // after a single busy timeout would fail with "database is locked".
      std::this_thread::sleep_for(3 * db::kBusyTimeout);
    }
    return real_methods_->xWrite(file, data, amount, offset);
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline const sqlite3_io_methods* real_methods_ = nullptr;
  static inline sqlite3_io_methods methods_{};
};

// An import writes all its notes in one transaction, which holds the lock
// for seconds with many files: a save meanwhile waits for it and goes
// through, instead of failing with "database is locked".
TEST_F(FaultTest, SaveDuringALongImportWaitsForItInsteadOfFailing) {
  const std::string id = seed();
  const fs::path in = dir_.path() / "in";
  fs::create_directories(in);
  for (const char* name : {"one.md", "two.md", "three.md"}) std::ofstream(in / name) << "# " << name << "\nbody\n";
  // The VFS registration and the stall stay inside the child process, away from the test process.
  ChildRun run = run_in_child([&](Child& child) {
    StallingVfs vfs;
    // Arming before the import starts means the import's first log write is the one that stalls.
    StallingVfs::armed = true;
    std::thread importing([&] {
      auto imported = db::import_notes(db_path(), {in}, {});
      child.report(imported ? "import: " + std::to_string(imported->imported) : "import failed: " + imported.error());
    });
    while (!StallingVfs::stalled) std::this_thread::sleep_for(1ms);
    auto saved = db::save_note(db_path(), {id, "Groceries", "milk, eggs and bread", ""});
    // Joining before the save reports fixes the order of the two lines: import first, then save.
    importing.join();
    child.report(saved ? "save: " + saved->content : "save failed: " + saved.error());
  });
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"import: 3", "save: milk, eggs and bread"}));
}

TEST_F(FaultTest, BackupKilledMidCopyLeavesNothingThatCounts) {
  seed();
  const auto earlier = five_backups();
  ChildRun run = run_in_child([&](Child& child) {
    KillMidCopyVfs vfs;
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    child.report(made ? "made " + made->string() : "failed " + made.error());
  });
  // The third write was reached, so the child died with the copy unfinished and never reported.
  ASSERT_TRUE(run.killed_by(SIGKILL)) << ::testing::PrintToString(run.lines);
  std::set<std::string> left;
  for (const auto& name : folder_entries(backups())) {
    if (name.ends_with(".partial")) left.insert(name);
  }
  // The killed copy leaves exactly one .partial file behind, beside the five good backups.
  EXPECT_EQ(left.size(), 1u) << "the copy was under way";

  // The next start clears what the killed copy left.
  auto started = db::initialize_note_store_at(db_path());
  ASSERT_TRUE(started) << started.error();
  // Start-up removes the leftover copy and keeps all five earlier backups.
  EXPECT_EQ(folder_entries(backups()), std::set<std::string>(earlier.begin(), earlier.end()));
  expect_backups_kept(earlier);
}

TEST_F(FaultTest, BackupOutOfSpaceFailsWithItsCauseAndPushesNoGoodBackupOut) {
  seed();
  const auto earlier = five_backups();
  // The copy can grow to 32 KiB, less than it needs; the live database is
  // only read.
  ChildRun run = run_in_child([&](Child& child) {
    // Writes beyond 32 KiB fail, so the copy fails partway while the live database, which is only
    // read, stays unharmed.
    child.limit_file_size(32 * 1024);
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    child.report(made ? "made " + made->string() : made.error());
  });
  ASSERT_TRUE(run.skipped.empty()) << run.skipped;
  ASSERT_TRUE(run.finished());
  ASSERT_EQ(run.lines.size(), 1u);
  // The message gives the step, then SQLite's error, then the operating system's cause in
  // parentheses.
  EXPECT_EQ(run.lines[0], "Failed to back up notes before the update: disk I/O error (File too large)");
  // A failed backup deletes none of the five earlier ones.
  EXPECT_EQ(folder_entries(backups()), std::set<std::string>(earlier.begin(), earlier.end()));
  expect_backups_kept(earlier);
}

TEST_F(FaultTest, BackupFolderThatIsASymbolicLinkIsRefusedAndItsTargetUntouched) {
  seed();
  fs::create_directories(dir_.path() / "elsewhere");
  // Seven files named like backups sit in the link's target, more than the five the store keeps,
  // so following the link and pruning there would delete some of them.
  for (int i = 0; i < 7; ++i) {
    std::ofstream(dir_.path() / "elsewhere" / ("penwick-before-update-" + std::to_string(i) + ".sqlite")) << "x";
  }
  fs::create_directory_symlink(dir_.path() / "elsewhere", backups());
  auto made = db::backup_notes_for_update(db_path(), "0.30.0");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to create the note backup folder: " + backups().string() +
                              " is a symbolic link; backups are only written into a real folder");
  // All seven files in the target are still there.
  EXPECT_EQ(folder_entries(dir_.path() / "elsewhere").size(), 7u);
}

TEST_F(FaultTest, BackupsArePrivateWhateverTheUmask) {
  seed();
  // Under umask 022 new folders and files would be readable by group and others; the backup must
  // come out owner-only anyway.
  const mode_t saved = ::umask(022);
  auto made = db::backup_notes_for_update(db_path(), "0.30.0");
  ::umask(saved);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(fs::status(backups()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // An older installation's open folder and files are closed at start-up.
  fs::permissions(backups(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(*made,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(db::initialize_note_store_at(db_path()));
  EXPECT_EQ(fs::status(backups()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Two processes' worth of writers, each holding the lock for a few
// milliseconds at a time: every save waits its turn.
TEST_F(FaultTest, TwoWritersForFifteenSecondsNeverFailLocked) {
  for (int i = 0; i < 150; ++i) {
    create("Note " + std::to_string(i), "budget planning review number " + std::to_string(i) + " with the team");
  }
  const std::string first = create("First", "one").id;
  const std::string second = create("Second", "two").id;
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  // Each writer records failures in its own vector, so the two threads never write to the same
  // container.
  std::vector<std::string> failures[2];
  auto writer = [&](int index, const std::string& id) {
    for (int n = 0; !stop.load(); ++n) {
      // The counter makes each save's content differ from the one before.
      auto saved = db::save_note(db_path(), {id, "", "draft " + std::to_string(n), ""});
      if (saved) {
        ++saves;
      } else {
        failures[index].push_back(saved.error());
      }
    }
  };
  std::thread a(writer, 0, first);
  std::thread b(writer, 1, second);
  std::this_thread::sleep_for(15s);
  stop = true;
  a.join();
  b.join();
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when at least one failure exists.
  EXPECT_TRUE(failures[0].empty()) << failures[0].size() << " failed, first: " << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].size() << " failed, first: " << failures[1].front();
  // More than 20 saves in total shows that both writers made progress instead of merely not
  // failing.
  EXPECT_GT(saves.load(), 20);
}

TEST_F(FaultTest, ReadOnlyFileStillShowsEveryNote) {
  const std::string id = seed();
  fs::permissions(db_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The file's bytes are captured so the test can show that nothing, not even a failed save,
  // changed it.
  const std::string before = file_bytes(db_path());
  ChildRun run = run_in_child([&](Child& child) {
    child.obey_file_permissions();
    exercise_store(child, db_path(), id, dir_.path() / "export");
  });
  // Write permission comes back right after the child ends, before any assertion can return early.
  fs::permissions(db_path(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(run.skipped.empty()) << run.skipped;
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 7u) << ::testing::PrintToString(run.lines);
  // The store starts read-only, and the reason names SQLite's read-only error.
  EXPECT_TRUE(std::regex_match(run.lines[0], std::regex("start: read-only: .*attempt to write a readonly database")))
      << run.lines[0];
  EXPECT_EQ(run.lines[1], "list: 3 notes");
  EXPECT_EQ(run.lines[2], "get: Groceries | milk and eggs");
  EXPECT_EQ(run.lines[3], "get missing: Note not found: no-such-note");
  EXPECT_EQ(run.lines[4], "search: 1 found");
  EXPECT_EQ(run.lines[5], "export: 3 notes");
  EXPECT_TRUE(std::regex_match(run.lines[6], std::regex("save failed: .*attempt to write a readonly database")))
      << run.lines[6];
  EXPECT_EQ(file_bytes(db_path()), before);
}

TEST_F(FaultTest, ReadOnlyFolderStillShowsEveryNote) {
  const std::string id = seed();
  // With no log file left, every change is in the database file itself, so reading it needs
  // nothing created in the folder.
  ASSERT_FALSE(fs::exists(db_path().string() + "-wal")) << "every connection is closed";
  // The folder can be listed and entered but not written, so no log or index file can be created
  // beside the database.
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  ChildRun run = run_in_child([&](Child& child) {
    child.obey_file_permissions();
    exercise_store(child, db_path(), id, dir_.path() / "export");
  });
  fs::permissions(folder(), fs::perms::owner_all);
  ASSERT_TRUE(run.skipped.empty()) << run.skipped;
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 7u) << ::testing::PrintToString(run.lines);
  EXPECT_TRUE(run.lines[0].starts_with("start: read-only: ")) << run.lines[0];
  EXPECT_EQ(run.lines[1], "list: 3 notes");
  EXPECT_EQ(run.lines[2], "get: Groceries | milk and eggs");
  EXPECT_EQ(run.lines[3], "get missing: Note not found: no-such-note");
  EXPECT_EQ(run.lines[4], "search: 1 found");
  EXPECT_EQ(run.lines[5], "export: 3 notes");
  // Depending on where the write is stopped, the error is either SQLite's read-only error or the
  // system's permission error.
  EXPECT_TRUE(std::regex_match(run.lines[6], std::regex("save failed: .*(readonly|Permission denied).*")))
      << run.lines[6];
  EXPECT_EQ(content_of(id), "milk and eggs");
}

// The last changes still in the write-ahead log, its index gone, the folder
// read-only: the notes cannot be read as they were last saved, and the
// error says why instead of naming a missing file.
TEST_F(FaultTest, ReadOnlyFolderWithChangesOnlyInTheLogNamesTheCause) {
  seed();
  const fs::path stuck = dir_.path() / "stuck";
  fs::create_directories(stuck);
  {
    db::Connection conn = open();
    // With automatic checkpoints off, the update stays only in the log; both files are copied
    // while the connection is still open, so the copy's latest content exists only in its log.
    ASSERT_TRUE(conn.exec("PRAGMA wal_autocheckpoint = 0; UPDATE notes SET content = 'milk, eggs and tea'", ""));
    ASSERT_GT(fs::file_size(db_path().string() + "-wal"), 0u);
    // The -shm index is not copied, so it must be created before the log can be read, and the
    // read-only folder prevents that.
    fs::copy_file(db_path(), stuck / "penwick.sqlite");
    fs::copy_file(db_path().string() + "-wal", stuck / "penwick.sqlite-wal");
  }
  fs::permissions(stuck, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path database = stuck / "penwick.sqlite";
  ChildRun run = run_in_child([&](Child& child) {
    child.obey_file_permissions();
    auto started = db::initialize_note_store_at(database);
    child.report(started ? "started" : started.error());
    auto listed = db::list_notes(database);
    child.report(listed ? "listed" : listed.error());
  });
  fs::permissions(stuck, fs::perms::owner_all);
  ASSERT_TRUE(run.skipped.empty()) << run.skipped;
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  const std::string expected = "Failed to open SQLite database: " + database.string() +
                               "-wal holds changes that are not in the database file yet, and they cannot be read "
                               "without the index " +
                               database.string() + "-shm, which cannot be created because the folder " +
                               stuck.string() + " cannot be written (Permission denied)";
  // Start and list fail with the same message, which names the log, the missing index and the
  // unwritable folder instead of a missing file.
  EXPECT_EQ(run.lines, (std::vector<std::string>{expected, expected}));
}

// A real full disk: a small file system of its own, filled to the last byte.
TEST_F(FaultTest, FullDiskStillShowsEveryNoteAndLosesNoBackup) {
  ChildRun run = run_in_child([&](Child& child) {
    const fs::path small = dir_.path() / "small";
    // A 4 MiB file system of its own lets the test fill the disk without touching the rest of the
    // machine.
    child.mount_small_filesystem(small, 4 * 1024 * 1024);
    const fs::path database = small / "data" / "penwick.sqlite";
    (void)db::create_note(database, {"Plans", "# Plans\nthe garden", ""});
    const std::string id = db::create_note(database, {"Groceries", "milk and eggs", ""})->id;
    (void)db::create_note(database, {"Reading", "a long book", ""});
    // Two earlier backups give the later check something that a failing backup could wrongly
    // remove.
    for (int i = 0; i < 2; ++i) (void)db::backup_notes_for_update(database, "0.29." + std::to_string(i));
    const auto backups_before = folder_entries(database.parent_path() / "backups");
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'x');
      // Writes 64 KiB blocks until a write fails, leaving the small file system full.
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    exercise_store(child, database, id, dir_.path() / "export");
    auto made = db::backup_notes_for_update(database, "0.30.0");
    child.report(made ? "backup: made" : "backup failed: " + made.error());
    // The failed backup must leave the backup folder's entries exactly as they were.
    child.report(folder_entries(database.parent_path() / "backups") == backups_before ? "backups: as before"
                                                                                      : "backups: changed");
    // Space again: saving works again and nothing was lost on the way.
    fs::remove(small / "filler");
    auto saved = db::save_note(database, {id, "Groceries", "milk, eggs and bread", ""});
    child.report(saved ? "after freeing space: " + saved->content : "after freeing space: " + saved.error());
  });
  // When the child cannot set up the small file system, the test is skipped instead of failing.
  if (!run.skipped.empty()) GTEST_SKIP() << "no small file system for this test: " << run.skipped;
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  // Seven lines come from exercise_store, then one each for the backup, the backups check and the
  // save after freeing space.
  ASSERT_EQ(run.lines.size(), 10u) << ::testing::PrintToString(run.lines);
  const std::regex full(".*(No space left on device|database or disk is full).*");
  EXPECT_TRUE(run.lines[0].starts_with("start: read-only: ") && std::regex_match(run.lines[0], full)) << run.lines[0];
  EXPECT_EQ(run.lines[1], "list: 3 notes");
  EXPECT_EQ(run.lines[2], "get: Groceries | milk and eggs");
  EXPECT_EQ(run.lines[3], "get missing: Note not found: no-such-note");
  EXPECT_EQ(run.lines[4], "search: 1 found");
  EXPECT_EQ(run.lines[5], "export: 3 notes");
  EXPECT_TRUE(run.lines[6].starts_with("save failed: ") && std::regex_match(run.lines[6], full)) << run.lines[6];
  EXPECT_TRUE(run.lines[7].starts_with("backup failed: ") && std::regex_match(run.lines[7], full)) << run.lines[7];
  EXPECT_EQ(run.lines[8], "backups: as before");
  EXPECT_EQ(run.lines[9], "after freeing space: milk, eggs and bread");
}

TEST_F(FaultTest, DamagedSearchPageStillShowsEveryNoteAndNamesTheDamage) {
  const std::string id = seed();
  // rootpage gives the number of the first page of the search index's data table.
  const int page = std::stoi(scalar("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'"));
  const int page_size = std::stoi(scalar("PRAGMA page_size"));
  ASSERT_FALSE(fs::exists(db_path().string() + "-wal"));
  {
    std::fstream file(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1, so page n starts at byte (n - 1) * page_size.
    file.seekp(static_cast<std::streamoff>(page - 1) * page_size);
    // The whole page is overwritten with one repeated byte, which SQLite can no longer read as a
    // valid page.
    const std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
    file.write(garbage.data(), page_size);
  }
  ChildRun run = run_in_child([&](Child& child) { exercise_store(child, db_path(), id, dir_.path() / "export"); });
  ASSERT_TRUE(run.finished()) << ::testing::PrintToString(run.lines);
  ASSERT_EQ(run.lines.size(), 7u) << ::testing::PrintToString(run.lines);
  const std::regex damaged(".*database disk image is malformed.*");
  EXPECT_TRUE(run.lines[0].starts_with("start: read-only: ") && std::regex_match(run.lines[0], damaged))
      << run.lines[0];
  EXPECT_EQ(run.lines[1], "list: 3 notes");
  EXPECT_EQ(run.lines[2], "get: Groceries | milk and eggs");
  EXPECT_EQ(run.lines[3], "get missing: Note not found: no-such-note");
  // Only search reads the damaged page, so it fails while list, get and export still work, and its
  // error names the damage.
  EXPECT_TRUE(run.lines[4].starts_with("search failed: ") && std::regex_match(run.lines[4], damaged)) << run.lines[4];
  EXPECT_EQ(run.lines[5], "export: 3 notes");
  EXPECT_TRUE(run.lines[6].starts_with("save failed: ") && std::regex_match(run.lines[6], damaged)) << run.lines[6];
  // The failed save left the note's content unchanged.
  EXPECT_EQ(content_of(id), "milk and eggs");
}

// Files that are not ours to change: every entry point refuses them, and the
// file and its folder stay byte for byte as they were.
TEST_F(FaultTest, NewerAndForeignDatabasesAreRefusedUntouched) {
  struct Case {
    const char* label;
    const char* sql;  // run on a raw connection over an empty file
    bool ours_first;  // the store made the file before the sql ran
    std::string expected;
  } cases[] = {
      {"newer", "INSERT INTO schema_migrations VALUES ('0099_from_a_newer_version', '2030-01-01T00:00:00Z');", true,
       std::string(db::kNewerDatabasePrefix) +
           " of Quillnest (it holds the migration 0099_from_a_newer_version, which this version does not know). "
           "The file was left unchanged; update Quillnest to open it."},
      {"foreign notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x');",
       false,
       std::string(db::kForeignDatabasePrefix) + " (" + db_path().string() +
           " holds tables but none of Quillnest's migrations). The file was left unchanged."},
      {"foreign migrations",
       "CREATE TABLE schema_migrations (version TEXT); INSERT INTO schema_migrations "
       "VALUES ('20240101120000');",
       false,
       std::string(db::kForeignDatabasePrefix) + " (" + db_path().string() +
           " holds migrations that are not Quillnest's). The file was left unchanged."},
      {"foreign, migrations table empty",
       "CREATE TABLE schema_migrations (version TEXT PRIMARY KEY, applied_at TEXT NOT NULL); CREATE TABLE customers "
       "(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO customers VALUES (1, 'x');",
       false,
       std::string(db::kForeignDatabasePrefix) + " (" + db_path().string() +
           " holds tables but none of Quillnest's migrations). The file was left unchanged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, so no file from an earlier case carries over.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // Only the newer case has the store create its schema first; the sql then adds a migration
    // this build does not know.
    if (c.ours_first) create("Kept", "as it was");
    {
      sqlite3* handle = nullptr;
      // A raw sqlite3_open creates the file, so the foreign cases' tables are made without the
      // store's schema.
      ASSERT_EQ(sqlite3_open(db_path().c_str(), &handle), SQLITE_OK);
      db::Connection conn(handle);
      ASSERT_TRUE(conn.exec(c.sql, ""));
    }
    const std::string bytes = file_bytes(db_path());
    // The file's bytes and the folder's entries are captured now so the end of the loop can show
    // nothing was touched.
    const auto entries = folder_entries(folder());

    // Four entry points are tried in turn, and each must refuse with the same message for the
    // case.
    auto opened = db::open_database(db_path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.expected);
    auto started = db::initialize_note_store_at(db_path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    auto listed = db::list_notes(db_path());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), c.expected);
    auto backup = db::backup_notes_for_update(db_path(), "0.30.0");
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error(), c.expected);

    EXPECT_EQ(file_bytes(db_path()), bytes);
    auto after = folder_entries(folder());
    after.erase("backups");  // the backup made its folder before it opened the database
    EXPECT_EQ(after, entries);
  }
}

}  // namespace
}  // namespace penwick::testing
