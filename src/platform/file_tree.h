// Finding and reading the files an import takes, safely with whatever the
// user points it at: folders are walked once each even when links loop,
// only regular files are opened, and nothing is read past a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace penwick::platform {

struct FoundFile {
  std::filesystem::path path;
  bool named = false;  // given by the caller rather than found in a folder
};

// A path that could not be taken, with the reason in words.
struct PathProblem {
  std::filesystem::path path;
  std::string reason;
};

struct FileSearch {
  std::vector<FoundFile> files;  // in the order given, each folder's files by name
  std::vector<PathProblem> problems;
  std::size_t passed_over = 0;  // files in folders that `wanted` turned down
};

// Takes each of `paths`: a file as it is, a folder with everything below it.
// In folders, hidden entries (names starting with ".") are skipped and a file
// is taken only when `wanted(path)` says so. A path given is followed
// wherever its links lead; inside a folder, a symbolic link is followed only
// when it leads to a place inside the folder given (a link out of it is a
// problem: "a link to a place outside the folder being imported"). A folder
// already walked (the same device and inode, reached again through a link)
// is not walked twice, and a link loop is a problem, not a hang. A path or
// entry that cannot be looked at is a problem with the operating system's
// message; the search goes on.
FileSearch find_files(const std::vector<std::filesystem::path>& paths,
                      const std::function<bool(const std::filesystem::path&)>& wanted);

struct FileBytes {
  std::string bytes;
  std::chrono::system_clock::time_point modified;
};

// Reads the regular file at `path` (following links) when it holds at most
// `max_bytes`. A named pipe, device or folder is refused without being
// opened for reading in a way that could block. A file that grows past the
// limit while being read is refused too. Failures give the reason in words:
// "a folder", "not a regular file", `too_large_reason` or the operating
// system's message.
Result<FileBytes> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string_view too_large_reason);

}  // namespace penwick::platform
