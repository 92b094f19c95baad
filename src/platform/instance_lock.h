// A per-user lock that keeps a second copy of the program from running beside
// the first when the session bus cannot tell them apart.
#pragma once

#include <filesystem>
#include <string>

namespace penwick::platform {

// An exclusive advisory lock on a file, held until the object is destroyed
// or the process ends (the kernel drops it then, even after a crash).
class InstanceLock {
 public:
  enum class State {
    acquired,         // this process holds the lock
    held_by_another,  // another process holds it
    unavailable,      // the lock file could not be opened; error() says why
  };

  // Opens (creating if needed, in an existing folder) and locks `file`
  // without waiting. A symbolic link in the file's place is refused.
  static InstanceLock acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  InstanceLock(State state, int fd, std::string error) : state_(state), fd_(fd), error_(std::move(error)) {}

  State state_;
  int fd_;
  std::string error_;
};

// The lock file of this application, "instance.lock" in its private runtime
// folder (runtime_dir.h), which this call creates. Empty when there is none.
std::filesystem::path default_instance_lock_file();

}  // namespace penwick::platform
