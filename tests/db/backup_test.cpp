/*
 * Tests the copy of the note database made before an update. The copy's name must hold a cleaned
 * version and a UTC millisecond timestamp. The copy must hold writes still in the write-ahead log
 * and pass a check before it counts. Only recognised backup files are pruned, down to five. Each
 * failure must name its step. SpoilingVfs installs a default SQLite VFS that spoils backup copies
 * in three ways, driving the check's failure path. BackupTest adds helpers for the backups folder
 * beside the database.
 */
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "child_process.h"
#include "db/backup.h"
#include "store_fixture.h"

namespace penwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the copy is spoilt on its way to disk.
enum class Spoil {
  header,  // the file no longer starts as a database: unreadable
  page,    // one index page is garbage: quick_check answers with a complaint
  reopen,  // the read-only reopen for the check is refused
};

// A default VFS that passes every file to the real one, except backup copies,
// which it spoils. Registered for the lifetime of the object.
class SpoilingVfs {
 public:
  // Copies the real default VFS, so every entry point but xOpen still goes to it. Registering with
  // makeDefault set routes every connection opened without a named VFS through open. The state is
  // static because SQLite calls plain function pointers, so only one instance should exist at a
  // time.
  explicit SpoilingVfs(Spoil spoil) {
    mode_ = spoil;
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "penwick-spoiling";
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SpoilingVfs() { sqlite3_vfs_unregister(&vfs_); }
  SpoilingVfs(const SpoilingVfs&) = delete;
  SpoilingVfs& operator=(const SpoilingVfs&) = delete;

 private:
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    // Only the main database file of a backup copy is affected, found by the backup prefix in its
    // name. Journals, logs and the source database pass through untouched.
    bool copy = name != nullptr && std::strstr(name, db::kBackupPrefix) != nullptr && (flags & SQLITE_OPEN_MAIN_DB);
    if (copy && mode_ == Spoil::reopen && (flags & SQLITE_OPEN_READONLY)) {
      // A failed xOpen leaves pMethods null, so SQLite does not try to close a file that was never
      // opened.
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
    int rc = real_->xOpen(real_, name, file, flags, out_flags);
    // Only writable opens of the copy get the write hook. The read-only open for the check then
    // reads back the spoiled bytes.
    if (rc == SQLITE_OK && copy && mode_ != Spoil::reopen && !(flags & SQLITE_OPEN_READONLY)) {
      // The real methods are kept, so write can pass every call on. A copy of the method table
      // replaces xWrite alone.
      real_methods_ = file->pMethods;
      methods_ = *file->pMethods;
      methods_.xWrite = &write;
      file->pMethods = &methods_;
    }
    return rc;
  }

  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    // The buffer SQLite hands over is const, so a private copy is altered and written in its
    // place.
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(amount));
    // SQLite's header text fills the first 16 bytes. Overwriting it makes the file unreadable as a
    // database.
    if (mode_ == Spoil::header && offset == 0 && amount >= 16) bytes.replace(0, 16, "not a database!!");
    // When writes are page-sized, an offset of twice the write size is the start of the third
    // page. Its first byte is the page-type flag, so 0xff makes that page invalid.
    if (mode_ == Spoil::page && amount > 0 && offset == 2 * static_cast<sqlite3_int64>(amount)) bytes[0] = '\xff';
    return real_methods_->xWrite(file, bytes.data(), amount, offset);
  }

  static inline Spoil mode_ = Spoil::header;
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline const sqlite3_io_methods* real_methods_ = nullptr;
  static inline sqlite3_io_methods methods_{};
};

class BackupTest : public StoreTest {
 protected:
  fs::path backups() const { return db_path().parent_path() / "backups"; }

  // Names of the entries of the backup folder, sorted.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(backups())) names.insert(entry.path().filename().string());
    return names;
  }

  // Sets the modification time explicitly, because pruning ranks files by it.
  void make_file(const fs::path& path, fs::file_time_type modified) {
    std::ofstream(path) << "old";
    fs::last_write_time(path, modified);
  }

  fs::path backup(std::string_view version = "0.30.0") {
    auto made = db::backup_notes_for_update(db_path(), version);
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
};

