/*
 * Turns the command line into LaunchOptions, builds the argument list for the process a restart
 * starts, and holds the help page that --help prints. parse_launch_arguments makes one pass that
 * only sets flags, so the order of switches and any repeats do not matter. successor_arguments
 * rewrites the hiding switches to match the window's current state. app_help_page builds its page
 * once, on the first call, and hands out the same object from then on.
 */
#include "app/launch_args.h"

namespace penwick::app {

// Set from the build alone, so a test build keeps its hooks even when "--automation" is absent.
LaunchOptions parse_launch_arguments(std::span<const char* const> arguments_after_program, bool automation_allowed) {
  LaunchOptions options;
  options.test_build = automation_allowed;
  for (const char* raw : arguments_after_program) {
    // A null entry in the span is skipped rather than turned into a string_view.
    if (raw == nullptr) continue;
    const std::string_view argument(raw);
    // The checks are independent ifs, so one pass can set several flags; "--hidden --help" sets
    // both start_hidden and show_help, and main then checks help first.
    if (argument == "--background" || argument == "--hidden") options.start_hidden = true;
    if (argument == "--help" || argument == "-h") options.show_help = true;
    if (argument == "--version") options.show_version = true;
    if (argument == "--automation") {
      // These two flags always come out opposite: a test build sets automation and clears the
      // refusal, and a user's build does the reverse. Giving the switch twice gives the same
      // result.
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
    // Every hiding switch is dropped, however often it was given. For {"--hidden", "--x"} with
    // window_hidden true the result is {"--x", "--background"}; with window_hidden false it is
    // {"--x"}.
    if (argument != "--background" && argument != "--hidden") arguments.push_back(argument);
  }
  if (window_hidden) arguments.emplace_back("--background");
  return arguments;
}

const help::Page& app_help_page() {
  using help::Entry;
  // A function-local static, so the lambda runs once, with thread-safe initialisation. The
  // returned reference stays valid until the program ends.
  static const help::Page page = [] {
    help::Page p;
    p.program = "penwick";
    p.summary = "local-first note-taking app that organizes notes by itself";
    p.usage = {"[--background | --hidden]", "--help", "--version"};
    p.description =
        "Quillnest is a desktop note-taking app. You write plain text, Markdown or code in an editor with tabs; every "
        "note is saved on this computer shortly after the last keystroke into one SQLite database. On every change "
        "Quillnest re-derives titles, discovers smart collections from topics that recur across notes, files each "
        "note with a confidence and a readable reason, and tags it. Full-text search, a tray icon and start at login "
        "come with it.\n"
        "\n"
        "Each user runs one copy: a second start shows the running window instead. Closing the window hides it to the "
        "tray while the desktop shows tray icons; without one, closing saves the open note and quits. Quitting from "
        "the tray saves the open note first.\n"
        "\n"
        "A copy unpacked into a folder of the user's own checks for new releases over HTTPS, verifies their "
        "signature, keeps the previous version until the new one has started and puts it back when the new one "
        "cannot start. A copy installed by the system's package manager is updated by it instead.";
    p.sections.push_back({"Options",
                          {Entry{"--background, --hidden",
                                 "Starts in the tray with the window hidden, as the start at login does.",
                                 {"--background", "--hidden"}},
                           Entry{"--help, -h", "Prints this help and exits.", {"--help", "-h"}},
                           Entry{"--version", "Prints the version and exits.", {"--version"}}},
                          false});
    p.exit_status = {
        {"0", "Quillnest quit normally, or showed the window of the copy already running."},
        {"1", "Quillnest could not start; the reason is shown in a dialog and on standard error."},
    };
    p.environment = {
        {"XDG_DATA_HOME", "Where the data folder is; ~/.local/share when unset."},
        {"XDG_CONFIG_HOME", "Where the start-at-login entry is written; ~/.config when unset."},
        {"XDG_RUNTIME_DIR",
         "Holds the instance lock and the tray icon when it belongs to the user and nobody else may enter it; "
         "otherwise $XDG_CACHE_HOME/com.penwick.desktop/runtime (~/.cache when unset) is used."},
    };
    p.files = {
        {"$XDG_DATA_HOME/com.penwick.desktop/penwick.sqlite", "The note database, with its -wal and -shm files."},
        {"$XDG_DATA_HOME/com.penwick.desktop/backups/", "Copies of the database made before each update."},
        {"$XDG_CONFIG_HOME/autostart/com.penwick.desktop.desktop", "The start-at-login entry."},
    };
    p.see_also = {"penwick-cli(1)"};
    return p;
  }();
  return page;
}

}  // namespace penwick::app
