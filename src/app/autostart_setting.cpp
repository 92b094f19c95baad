/*
 * Keeps start at log-on and its marker file in step. apply_autostart_default applies the first-run
 * default once and uses the marker in the data folder to remember that it has; toggle_autostart
 * flips the setting and reads it back. Failures are printed to the given stream, not returned.
 */
#include "app/autostart_setting.h"

#include <fstream>
#include <system_error>

namespace penwick::app {
namespace {

void write_marker(const std::filesystem::path& data_dir) {
  // A marker that cannot be written only means the default may be tried again.
  std::ofstream out(data_dir / kAutostartMarkerFile, std::ios::binary | std::ios::trunc);
  out << "1\n";
}

// An error while checking counts as no marker, so the default is tried again.
bool marker_exists(const std::filesystem::path& data_dir) {
  std::error_code error;
  return std::filesystem::exists(data_dir / kAutostartMarkerFile, error) && !error;
}

}  // namespace

bool autostart_enabled_or_off(const platform::Autostart& autostart) {
  const auto enabled = autostart.is_enabled();
  return enabled.ok() && enabled.value();
}

void apply_autostart_default(platform::Autostart& autostart, const std::filesystem::path& data_dir,
                             bool existing_installation, std::ostream& errors) {
  if (marker_exists(data_dir)) return;
  // An existing installation keeps whatever setting it has; only the marker is written.
  if (existing_installation) {
    write_marker(data_dir);
    return;
  }
  // On failure the marker is not written, so the next start tries again.
  if (auto status = autostart.enable(); !status.ok()) {
    errors << "Quillnest: could not turn on start with Windows: " << status.error() << '\n' << std::flush;
    return;
  }
  write_marker(data_dir);
}

bool toggle_autostart(platform::Autostart& autostart, const std::filesystem::path& data_dir,
                      const std::function<void(bool)>& show_mark, std::ostream& errors) {
  const bool old_state = autostart_enabled_or_off(autostart);
  const Status status = old_state ? autostart.disable() : autostart.enable();
  if (!status.ok()) {
    errors << "Quillnest: could not change start with Windows: " << status.error() << '\n' << std::flush;
  }
  const auto now = autostart.is_enabled();
  // When the read-back fails, the state from before the flip is shown and returned.
  const bool state = now.ok() ? now.value() : old_state;
  if (show_mark) show_mark(state);
  // Written even after a failure, so once the user has used the toggle the first-run default never
  // runs.
  write_marker(data_dir);
  return state;
}

}  // namespace penwick::app
