// Reading command arguments from the page's JSON object. Each reader gives
// the value or the router's exact failure text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/router.h"
#include "core/result.h"
#include "db/records.h"

namespace penwick::commands {

// The errors every command gives for a missing or unusable argument.
Error missing_key(std::string_view command, std::string_view key);
Error invalid_args(std::string_view command, std::string_view key, const std::string& detail);

// The string under `key`. Absent key (or arguments that are not an object):
// "command NAME missing required key KEY". Present but not a string (JSON
// null included): "invalid args `KEY` for command `NAME`: DETAIL".
Result<std::string> string_argument(const Json& args, std::string_view command, std::string_view key);

// The array of strings under `key`, the same failures as string_argument for
// the key, and for an element that is not a string "invalid args `KEY` for
// command `NAME`: invalid type: DESCRIPTION, expected a string at index I".
Result<std::vector<std::string>> string_list_argument(const Json& args, std::string_view command, std::string_view key);

// The `input` object of create_note: title, content, language, all strings.
Result<db::CreateNoteInput> create_input_argument(const Json& args, std::string_view command);

// The `input` object of save_note: id, title, content, language, all strings.
Result<db::SaveNoteInput> save_input_argument(const Json& args, std::string_view command);

}  // namespace penwick::commands
