/*
 * Checks the platform helpers for private files. choose_private_runtime_dir takes the session
 * folder variable, a cache folder and the user's id, and picks a 0700 folder for the session's
 * files or an error. write_private_file writes a 0600 file, replacing whatever is at its name.
 * make_tree_private tightens a whole tree, and create_private_folders makes 0700 folders. mode_of
 * and read inspect the results without following links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/private_files.h"
#include "platform/runtime_dir.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a link reads as "link" and not as its target's mode. The
// permission bits, including sticky and set-id, are printed in octal: 01777 gives "1777" and 0700
// gives "700".
std::string mode_of(const fs::path& entry) {
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) return "missing";
  if (S_ISLNK(status.st_mode)) return "link";
  std::ostringstream mode;
  mode << std::oct << (status.st_mode & 07777);
  return mode.str();
}

// chmod after creating sets the exact mode whatever the umask, but only for the last folder; any
// parents keep umask-based modes.
void make_folder(const fs::path& folder, mode_t mode) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), mode);
}

// Where the session's files go, seen from a session folder ("runtime") and
// a cache folder ("cache") in a temporary folder; "victim" is a folder of
// the user's that a planted link points at.
TEST(PrivateRuntimeFolder, AFolderOthersCanWriteOrALinkIsNeverUsed) {
  // Passed as the expected owner, so the session folder must belong to the user running the test.
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    const char* runtime_variable;  // "runtime" for the folder above; anything else as it stands
    const char* chosen;            // relative to the temporary folder, or the start of an error
  };
  // session(mode) returns a preparation step that creates root/runtime with that mode.
  const auto session = [](mode_t mode) {
    return [mode](const fs::path& root) { make_folder(root / "runtime", mode); };
  };
  // The session folder is used only when its path is absolute, names a real folder owned by me
  // with mode 0700, and holds no link or file at our name. An existing folder of ours with 0755 is
  // reused and tightened. Every other case falls back to the cache, and if the cache's place is a
  // link too, the result is an error.
  const Case cases[] = {
      {"a private session folder", session(0700), "runtime", "runtime/com.penwick.desktop"},
      {"no session folder", session(0700), "", "cache/com.penwick.desktop/runtime"},
      {"a relative session folder", session(0700), "runtime-relative", "cache/com.penwick.desktop/runtime"},
      {"a session folder everyone may write (1777)", session(01777), "runtime", "cache/com.penwick.desktop/runtime"},
      {"a session folder the group may enter", session(0750), "runtime", "cache/com.penwick.desktop/runtime"},
      {"a missing session folder", [](const fs::path&) {}, "runtime", "cache/com.penwick.desktop/runtime"},
      {"a session folder that is a link",
       [](const fs::path& root) {
         make_folder(root / "victim", 0700);
         // Here the session folder itself is a link to a folder of the user's.
         fs::create_directory_symlink(root / "victim", root / "runtime");
       },
       "runtime", "cache/com.penwick.desktop/runtime"},
      {"a link planted as our folder",
       [](const fs::path& root) {
         make_folder(root / "runtime", 0700);
         make_folder(root / "victim", 0700);
         // The session folder is fine, but a link sits where our subfolder would be.
         fs::create_directory_symlink(root / "victim", root / "runtime" / "com.penwick.desktop");
       },
       "runtime", "cache/com.penwick.desktop/runtime"},
      {"a file planted as our folder",
       [](const fs::path& root) {
         make_folder(root / "runtime", 0700);
         std::ofstream(root / "runtime" / "com.penwick.desktop") << "x";
       },
       "runtime", "cache/com.penwick.desktop/runtime"},
      {"our own folder left open by an older version",
       [](const fs::path& root) {
         make_folder(root / "runtime", 0700);
         // Our own subfolder exists but is open to others; it is expected to be reused, and the
         // mode check below shows it ends at 700.
         make_folder(root / "runtime" / "com.penwick.desktop", 0755);
       },
       "runtime", "runtime/com.penwick.desktop"},
      {"links in both places",
       [](const fs::path& root) {
         // The 1777 session folder is refused, and the cache fallback is blocked by a link, so no
         // folder can be chosen.
         make_folder(root / "runtime", 01777);
         make_folder(root / "cache", 0700);
         make_folder(root / "victim", 0700);
         fs::create_directory_symlink(root / "victim", root / "cache" / "com.penwick.desktop");
       },
       "runtime", "no private runtime folder: "},
  };
  for (const Case& c : cases) {
    // A fresh temporary folder per case keeps the cases from seeing each other's files.
    TempFolder temp;
    c.prepare(temp.path());
    // Only "runtime" becomes an absolute path; "" and "runtime-relative" are passed as they stand.
    const std::string variable =
        std::string(c.runtime_variable) == "runtime" ? (temp.path() / "runtime").string() : c.runtime_variable;
    auto chosen = platform::choose_private_runtime_dir(variable, temp.path() / "cache", me);
    if (chosen.ok()) {
      EXPECT_EQ(chosen.value(), temp.path() / c.chosen) << c.name;
      EXPECT_EQ(mode_of(chosen.value()), "700") << c.name;
    } else {
      EXPECT_TRUE(chosen.error().starts_with(c.chosen)) << c.name << ": " << chosen.error();
    }
    // Whatever the outcome, nothing may have been created inside the victim folder through a link.
    EXPECT_TRUE(!fs::exists(temp.path() / "victim") || fs::is_empty(temp.path() / "victim")) << c.name;
  }
}

TEST(PrivateRuntimeFolder, AnotherUsersSessionFolderIsNotUsed) {
  // Only root can give the folder to another user (65534 here) and then ask as user 0.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempFolder temp;
  make_folder(temp.path() / "runtime", 0700);
  ASSERT_EQ(::chown((temp.path() / "runtime").c_str(), 65534, 65534), 0);
  auto chosen = platform::choose_private_runtime_dir((temp.path() / "runtime").string(), temp.path() / "cache", 0);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen.value(), temp.path() / "cache" / "com.penwick.desktop" / "runtime");
  // The other user's folder is refused without anything being created inside it.
  EXPECT_FALSE(fs::exists(temp.path() / "runtime" / "com.penwick.desktop"));
}

// write_private_file returns the path it wrote. A link at the name, whether it points at a file or
// at nothing, is replaced by a 0600 file and never written through.
TEST(PrivateFiles, AWriteReplacesALinkAtItsNameInsteadOfWritingThroughIt) {
  TempFolder temp;
  const auto folder = temp.path() / "icons";
  make_folder(folder, 0700);
  std::ofstream(temp.path() / "victim") << "the user's file";
  fs::create_symlink(temp.path() / "victim", folder / "icon.png");
  fs::create_symlink(temp.path() / "never-created", folder / "other.png");

  for (const char* name : {"icon.png", "other.png", "new.png"}) {
    // The length 8 keeps the embedded NUL and "data", showing that the content is written as
    // bytes.
    auto written = platform::write_private_file(folder, name, std::string("PNG\0data", 8));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), folder / name);
    EXPECT_EQ(mode_of(folder / name), "600") << name;
    EXPECT_EQ(read(folder / name), std::string("PNG\0data", 8)) << name;
  }
  EXPECT_EQ(read(temp.path() / "victim"), "the user's file");
  EXPECT_FALSE(fs::exists(temp.path() / "never-created"));
  int entries = 0;
  // The three names must be the only entries: each link was replaced in place and no temporary
  // file remains.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3) << "no temporary is left behind";

  // A missing folder makes the write fail with a message starting "could not write ".
  auto unwritable = platform::write_private_file(temp.path() / "missing", "icon.png", "x");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_TRUE(unwritable.error().starts_with("could not write ")) << unwritable.error();
}

// make_tree_private sets folders to 700 and files to 600 throughout the tree. It leaves a link as
// a link and does not change the file outside the tree that the link points to.
TEST(PrivateFiles, ATreeIsTightenedWithoutFollowingLinks) {
  TempFolder temp;
  const auto tree = temp.path() / "webview";
  make_folder(tree / "LocalStorage", 0755);
  ::chmod(tree.c_str(), 0755);
  std::ofstream(tree / "LocalStorage" / "storage.sqlite3") << "x";
  ::chmod((tree / "LocalStorage" / "storage.sqlite3").c_str(), 0644);
  std::ofstream(tree / "salt") << "x";
  ::chmod((tree / "salt").c_str(), 0666);
  std::ofstream(temp.path() / "outside") << "x";
  ::chmod((temp.path() / "outside").c_str(), 0644);
  fs::create_symlink(temp.path() / "outside", tree / "link");

  platform::make_tree_private(tree);

  std::string modes;
  // "" is the tree itself; "../outside" reaches the link's target outside the tree.
  for (const char* entry : {"", "LocalStorage", "LocalStorage/storage.sqlite3", "salt", "link", "../outside"}) {
    modes += std::string(entry) + " " + mode_of(tree / entry) + "\n";
  }
  EXPECT_EQ(modes,
            " 700\n"
            "LocalStorage 700\n"
            "LocalStorage/storage.sqlite3 600\n"
            "salt 600\n"
            "link link\n"
            "../outside 644\n");
}

TEST(PrivateFiles, FoldersAreCreatedPrivateWhateverTheUmask) {
  TempFolder temp;
  // Under umask 0022 a plain mkdir would give 755. The umask is restored right after the calls so
  // the rest of the process keeps its own.
  const mode_t previous = ::umask(0022);
  const auto error = platform::create_private_folders(temp.path() / "a" / "b");
  std::ofstream(temp.path() / "file") << "x";
  const auto blocked = platform::create_private_folders(temp.path() / "file");
  // A regular file at the path, or in the middle of it, gives not_a_directory instead of a folder.
  const auto through_file = platform::create_private_folders(temp.path() / "file" / "sub");
  ::umask(previous);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(mode_of(temp.path() / "a"), "700");
  EXPECT_EQ(mode_of(temp.path() / "a" / "b"), "700");
  EXPECT_EQ(blocked, std::errc::not_a_directory);
  EXPECT_EQ(through_file, std::errc::not_a_directory);
}

}  // namespace
}  // namespace penwick::app
