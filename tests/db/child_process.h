// Runs part of a test in a child process, for faults the test process must not
// suffer itself: fewer rights, a tiny file system, a file size limit, a kill.
// The child reports what it saw as lines of text, which the parent compares.
#pragma once

#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace penwick::testing {

// What the child wrote, and how it ended.
struct ChildRun {
  std::vector<std::string> lines;
  std::string skipped;  // why the child could not set up its fault; empty when it could
  int status = 0;       // as waitpid gives it

  bool killed_by(int signal_number) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }
  bool finished() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The child's side: report lines, or give up on a fault it cannot set up.
class Child {
 public:
  explicit Child(int fd) : fd_(fd) {}

  void report(const std::string& line) { write_all(line + "\n"); }

  [[noreturn]] void skip(const std::string& why) {
    write_all("SKIP " + why + "\n");
    ::_exit(0);
  }

  // Makes permission bits bind this process even when it runs as root, by
  // dropping every capability (root's right to write past them among them).
  void obey_file_permissions() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capset, &header, data) != 0)
      skip(std::string("cannot drop capabilities: ") + std::strerror(errno));
  }

  // Mounts a file system of `bytes` over `folder`, seen by this process only
  // (a private mount namespace; a user namespace too when not root).
  void mount_small_filesystem(const std::filesystem::path& folder, std::size_t bytes) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) skip(std::string("no user namespace: ") + std::strerror(errno));
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      skip(std::string("no mount namespace: ") + std::strerror(errno));
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      skip(std::string("cannot mount a small file system: ") + std::strerror(errno));
    }
  }

  // Files this process writes cannot grow past `bytes`; a write beyond fails
  // with EFBIG instead of ending the process.
  void limit_file_size(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) skip(std::string("cannot limit file sizes: ") + std::strerror(errno));
  }

 private:
  void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  int fd_;
};

// Runs body in a forked child and waits for it. The body must not use gtest
// assertions (they would fail in the child only): it reports instead.
inline ChildRun run_in_child(const std::function<void(Child&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    Child child(fds[1]);
    try {
      body(child);
    } catch (const std::exception& e) {
      child.report(std::string("exception: ") + e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ChildRun run;
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.starts_with("SKIP ")) {
      run.skipped = line.substr(5);
    } else {
      run.lines.push_back(std::move(line));
    }
  }
  return run;
}

}  // namespace penwick::testing
