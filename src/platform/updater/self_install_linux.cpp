#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

#include "platform/file_descriptor.h"
#include "platform/updater/self_install.h"

namespace penwick::platform {
namespace {

// How the app and its companion are replaced as a pair
//
// A rename replaces one file atomically, but nothing replaces two at once, so
// the pair goes through a small undo record beside the app,
// "penwick.update-undo", flushed to disk before the first rename:
//
//   installing .penwick-update-Ab12Cd    (the app's new file, still unpacked)
//   restore penwick                      (put penwick.previous back)
//   remove penwick-cli                   (or: restore penwick-cli)
//
// replace_programs() keeps both current programs as ".previous" (hard links),
// writes the record, renames the companion's new file into place and then the
// app's. The app's rename is the commit point: a start-up that finds the
// record while the app's new file is still there knows the install stopped
// before it and undoes what the record says (the companion goes back, or goes
// away when this install added it); once that file is gone both renames
// happened, and the record stays for a later roll-back until the new app has
// started once (forget_previous_executable). Renaming the companion first
// means that whichever app a start after a crash runs, the companion on disk
// ends up from the same release.
//
// A roll-back first rewrites the record's first line to "rolling-back
// VERSION", then puts the app back before the companion: a start killed in
// between runs the old app, and the start-up finishes the roll-back by the
// record. Each step can be done again, so a crash during the recovery itself
// is recovered the same way at the next start.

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

fs::path undo_record_path(const fs::path& executable) {
  fs::path record = executable;
  record += ".update-undo";
  return record;
}

constexpr std::string_view kInstalling = "installing";
constexpr std::string_view kRollingBack = "rolling-back";

struct UndoRecord {
  std::string state;                                       // kInstalling or kRollingBack
  std::string argument;                                    // the app's new file name, or the failed version
  std::vector<std::pair<std::string, std::string>> steps;  // ("restore" | "remove", program name)
};

std::string record_text(const UndoRecord& record) {
  std::string text = record.state + " " + record.argument + "\n";
  for (const auto& [action, name] : record.steps) {
    text += action;
    text += ' ';
    text += name;
    text += '\n';
  }
  return text;
}

std::optional<UndoRecord> read_undo_record(const fs::path& executable) {
  std::ifstream in(undo_record_path(executable));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  UndoRecord record;
  const auto space = line.find(' ');
  record.state = line.substr(0, space);
  if (space != std::string::npos) record.argument = line.substr(space + 1);
  if (record.state != kInstalling && record.state != kRollingBack) return std::nullopt;
  while (std::getline(in, line)) {
    const auto gap = line.find(' ');
    if (gap == std::string::npos) continue;
    std::string action = line.substr(0, gap);
    std::string name = line.substr(gap + 1);
    // Only names in this folder, never a path.
    if ((action != "restore" && action != "remove") || name.empty() || name.find('/') != std::string::npos ||
        name == "." || name == "..") {
      continue;
    }
    record.steps.emplace_back(std::move(action), std::move(name));
  }
  return record;
}

// Writes `text` to `file` through a new file renamed over it, flushed.
Status write_file_flushed(const fs::path& file, const std::string& text) {
  fs::path fresh = file;
  fresh += ".new";
  FileDescriptor out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() >= 0 && platform::write_all(out.get(), text) && ::fsync(out.get()) == 0 &&
      ::close(out.release()) == 0 && ::rename(fresh.c_str(), file.c_str()) == 0) {
    return sync_folder(file.parent_path());
  }
  const int saved = errno;
  ::unlink(fresh.c_str());
  return Error{os_error(saved)};
}

// Does the record's steps in `folder`; each can be done again. Gives the
// first failure, after trying every step.
Status run_undo_steps(const fs::path& folder, const UndoRecord& record) {
  Status outcome;
  for (const auto& [action, name] : record.steps) {
    const fs::path program = folder / name;
    if (action == "remove") {
      if (::unlink(program.c_str()) != 0 && errno != ENOENT && outcome.ok()) {
        outcome = Error{"Could not remove " + program.string() + ": " + os_error(errno)};
      }
      continue;
    }
    const fs::path previous = previous_executable_path(program);
    if (::access(previous.c_str(), F_OK) != 0) continue;  // done before
    if (::rename(previous.c_str(), program.c_str()) != 0) {
      if (outcome.ok()) outcome = Error{"Could not restore the previous version: " + os_error(errno)};
      continue;
    }
    // Renaming a file over another name of itself leaves both names.
    ::unlink(previous.c_str());
  }
  if (auto synced = sync_folder(folder); !synced.ok() && outcome.ok()) outcome = synced;
  return outcome;
}

void write_failed_update_mark(const fs::path& executable, const std::string& failed_version) {
  // Without the record the same version would be offered (and, while the
  // window is hidden, installed) again: worth trying hard, but not worth
  // failing the restore for.
  (void)write_file_flushed(failed_update_path(executable), failed_version + "\n");
}

// Puts the kept pair back by the undo record (rewritten first as a roll-back
// so that a crash half-way is finished at the next start), then records
// `failed_version` when there is one.
Status roll_back_pair(const fs::path& executable, const std::string& failed_version) {
  const fs::path folder = executable.parent_path();
  UndoRecord record;
  if (auto kept = read_undo_record(executable)) record = std::move(*kept);
  if (record.steps.empty()) {
    // A copy kept by a version that wrote no record: the app, and the
    // companion when one was kept.
    record.steps.emplace_back("restore", executable.filename().string());
    const fs::path companion = companion_path(executable);
    if (::access(previous_executable_path(companion).c_str(), F_OK) == 0) {
      record.steps.emplace_back("restore", companion.filename().string());
    }
  }
  record.state = kRollingBack;
  record.argument = failed_version;
  // The app first: a start after a crash then runs the version put back.
  std::stable_partition(record.steps.begin(), record.steps.end(),
                        [&](const auto& step) { return step.second == executable.filename().string(); });
  if (::access(previous_executable_path(executable).c_str(), F_OK) != 0) {
    return Error{"Could not restore the previous version: " + os_error(errno)};
  }
  if (auto written = write_file_flushed(undo_record_path(executable), record_text(record)); !written.ok()) {
    return Error{"Could not restore the previous version: " + written.error()};
  }
  Status status = run_undo_steps(folder, record);
  if (!status.ok()) return status;
  if (!failed_version.empty()) write_failed_update_mark(executable, failed_version);
  ::unlink(undo_record_path(executable).c_str());
  return sync_folder(folder);
}

}  // namespace