// Version cleaning drops slashes, blanks, newlines, underscores, tildes and non-ASCII characters.
// A version with nothing left becomes "unknown", and the result is cut to 40 kept characters.
TEST(BackupNameTest, VersionIsCleanedAndTimeIsUtcWithMilliseconds) {
  std::string slashed, forty_kept;
  for (int i = 0; i < 30; ++i) slashed += "ab/";
  for (int i = 0; i < 20; ++i) forty_kept += "ab";  // the limit counts kept characters
  struct Case {
    std::string version;
    std::string cleaned;
  } cases[] = {
      {"0.30.0", "0.30.0"},      {"1.2.3-beta+build/7", "1.2.3-beta+build7"},
      {"", "unknown"},           {"/// _ é ~", "unknown"},
      {"v1.0 rc\n1", "v1.0rc1"}, {std::string(50, 'a'), std::string(40, 'a')},
      {slashed, forty_kept},
  };
  for (const Case& c : cases) EXPECT_EQ(db::clean_backup_version(c.version), c.cleaned) << c.version;

  // Whatever the local zone says, the name carries UTC.
  const char* zone = getenv("TZ");
  std::string saved = zone ? zone : "";
  // The POSIX zone XXX-14 is fourteen hours ahead of UTC, so a name built from local time would
  // show another day and hour.
  setenv("TZ", "XXX-14", 1);
  tzset();
  auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h + 5min + 0s + 123ms;
  std::string name = db::backup_file_name("0.30.0", when);
  // 123 ms less 116 ms is 7 ms, which must appear zero-padded as 007.
  std::string padded = db::backup_file_name("x", when - 116ms);
  // Puts back the caller's TZ, or removes it if there was none, before any check can fail.
  zone ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_EQ(name, "penwick-before-update-0.30.0-20260301T090500123Z.sqlite");
  EXPECT_EQ(padded, "penwick-before-update-x-20260301T090500007Z.sqlite");
}

