#include "app/launch_args.h"

namespace penwick::app {

LaunchOptions parse_launch_arguments(std::span<const char* const> arguments_after_program, bool automation_allowed) {
  LaunchOptions options;
  options.test_build = automation_allowed;
  for (const char* raw : arguments_after_program) {
    if (raw == nullptr) continue;
    const std::string_view argument(raw);
    if (argument == "--background" || argument == "--hidden") options.start_hidden = true;
    if (argument == "--automation") {
      options.automation = automation_allowed;
      options.automation_refused = !automation_allowed;
    }
  }
  return options;
}

std::vector<std::string> successor_arguments(const std::vector<std::string>& arguments_after_program,
                                             bool window_hidden) {
  std::vector<std::string> arguments;
  for (const auto& argument : arguments_after_program) {
    if (argument != "--background" && argument != "--hidden") arguments.push_back(argument);
  }
  if (window_hidden) arguments.emplace_back("--background");
  return arguments;
}

}  // namespace penwick::app
