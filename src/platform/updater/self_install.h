// Replacing this copy's own programs, the app and its command-line companion,
// with the ones from an update package: refused for copies the user may not
// replace, unpacked beside the targets, swapped in as a pair, the previous
// pair kept until the new app has started once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

// Asks the system's package manager whether it installed `path`: gives true
// when it lists that very file. `query_program` is dpkg-query (searched on
// PATH when it has no slash); a package manager that is missing, or that
// cannot answer, counts as listing nothing.
bool installed_by_package_manager(const std::filesystem::path& path, const std::string& query_program);

// Succeeds when this user may replace `executable` and its companion in
// place: the package manager did not install it (asked through
// `package_query_program`, see above) and its folder is writable, or else
// fails with a text saying that this copy is updated by the system's package
// manager; and the folder and the executable belong to this user and are not
// writable by group or others, or else fails with a text naming the one at
// fault.
Status check_executable_replaceable(const std::filesystem::path& executable, const std::string& package_query_program);

// The command-line program that comes with `executable`, in the same folder:
// its name with "-cli" added ("penwick" -> "penwick-cli"). An update replaces
// the two together.
std::filesystem::path companion_path(const std::filesystem::path& executable);

// Reads the gzip-compressed tar archive in the open file `package_fd` (from
// its start) and writes its entry named `entry_name` (at the top or in one
// top-level folder; a regular file of at most `max_bytes`) to a new
// executable file in `folder`, flushed to disk. Gives that file's path. Fails
// when the archive is damaged, holds no such entry or the file cannot be
// written; nothing is left behind then.
Result<std::filesystem::path> unpack_package_executable(int package_fd, std::string_view entry_name,
                                                        const std::filesystem::path& folder, std::uint64_t max_bytes);

// Where the program replaced by the last update is kept.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Puts `fresh_executable` and `fresh_companion` (files unpacked in the same
// folder) in place of `executable` and companion_path(executable) as a pair,
// keeping the current ones as their previous copies; the running program is
// unaffected. A companion missing until now is added (and taken away again by
// a restore). On failure both fresh files are removed and the pair on disk is
// the one from before.
Status replace_programs(const std::filesystem::path& executable, const std::filesystem::path& fresh_executable,
                        const std::filesystem::path& fresh_companion);

// Puts the pair kept by the last replace_programs() back in place of
// `executable` and its companion.
Status restore_previous_executable(const std::filesystem::path& executable);

// Removes the kept previous pair, when there is one; failures are ignored.
void forget_previous_executable(const std::filesystem::path& executable);

// After a new version of `executable` failed to start: puts the kept previous
// pair back and records `failed_version` beside it, so that it is not
// installed again.
Status roll_back_update(const std::filesystem::path& executable, const std::string& failed_version);

// The version roll_back_update() recorded for `executable`, when there is one.
std::optional<std::string> failed_update_version(const std::filesystem::path& executable);

// Run at start-up, before anything else touches the programs: finishes what
// an install or a roll-back that was killed half-way left beside
// `executable`. The partly written new versions of `entry_name` and its
// companion are removed; a pair replaced only in part is put back as it was
// before, a roll-back done only in part is finished. Failures are ignored.
void settle_interrupted_update(const std::filesystem::path& executable, std::string_view entry_name);

}  // namespace penwick::platform
