// Entry point of the desktop application.
#include <malloc.h>

#include <iostream>
#include <optional>
#include <span>

#include "app/app_config.h"
#include "app/build_options.h"
#include "app/desktop_app.h"
#include "app/launch_args.h"

namespace {

// Test builds let a WebDriver session drive the window; a user's build never
// does.
constexpr bool kAutomationAllowed = PENWICK_AUTOMATION == 1;

}  // namespace

int main(int argc, char** argv) {
  // One heap for all threads: the store's worker, the thread that prepares
  // the organization and the planner's helpers would each keep a heap of
  // their own, and memory freed in one could not serve the others; what an
  // idle app holds would then be mostly free space. They seldom allocate at
  // the same time.
  mallopt(M_ARENA_MAX, 1);
  const auto options = penwick::app::parse_launch_arguments(
      std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0),
      kAutomationAllowed);
  if (options.show_help) {
    std::cout << penwick::help::help_text(penwick::app::app_help_page());
    return 0;
  }
  if (options.show_version) {
    std::cout << "penwick " << penwick::app::config::kVersion << '\n';
    return 0;
  }
  if (options.automation_refused) {
    std::cerr << "Quillnest: --automation is only accepted by test builds; ignored." << std::endl;
  }
  std::optional<penwick::platform::RestartHandover> restart;
  int status = 0;
  {
    penwick::app::DesktopApp app(options);
    status = app.run(argc > 0 ? argv[0] : "penwick");
    restart = app.take_restart_handover();
  }
  // Restarting: everything is let go of now; stay until the successor has
  // started, to put the version that ran back if it cannot.
  if (restart) return penwick::platform::finish_restart(std::move(*restart));
  return status;
}
