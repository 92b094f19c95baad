/*
 * Implements ExportFolder with POSIX calls made relative to a held folder descriptor. open()
 * creates missing parents and keeps a descriptor of the folder. make_folder and write_new_file
 * then create entries through that descriptor, refusing links and never replacing what is already
 * there. Each mode is set again with chmod or fchmod after creation, because mkdir and open apply
 * the umask. Moving hands the descriptor over and leaves -1 behind, so only one object closes it.
 */
#include "platform/export_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_descriptor.h"

namespace penwick::platform {
namespace {

std::string describe_errno(int error) { return std::strerror(error); }

// Creates `folder` and its missing parents with `mode`.
int make_folders(const std::filesystem::path& folder, mode_t mode) {
  // Walks upward collecting missing components until one exists; stat follows links, so an
  // existing link to a folder ends the walk.
  std::vector<std::filesystem::path> missing;
  for (auto current = folder; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) break;
    if (errno != ENOENT) return errno;
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated for a folder made at the same moment by someone else; chmod follows
    // because mkdir's mode is masked by the umask.
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return errno;
    ::chmod(it->c_str(), mode);
  }
  return 0;
}

}  // namespace

ExportModes ExportModes::for_umask(mode_t umask) {
  // A umask of 022 gives 0755 and 0644; 077 gives 0700 and 0600.
  return ExportModes{static_cast<mode_t>(0777 & ~umask), static_cast<mode_t>(0666 & ~umask)};
}

ExportFolder::ExportFolder(int fd, std::filesystem::path path, ExportModes modes)
    : fd_(fd), path_(std::move(path)), modes_(modes) {}

ExportFolder::ExportFolder(ExportFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), modes_(other.modes_) {}

ExportFolder& ExportFolder::operator=(ExportFolder&& other) noexcept {
  if (this != &other) {
    // The descriptor being replaced is closed before the other's is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    modes_ = other.modes_;
  }
  return *this;
}

ExportFolder::~ExportFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ExportFolder> ExportFolder::open(const std::filesystem::path& path, const ExportModes& modes) {
  if (const int error = make_folders(path, modes.folder); error != 0) return Error{describe_errno(error)};
  // No O_NOFOLLOW here, since the folder the user named may itself be a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{describe_errno(errno)};
  return ExportFolder(fd, path, modes);
}

Result<bool> ExportFolder::is_empty() const {
  // Opening "." gives a new descriptor that fdopendir and closedir can own, leaving fd_ open and
  // its read position untouched.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{describe_errno(errno)};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Error{describe_errno(error)};
  }
  bool empty = true;
  // errno is reset so that a readdir failure can be told from the end of the listing; it matters
  // only when no entry was found.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  const int error = errno;
  ::closedir(dir);
  if (empty && error != 0) return Error{describe_errno(error)};
  return empty;
}

Result<std::optional<ExportFolder>> ExportFolder::make_folder(const std::string& name, bool take_existing) {
  if (::mkdirat(fd_, name.c_str(), modes_.folder) == 0) {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error{describe_errno(errno)};
    ::fchmod(fd, modes_.folder);
    return std::optional<ExportFolder>(ExportFolder(fd, path_ / name, modes_));
  }
  if (errno != EEXIST) return Error{describe_errno(errno)};
  // An empty optional tells the caller to pick another name; it is not an error.
  if (!take_existing) return std::optional<ExportFolder>();
  // O_NOFOLLOW refuses a link; O_DIRECTORY anything but a folder.
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::optional<ExportFolder>();
    return Error{describe_errno(errno)};
  }
  return std::optional<ExportFolder>(ExportFolder(fd, path_ / name, modes_));
}

Result<bool> ExportFolder::write_new_file(const std::string& name, std::string_view bytes) {
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modes_.file);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error{describe_errno(errno)};
  }
  int error = 0;
  if (::fchmod(fd, modes_.file) != 0 || !write_all(fd, bytes)) error = errno;
  // An EINTR from close is not counted as a failure.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlinkat(fd_, name.c_str(), 0);  // our own half-written file
    return Error{describe_errno(error)};
  }
  return true;
}

}  // namespace penwick::platform