bool installed_by_package_manager(const fs::path& path, const std::string& query_program) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  FileDescriptor read_end(pipe_ends[0]);
  FileDescriptor write_end(pipe_ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string query = "-S";
  const std::string target = path.string();
  std::vector<char*> argv{const_cast<char*>(query_program.c_str()), const_cast<char*>(query.c_str()),
                          const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, query_program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(write_end.release());
  if (spawned != 0) return false;  // no package manager here
  std::string output;
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // A listing this long cannot be about one file; stop reading, not waiting.
    if (output.size() < (1U << 20)) output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return false;
  // "package[, package...]: /the/path" per match; the argument is a pattern,
  // so only a line naming this very path counts.
  std::istringstream lines(output);
  const std::string suffix = ": " + target;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(suffix) && line.size() > suffix.size() && !line.starts_with("diversion by ")) return true;
  }
  return false;
}

Status check_executable_replaceable(const fs::path& executable, const std::string& package_query_program) {
  const fs::path folder = executable.parent_path();
  const std::string refusal =
      "This copy of Quillnest is updated by the system's package manager: it cannot replace "
      "itself in " +
      folder.string() + ".";
  if (installed_by_package_manager(executable, package_query_program)) return Error{refusal};
  // AT_EACCESS: the rights this process acts with, which is what the
  // rename will be judged by.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Error{refusal};
  // A program another user can change is not this user's to trust: whatever
  // is put in place would run as them next time. The companion counts only
  // when there is one (copies from before it came have none).
  std::vector<fs::path> checked{folder, executable};
  const fs::path companion = companion_path(executable);
  struct stat companion_info {};
  if (::lstat(companion.c_str(), &companion_info) == 0) checked.push_back(companion);
  for (const fs::path& path : checked) {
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

fs::path companion_path(const fs::path& executable) {
  fs::path companion = executable;
  companion += "-cli";
  return companion;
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

Status replace_programs(const fs::path& executable, const fs::path& fresh_executable, const fs::path& fresh_companion) {
  const fs::path folder = executable.parent_path();
  const fs::path companion = companion_path(executable);
  UndoRecord record{std::string(kInstalling), fresh_executable.filename().string(), {}};
  const auto fail_with = [&](std::string text) -> Status {
    (void)run_undo_steps(folder, record);
    ::unlink(undo_record_path(executable).c_str());
    ::unlink(fresh_executable.c_str());
    ::unlink(fresh_companion.c_str());
    return Error{std::move(text)};
  };
  for (const fs::path& program : {executable, companion}) {
    const fs::path previous = previous_executable_path(program);
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
      return fail_with("Could not make room to keep the current version: " + os_error(errno));
    }
    struct stat info {};
    if (::lstat(program.c_str(), &info) != 0) {
      if (errno != ENOENT || program == executable) {
        return fail_with("Could not keep the current version: " + os_error(errno));
      }
      record.steps.emplace_back("remove", program.filename().string());
      continue;
    }
    // A second name for the running program keeps it until the new one has
    // started; a copy where the file system has no hard links.
    if (::link(program.c_str(), previous.c_str()) != 0) {
      if (auto copied = copy_file_flushed(program, previous); !copied.ok()) {
        ::unlink(previous.c_str());
        return fail_with("Could not keep the current version: " + copied.error());
      }
    }
    record.steps.emplace_back("restore", program.filename().string());
  }
  if (auto written = write_file_flushed(undo_record_path(executable), record_text(record)); !written.ok()) {
    return fail_with("Could not prepare the update: " + written.error());
  }
  // The companion first, the app last: the app's rename commits the pair.
  if (::rename(fresh_companion.c_str(), companion.c_str()) != 0 ||
      ::rename(fresh_executable.c_str(), executable.c_str()) != 0) {
    return fail_with("Could not put the new version in place: " + os_error(errno));
  }
  return sync_folder(folder);
}

Status restore_previous_executable(const fs::path& executable) { return roll_back_pair(executable, {}); }

void forget_previous_executable(const fs::path& executable) {
  ::unlink(undo_record_path(executable).c_str());
  ::unlink(previous_executable_path(executable).c_str());
  ::unlink(previous_executable_path(companion_path(executable)).c_str());
}

Status roll_back_update(const fs::path& executable, const std::string& failed_version) {
  return roll_back_pair(executable, failed_version);
}

std::optional<std::string> failed_update_version(const fs::path& executable) {
  std::ifstream mark(failed_update_path(executable));
  std::string version;
  if (!std::getline(mark, version) || version.empty()) return std::nullopt;
  return version;
}

void settle_interrupted_update(const fs::path& executable, std::string_view entry_name) {
  const fs::path folder = executable.parent_path();
  if (auto record = read_undo_record(executable)) {
    const bool uncommitted = record->state == kInstalling && !record->argument.empty() &&
                             record->argument.find('/') == std::string::npos &&
                             ::access((folder / record->argument).c_str(), F_OK) == 0;
    if (uncommitted || record->state == kRollingBack) {
      if (run_undo_steps(folder, *record).ok()) {
        if (record->state == kRollingBack && !record->argument.empty()) {
          write_failed_update_mark(executable, record->argument);
        }
        ::unlink(undo_record_path(executable).c_str());
        (void)sync_folder(folder);
      }
    }
  }
  for (const std::string& name : {std::string(entry_name), std::string(entry_name) + "-cli"}) {
    const std::string prefix = partial_update_prefix(name);
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      const std::string file = entry->path().filename().string();
      if (file.size() == prefix.size() + 6 && file.starts_with(prefix) && entry->is_regular_file(error) &&
          !entry->is_symlink(error)) {
        ::unlink(entry->path().c_str());
      }
    }
  }
}

}  // namespace penwick::platform
