#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace penwick::platform {
namespace {

std::string describe_errno(int error) { return std::strerror(error); }

using FolderKey = std::pair<dev_t, ino_t>;

// The path with every link resolved, or the reason it cannot be.
Result<std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Error{describe_errno(errno)};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// True when `path` is `root` or lies below it (both resolved).
bool is_within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

class Search {
 public:
  explicit Search(const std::function<bool(const std::filesystem::path&)>& wanted) : wanted_(wanted) {}

  // A path the caller named: followed wherever it leads.
  void take_named(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      result_.problems.push_back({path, describe_errno(errno)});
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      result_.files.push_back({path, true});  // what it is, reading tells
      return;
    }
    auto root = real_path(path);
    if (!root) {
      result_.problems.push_back({path, root.error()});
      return;
    }
    walk(path, info, *root);
  }

  FileSearch finish() { return std::move(result_); }

 private:
  // An entry found in a folder below `root`. A link is followed only when it
  // leads to a place inside `root`: a folder someone else made may hold a
  // link to the user's private files, and those must not become notes.
  void take_found(const std::filesystem::path& path, const std::string& root) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      result_.problems.push_back({path, describe_errno(errno)});
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      auto target = real_path(path);
      if (!target) {
        result_.problems.push_back({path, target.error()});
        return;
      }
      if (!is_within(*target, root)) {
        result_.problems.push_back({path, "a link to a place outside the folder being imported"});
        return;
      }
      if (::stat(path.c_str(), &info) != 0) {
        result_.problems.push_back({path, describe_errno(errno)});
        return;
      }
    }
    if (S_ISDIR(info.st_mode)) {
      walk(path, info, root);
    } else if (!S_ISREG(info.st_mode)) {
      result_.problems.push_back({path, "not a regular file"});
    } else if (wanted_(path)) {
      result_.files.push_back({path, false});
    } else {
      ++result_.passed_over;
    }
  }

  void walk(const std::filesystem::path& folder, const struct stat& info, const std::string& root) {
    if (!walked_.insert({info.st_dev, info.st_ino}).second) {
      result_.problems.push_back({folder, "a link back to a folder already taken"});
      return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      result_.problems.push_back({folder, describe_errno(errno)});
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    if (errno != 0) result_.problems.push_back({folder, describe_errno(errno)});
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) take_found(folder / name, root);
  }

  const std::function<bool(const std::filesystem::path&)>& wanted_;
  std::set<FolderKey> walked_;
  FileSearch result_;
};

}  // namespace

FileSearch find_files(const std::vector<std::filesystem::path>& paths,
                      const std::function<bool(const std::filesystem::path&)>& wanted) {
  Search search(wanted);
  for (const auto& path : paths) search.take_named(path);
  return search.finish();
}

Result<FileBytes> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string_view too_large_reason) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{describe_errno(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{describe_errno(error)};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error{S_ISDIR(info.st_mode) ? "a folder" : "not a regular file"};
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return Error{std::string(too_large_reason)};
  }
  FileBytes file;
  file.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec)));
  file.bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == file.bytes.size()) {
      if (file.bytes.size() > max_bytes) break;
      // The file may have grown since fstat: read on, one byte past the limit at most.
      file.bytes.resize(std::min(max_bytes + 1, filled + 65536));
    }
    const ssize_t got = ::read(fd, file.bytes.data() + filled, file.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{describe_errno(error)};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (filled > max_bytes) return Error{std::string(too_large_reason)};
  file.bytes.resize(filled);
  return file;
}

}  // namespace penwick::platform
