// Start at log-on: a per-user entry that the session starts with the
// application. The program relies only on is-enabled, enable and disable.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

// The per-user autostart facility. Every operation either succeeds or gives
// one error text; none of them throws. Called from the event-loop thread only.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // True when the entry exists, the session would start it, and it starts
  // this program.
  virtual Result<bool> is_enabled() const = 0;
  // Creates or rewrites the entry so that it starts the program.
  virtual Status enable() = 0;
  // Removes the entry; an absent entry is already disabled.
  virtual Status disable() = 0;
};

// An XDG autostart entry: a desktop entry file in the user's autostart folder
// whose Exec line runs `executable` by absolute path with `arguments`. It is
// enabled when its Exec names `executable`; enable() refuses what
// check_exec_arguments refuses.
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path entry_file, std::filesystem::path executable, std::vector<std::string> arguments);

  Result<bool> is_enabled() const override;
  Status enable() override;
  Status disable() override;

  // The full text written by enable().
  std::string entry_text() const;

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

// Where this application's entry lives: $XDG_CONFIG_HOME (when absolute) or
// ~/.config, then "autostart/com.penwick.desktop.desktop". Fails only when
// neither the variable nor the home folder is known.
Result<std::filesystem::path> autostart_entry_path();

// The absolute path of the running executable.
Result<std::filesystem::path> current_executable();

// Quotes one argument for a desktop entry's Exec key, both the Exec quoting
// rules and the string escaping of the key's value: arguments with reserved
// characters are wrapped in double quotes, '"', '`', '$' and '\' are escaped
// inside them, every backslash is then doubled, and '%' is doubled.
// scripts/install-desktop-entry.sh follows the same rules; arguments with
// control characters are refused by both (check_exec_arguments).
std::string quote_exec_argument(const std::string& argument);

// The arguments of an Exec value as written in the entry file: the string
// escapes undone, then split and unquoted by the Exec rules, "%%" read as
// '%' and other field codes left out.
std::vector<std::string> parse_exec_value(std::string_view value);

// Succeeds when the program and its arguments can start at log-on: no
// control characters, and check_only_owner_can_change for the program.
Status check_exec_arguments(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Succeeds when nobody but `user` (and root) may change `executable` or any
// folder on its real path: each belongs to `user` or root and is writable by
// neither group nor others, a sticky folder (such as /tmp) excepted.
Status check_only_owner_can_change(const std::filesystem::path& executable, uid_t user);

}  // namespace penwick::platform
