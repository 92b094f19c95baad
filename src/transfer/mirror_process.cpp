/*
 * Runs the notes-folder mirror in the foreground until SIGTERM or SIGINT and turns its reports
 * into console lines. Both signals are blocked and routed to a signalfd, whose descriptor is
 * passed to run_mirror as its stop source. on_pass prints a banner on the first pass, each refused
 * file on standard error, and a comma-joined count line on standard output. Any status error from
 * run_mirror becomes exit code 1.
 */
#include "transfer/mirror_process.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "transfer/notes_folder.h"

namespace penwick::transfer {
namespace {

// A newline in a path or reason would split one report across lines, so each newline becomes a
// space.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void add_count(std::string& line, std::size_t n, const char* one, const char* many) {
  // Zero counts are left out, so a pass that changed nothing prints no count line.
  if (n == 0) return;
  if (!line.empty()) line += ", ";
  line += std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int mirror_until_signalled(const std::filesystem::path& database, const std::filesystem::path& folder) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocking must come first; otherwise the signals would take their default action and end the
  // process instead of making stop_fd readable.
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    std::cerr << "Failed to start the notes folder: cannot take SIGTERM and SIGINT\n";
    return 1;
  }
  const int stop_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stop_fd < 0) {
    std::cerr << "Failed to start the notes folder: cannot take SIGTERM and SIGINT\n";
    return 1;
  }
  bool started = false;
  const auto on_pass = [&](const MirrorReport& report) {
    // The banner waits for the first report, so it appears only once a pass has completed.
    if (!started) {
      std::cout << "Keeping the notes folder " << folder.string() << " (stop with Ctrl+C)\n";
      started = true;
    }
    for (const auto& problem : report.problems) {
      std::cerr << one_line(problem.path.string()) << ": left alone, " << one_line(problem.reason) << '\n';
    }
    std::string line;
    add_count(line, report.files_written, "file written", "files written");
    add_count(line, report.files_removed, "file removed", "files removed");
    add_count(line, report.notes_created, "new note", "new notes");
    add_count(line, report.notes_updated, "note updated", "notes updated");
    add_count(line, report.notes_deleted, "note deleted", "notes deleted");
    add_count(line, report.conflicts, "conflict kept as a second note", "conflicts kept as second notes");
    if (!line.empty()) std::cout << line << '\n';
    std::cout.flush();
  };
  // Errors that run_mirror reports through this callback do not end the process here.
  const auto on_error = [](const std::string& error) { std::cerr << one_line(error) << '\n'; };
  Status status = run_mirror(database, folder, stop_fd, on_pass, on_error);
  ::close(stop_fd);
  // Only a failed status gives 1; otherwise the function returns 0.
  if (!status) {
    std::cerr << one_line(status.error()) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace penwick::transfer
