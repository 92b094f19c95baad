#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process_restart.h"

extern char** environ;

namespace penwick::platform {
namespace {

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

Status start_successor(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  const std::string marker = std::string(kRestartAfterVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, marker.c_str(), marker.size()) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(marker + std::to_string(::getpid()));

  std::vector<char*> argv;
  std::string program = executable.string();
  argv.push_back(program.data());
  std::vector<std::string> argument_copies = arguments;
  for (auto& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing but standard input, output and error: an inherited lock or bus
  // connection would keep the successor from ever becoming the one instance.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
  if (error != 0) return Error{"Could not start " + program + ": " + std::strerror(error)};
  return {};
}

bool wait_for_predecessor(std::chrono::milliseconds limit) {
  const char* value = std::getenv(kRestartAfterVariable);
  if (value == nullptr) return false;
  pid_t predecessor = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), predecessor);
  const bool valid = error == std::errc() && end == text.data() + text.size() && predecessor > 1;
  ::unsetenv(kRestartAfterVariable);
  // Only the process that started us counts; once it has ended we have a new parent.
  if (!valid || ::getppid() != predecessor) return false;
  wait_for_exit(predecessor, limit);
  return true;
}

}  // namespace penwick::platform
