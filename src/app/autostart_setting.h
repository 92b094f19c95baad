// Start at log-on as the user sees it: the first-run default, the tray's
// toggle and the marker that records that the default has been dealt with.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

#include "platform/autostart.h"

namespace penwick::app {

inline constexpr const char* kAutostartMarkerFile = "autostart-initialized";

// Turns start at log-on on at the first start on this account. Does nothing
// when the marker exists in `data_dir`; only writes the marker when the
// database already existed at this start (an installation that predates the
// marker keeps its setting); otherwise enables and writes the marker on
// success, or writes "Quillnest: could not turn on start with Windows: " and
// the facility's text to `errors`. Never fails.
void apply_autostart_default(platform::Autostart& autostart, const std::filesystem::path& data_dir,
                             bool existing_installation, std::ostream& errors);

// The tray's toggle: flips the setting, reports a failure to `errors` as
// "Quillnest: could not change start with Windows: " and the facility's text,
// passes the state the system reports afterwards to `show_mark` (when set),
// and writes the marker. Returns that state.
bool toggle_autostart(platform::Autostart& autostart, const std::filesystem::path& data_dir,
                      const std::function<void(bool)>& show_mark, std::ostream& errors);

// Reads is-enabled; a failure counts as off.
bool autostart_enabled_or_off(const platform::Autostart& autostart);

}  // namespace penwick::app
