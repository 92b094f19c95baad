#include "db/search.h"

#include "core/unicode.h"
#include "db/database.h"

namespace penwick::db {
namespace {

constexpr const char* kSearchSql =
    "WITH matched_notes AS ( SELECT note_id, highlight(notes_fts, 1, ?2, ?3) AS title_highlighted, "
    "COALESCE(snippet(notes_fts, 2, ?2, ?3, ' ... ', 18), '') AS snippet_highlighted, bm25(notes_fts, 0.0, 12.0, 1.0) "
    "AS lexical_rank FROM notes_fts WHERE notes_fts MATCH ?1 ) SELECT notes.id, matched_notes.title_highlighted, CASE "
    "WHEN trim(matched_notes.snippet_highlighted) = '' THEN substr(trim(replace(replace(notes.content_plain, char(13), "
    "' '), char(10), ' ')), 1, 220) ELSE matched_notes.snippet_highlighted END AS snippet_highlighted, "
    "notes.updated_at, COALESCE(collections.user_name, collections.name) FROM matched_notes JOIN notes ON notes.id = "
    "matched_notes.note_id LEFT JOIN collections ON collections.id = notes.primary_collection_id WHERE notes.status != "
    "'deleted' ORDER BY matched_notes.lexical_rank ASC, notes.updated_at DESC LIMIT ?4";

}  // namespace

std::string build_match_expression(std::string_view query) {
  std::string expression;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!expression.empty()) expression += " AND ";
    expression += '"';
    expression += word;
    expression += "\"*";
    word.clear();
  };
  for_each_char(query, [&](char32_t c, std::size_t start, std::size_t length) {
    if (is_white_space(c)) {
      flush();
    } else if (c == U'_' || is_alphanumeric(c)) {
      word.append(query.substr(start, length));
    }
  });
  flush();
  return expression;
}

Result<std::vector<SearchResult>> search_notes(const std::filesystem::path& database, std::string_view query) {
  std::string expression = build_match_expression(query);
  if (expression.empty()) return std::vector<SearchResult>{};
  auto conn = open_database(database);
  if (!conn) return conn.take_error();
  auto statement = Statement::prepare(*conn, kSearchSql, "Failed to prepare search query: ");
  if (!statement) return statement.take_error();
  statement->bind(1, expression).bind(2, kHighlightOpen).bind(3, kHighlightClose).bind(4, kSearchLimit);
  std::vector<SearchResult> results;
  bool first = true;
  for (;;) {
    Step s = statement->step();
    if (s == Step::Done) break;
    if (s == Step::Error) {
      return fail(first ? "Failed to search notes: " : "Failed to read search rows: ", statement->error_message());
    }
    first = false;
    SearchResult result;
    result.id = statement->text(0);
    result.title_highlighted = statement->text(1);
    result.snippet_highlighted = statement->text(2);
    result.updated_at = statement->text(3);
    result.primary_collection_name = statement->optional_text(4);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace penwick::db
