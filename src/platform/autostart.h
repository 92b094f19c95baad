// Start at log-on: a per-user entry that the session starts with the
// application. The program relies only on is-enabled, enable and disable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

// The per-user autostart facility. Every operation either succeeds or gives
// one error text; none of them throws. Called from the event-loop thread only.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // True when the entry exists and the session would start it.
  virtual Result<bool> is_enabled() const = 0;
  // Creates or rewrites the entry so that it starts the program.
  virtual Status enable() = 0;
  // Removes the entry; an absent entry is already disabled.
  virtual Status disable() = 0;
};

// An XDG autostart entry: a desktop entry file in the user's autostart folder
// whose Exec line runs `executable` by absolute path with `arguments`.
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
// inside them, and '%' is doubled.
std::string quote_exec_argument(const std::string& argument);

}  // namespace penwick::platform
