// Which file extension goes with which syntax mode, by the page's list of
// modes: the extension an exported note gets, and the mode an imported file
// takes from its extension.
#pragma once

#include <optional>
#include <string_view>

namespace penwick::note_files {

// The extension, without its dot, of a note file in `language`: "md" for
// Markdown, "txt" for Plain Text, the usual one of a code mode, and "txt" for
// a mode without extensions or a name no mode has. The name is matched
// exactly first, then ignoring ASCII case.
std::string_view extension_for_language(std::string_view language);

// The syntax mode of files ending in `.extension` (given without its dot,
// compared ignoring ASCII case): the first mode in the page's list that
// reads that extension, or nothing.
std::optional<std::string_view> language_for_extension(std::string_view extension);

}  // namespace penwick::note_files
