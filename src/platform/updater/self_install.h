// Replacing this copy's own executable with the one from an update package:
// refused for copies the user may not replace, unpacked beside the target,
// swapped in with one rename, the previous executable kept until the new one
// has started once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

// Succeeds when this user may replace `executable` in place: its folder is
// writable and no system package lists it in `package_file_list` (a dpkg
// ".list" file; a missing list counts as listing nothing), or else fails with
// a text saying that this copy is updated by the system's package manager;
// and the folder and the executable belong to this user and are not writable
// by group or others, or else fails with a text naming the one at fault.
Status check_executable_replaceable(const std::filesystem::path& executable,
                                    const std::filesystem::path& package_file_list);

// Reads the gzip-compressed tar archive in the open file `package_fd` (from
// its start) and writes its entry named `entry_name` (at the top or in one
// top-level folder; a regular file of at most `max_bytes`) to a new
// executable file in `folder`, flushed to disk. Gives that file's path. Fails
// when the archive is damaged, holds no such entry or the file cannot be
// written; nothing is left behind then.
Result<std::filesystem::path> unpack_package_executable(int package_fd, std::string_view entry_name,
                                                        const std::filesystem::path& folder, std::uint64_t max_bytes);

// Where the executable replaced by the last update is kept.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Keeps the current `executable` as its previous copy, then renames `fresh`
// (a file in the same folder) over it; the running program is unaffected.
// On failure `fresh` is removed and `executable` is unchanged.
Status replace_executable(const std::filesystem::path& executable, const std::filesystem::path& fresh);

// Puts the kept previous copy back in place of `executable`.
Status restore_previous_executable(const std::filesystem::path& executable);

// Removes the kept previous copy, when there is one; failures are ignored.
void forget_previous_executable(const std::filesystem::path& executable);

// After a new version of `executable` failed to start: puts the kept previous
// copy back and records `failed_version` beside it, so that it is not
// installed again.
Status roll_back_update(const std::filesystem::path& executable, const std::string& failed_version);

// The version roll_back_update() recorded for `executable`, when there is one.
std::optional<std::string> failed_update_version(const std::filesystem::path& executable);

// Removes what an install killed half-way left beside `executable`: the
// partly written new versions of `entry_name`. Failures are ignored.
void remove_partial_updates(const std::filesystem::path& executable, std::string_view entry_name);

}  // namespace penwick::platform
