#include "db/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "db/clock.h"
#include "db/database.h"

namespace penwick::db {
namespace {

constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kCopyFailed = "Failed to back up notes before the update: ";
// What SQLite may leave beside a file it wrote or checked.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_backup_name(std::string_view name) {
  std::string_view prefix = kBackupPrefix;
  std::string_view extension = kBackupExtension;
  return name.size() >= prefix.size() + extension.size() && name.starts_with(prefix) && ends_with(name, extension);
}

bool is_partial_name(std::string_view name) {
  return name.starts_with(kBackupPrefix) && ends_with(name, kPartialSuffix);
}

std::string system_message(int error) { return std::strerror(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Removes a file of the folder with what SQLite may have left beside it.
void remove_with_companions(int folder, const std::string& name) {
  for (const char* suffix : kCompanionSuffixes) ::unlinkat(folder, (name + suffix).c_str(), 0);
  ::unlinkat(folder, name.c_str(), 0);
}

// The backup folder, opened without following a symbolic link in its place:
// pruning deletes files, and must never do so in a folder elsewhere.
Result<Descriptor> open_backup_folder(const std::filesystem::path& folder, bool create) {
  constexpr const char* prefix = "Failed to create the note backup folder: ";
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fail(prefix, ec.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(prefix, system_message(errno));
  }
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    struct stat entry {};
    if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
      return fail(prefix, folder.string() + " is a symbolic link; backups are only written into a real folder");
    }
    return fail(prefix, system_message(error));
  }
  // Backups hold every note: only the user may look into the folder.
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0) {
    ::fchmod(fd.get(), 0700);
  }
  return fd;
}

// Calls visit(name, stat) for every entry of the folder, links not followed.
template <typename Visit>
Status each_entry(int folder, Visit visit) {
  const int copy = ::dup(folder);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    return fail("Failed to list note backups: ", system_message(error));
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return fail("Failed to list note backups: ", system_message(error));
  for (const std::string& name : names) {
    struct stat info {};
    if (name == "." || name == ".." || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(name, info);
  }
  return {};
}

// Removes copies that an earlier backup left unfinished (killed, or out of
// space). A copy still being written is locked by its writer and kept.
void clear_partial_copies(int folder) {
  std::vector<std::string> partial;
  (void)each_entry(folder, [&](const std::string& name, const struct stat& info) {
    if (S_ISREG(info.st_mode) && is_partial_name(name)) partial.push_back(name);
  });
  for (const std::string& name : partial) {
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_with_companions(folder, name);
  }
}

struct BackupFile {
  std::string name;
  struct timespec modified;
};

// Keeps `just_written` and the newest of the others, kBackupsKept in all.
// The new copy counts first whatever its time says: a clock set back makes
// older copies look newer, and the copy an update relies on must stay.
Status prune_backups(int folder, const std::filesystem::path& folder_path, const std::string& just_written) {
  std::vector<BackupFile> backups;
  Status listed = each_entry(folder, [&](const std::string& name, const struct stat& info) {
    // Symbolic links and folders are never ours to delete.
    if (S_ISREG(info.st_mode) && is_backup_name(name) && name != just_written) {
      backups.push_back({name, info.st_mtim});
    }
  });
  if (!listed) return listed;
  std::sort(backups.begin(), backups.end(), [&](const BackupFile& a, const BackupFile& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return (folder_path / a.name).native() > (folder_path / b.name).native();
  });
  for (std::size_t i = kBackupsKept - 1; i < backups.size(); ++i) {
    if (::unlinkat(folder, backups[i].name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail("Failed to remove an old note backup: ", system_message(errno));
    }
  }
  return {};
}

// Opens the copy read-only and asks SQLite to check it.
bool copy_is_sound(const std::filesystem::path& target) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(handle);
  if (rc != SQLITE_OK) return false;
  auto check = Statement::prepare(conn, "PRAGMA quick_check", "");
  if (!check) return false;
  std::vector<std::string> rows;
  for (;;) {
    Step s = check->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return false;
    rows.push_back(check->text(0));
  }
  return rows.size() == 1 && rows[0] == "ok";
}

// Gives `from` the name `to` in the folder, never replacing a file there.
int rename_without_replacing(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

// The unfinished copy: created empty and locked (SQLite writes into an
// existing empty file), removed on every way out but the rename into place.
class PartialCopy {
 public:
  PartialCopy(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  ~PartialCopy() {
    if (created_) remove_with_companions(folder_, name_);
  }

  Status create() {
    // Private from its first byte, and never through a planted link.
    fd_ = Descriptor(::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) return fail(kCopyFailed, system_message(errno));
    created_ = true;
    struct stat opened {
    }, named{};
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_.get(), &opened) != 0 ||
        ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || opened.st_ino != named.st_ino) {
      created_ = false;  // another process took it away; it is not ours to remove
      return fail(kCopyFailed, "the new backup file was removed while it was written");
    }
    return {};
  }

  Status sync() {
    if (::fsync(fd_.get()) != 0) return fail(kCopyFailed, system_message(errno));
    return {};
  }

  Status rename_to(const std::string& final_name) {
    if (int error = rename_without_replacing(folder_, name_, final_name); error != 0) {
      return fail(kCopyFailed, system_message(error));
    }
    created_ = false;
    ::fsync(folder_);
    return {};
  }

 private:
  int folder_;
  std::string name_;
  Descriptor fd_;
  bool created_ = false;
};

}  // namespace