TEST_F(BackupTest, CopyIsACompleteVerifiedDatabaseIncludingUncheckpointedWrites) {
  create("First", "kept in the main file");
  // A reader keeps the log from being folded into the file on close.
  db::Connection reader = open();
  create("Second", "only in the write-ahead log");
  // Checks the precondition that the second note sits only in the write-ahead log.
  ASSERT_TRUE(fs::exists(db_path().string() + "-wal"));

  fs::path made = backup("1.2.3-beta+build/7");
  EXPECT_EQ(made.parent_path(), backups());
  EXPECT_TRUE(std::regex_match(made.filename().string(),
                               std::regex(R"(penwick-before-update-1\.2\.3-beta\+build7-\d{8}T\d{9}Z\.sqlite)")))
      << made;
  sqlite3* handle = nullptr;
  // Opens the copy read-only on its own, so the titles found come from the copy's file alone.
  ASSERT_EQ(sqlite3_open_v2(made.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  db::Connection copy(handle);
  auto titles = db::Statement::prepare(copy, "SELECT title FROM notes ORDER BY title", "");
  ASSERT_TRUE(titles) << titles.error();
  std::vector<std::string> found;
  while (titles->step() == db::Step::Row) found.push_back(titles->text(0));
  EXPECT_EQ(found, (std::vector<std::string>{"First", "Second"}));
  auto migrations = db::Statement::prepare(copy, "SELECT COUNT(*) FROM schema_migrations", "");
  ASSERT_TRUE(migrations && migrations->step() == db::Step::Row);
  // The copy records every migration the code knows, so it carries the full schema history.
  EXPECT_EQ(migrations->integer(0), static_cast<int64_t>(db::migrations().size()));

  // Moments apart, the same version gets a second name.
  EXPECT_NE(backup("1.2.3-beta+build/7"), made);
}

TEST_F(BackupTest, PruningKeepsTheFiveNewestRecognisedFilesAndNothingElseIsTouched) {
  create("Note", "body");
  // A directory with a backup-shaped name is not a regular file, so pruning leaves it alone.
  fs::create_directories(backups() / "penwick-before-update-folder.sqlite");
  const auto now = fs::file_time_type::clock::now();
  const auto long_ago = now - 1000h;
  std::vector<std::string> earlier;
  for (int i = 0; i < 7; ++i) {
    earlier.push_back("penwick-before-update-0.1." + std::to_string(i) + "-20200101T000000000Z.sqlite");
    // File i is set to 10 - i hours ago, so the index order is also the age order.
    make_file(backups() / earlier.back(), now - std::chrono::hours(10 - i));  // 0 is the oldest
  }
  // Each of these misses the exact prefix or the .sqlite ending. They survive although they are
  // the oldest files present.
  const std::vector<std::string> strangers = {"penwick-before-update-0.1.sqlite.bak", "other-before-update-1.sqlite",
                                              "penwick-before-update-1.db", "Penwick-before-update-1.sqlite"};
  for (const auto& name : strangers) make_file(backups() / name, long_ago);
  make_file(dir_.path() / "elsewhere.sqlite", long_ago);
  // A symbolic link with a matching name is neither pruned nor followed, so its target stays in
  // place.
  fs::create_symlink(dir_.path() / "elsewhere.sqlite", backups() / "penwick-before-update-link.sqlite");
  fs::last_write_time(backups() / "penwick-before-update-folder.sqlite", long_ago);

  std::string made = backup().filename().string();
  std::set<std::string> expected(strangers.begin(), strangers.end());
  expected.insert({"penwick-before-update-folder.sqlite", "penwick-before-update-link.sqlite", made});
  // The five kept are the new copy and earlier files 3 to 6, so files 0, 1 and 2 are removed.
  expected.insert(earlier.begin() + 3, earlier.end());  // the four newest earlier ones
  EXPECT_EQ(entries(), expected);
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere.sqlite"));

  // Equal times: the greater full path counts as newer.
  for (const auto& name : entries()) {
    if (name.rfind(db::kBackupPrefix, 0) == 0 && fs::is_regular_file(fs::symlink_status(backups() / name))) {
      fs::remove(backups() / name);
    }
  }
  // Six copies with the same time. With the new copy, pruning must drop two, and the tie rule
  // keeps c to f.
  for (char c = 'a'; c <= 'f'; ++c)
    make_file(backups() / (db::kBackupPrefix + std::string(1, c) + ".sqlite"), long_ago);
  made = backup().filename().string();
  std::set<std::string> kept;
  for (const auto& name : entries()) {
    if (name.rfind(db::kBackupPrefix, 0) == 0 && fs::is_regular_file(fs::symlink_status(backups() / name))) {
      kept.insert(name);
    }
  }
  EXPECT_EQ(kept, (std::set<std::string>{made, "penwick-before-update-c.sqlite", "penwick-before-update-d.sqlite",
                                         "penwick-before-update-e.sqlite", "penwick-before-update-f.sqlite"}));
}

// The earlier copies carry times a day ahead, yet the new copy survives. The other four places go
// to the four newest earlier copies, so files 0 and 1 are removed.
TEST_F(BackupTest, TheCopyJustWrittenIsKeptWhenTheClockWasSetBack) {
  create("Note", "body");
  fs::create_directories(backups());
  // Copies made before the clock went back a day look newer than the new one.
  const auto tomorrow = fs::file_time_type::clock::now() + 24h;
  std::vector<std::string> earlier;
  for (int i = 0; i < 6; ++i) {
    earlier.push_back("penwick-before-update-0.1." + std::to_string(i) + "-20300101T000000000Z.sqlite");
    make_file(backups() / earlier.back(), tomorrow + std::chrono::minutes(i));  // 0 is the oldest
  }
  const fs::path made = backup();
  EXPECT_TRUE(fs::exists(made));
  std::set<std::string> expected(earlier.begin() + 2, earlier.end());
  expected.insert(made.filename().string());
  EXPECT_EQ(entries(), expected);
}

TEST_F(BackupTest, BadCopyIsDeletedAndNothingIsPruned) {
  create("Note", "body");
  fs::create_directories(backups());
  const auto long_ago = fs::file_time_type::clock::now() - 1000h;
  // Five old copies plus a sound new one would have led pruning to remove one. An unchanged folder
  // therefore shows that pruning was skipped.
  for (int i = 0; i < 5; ++i)
    make_file(backups() / ("penwick-before-update-old" + std::to_string(i) + ".sqlite"), long_ago);
  const auto before = entries();
  for (Spoil spoil : {Spoil::header, Spoil::page, Spoil::reopen}) {
    SCOPED_TRACE(static_cast<int>(spoil));
    SpoilingVfs vfs(spoil);
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    // The dereference runs only if the backup unexpectedly succeeded, and prints the path it made.
    ASSERT_FALSE(made) << *made;
    // All three spoil modes give the same message, and the spoiled copy is deleted.
    EXPECT_EQ(made.error(), "Note backup integrity check failed");
    EXPECT_EQ(entries(), before);
  }
  // The same folder takes a sound copy once nothing interferes.
  EXPECT_TRUE(fs::exists(backup()));
}

TEST_F(BackupTest, FailuresNameTheirStep) {
  create("Note", "body");
  struct Case {
    const char* label;
    std::function<void(const fs::path& folder)> arrange;
    std::string prefix;
  } cases[] = {
      {"folder is a file", [](const fs::path& folder) { std::ofstream(folder) << "x"; },
       "Failed to create the note backup folder: "},
      // Pruning there would delete files elsewhere.
      {"folder is a symbolic link", [](const fs::path& folder) { fs::create_directory_symlink("/proc/self", folder); },
       "Failed to create the note backup folder: "},
  };
  for (const Case& c : cases) {
    // Each case starts from no backups folder, then puts its own obstacle where the folder should
    // be.
    fs::remove_all(backups());
    c.arrange(backups());
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    ASSERT_FALSE(made) << c.label;
    EXPECT_EQ(made.error().rfind(c.prefix, 0), 0u) << c.label << ": " << made.error();
  }
}

TEST_F(BackupTest, UnwritableFolderFailsAtTheCopyWithTheSystemMessage) {
  create("Note", "body");
  fs::create_directories(backups());
  // The folder can be read and entered but not written.
  fs::permissions(backups(), fs::perms::owner_read | fs::perms::owner_exec);
  ChildRun run = run_in_child([&](Child& child) {
    // The child process obeys file permissions even when run as root, so the write is really
    // refused.
    child.obey_file_permissions();  // as root too
    auto made = db::backup_notes_for_update(db_path(), "0.30.0");
    child.report(made ? "made" : made.error());
  });
  // Restores write access, so the checks below and the fixture's cleanup can reach the folder.
  fs::permissions(backups(), fs::perms::owner_all);
  ASSERT_TRUE(run.skipped.empty()) << run.skipped;
  // The error adds the system's message to the copy step's prefix. The empty folder that follows
  // shows no partial file was left.
  EXPECT_EQ(run.lines, std::vector<std::string>{"Failed to back up notes before the update: Permission denied"});
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace penwick::testing
