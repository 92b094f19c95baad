/*
 * Decides the exit code of the process that restarted the application. It returns 0 as soon as the
 * successor reports start-up within the limit. Otherwise, if an update put it in place and a
 * previous program is kept, it rolls back and starts that program with a notice.
 */
#include "platform/updater/restart_guard.h"

#include <iostream>
#include <system_error>

#include "platform/updater/self_install.h"

namespace penwick::platform {

int finish_restart(RestartHandover handover, std::chrono::milliseconds limit) {
  const auto start = handover.successor.wait_for_start(limit);
  if (start.started) return 0;
  const auto& executable = handover.executable;
  const auto& version = handover.installed_version;
  std::error_code error;
  // The error_code overload keeps exists from throwing, so an unreadable path counts as no kept
  // copy.
  if (version.empty() || !std::filesystem::exists(previous_executable_path(executable), error)) {
    std::cerr << "Quillnest could not start again: " << start.ending << "." << std::endl;
    return 1;
  }
  if (auto restored = roll_back_update(executable, version); !restored.ok()) {
    std::cerr << "Quillnest " << version << " could not start (" << start.ending
              << "), and the version from before could not be put back: " << restored.error() << std::endl;
    return 1;
  }
  const std::string notice = "Quillnest " + version + " could not start on this computer (" + start.ending +
                             "), so the version you had before was put back. Your notes are as they were; " + version +
                             " will not be installed again.";
  std::cerr << notice << std::endl;
  // The notice travels as a NAME=text environment entry, so the restored version can show it.
  auto restarted =
      start_successor(executable, handover.arguments, {std::string(kUpdateRolledBackVariable) + "=" + notice});
  if (!restarted.ok()) {
    std::cerr << "Quillnest could not start again: " << restarted.error() << std::endl;
    return 1;
  }
  return 0;  // letting it go starts it
}

}  // namespace penwick::platform
