// A folder that an export writes into without ever reaching outside it:
// every entry is made relative to an open descriptor of its folder, never
// through a symbolic link, and never over anything already there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

// Modes of what an export makes, set exactly whatever the process's umask.
struct ExportModes {
  mode_t folder = 0755;
  mode_t file = 0644;

  // The modes a program running with `umask` gives new folders and files.
  static ExportModes for_umask(mode_t umask);
};

class ExportFolder {
 public:
  // Opens `path` as the export's folder, creating it and its missing
  // parents (with modes.folder) when needed. `path` itself may be a symbolic
  // link to a folder: it is the one the user named. Failures give the
  // operating system's message.
  static Result<ExportFolder> open(const std::filesystem::path& path, const ExportModes& modes);

  ExportFolder(ExportFolder&& other) noexcept;
  ExportFolder& operator=(ExportFolder&& other) noexcept;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;
  ~ExportFolder();

  const std::filesystem::path& path() const { return path_; }

  // True when the folder holds no entry at all (hidden ones count). Failures
  // give the operating system's message.
  Result<bool> is_empty() const;

  // Makes the sub-folder `name` (one path component). When something is
  // already there: a real folder (not a link) is taken when `take_existing`
  // is set; otherwise, and for anything else, gives nothing so that the
  // caller picks another name.
  Result<std::optional<ExportFolder>> make_folder(const std::string& name, bool take_existing);

  // Creates the file `name` (one path component) holding `bytes`. Gives
  // false, having written nothing, when the name is taken by anything,
  // a link included. A file that fails half-way is removed again.
  Result<bool> write_new_file(const std::string& name, std::string_view bytes);

 private:
  ExportFolder(int fd, std::filesystem::path path, ExportModes modes);
  int fd_ = -1;
  std::filesystem::path path_;
  ExportModes modes_;
};

}  // namespace penwick::platform
