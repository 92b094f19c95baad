// Full-text search over live notes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace penwick::db {

inline constexpr const char* kHighlightOpen = "__penwick_open__";
inline constexpr const char* kHighlightClose = "__penwick_close__";
inline constexpr int kSearchLimit = 40;

// Turns free text into an FTS5 query: each white-space separated word keeps
// only its Unicode letters, digits and underscores and becomes a quoted
// prefix phrase ("word"*); phrases are joined with " AND ", a repeated word
// once. Empty when no word is left. No input can produce FTS5 syntax beyond
// that.
std::string build_match_expression(std::string_view query);

// At most 40 live notes matching every word of `query`, best first, with the
// matched stretches of title and snippet between the highlight markers. A
// query without usable words gives [] without opening the database.
Result<std::vector<SearchResult>> search_notes(const std::filesystem::path& database, std::string_view query);

// The same answer computed the slow way, by highlighting every match before
// ranking; for tests that hold search_notes to it.
Result<std::vector<SearchResult>> search_notes_reference(const std::filesystem::path& database, std::string_view query);

// The same on an open connection, whatever its schema's migrations; for
// tests that compare answers across an upgrade.
Result<std::vector<SearchResult>> search_notes_reference(Connection& conn, std::string_view query);

}  // namespace penwick::db
