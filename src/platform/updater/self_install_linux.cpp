#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/updater/self_install.h"

namespace penwick::platform {
namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::strerror(error); }

// The name of a new version while it is being written: the prefix and six
// characters of mkostemp's.
std::string partial_update_prefix(std::string_view entry_name) { return "." + std::string(entry_name) + "-update-"; }

fs::path failed_update_path(const fs::path& executable) {
  fs::path mark = executable;
  mark += ".failed-update";
  return mark;
}

bool listed_by_package(const fs::path& executable, const fs::path& package_file_list) {
  std::ifstream list(package_file_list);
  std::string line;
  std::error_code error;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] != '/') continue;
    if (line == executable.string() || fs::equivalent(line, executable, error)) return true;
  }
  return false;
}

// "penwick", "./penwick", "folder/penwick" or "./folder/penwick".
bool names_entry(std::string_view path, std::string_view entry_name) {
  if (path.starts_with("./")) path.remove_prefix(2);
  if (path == entry_name) return true;
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view rest = path.substr(slash + 1);
  return rest == entry_name;
}

Status write_all(int fd, const char* data, std::size_t size) {
  if (!platform::write_all(fd, std::string_view(data, size))) {
    return Error{"Could not write the new version: " + os_error(errno)};
  }
  return {};
}

Status sync_folder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return Error{"Could not flush the program folder: " + os_error(errno)};
  return {};
}

// Copies `from` to a new file `to` with the same permissions, flushed.
Status copy_file_flushed(const fs::path& from, const fs::path& to) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error{os_error(errno)};
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Error{os_error(errno)};
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (out.get() < 0) return Error{os_error(errno)};
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{os_error(errno)};
    if (got == 0) break;
    if (auto status = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)); !status.ok()) return status;
  }
  if (::fsync(out.get()) != 0) return Error{os_error(errno)};
  return {};
}

}  // namespace

Status check_executable_replaceable(const fs::path& executable, const fs::path& package_file_list) {
  const fs::path folder = executable.parent_path();
  const std::string refusal =
      "This copy of Quillnest is updated by the system's package manager: it cannot replace "
      "itself in " +
      folder.string() + ".";
  if (listed_by_package(executable, package_file_list)) return Error{refusal};
  // AT_EACCESS: the rights this process acts with, which is what the
  // rename will be judged by.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Error{refusal};
  // A program another user can change is not this user's to trust: whatever
  // is put in place would run as them next time.
  for (const fs::path& path : {folder, executable}) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      return Error{"Quillnest cannot update itself: " + path.string() + " cannot be examined: " + os_error(errno)};
    }
    if (info.st_uid != ::geteuid()) {
      return Error{"Quillnest will not update itself: " + path.string() +
                   " belongs to another user, so an update could not be trusted to stay as installed."};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return Error{"Quillnest will not update itself: other users can change " + path.string() +
                   ". Make it writable by you alone (chmod go-w) to allow updates."};
    }
  }
  return {};
}

