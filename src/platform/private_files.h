// Files and folders that only their owner may read: notes, the web view's
// storage, the session's lock and icon. Modes are set exactly, whatever the
// process's umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace penwick::platform {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `folder` and its missing parents like create_directories, but
// every folder it creates gets mode 0700. Existing folders keep their mode.
// Gives the first failure, or no error.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when nothing is there yet; an existing
// file (or a failure, which the caller's own open then reports) is left as
// it is.
void create_private_file(const std::filesystem::path& file);

// Tightens an existing entry: a folder to 0700, a regular file to 0600, in
// both cases only by removing the group's and others' bits. Follows a
// symbolic link (the user's own relocation of a folder or file). Missing
// entries and failures are ignored: what cannot be tightened stays usable.
void make_private(const std::filesystem::path& entry);

// make_private for `folder` and everything beneath it. Symbolic links below
// `folder` are neither followed nor changed.
void make_tree_private(const std::filesystem::path& folder);

// Succeeds when `folder` itself (not a link to it) is a folder that belongs
// to `owner` and that neither its group nor others may enter or change.
Status check_private_folder(const std::filesystem::path& folder, uid_t owner);

// Creates `folder` with mode 0700 inside a parent the caller has checked, or
// takes the existing one when it is a real folder (not a link) of `owner`,
// tightening it to 0700. Anything else there is refused.
Status ensure_private_folder(const std::filesystem::path& folder, uid_t owner);

// Writes `bytes` as `folder`/`name` with mode 0600: into a new temporary
// opened O_EXCL|O_NOFOLLOW beside it, then renamed over the name, so a link
// planted at the name (or at a temporary's name) is replaced, never written
// through. Gives the written file's path.
Result<std::filesystem::path> write_private_file(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view bytes);

}  // namespace penwick::platform
