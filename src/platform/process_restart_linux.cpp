#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/process_restart.h"

extern char** environ;

namespace penwick::platform {
namespace {

// Where the successor finds the two restart descriptors.
constexpr int kReleaseFd = 3;
constexpr int kStartedFd = 4;

// The descriptor report_started() writes to; -1 when there is none.
int started_report_fd = -1;

// Waits up to `limit` for `fd` to turn readable (data or end of file); true
// when it did.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The number in `text` when all of it is one, above `minimum`.
std::optional<int> whole_number(const char* text, int minimum) {
  if (text == nullptr) return std::nullopt;
  int value = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value <= minimum) return std::nullopt;
  return value;
}

// `fd` when it is open and of the file type `type` (S_IFIFO, S_IFSOCK), made
// close-on-exec so that no helper process this one starts holds it.
std::optional<int> inherited(std::optional<int> fd, mode_t type) {
  struct stat info {};
  if (!fd || ::fstat(*fd, &info) != 0 || (info.st_mode & S_IFMT) != type) return std::nullopt;
  ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

std::string describe_ending(int status) {
  if (WIFEXITED(status)) return "it ended with exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return "it was ended by signal " + std::to_string(WTERMSIG(status)) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "it ended";
}

// Waits for `pid` to end without being its parent: a pidfd turns readable
// when the process exits. Polls on kernels without pidfds.
void wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd watched{fd, POLLIN, 0};
    while (::poll(&watched, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::getppid() == pid && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::vector<std::string> current_arguments() {
  std::string text;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

Successor::~Successor() {
  release();
  if (started_fd_ >= 0) ::close(started_fd_);
}

Successor& Successor::operator=(Successor&& other) noexcept {
  if (this != &other) {
    release();
    if (started_fd_ >= 0) ::close(started_fd_);
    pid_ = other.pid_;
    release_fd_ = std::exchange(other.release_fd_, -1);
    started_fd_ = std::exchange(other.started_fd_, -1);
  }
  return *this;
}

void Successor::release() {
  if (release_fd_ >= 0) ::close(release_fd_);
  release_fd_ = -1;
}

SuccessorStart Successor::wait_for_start(std::chrono::milliseconds limit) {
  release();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (started_fd_ < 0 || !wait_readable(started_fd_, limit)) return {true, {}};
  char report = 0;
  ssize_t got = 0;
  do {
    got = ::recv(started_fd_, &report, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got == 1) return {true, {}};
  // Closed without a report: the successor has ended, or is about to.
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) return {false, describe_ending(status)};
    if (ended < 0 && errno != EINTR) return {false, "it ended"};
    if (std::chrono::steady_clock::now() >= deadline) return {true, {}};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<Successor> start_successor(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& extra_environment) {
  const auto replaced = [&](const char* entry) {
    const std::string_view text(entry);
    const auto name = text.substr(0, text.find('=') + 1);
    for (const char* ours : {kRestartAfterVariable, kRestartReleaseVariable, kRestartStartedVariable}) {
      if (name == std::string(ours) + "=") return true;
    }
    for (const auto& extra : extra_environment) {
      if (name == extra.substr(0, extra.find('=') + 1)) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kRestartAfterVariable) + "=" + std::to_string(::getpid()));
  environment.push_back(std::string(kRestartReleaseVariable) + "=" + std::to_string(kReleaseFd));
  environment.push_back(std::string(kRestartStartedVariable) + "=" + std::to_string(kStartedFd));
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());

  const std::string program = executable.string();
  const auto failure = [&](int error) { return Error{"Could not start " + program + ": " + std::strerror(error)}; };
  // The successor's ends are moved above the numbers they will get, so that
  // putting one in place cannot overwrite the other.
  int release[2] = {-1, -1};
  int started[2] = {-1, -1};
  if (::pipe2(release, O_CLOEXEC) != 0) return failure(errno);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, started) != 0) {
    const int saved = errno;
    ::close(release[0]);
    ::close(release[1]);
    return failure(saved);
  }
  const int child_release = ::fcntl(release[0], F_DUPFD_CLOEXEC, 10);
  const int child_started = ::fcntl(started[1], F_DUPFD_CLOEXEC, 10);
  ::close(release[0]);
  ::close(started[1]);
  const auto close_all = [&] {
    for (const int fd : {child_release, child_started, release[1], started[0]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (child_release < 0 || child_started < 0) {
    const int saved = errno;
    close_all();
    return failure(saved);
  }

  std::vector<char*> argv;
  std::string program_copy = program;
  argv.push_back(program_copy.data());
  std::vector<std::string> argument_copies = arguments;
  for (auto& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing but standard input, output, error and the two restart
  // descriptors: an inherited lock or bus connection would keep the successor
  // from ever becoming the one instance.
  posix_spawn_file_actions_adddup2(&actions, child_release, kReleaseFd);
  posix_spawn_file_actions_adddup2(&actions, child_started, kStartedFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kStartedFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(child_release);
  ::close(child_started);
  if (error != 0) {
    ::close(release[1]);
    ::close(started[0]);
    return failure(error);
  }
  return Successor(child, release[1], started[0]);
}

bool wait_for_predecessor(std::chrono::milliseconds limit) {
  const auto predecessor = whole_number(std::getenv(kRestartAfterVariable), 1);
  // Plain descriptors (-1 for none) rather than optionals, which GCC's
  // maybe-uninitialized analysis misreads across the branches below.
  const int release =
      predecessor ? inherited(whole_number(std::getenv(kRestartReleaseVariable), 2), S_IFIFO).value_or(-1) : -1;
  const int started =
      predecessor ? inherited(whole_number(std::getenv(kRestartStartedVariable), 2), S_IFSOCK).value_or(-1) : -1;
  for (const char* variable : {kRestartAfterVariable, kRestartReleaseVariable, kRestartStartedVariable}) {
    ::unsetenv(variable);
  }
  if (started >= 0) started_report_fd = started;
  // Only the process that started us counts; once it has ended we have a new parent.
  const bool waits = predecessor && ::getppid() == *predecessor;
  if (waits && release >= 0) {
    wait_readable(release, limit);  // end of file once it lets go, or ends
  } else if (waits) {
    wait_for_exit(*predecessor, limit);  // a predecessor that does not let go before it ends
  }
  if (release >= 0) ::close(release);
  return waits;
}

void report_started() {
  if (started_report_fd < 0) return;
  // A predecessor that no longer listens is no reason to end (MSG_NOSIGNAL).
  while (::send(started_report_fd, "1", 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  ::close(started_report_fd);
  started_report_fd = -1;
}

}  // namespace penwick::platform
