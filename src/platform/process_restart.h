// The process facility's restart: a successor process is started from the
// executable's path (where an update may have put a new version). It waits
// until this process has let go of the application's name and files before
// it starts up, so the single-instance guard finds nobody holding the name;
// this process then waits for the successor to report that it started, so
// that a new version which cannot start can be replaced by the one that ran.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

// The environment variable that tells a successor which process to wait for.
inline constexpr const char* kRestartAfterVariable = "PENWICK_RESTART_AFTER";
// The successor's inherited file descriptor that turns readable (end of file)
// once its predecessor has let go.
inline constexpr const char* kRestartReleaseVariable = "PENWICK_RESTART_RELEASE_FD";
// The successor's inherited file descriptor to write one byte to once it has
// started up.
inline constexpr const char* kRestartStartedVariable = "PENWICK_RESTART_STARTED_FD";

// The arguments this process was started with, after the program path.
std::vector<std::string> current_arguments();

// How a successor's start went.
struct SuccessorStart {
  bool started = false;  // it reported a completed start-up
  std::string ending;    // otherwise how it ended: "it ended with exit code 127", ...
};

// A started successor, held by its predecessor. Letting it go (destruction or
// release()) lets it start up.
class Successor {
 public:
  Successor(pid_t pid, int release_fd, int started_fd) : pid_(pid), release_fd_(release_fd), started_fd_(started_fd) {}
  ~Successor();
  Successor(Successor&& other) noexcept
      : pid_(other.pid_),
        release_fd_(std::exchange(other.release_fd_, -1)),
        started_fd_(std::exchange(other.started_fd_, -1)) {}
  Successor& operator=(Successor&& other) noexcept;
  Successor(const Successor&) = delete;
  Successor& operator=(const Successor&) = delete;

  pid_t pid() const { return pid_; }

  // This process has let go of the application: the successor may go on.
  void release();

  // Releases the successor, then waits until it reports a completed start-up
  // or ends without one. A successor still starting after `limit` counts as
  // started (a version that does not report, say).
  SuccessorStart wait_for_start(std::chrono::milliseconds limit);

 private:
  pid_t pid_;
  int release_fd_;
  int started_fd_;
};

// Starts `executable` with `arguments` (after the program path) and this
// process's environment plus kRestartAfterVariable, the two restart file
// descriptors and `extra_environment` ("NAME=value" entries); it inherits no
// other open files but standard input, output and error. Fails with the
// reason when it cannot be started (a missing or unrunnable file).
Result<Successor> start_successor(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& extra_environment = {});

// In a successor, first thing: when kRestartAfterVariable names this
// process's parent, waits up to `limit` for the parent to let go (or to end).
// Removes the restart variables either way, keeping the descriptor that
// report_started() writes to. True when it waited for a predecessor.
bool wait_for_predecessor(std::chrono::milliseconds limit);

// Tells the predecessor that this process has started up; nothing when it was
// not started by a restart. Once only.
void report_started();

}  // namespace penwick::platform
