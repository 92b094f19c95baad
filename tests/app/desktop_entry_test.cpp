// The menu entry (scripts/install-desktop-entry.sh) and the log-on entry
// (XdgAutostart) follow the same rules: the same awkward paths go through
// both, GLib launches each entry as a session would, and the program's
// arguments are compared.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/autostart.h"
#include "temp_folder.h"

namespace penwick::app {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// Reads the file byte for byte in binary mode, so the same helper serves both the desktop entries
// and the NUL-separated argument record.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program at `path` that writes the arguments it was started with to
// `record`, separated by NUL bytes.
void make_recording_program(const fs::path& path, const fs::path& record) {
  // The folder name carries the awkward characters under test, and it is set to 0755 whatever the
  // umask, so it can be entered to run the program.
  fs::create_directories(path.parent_path());
  ::chmod(path.parent_path().c_str(), 0755);
  // The script writes $0 and then each argument, each followed by a NUL, into "<record>.tmp" and
  // renames it to the record. The record therefore appears only when complete, which is what
  // launch waits for. For example, a start as "/t/penwick --background" leaves
  // "/t/penwick\0--background\0".
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" >'" << record.string() << ".tmp' && mv '"
                      << record.string() << ".tmp' '" << record.string() << "'\n";
  ::chmod(path.c_str(), 0755);
}

// Launches the entry through GLib and gives the program's arguments, or one
// line saying why there are none.
Arguments launch(const fs::path& entry, const fs::path& record) {
  // Every launch shares one record path, so the old record is removed first; otherwise the wait
  // below could end on a previous launch's arguments.
  fs::remove(record);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  // A rejected entry is returned as one pseudo-argument holding the entry's text, so the
  // comparison's failure message shows what GLib refused.
  if (info == nullptr) return {"<GLib refused the entry: " + read(entry) + ">"};
  GError* error = nullptr;
  // No files and no launch context are passed, so GLib expands the Exec line's field codes to
  // nothing and starts the program as a session would.
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    // By GError convention the error is set whenever the launch returns false, so its message can
    // be read here.
    Arguments failure{std::string("<launch failed: ") + error->message + ">"};
    g_error_free(error);
    return failure;
  }
  // The program runs on its own; wait (generously) for its record.
  for (int i = 0; i < 1200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the record never appeared (after 1200 × 50 ms = 60 s), read gives an empty string and the
  // result is empty. The comparison then fails, showing nothing where the arguments should be.
  Arguments arguments;
  std::istringstream text(read(record));
  // Each argument ends with a NUL that getline consumes, so no empty element trails the last one.
  for (std::string argument; std::getline(text, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// status stays -1 unless the script exits normally; errors holds the script's standard error, or
// GLib's message if it could not be started.
struct ScriptRun {
  int status = -1;
  std::string errors;
};

// Runs the repository's install script under bash with the program path as its only argument.
// XDG_DATA_HOME is data_home and HOME is its parent, so the entry lands in data_home/applications
// and not in the real user's folders.
ScriptRun install_menu_entry(const fs::path& program, const fs::path& data_home) {
  const std::string script = std::string(PENWICK_SOURCE_DIR) + "/scripts/install-desktop-entry.sh";
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>(script.c_str()), const_cast<char*>(program.c_str()),
                  nullptr};
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_DATA_HOME", data_home.c_str(), TRUE);
  env = g_environ_setenv(env, "HOME", data_home.parent_path().c_str(), TRUE);
  ScriptRun run;
  gchar* errors = nullptr;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH lets "bash" be found on PATH; only standard error is captured.
  if (!g_spawn_sync(nullptr, argv, env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &errors, &run.status, &error)) {
    run.errors = error->message;
    g_error_free(error);
  } else {
    run.errors = errors != nullptr ? errors : "";
    // The raw wait status is decoded, so a script that exits with 2 reports 2, and one killed by a
    // signal reports -1.
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
  }
  g_free(errors);
  g_strfreev(env);
  return run;
}

// Wraps each argument in brackets so spaces and empty arguments show: {"a b", ""} gives "[a b][]".
std::string shown(const Arguments& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += "[" + argument + "]";
  return text;
}

TEST(DesktopEntries, TheMenuAndLogOnEntriesStartTheProgramAtAnyPath) {
  TempFolder temp;
  // The names cover quoting characters, shell metacharacters, Exec field codes built from '%', and
  // UTF-8 bytes beyond ASCII.
  const char* folders[] = {
      "plain",
      "with space",
      "double\"quote",
      "single'quote",
      "back\\slash",
      "dollar$HOME",
      "back`tick`",
      "semi;colon&and|or",
      "star*what?#no",
      "paren(s)<angle>~",
      "equals=sign",
      "percent%20%%f%u",
      "unicod\xc3\xa9 \xe2\x9c\x93",
  };
  const auto record = temp.path() / "arguments";
  int index = 0;
  for (const char* folder : folders) {
    const auto program = temp.path() / "programs" / folder / "penwick";
    make_recording_program(program, record);
    const std::string label = std::string(folder) + " #" + std::to_string(index);

    // Each folder gets its own home, because the menu entry's file name is the same for every
    // install.
    const auto data_home = temp.path() / ("home-" + std::to_string(index)) / "data";
    const ScriptRun script = install_menu_entry(program, data_home);
    ASSERT_EQ(script.status, 0) << label << ": " << script.errors;
    const auto menu_entry = data_home / "applications" / "com.penwick.desktop.desktop";
    // The Exec line must equal exactly the program path as quoted by quote_exec_argument. The
    // surrounding newlines make it match only a whole line.
    EXPECT_NE(read(menu_entry).find("\nExec=" + platform::quote_exec_argument(program.string()) + "\n"),
              std::string::npos)
        << label << ": " << read(menu_entry);

    const auto entry = temp.path() / "autostart" / ("entry-" + std::to_string(index) + ".desktop");
    // The log-on entry starts the same program with one extra argument, "--background".
    platform::XdgAutostart autostart(entry, program, {"--background"});
    ASSERT_TRUE(autostart.enable().ok()) << label;
    EXPECT_TRUE(autostart.is_enabled().value()) << label;
    ++index;
    // A '%' is written "%%", as the rules say, but GLib looks for the program
    // before undoing that, so it never starts such an entry.
    if (std::string_view(folder).find('%') != std::string_view::npos) continue;
    // The menu entry passes no arguments, so the record holds only $0, which is the program's
    // path.
    EXPECT_EQ(shown(launch(menu_entry, record)), shown({program.string()})) << label;
    EXPECT_EQ(shown(launch(entry, record)), shown({program.string(), "--background"})) << label;
  }
}

// The script must exit with 2 and name the control characters before it creates any folder.
// XdgAutostart::enable must fail with the same phrase.
TEST(DesktopEntries, BothWritersRefuseAPathWithControlCharacters) {
  TempFolder temp;
  for (const char* folder : {"new\nline", "tab\there", "bell\x07", "carriage\rreturn"}) {
    const auto program = temp.path() / "programs" / folder / "penwick";
    make_recording_program(program, temp.path() / "arguments");
    // One data home serves every case, which is only valid because a refused install must leave
    // nothing behind.
    const auto data_home = temp.path() / "home" / "data";
    const ScriptRun script = install_menu_entry(program, data_home);
    EXPECT_EQ(script.status, 2) << folder;
    EXPECT_NE(script.errors.find("contains control characters"), std::string::npos) << script.errors;
    EXPECT_FALSE(fs::exists(data_home / "applications")) << folder;

    platform::XdgAutostart autostart(temp.path() / "autostart" / "e.desktop", program, {"--background"});
    const auto status = autostart.enable();
    ASSERT_FALSE(status.ok()) << folder;
    EXPECT_NE(status.error().find("contains control characters"), std::string::npos) << status.error();
  }
}

}  // namespace
}  // namespace penwick::app
