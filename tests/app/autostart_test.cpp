/*
 * Tests writing XDG autostart entries, and the first-run default and toggle logic built on the
 * platform::Autostart interface. The XdgAutostart tests work on real files in a TempFolder:
 * quoting of Exec arguments, writing and removing an entry, deciding whether an existing entry
 * counts as enabled for this program, and refusing programs other users could change. The
 * AutostartDefault and AutostartToggle tests use FakeAutostart, whose answers and failures each
 * case sets. They check the marker file, the value passed to the callback and the error text
 * written to a stream.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/autostart_setting.h"
#include "platform/autostart.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

// A missing file reads as empty text.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XdgAutostart, ExecArgumentsAreQuotedForDesktopEntries) {
  // Plain arguments stay bare, and a space forces quotes. Outside quotes '%' is doubled, and an
  // empty argument becomes a pair of quotes. For the quote inside "/opt/a\"b", the escape's
  // backslash is itself doubled, giving two backslashes before the quote.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/penwick", "/usr/bin/penwick"},
      {"--background", "--background"},
      {"/home/ana/My Apps/penwick", R"("/home/ana/My Apps/penwick")"},
      // Inside quotes '"', '`', '$' and '\' get a backslash, which the value's
      // own escaping then doubles.
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%/penwick", "/opt/100%%/penwick"},
      {"", R"("")"},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(platform::quote_exec_argument(argument), quoted) << argument;
}

// An executable file at `path` that only its owner may change, whatever the
// umask (the temporary folder's own parent is sticky, like /tmp).
std::filesystem::path make_program(const std::filesystem::path& path) {
  // Each folder from the program up to the temporary directory is set to 0755, so no group or
  // other write bit from the umask makes enable refuse the program.
  std::filesystem::create_directories(path.parent_path());
  const auto top = std::filesystem::temp_directory_path();
  // The loop stops at the temporary directory or the filesystem root, which the test does not
  // change.
  for (auto folder = path.parent_path(); folder != top && folder != folder.parent_path();
       folder = folder.parent_path()) {
    ::chmod(folder.c_str(), 0755);
  }
  // The temporary stream writes and closes at the end of this statement, before the permissions
  // are set.
  std::ofstream(path) << "#!/bin/sh\n";
  // Sets the file to exactly 0755.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path;
}

TEST(XdgAutostart, EnableWritesAnEntryThatIsEnabledAndDisableRemovesIt) {
  TempFolder temp;
  // The entry lies under folders that do not exist yet, so enable has to create them.
  const auto entry = temp.path() / "config" / "autostart" / "com.penwick.desktop.desktop";
  const auto program = make_program(temp.path() / "Quill nest" / "penwick");
  platform::XdgAutostart autostart(entry, program, {"--background"});

  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  const std::string text = read(entry);
  // The program path is quoted, while the argument without spaces stays bare.
  EXPECT_NE(text.find("\nExec=\"" + program.string() + "\" --background\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  // No ".tmp" file is left beside the entry after enable.
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  // The same entry seen by a copy of the program elsewhere is not its own.
  platform::XdgAutostart moved(entry, temp.path() / "elsewhere" / "penwick", {"--background"});
  EXPECT_FALSE(moved.is_enabled().value());

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostart.is_enabled().value());
  // Disabling an absent entry succeeds.
  EXPECT_TRUE(autostart.disable().ok()) << "disabling an absent entry succeeds";
}

TEST(XdgAutostart, OnlyAnEntryTheSessionStartsAndThatStartsThisProgramIsEnabled) {
  TempFolder temp;
  const auto entry = temp.path() / "entry.desktop";
  platform::XdgAutostart autostart(entry, "/usr/bin/penwick", {"--background"});
  // The program in Exec must be this exact absolute path, quoted or not, and spaces around '=' are
  // allowed. Arguments are not compared. Hidden=true or X-GNOME-Autostart-enabled=false inside
  // [Desktop Entry] turns it off, while the same keys in other groups or in comments are ignored.
  const std::pair<std::string, bool> cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/penwick --background\n", true},
      {"[Desktop Entry]\nExec = \"/usr/bin/penwick\" --background\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/penwick\n", true},
      {"[Desktop Entry]\nExec=penwick --background\n", false},
      {"[Desktop Entry]\nExec=/opt/old/penwick --background\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/penwick-other\n", false},
      {"[Desktop Entry]\nExec=\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/penwick\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\nExec=/usr/bin/penwick\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/penwick\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/penwick\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/penwick\n[Desktop Action x]\nHidden=true\n", true},
      {"[Desktop Entry]\nExec=/opt/old/penwick\n[Desktop Action x]\nExec=/usr/bin/penwick\n", false},
      {"# Hidden=true\n[Desktop Entry]\nExec=/usr/bin/penwick\n", true},
  };
  for (const auto& [text, enabled] : cases) {
    // Each case overwrites the same entry file.
    std::ofstream(entry, std::ios::trunc) << text;
    EXPECT_EQ(autostart.is_enabled().value(), enabled) << text;
  }
}

TEST(XdgAutostart, FailuresAreReportedAsTexts) {
  TempFolder temp;
  const auto program = make_program(temp.path() / "bin" / "penwick");
  // A regular file stands where a folder is needed, so creating the autostart folder fails.
  std::ofstream(temp.path() / "not-a-folder") << "x";
  platform::XdgAutostart blocked(temp.path() / "not-a-folder" / "autostart" / "e.desktop", program, {});
  auto status = blocked.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("could not create the autostart folder ")) << status.error();
  // A path through a file reads as not enabled rather than as an error.
  EXPECT_FALSE(blocked.is_enabled().value()) << "a path through a file has no entry";

  const auto folder_entry = temp.path() / "entry-is-a-folder.desktop";
  // A non-empty folder at the entry's path makes removing it fail.
  std::filesystem::create_directories(folder_entry / "child");
  platform::XdgAutostart unremovable(folder_entry, program, {});
  EXPECT_FALSE(unremovable.disable().ok());
}

// Whoever may change the program would have it started at every log-on.
TEST(XdgAutostart, AProgramOthersCanChangeOrAPathAnEntryCannotHoldIsRefused) {
  TempFolder temp;
  // loosen runs before enable, so it can change modes after make_program has set them to 0755.
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::function<void()> loosen;
    std::string refusal;  // the start of the error; empty when enabling works
  };
  const auto root = temp.path();
  // Writable folders or files for group or others are refused. A sticky world-writable folder is
  // accepted. A missing program is refused, and so is a path with a line feed or tab, which the
  // entry cannot hold.
  const Case cases[] = {
      {"a program of this user's", make_program(root / "ok" / "penwick"), [] {}, ""},
      {"a program in a folder others may write", make_program(root / "shared" / "penwick"),
       [&] { ::chmod((root / "shared").c_str(), 0777); }, "other users may change the program"},
      {"a program in a folder its group may write", make_program(root / "group" / "penwick"),
       [&] { ::chmod((root / "group").c_str(), 0775); }, "other users may change the program"},
      {"a program file others may write", make_program(root / "file" / "penwick"),
       [&] { ::chmod((root / "file" / "penwick").c_str(), 0757); }, "other users may change the program"},
      {"a program in a sticky folder everyone may write (like /tmp)", make_program(root / "sticky" / "penwick"),
       [&] { ::chmod((root / "sticky").c_str(), 01777); }, ""},
      {"a missing program", root / "missing" / "penwick", [] {}, "could not find the program"},
      {"a path with a line feed", make_program(root / "new\nline" / "penwick"), [] {},
       "the program's path " + (root / "new\nline" / "penwick").string() + " contains control characters"},
      {"a path with a tab", make_program(root / "tab\there" / "penwick"), [] {}, "the program's path "},
  };
  for (const Case& c : cases) {
    // Modes changed by earlier cases stay, but each case has its own folder, so they do not affect
    // each other.
    c.loosen();
    const auto entry = root / "autostart" / "e.desktop";
    platform::XdgAutostart autostart(entry, c.program, {"--background"});
    const auto status = autostart.enable();
    if (c.refusal.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_TRUE(status.error().starts_with(c.refusal)) << c.name << ": " << status.error();
      // A refused enable must write no entry at all.
      EXPECT_FALSE(std::filesystem::exists(entry)) << c.name;
    }
    // The entry is removed so the next case starts without one.
    std::filesystem::remove(entry);
  }
}

// An autostart facility whose answers a test sets.
struct FakeAutostart final : platform::Autostart {
  bool enabled = false;
  bool read_fails = false;
  bool write_fails = false;
  // writes counts every enable or disable attempt, failed ones included.
  int writes = 0;
  Result<bool> is_enabled() const override {
    if (read_fails) return Error{"cannot read"};
    return enabled;
  }
  Status enable() override { return write(true); }
  Status disable() override { return write(false); }
  Status write(bool on) {
    ++writes;
    // A failing write leaves enabled unchanged.
    if (write_fails) return Error{"permission denied"};
    enabled = on;
    return {};
  }
};

TEST(AutostartDefault, FirstRunOutcomes) {
  struct Case {
    bool marker;
    bool existing;
    bool enable_fails;
    bool expect_enabled;
    bool expect_marker;
    std::string expect_errors;
  };
  // With a marker present nothing changes. An existing installation without a marker gets the
  // marker but stays off. A fresh one is enabled and marked. When enabling fails, the error line
  // is printed and no marker is written.
  const Case cases[] = {
      {true, false, false, false, true, ""},
      {true, true, false, false, true, ""},
      {false, true, false, false, true, ""},
      {false, false, false, true, true, ""},
      {false, false, true, false, false, "Quillnest: could not turn on start with Windows: permission denied\n"},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    // The marker is created with the same "1\n" that the code writes.
    if (c.marker) std::ofstream(temp.path() / kAutostartMarkerFile) << "1\n";
    FakeAutostart autostart;
    autostart.write_fails = c.enable_fails;
    std::ostringstream errors;
    apply_autostart_default(autostart, temp.path(), c.existing, errors);
    const std::string label = "marker " + std::to_string(c.marker) + " existing " + std::to_string(c.existing);
    EXPECT_EQ(autostart.enabled, c.expect_enabled) << label;
    EXPECT_EQ(std::filesystem::exists(temp.path() / kAutostartMarkerFile), c.expect_marker) << label;
    if (c.expect_marker) {
      EXPECT_EQ(read(temp.path() / kAutostartMarkerFile), "1\n") << label;
    }
    EXPECT_EQ(errors.str(), c.expect_errors) << label;
  }
}

TEST(AutostartDefault, AMarkerWrittenByTheToggleKeepsTheUsersChoice) {
  TempFolder temp;
  FakeAutostart autostart;
  std::ostringstream errors;
  // On a fresh start the default enables autostart and writes the marker.
  apply_autostart_default(autostart, temp.path(), false, errors);
  ASSERT_TRUE(autostart.enabled);
  // The callback may be null; the toggle turns autostart off and marks the choice.
  toggle_autostart(autostart, temp.path(), nullptr, errors);
  ASSERT_FALSE(autostart.enabled);
  // The database is deleted; the next start is not an existing installation.
  apply_autostart_default(autostart, temp.path(), false, errors);
  EXPECT_FALSE(autostart.enabled);
  EXPECT_EQ(errors.str(), "");
}

TEST(AutostartToggle, FlipsTheSettingAndShowsWhatTheSystemReports) {
  struct Case {
    bool enabled;
    bool read_fails;
    bool write_fails;
    bool expect_mark;
    std::string expect_errors;
  };
  // The toggle flips the state and returns the new one. On a write failure it returns the old
  // state and prints one error line. An unreadable state counts as off.
  const Case cases[] = {
      {false, false, false, true, ""},
      {true, false, false, false, ""},
      {false, false, true, false, "Quillnest: could not change start with Windows: permission denied\n"},
      {true, false, true, true, "Quillnest: could not change start with Windows: permission denied\n"},
      // Unreadable state counts as off, so the toggle enables; the mark then
      // falls back to the old state, off.
      {true, true, false, false, ""},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    FakeAutostart autostart;
    autostart.enabled = c.enabled;
    autostart.read_fails = c.read_fails;
    autostart.write_fails = c.write_fails;
    std::ostringstream errors;
    std::vector<bool> marks;
    // The return value is the same state that is passed to the callback.
    const bool state = toggle_autostart(
        autostart, temp.path(), [&](bool on) { marks.push_back(on); }, errors);
    const std::string label = "enabled " + std::to_string(c.enabled) + " read fails " + std::to_string(c.read_fails) +
                              " write fails " + std::to_string(c.write_fails);
    EXPECT_EQ(state, c.expect_mark) << label;
    // The callback is called exactly once, with the returned state.
    EXPECT_EQ(marks, std::vector<bool>{c.expect_mark}) << label;
    EXPECT_EQ(errors.str(), c.expect_errors) << label;
    // The toggle writes the marker in every case, failures included.
    EXPECT_EQ(read(temp.path() / kAutostartMarkerFile), "1\n") << label;
  }
}

}  // namespace
}  // namespace penwick::app
