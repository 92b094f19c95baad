#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/autostart.h"
#include "platform/paths.h"

namespace penwick::platform {
namespace {

std::string home_folder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') return env;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path entry_file, std::filesystem::path executable,
                           std::vector<std::string> arguments)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::string XdgAutostart::entry_text() const {
  std::string exec = quote_exec_argument(executable_.string());
  for (const auto& argument : arguments_) exec += " " + quote_exec_argument(argument);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Quillnest\n"
         "Comment=Quillnest desktop app\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=com.penwick.desktop\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() const {
  std::ifstream in(entry_file_);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail("could not read the autostart entry " + entry_file_.string() + ": ", std::strerror(errno));
  }
  // Sessions skip entries that are hidden or switched off; so do we.
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(text).substr(0, equals));
    const std::string value = trim(std::string_view(text).substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  if (in.bad()) return fail("could not read the autostart entry " + entry_file_.string());
  return true;
}

Status XdgAutostart::enable() {
  std::error_code error;
  std::filesystem::create_directories(entry_file_.parent_path(), error);
  if (error) {
    return fail("could not create the autostart folder " + entry_file_.parent_path().string() + ": ", error.message());
  }
  // Write beside the entry and rename, so a session never reads half an entry.
  const std::filesystem::path temporary = entry_file_.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail("could not write the autostart entry " + entry_file_.string() + ": ", std::strerror(errno));
    out << entry_text();
    out.flush();
    if (!out) {
      const int saved = errno;
      std::filesystem::remove(temporary, error);
      return fail("could not write the autostart entry " + entry_file_.string() + ": ", std::strerror(saved));
    }
  }
  std::filesystem::rename(temporary, entry_file_, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("could not write the autostart entry " + entry_file_.string() + ": ", error.message());
  }
  return {};
}

Status XdgAutostart::disable() {
  std::error_code error;
  std::filesystem::remove(entry_file_, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    return fail("could not remove the autostart entry " + entry_file_.string() + ": ", error.message());
  }
  return {};
}

Result<std::filesystem::path> autostart_entry_path() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const std::string home = home_folder();
    if (home.empty()) return Error{"the home folder of this user is unknown (HOME is not set)"};
    config = std::filesystem::path(home) / ".config";
  }
  return config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("could not find the running program: ", error.message());
  return path;
}

std::string quote_exec_argument(const std::string& argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The key's value is itself an escaped string: every backslash is doubled.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace penwick::platform