std::string clean_backup_version(std::string_view version) {
  std::string cleaned;
  for (char c : version) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
    if (!keep) continue;
    cleaned.push_back(c);
    if (cleaned.size() == 40) break;
  }
  return cleaned.empty() ? "unknown" : cleaned;
}

std::string backup_file_name(std::string_view version, std::chrono::system_clock::time_point when) {
  return std::string(kBackupPrefix) + clean_backup_version(version) + "-" + backup_timestamp(when) + kBackupExtension;
}

void tidy_backup_folder(const std::filesystem::path& database) {
  auto folder = open_backup_folder(database.parent_path() / "backups", false);
  if (!folder) return;
  clear_partial_copies(folder->get());
  (void)each_entry(folder->get(), [&](const std::string& name, const struct stat& info) {
    if (S_ISREG(info.st_mode) && is_backup_name(name) && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0) {
      ::fchmodat(folder->get(), name.c_str(), 0600, 0);
    }
  });
}

Result<std::filesystem::path> backup_notes_for_update(const std::filesystem::path& database, std::string_view version) {
  const std::filesystem::path folder_path = database.parent_path() / "backups";
  auto folder = open_backup_folder(folder_path, true);
  if (!folder) return folder.take_error();
  clear_partial_copies(folder->get());

  const std::string name = backup_file_name(version, std::chrono::system_clock::now());
  // The copy is written under a name pruning never counts, and gets its real
  // name only once it is complete, on disk and checked: an interrupted or
  // failed copy never pushes a good backup out.
  PartialCopy partial(folder->get(), name + kPartialSuffix);
  if (Status s = partial.create(); !s) return s.take_error();
  const std::filesystem::path partial_path = folder_path / (name + kPartialSuffix);
  {
    auto conn = open_database(database, Access::read);
    if (!conn) return conn.take_error();
    auto vacuum = Statement::prepare(*conn, "VACUUM INTO ?1", kCopyFailed);
    if (!vacuum) return vacuum.take_error();
    vacuum->bind(1, partial_path.string());
    if (Status s = vacuum->run(kCopyFailed); !s) return s.take_error();
  }
  if (Status s = partial.sync(); !s) return s.take_error();
  if (!copy_is_sound(partial_path)) return Error{"Note backup integrity check failed"};
  if (Status s = partial.rename_to(name); !s) return s.take_error();
  if (Status s = prune_backups(folder->get(), folder_path, name); !s) return s.take_error();
  return folder_path / name;
}

}  // namespace penwick::db
