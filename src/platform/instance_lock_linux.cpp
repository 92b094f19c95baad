#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/instance_lock.h"
#include "platform/paths.h"

namespace penwick::platform {

InstanceLock InstanceLock::acquire(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Close-on-exec, so helper processes never inherit (and outlive us with) the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return InstanceLock(State::unavailable, -1,
                        "could not open the lock file " + file.string() + ": " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) return InstanceLock(State::held_by_another, -1, {});
    return InstanceLock(State::unavailable, -1, "could not lock " + file.string() + ": " + std::strerror(saved));
  }
  return InstanceLock(State::acquired, fd, {});
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path default_instance_lock_file() {
  const std::string name = std::string(kAppIdentifier) + ".lock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / name;
  }
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return std::filesystem::path(cache) / kAppIdentifier / name;
  }
  const char* home = std::getenv("HOME");
  std::string home_folder = home != nullptr ? home : "";
  if (home_folder.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home_folder = entry->pw_dir;
    }
  }
  if (home_folder.empty()) return {};
  return std::filesystem::path(home_folder) / ".cache" / kAppIdentifier / name;
}

}  // namespace penwick::platform
