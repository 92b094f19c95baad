#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/autostart_setting.h"
#include "platform/autostart.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XdgAutostart, ExecArgumentsAreQuotedForDesktopEntries) {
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

TEST(XdgAutostart, EnableWritesAnEntryThatIsEnabledAndDisableRemovesIt) {
  TempFolder temp;
  const auto entry = temp.path() / "config" / "autostart" / "com.penwick.desktop.desktop";
  platform::XdgAutostart autostart(entry, "/opt/Quill nest/penwick", {"--background"});

  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  const std::string text = read(entry);
  EXPECT_NE(text.find("\nExec=\"/opt/Quill nest/penwick\" --background\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.disable().ok()) << "disabling an absent entry succeeds";
}

TEST(XdgAutostart, EntriesTheSessionSkipsCountAsDisabled) {
  TempFolder temp;
  const auto entry = temp.path() / "entry.desktop";
  platform::XdgAutostart autostart(entry, "/usr/bin/penwick", {"--background"});
  const std::pair<std::string, bool> cases[] = {
      {"[Desktop Entry]\nExec=penwick\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=penwick\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\n", true},
  };
  for (const auto& [text, enabled] : cases) {
    std::ofstream(entry, std::ios::trunc) << text;
    EXPECT_EQ(autostart.is_enabled().value(), enabled) << text;
  }
}

TEST(XdgAutostart, FailuresAreReportedAsTexts) {
  TempFolder temp;
  std::ofstream(temp.path() / "not-a-folder") << "x";
  platform::XdgAutostart blocked(temp.path() / "not-a-folder" / "autostart" / "e.desktop", "/usr/bin/penwick", {});
  auto status = blocked.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("could not create the autostart folder ")) << status.error();
  EXPECT_FALSE(blocked.is_enabled().value()) << "a path through a file has no entry";

  const auto folder_entry = temp.path() / "entry-is-a-folder.desktop";
  std::filesystem::create_directories(folder_entry / "child");
  platform::XdgAutostart unremovable(folder_entry, "/usr/bin/penwick", {});
  EXPECT_FALSE(unremovable.disable().ok());
}

// An autostart facility whose answers a test sets.
struct FakeAutostart final : platform::Autostart {
  bool enabled = false;
  bool read_fails = false;
  bool write_fails = false;
  int writes = 0;
  Result<bool> is_enabled() const override {
    if (read_fails) return Error{"cannot read"};
    return enabled;
  }
  Status enable() override { return write(true); }
  Status disable() override { return write(false); }
  Status write(bool on) {
    ++writes;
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
  const Case cases[] = {
      {true, false, false, false, true, ""},
      {true, true, false, false, true, ""},
      {false, true, false, false, true, ""},
      {false, false, false, true, true, ""},
      {false, false, true, false, false, "Quillnest: could not turn on start with Windows: permission denied\n"},
  };
  for (const auto& c : cases) {
    TempFolder temp;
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
  apply_autostart_default(autostart, temp.path(), false, errors);
  ASSERT_TRUE(autostart.enabled);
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
    const bool state = toggle_autostart(
        autostart, temp.path(), [&](bool on) { marks.push_back(on); }, errors);
    const std::string label = "enabled " + std::to_string(c.enabled) + " read fails " + std::to_string(c.read_fails) +
                              " write fails " + std::to_string(c.write_fails);
    EXPECT_EQ(state, c.expect_mark) << label;
    EXPECT_EQ(marks, std::vector<bool>{c.expect_mark}) << label;
    EXPECT_EQ(errors.str(), c.expect_errors) << label;
    EXPECT_EQ(read(temp.path() / kAutostartMarkerFile), "1\n") << label;
  }
}

}  // namespace
}  // namespace penwick::app