Result<fs::path> unpack_package_executable(int package_fd, std::string_view entry_name, const fs::path& folder,
                                           std::uint64_t max_bytes) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) {
    return Error{"Could not read the downloaded update package: " + os_error(errno)};
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  const auto damaged = [&] {
    const char* why = archive_error_string(reader.get());
    return Error{std::string("The update package is damaged: ") + (why != nullptr ? why : "unreadable archive")};
  };
  if (archive_read_open_fd(reader.get(), package_fd, 1 << 16) != ARCHIVE_OK) return damaged();

  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) return damaged();
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || !names_entry(path, entry_name)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return Error{"The update package's " + std::string(entry_name) + " is not a regular file."};
    }
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes) {
      return Error{"The update package's " + std::string(entry_name) + " is larger than allowed."};
    }

    std::string name = (folder / (partial_update_prefix(entry_name) + "XXXXXX")).string();
    FileDescriptor out(::mkostemp(name.data(), O_CLOEXEC));
    if (out.get() < 0) return Error{"Could not write the new version beside the old one: " + os_error(errno)};
    const fs::path fresh(name);
    const auto fail_with = [&](Error error) -> Result<fs::path> {
      ::unlink(fresh.c_str());
      return error;
    };
    std::uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) return fail_with(damaged());
      if (got == 0) break;
      written += static_cast<std::uint64_t>(got);
      if (written > max_bytes) {
        return fail_with(Error{"The update package's " + std::string(entry_name) + " is larger than allowed."});
      }
      if (auto status = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)); !status.ok()) {
        return fail_with(status.take_error());
      }
    }
    if (written == 0) return fail_with(Error{"The update package's " + std::string(entry_name) + " is empty."});
    if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) {
      return fail_with(Error{"Could not write the new version: " + os_error(errno)});
    }
    if (::close(out.release()) != 0) return fail_with(Error{"Could not write the new version: " + os_error(errno)});
    return fresh;
  }
  return Error{"The update package holds no " + std::string(entry_name) + " program."};
}

fs::path previous_executable_path(const fs::path& executable) {
  fs::path previous = executable;
  previous += ".previous";
  return previous;
}

Status replace_executable(const fs::path& executable, const fs::path& fresh) {
  const fs::path previous = previous_executable_path(executable);
  const auto fail_with = [&](std::string text) -> Status {
    ::unlink(fresh.c_str());
    return Error{std::move(text)};
  };
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return fail_with("Could not make room to keep the current version: " + os_error(errno));
  }
  // A second name for the running executable keeps it until the new one has
  // started; a copy where the file system has no hard links.
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    if (auto copied = copy_file_flushed(executable, previous); !copied.ok()) {
      ::unlink(previous.c_str());
      return fail_with("Could not keep the current version: " + copied.error());
    }
  }
  if (::rename(fresh.c_str(), executable.c_str()) != 0) {
    const int saved = errno;
    ::unlink(previous.c_str());
    return fail_with("Could not put the new version in place: " + os_error(saved));
  }
  return sync_folder(executable.parent_path());
}

Status restore_previous_executable(const fs::path& executable) {
  const fs::path previous = previous_executable_path(executable);
  if (::rename(previous.c_str(), executable.c_str()) != 0) {
    return Error{"Could not restore the previous version: " + os_error(errno)};
  }
  return sync_folder(executable.parent_path());
}

void forget_previous_executable(const fs::path& executable) { ::unlink(previous_executable_path(executable).c_str()); }

Status roll_back_update(const fs::path& executable, const std::string& failed_version) {
  if (auto restored = restore_previous_executable(executable); !restored.ok()) return restored;
  // Without the record the same version would be offered (and, while the
  // window is hidden, installed) again: worth trying hard, but not worth
  // failing the restore for.
  const fs::path mark = failed_update_path(executable);
  fs::path fresh = mark;
  fresh += ".new";
  FileDescriptor out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() >= 0 && platform::write_all(out.get(), failed_version + "\n") && ::fsync(out.get()) == 0 &&
      ::close(out.release()) == 0 && ::rename(fresh.c_str(), mark.c_str()) == 0) {
    return sync_folder(executable.parent_path());
  }
  ::unlink(fresh.c_str());
  return {};
}

std::optional<std::string> failed_update_version(const fs::path& executable) {
  std::ifstream mark(failed_update_path(executable));
  std::string version;
  if (!std::getline(mark, version) || version.empty()) return std::nullopt;
  return version;
}

void remove_partial_updates(const fs::path& executable, std::string_view entry_name) {
  const std::string prefix = partial_update_prefix(entry_name);
  std::error_code error;
  for (fs::directory_iterator entry(executable.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry->is_regular_file(error) &&
        !entry->is_symlink(error)) {
      ::unlink(entry->path().c_str());
    }
  }
}

}  // namespace penwick::platform
