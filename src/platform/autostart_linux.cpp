/*
 * Implements the XDG autostart entry on Linux. enable() first vets the program and its arguments,
 * then writes entry_text() to a temporary file beside the entry and renames it into place.
 * is_enabled() reads the entry back, honouring the Hidden and X-GNOME-Autostart-enabled switches,
 * and compares the first Exec argument with the executable. disable() only removes the file.
 * quote_exec_argument and parse_exec_value work in opposite directions: quoting applies the Exec
 * rules and then the string-value escaping, while parsing undoes the string escapes and then the
 * Exec quoting, so a written Exec line reads back as the same arguments.
 */
#include <pwd.h>
#include <sys/stat.h>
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

// HOME wins when set and non-empty; otherwise the password entry of the real user id; otherwise
// empty, which autostart_entry_path turns into an error.
std::string home_folder() {
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') return env;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

// Strips spaces, tabs and carriage returns at both ends, so entries saved with CRLF line ends
// compare the same; all-blank text gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    // The unsigned cast keeps bytes of 0x80 and above, such as UTF-8, from counting as control
    // characters; only bytes below 0x20 and DEL do.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A value of type string with its escapes (\s \n \t \r \\) undone.
std::string unescape_string_value(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      // An unknown escape keeps both characters, so "\$" survives for the Exec unquoting in
      // parse_exec_value to undo.
      default:
        text += '\\';
        text += value[i];
        break;
    }
  }
  return text;
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path entry_file, std::filesystem::path executable,
                           std::vector<std::string> arguments)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::string XdgAutostart::entry_text() const {
  // For the executable "/opt/my app/run" and the argument "--hidden", the space forces quotes,
  // giving Exec="/opt/my app/run" --hidden.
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
    // A missing file, or a missing folder on its way, means disabled rather than an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail("could not read the autostart entry " + entry_file_.string() + ": ", std::strerror(errno));
  }
  // Sessions skip entries that are hidden or switched off; so do we. An entry
  // that starts another program (an older copy elsewhere) is not ours.
  bool in_main_group = false;
  bool starts_this_program = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      // Each group header switches reading on or off; keys in any group other than [Desktop Entry]
      // are ignored.
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(text).substr(0, equals));
    const std::string value = trim(std::string_view(text).substr(equals + 1));
    // Either switch ends the read at once, whatever Exec line follows.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    if (key == "Exec") {
      const auto arguments = parse_exec_value(value);
      // A later Exec line replaces the verdict of an earlier one; the comparison is exact text, so
      // the same program under another spelling of its path does not count.
      starts_this_program = !arguments.empty() && arguments.front() == executable_.string();
    }
  }
  // bad() separates a real read failure from the end of file that ends getline.
  if (in.bad()) return fail("could not read the autostart entry " + entry_file_.string());
  return starts_this_program;
}

Status XdgAutostart::enable() {
  // The check comes first, so nothing is written for a program that others could replace.
  if (Status s = check_exec_arguments(executable_, arguments_); !s.ok()) return s;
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
    // Flushing before the check makes buffered write errors show here instead of being lost when
    // the stream closes.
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
  // An absent file, or a parent that is not a folder, already means disabled.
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
  // /proc/self/exe is the kernel's link to the running binary's absolute path; reading it fails
  // when /proc is unavailable.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("could not find the running program: ", error.message());
  return path;
}

std::string quote_exec_argument(const std::string& argument) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted so that it survives as "" instead of vanishing.
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // The argument a\b becomes "a\\b" here and then "a\\\\b" after the doubling below, which
    // parse_exec_value turns back into a\b.
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The key's value is itself an escaped string: every backslash is doubled.
  std::string escaped;
  for (const char c : quoted) {
    // Newline and tab become escapes, although check_exec_arguments refuses them before enable()
    // writes.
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

std::vector<std::string> parse_exec_value(std::string_view value) {
  const std::string text = unescape_string_value(value);
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::string argument;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        argument += text[i];
      }
      ++i;  // the closing quote
    } else {
      // Unquoted, an argument runs to the next space or tab, and quotes within it are taken
      // literally.
      for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) argument += text[i];
    }
    // "%%" is a percent sign; other field codes stand for files or URLs the
    // session would pass, none of which it does at log-on.
    std::string expanded;
    // "%%f" gives "%f", "%f" gives nothing, and a trailing lone "%" is kept.
    for (std::size_t j = 0; j < argument.size(); ++j) {
      if (argument[j] != '%' || j + 1 == argument.size()) {
        expanded += argument[j];
      } else if (argument[++j] == '%') {
        expanded += '%';
      }
    }
    arguments.push_back(std::move(expanded));
  }
  return arguments;
}

Status check_exec_arguments(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  // A desktop entry's value is one line; rather than escape what a line and
  // its readers cannot hold reliably, refuse it.
  if (has_control_character(executable.string())) {
    return Error{"the program's path " + executable.string() + " contains control characters"};
  }
  for (const auto& argument : arguments) {
    if (has_control_character(argument)) return Error{"an argument contains control characters"};
  }
  // Uses the effective user id, the one whose rights the entry would run with.
  return check_only_owner_can_change(executable, geteuid());
}

Status check_only_owner_can_change(const std::filesystem::path& executable, uid_t user) {
  std::error_code error;
  // canonical resolves every link, so the checks below apply to the real file and to the real
  // folders above it.
  const auto program = std::filesystem::canonical(executable, error);
  if (error) return fail("could not find the program " + executable.string() + ": ", error.message());
  // Whoever may replace the program, or rename a folder on its way, would
  // have it started at every log-on with this user's rights.
  for (auto entry = program;; entry = entry.parent_path()) {
    struct stat status {};
    if (::lstat(entry.c_str(), &status) != 0) {
      return fail("could not inspect " + entry.string() + ": ", std::strerror(errno));
    }
    // Files and folders owned by root are accepted as well as the user's own.
    if (status.st_uid != user && status.st_uid != 0) {
      return Error{"other users may change the program " + program.string() + " (" + entry.string() +
                   " belongs to another user)"};
    }
    // A sticky folder is accepted because others cannot rename or remove entries in it that they
    // do not own.
    const bool sticky_folder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
      return Error{"other users may change the program " + program.string() + " (" + entry.string() +
                   " is writable by others)"};
    }
    // The root's parent is itself, so the loop ends after checking "/".
    if (entry == entry.parent_path()) break;
  }
  return {};
}

}  // namespace penwick::platform
