/*
 * Creates folders and files with owner-only modes, strips group and other bits from existing
 * entries, checks that a folder is an unlinked, owner-held private folder, and writes files
 * through a temporary renamed into place. Failures come back as error_code, Status or Result,
 * except in create_private_file and the make_private pair, which ignore them.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace penwick::platform {
namespace {

// Group and other permission bits; any of them set means the entry is not private.
constexpr mode_t kGroupAndOthers = 0077;

std::string describe_errno(int error) { return std::strerror(error); }

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  // Walk up to the first folder that exists, then create the rest downwards.
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  // e.g. for /a/b/c with only /a present, missing becomes [/a/b/c, /a/b] and the second loop
  // creates /a/b then /a/b/c; the root, its own parent, ends the walk.
  for (auto current = folder; !current.empty(); current = current.parent_path()) {
    if (std::filesystem::exists(current, error)) break;
    if (error) return error;
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  // A folder that already exists must be a directory.
  if (missing.empty() && !std::filesystem::is_directory(folder, error)) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST && std::filesystem::is_directory(*it, error)) continue;  // made meanwhile
      // EEXIST here means a non-folder took the name, reported as ENOTDIR.
      return {errno == EEXIST ? ENOTDIR : errno, std::generic_category()};
    }
    // The umask may have taken owner bits away; put the exact mode back.
    ::chmod(it->c_str(), kPrivateFolderMode);
  }
  return {};
}

void create_private_file(const std::filesystem::path& file) {
  // O_EXCL leaves an existing file untouched.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return;
  ::fchmod(fd, kPrivateFileMode);
  ::close(fd);
}

void make_private(const std::filesystem::path& entry) {
  struct stat status {};
  if (::stat(entry.c_str(), &status) != 0) return;
  // stat follows links, so a link is judged by its target; only folders and regular files are
  // changed.
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return;
  const mode_t mode = status.st_mode & 07777;
  // Keeps owner and special bits: 0755 becomes 0700 and 0644 becomes 0600; entries already private
  // are not touched.
  if ((mode & kGroupAndOthers) != 0) ::chmod(entry.c_str(), mode & ~kGroupAndOthers);
}

void make_tree_private(const std::filesystem::path& folder) {
  make_private(folder);
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  // Any iteration error ends the walk quietly; link entries are skipped.
  for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (it->is_symlink(error)) continue;
    make_private(it->path());
  }
}

Status check_private_folder(const std::filesystem::path& folder, uid_t owner) {
  struct stat status {};
  // lstat looks at the entry itself, so a link in the folder's place is refused rather than
  // followed.
  if (::lstat(folder.c_str(), &status) != 0) return fail(folder.string() + ": ", describe_errno(errno));
  if (S_ISLNK(status.st_mode)) return Error{folder.string() + " is a symbolic link"};
  if (!S_ISDIR(status.st_mode)) return Error{folder.string() + " is not a folder"};
  if (status.st_uid != owner) return Error{folder.string() + " belongs to another user"};
  if ((status.st_mode & kGroupAndOthers) != 0) return Error{folder.string() + " is open to other users"};
  return {};
}

Status ensure_private_folder(const std::filesystem::path& folder, uid_t owner) {
  // An existing entry is accepted here and judged through the descriptor below.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return fail("could not create " + folder.string() + ": ", describe_errno(errno));
  }
  // Look at what is there through a descriptor, so the folder checked is the
  // folder tightened; O_NOFOLLOW refuses a link in its place.
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Error{folder.string() + " is not a folder (or is a link)"};
    return fail("could not open " + folder.string() + ": ", describe_errno(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0)
    return fail("could not inspect " + folder.string() + ": ", describe_errno(errno));
  if (status.st_uid != owner) return Error{folder.string() + " belongs to another user"};
  // The mode is rewritten only when it differs from kPrivateFolderMode.
  if ((status.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd.get(), kPrivateFolderMode) != 0) {
    return fail("could not make " + folder.string() + " private: ", describe_errno(errno));
  }
  return {};
}

Result<std::filesystem::path> write_private_file(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes) {
  const auto target = folder / std::string(name);
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::filesystem::path temporary;
  int opened = -1;
  for (int attempt = 0; attempt < 16 && opened < 0; ++attempt) {
    // The temporary sits in the same folder so the rename replaces target in one step; e.g. name
    // "notes" gives ".notes.<up to nine digits>.tmp", retried up to 16 times only while names
    // collide.
    temporary = folder / ("." + std::string(name) + "." + std::to_string(random() % 1000000000) + ".tmp");
    opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (opened < 0 && errno != EEXIST) break;
  }
  if (opened < 0) return fail("could not write " + target.string() + ": ", describe_errno(errno));
  FileDescriptor fd(opened);
  bool written = ::fchmod(fd.get(), kPrivateFileMode) == 0 && write_all(fd.get(), bytes);
  const int saved = errno;
  // A failed close also fails the write; errno from fchmod or write_all is kept in saved for the
  // message.
  written = ::close(fd.release()) == 0 && written;
  // On any failure the temporary is removed and the target is left as it was.
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = written ? errno : saved;
    ::unlink(temporary.c_str());
    return fail("could not write " + target.string() + ": ", describe_errno(error));
  }
  return target;
}

}  // namespace penwick::platform
