/*
 * Implements InstanceLock with flock on a descriptor kept open for the object's life; the lock
 * ends when that descriptor closes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"

namespace penwick::platform {

InstanceLock InstanceLock::acquire(const std::filesystem::path& file) {
  // Close-on-exec, so helper processes never inherit (and outlive us with) the
  // lock; no following a link planted in the lock's place.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return InstanceLock(State::unavailable, -1,
                        "could not open the lock file " + file.string() + ": " + std::strerror(errno));
  }
  // Non-blocking, so a held lock returns EWOULDBLOCK at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) return InstanceLock(State::held_by_another, -1, {});
    return InstanceLock(State::unavailable, -1, "could not lock " + file.string() + ": " + std::strerror(saved));
  }
  // Keeps the descriptor; closing it is what releases the lock.
  return InstanceLock(State::acquired, fd, {});
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

// Closes this object's own descriptor first, releasing any lock it held, then takes the other's;
// setting other.fd_ to -1 leaves one owner to close it.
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
  auto folder = private_runtime_dir();
  if (!folder.ok()) return {};
  return folder.value() / "instance.lock";
}

}  // namespace penwick::platform
