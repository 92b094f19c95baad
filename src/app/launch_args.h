// What the command line asks of this start.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "help/help_page.h"

namespace penwick::app {

struct LaunchOptions {
  // "--background" or "--hidden": start in the tray with the window hidden.
  bool start_hidden = false;
  // "--automation": run under a WebDriver session (end-to-end tests), as an
  // instance of its own that neither hands over to nor blocks another. Only
  // test builds accept it.
  bool automation = false;
  // "--automation" was given to a build that does not accept it, and ignored.
  bool automation_refused = false;
  // A test build (one that accepts "--automation"): the end-to-end tests'
  // hooks are on, whatever the arguments.
  bool test_build = false;
  // "--help" or "-h": print the help (app_help_page()) and end.
  bool show_help = false;
  // "--version": print the version and end.
  bool show_version = false;
};

// The app's help: the one source of its --help text and manual page. Every
// switch parse_launch_arguments() knows for a user's build is in it.
const help::Page& app_help_page();

// Scans the arguments after the program path. Switches match only as whole,
// case-sensitive arguments; everything else is ignored, "--automation" too
// unless `automation_allowed` (a test build).
LaunchOptions parse_launch_arguments(std::span<const char* const> arguments_after_program, bool automation_allowed);

// The arguments of the process a restart starts: this start's arguments
// without its hiding switches, plus "--background" when the window is hidden
// now, so a restart keeps the window as the user last saw it.
std::vector<std::string> successor_arguments(const std::vector<std::string>& arguments_after_program,
                                             bool window_hidden);

}  // namespace penwick::app
