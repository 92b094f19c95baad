// Notes are private whatever the umask: every file and folder of the store
// with its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/note_store.h"
#include "platform/paths.h"
#include "store_fixture.h"

namespace penwick {
namespace {

namespace fs = std::filesystem;

// Runs a test body under a umask and puts the previous one back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

// "name mode" per entry, one a line; "missing" for what is not there.
std::string modes(const fs::path& root, const std::vector<std::string>& entries) {
  std::string table;
  for (const auto& entry : entries) {
    struct stat status {};
    std::ostringstream line;
    line << entry << ' ';
    if (::lstat((root / entry).c_str(), &status) != 0) {
      line << "missing";
    } else {
      line << std::oct << (status.st_mode & 07777);
    }
    table += line.str() + "\n";
  }
  return table;
}

TEST(FileModes, ANewStoreIsPrivateUnderAnOpenUmask) {
  testing::TempDir dir;
  UmaskScope open_umask(0022);
  const auto data = dir.path() / "share" / "com.penwick.desktop";
  auto database = db::initialize_note_store(platform::FixedPathResolver(data));
  ASSERT_TRUE(database.ok()) << database.error();
  // While a connection is open after a write, the -wal and -shm exist.
  auto conn = db::open_database(database->database);
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("PRAGMA user_version = 1;", "write: ").ok());
  // penwick-cli --database: the folders it makes are private too.
  auto named = db::initialize_note_store_at(dir.path() / "mine" / "notes" / "notes.sqlite");
  ASSERT_TRUE(named.ok()) << named.error();

  EXPECT_EQ(
      modes(dir.path(), {"share", "share/com.penwick.desktop", "share/com.penwick.desktop/penwick.sqlite",
                         "share/com.penwick.desktop/penwick.sqlite-wal", "share/com.penwick.desktop/penwick.sqlite-shm",
                         "mine", "mine/notes", "mine/notes/notes.sqlite"}),
      "share 755\n"  // the user's own folder above the data folder
      "share/com.penwick.desktop 700\n"
      "share/com.penwick.desktop/penwick.sqlite 600\n"
      "share/com.penwick.desktop/penwick.sqlite-wal 600\n"
      "share/com.penwick.desktop/penwick.sqlite-shm 600\n"
      "mine 700\n"
      "mine/notes 700\n"
      "mine/notes/notes.sqlite 600\n");
}

TEST(FileModes, AnExistingInstallationIsTightenedAtStart) {
  testing::TempDir dir;
  UmaskScope open_umask(0022);
  const auto data = dir.path() / "com.penwick.desktop";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  // An older version, still running, holds the database open: its -wal and
  // -shm stay while this start tightens them.
  auto older = db::open_database(data / "penwick.sqlite");
  ASSERT_TRUE(older.ok()) << older.error();
  ASSERT_TRUE(older->exec("PRAGMA user_version = 1;", "write: ").ok());
  for (const char* name : {"penwick.sqlite", "penwick.sqlite-wal", "penwick.sqlite-shm"}) {
    ASSERT_EQ(::chmod((data / name).c_str(), 0644), 0) << name;
  }
  // A folder the user named for penwick-cli keeps its mode; its new file is private.
  fs::create_directories(dir.path() / "shared");
  ::chmod((dir.path() / "shared").c_str(), 0755);

  ASSERT_TRUE(db::initialize_note_store(platform::FixedPathResolver(data)).ok());
  ASSERT_TRUE(db::initialize_note_store_at(dir.path() / "shared" / "notes.sqlite").ok());

  EXPECT_EQ(modes(dir.path(), {"com.penwick.desktop", "com.penwick.desktop/penwick.sqlite",
                               "com.penwick.desktop/penwick.sqlite-wal", "com.penwick.desktop/penwick.sqlite-shm",
                               "shared", "shared/notes.sqlite"}),
            "com.penwick.desktop 700\n"
            "com.penwick.desktop/penwick.sqlite 600\n"
            "com.penwick.desktop/penwick.sqlite-wal 600\n"
            "com.penwick.desktop/penwick.sqlite-shm 600\n"
            "shared 755\n"
            "shared/notes.sqlite 600\n");
}

}  // namespace
}  // namespace penwick
