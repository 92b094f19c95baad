#include "db/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"
#include "db/database.h"

namespace penwick::db {
namespace {

// The reference statement: every match is highlighted and cut into a snippet
// before the best 40 are kept. search_notes gives exactly its rows, but gets
// there by ranking first and highlighting only the rows it keeps; this
// statement remains the answer whenever the short way cannot be sure.
constexpr const char* kSearchSql =
    "WITH matched_notes AS ( SELECT note_id, highlight(notes_fts, 1, ?2, ?3) AS title_highlighted, "
    "COALESCE(snippet(notes_fts, 2, ?2, ?3, ' ... ', 18), '') AS snippet_highlighted, bm25(notes_fts, 0.0, 12.0, 1.0) "
    "AS lexical_rank FROM notes_fts WHERE notes_fts MATCH ?1 ) SELECT notes.id, matched_notes.title_highlighted, CASE "
    "WHEN trim(matched_notes.snippet_highlighted) = '' THEN substr(trim(replace(replace(notes.content_plain, char(13), "
    "' '), char(10), ' ')), 1, 220) ELSE matched_notes.snippet_highlighted END AS snippet_highlighted, "
    "notes.updated_at, COALESCE(collections.user_name, collections.name) FROM matched_notes JOIN notes ON notes.id = "
    "matched_notes.note_id LEFT JOIN collections ON collections.id = notes.primary_collection_id WHERE notes.status != "
    "'deleted' ORDER BY matched_notes.lexical_rank ASC, notes.updated_at DESC LIMIT ?4";

// Ranking alone: the cheapest way through the index.
constexpr const char* kRankSql =
    "SELECT rowid, note_id, bm25(notes_fts, 0.0, 12.0, 1.0) FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY 3 "
    "LIMIT ?2";

constexpr const char* kNoteSql =
    "SELECT notes.updated_at, COALESCE(collections.user_name, collections.name), notes.status FROM notes LEFT JOIN "
    "collections ON collections.id = notes.primary_collection_id WHERE notes.id = ?1";

// Highlights only the kept rows (their rowids fill the IN list) in one walk
// over the matches. The "+" keeps the rowid test away from the index: given
// to it, the whole query, prefix expansion included, would run once per row.
std::string highlight_sql(const std::vector<int64_t>& rowids) {
  std::string sql =
      "SELECT rowid, highlight(notes_fts, 1, ?2, ?3), COALESCE(snippet(notes_fts, 2, ?2, ?3, ' ... ', 18), '') FROM "
      "notes_fts WHERE notes_fts MATCH ?1 AND +rowid IN (";
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    if (i > 0) sql += ",";
    sql += std::to_string(rowids[i]);
  }
  return sql + ")";
}

constexpr const char* kExcerptSql =
    "SELECT substr(trim(replace(replace(content_plain, char(13), ' '), char(10), ' ')), 1, 220) FROM notes WHERE id = "
    "?1";

struct Candidate {
  int64_t fts_rowid = 0;
  std::string note_id;
  double rank = 0;
  std::string updated_at;
  std::optional<std::string> collection_name;
  bool live = false;
};

// SQLite's trim(): spaces only.
bool only_spaces(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Runs the reference statement.
Result<std::vector<SearchResult>> search_in_full(Connection& conn, const std::string& expression) {
  auto statement = Statement::prepare(conn, kSearchSql, "Failed to prepare search query: ");
  if (!statement) return statement.take_error();
  statement->bind(1, expression).bind(2, kHighlightOpen).bind(3, kHighlightClose).bind(4, kSearchLimit);
  std::vector<SearchResult> results;
  Status s = read_rows(*statement, "Failed to search notes: ", "Failed to read search rows: ", [&](Statement& row) {
    SearchResult result;
    result.id = row.text(0);
    result.title_highlighted = row.text(1);
    result.snippet_highlighted = row.text(2);
    result.updated_at = row.text(3);
    result.primary_collection_name = row.optional_text(4);
    results.push_back(std::move(result));
  });
  if (!s) return s.take_error();
  return results;
}

// The best matches by rank, and every match tied with the last of them, so
// that the order by time among equal ranks can be decided afterwards.
// Gives nothing when the match set is too unusual for the short way.
Result<std::optional<std::vector<Candidate>>> rank_candidates(Connection& conn, const std::string& expression) {
  constexpr int kFirstLimit = 64;
  auto rank = Statement::prepare(conn, kRankSql, "Failed to prepare search query: ");
  if (!rank) return rank.take_error();
  std::vector<Candidate> candidates;
  for (int64_t limit = kFirstLimit;; limit *= 8) {
    candidates.clear();
    rank->reset();
    rank->bind(1, expression).bind(2, limit);
    Status s = read_rows(*rank, "Failed to search notes: ", "Failed to read search rows: ", [&](Statement& row) {
      candidates.push_back({row.integer(0), row.text(1), row.real(2), {}, {}, false});
    });
    if (!s) return s.take_error();
    bool complete = static_cast<int64_t>(candidates.size()) < limit;
    bool tie_cut = !complete && candidates.size() > static_cast<std::size_t>(kSearchLimit) &&
                   candidates.back().rank == candidates[kSearchLimit - 1].rank;
    if (complete || !tie_cut) break;
    if (limit > 4096) return std::optional<std::vector<Candidate>>{};  // a sea of equal ranks
  }
  // Keep the first 40 and whatever ties the 40th.
  if (candidates.size() > static_cast<std::size_t>(kSearchLimit)) {
    double last = candidates[kSearchLimit - 1].rank;
    auto end = std::find_if(candidates.begin() + kSearchLimit, candidates.end(),
                            [&](const Candidate& c) { return c.rank != last; });
    candidates.erase(end, candidates.end());
  }
  return std::optional<std::vector<Candidate>>{std::move(candidates)};
}

// The search on an open connection.
Result<std::vector<SearchResult>> search_on(Connection& conn, const std::string& expression) {
  auto ranked = rank_candidates(conn, expression);
  if (!ranked) return ranked.take_error();
  if (!*ranked) return search_in_full(conn, expression);
  std::vector<Candidate>& candidates = **ranked;
  if (candidates.empty()) return std::vector<SearchResult>{};

  auto note = Statement::prepare(conn, kNoteSql, "Failed to prepare search query: ");
  if (!note) return note.take_error();
  std::size_t live = 0;
  for (Candidate& candidate : candidates) {
    note->reset();
    note->bind(1, candidate.note_id);
    Step s = note->step();
    if (s == Step::Error) return fail("Failed to read search rows: ", note->error_message());
    if (s == Step::Row && note->text_view(2) != "deleted") {
      candidate.live = true;
      candidate.updated_at = note->text(0);
      candidate.collection_name = note->optional_text(1);
      ++live;
    }
  }
  // The index holds live notes only; should it ever hold a row whose note is
  // gone, rows beyond the candidates could move up: ask the reference.
  if (live != candidates.size()) return search_in_full(conn, expression);

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.updated_at > b.updated_at;
  });
  if (candidates.size() > static_cast<std::size_t>(kSearchLimit)) candidates.resize(kSearchLimit);

  std::vector<int64_t> rowids;
  for (const Candidate& candidate : candidates) rowids.push_back(candidate.fts_rowid);
  auto highlight = Statement::prepare(conn, highlight_sql(rowids), "Failed to prepare search query: ");
  if (!highlight) return highlight.take_error();
  highlight->bind(1, expression).bind(2, kHighlightOpen).bind(3, kHighlightClose);
  std::unordered_map<int64_t, std::pair<std::string, std::string>> marked;
  for (;;) {
    Step s = highlight->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return fail("Failed to read search rows: ", highlight->error_message());
    marked.emplace(highlight->integer(0), std::make_pair(highlight->text(1), highlight->text(2)));
  }
  std::vector<SearchResult> results;
  results.reserve(candidates.size());
  for (const Candidate& candidate : candidates) {
    auto it = marked.find(candidate.fts_rowid);
    if (it == marked.end()) return search_in_full(conn, expression);
    SearchResult result;
    result.id = candidate.note_id;
    result.title_highlighted = std::move(it->second.first);
    result.snippet_highlighted = std::move(it->second.second);
    result.updated_at = candidate.updated_at;
    result.primary_collection_name = candidate.collection_name;
    if (only_spaces(result.snippet_highlighted)) {
      auto excerpt = Statement::prepare(conn, kExcerptSql, "Failed to prepare search query: ");
      if (!excerpt) return excerpt.take_error();
      excerpt->bind(1, candidate.note_id);
      if (excerpt->step() != Step::Row) return fail("Failed to read search rows: ", excerpt->error_message());
      result.snippet_highlighted = excerpt->text(0);
    }
    results.push_back(std::move(result));
  }
  return results;
}

// One connection kept between searches, so that a search pays for its
// query and not for opening the file, checking its schema and setting the
// connection up again. It is used again only for the same file (path,
// device and inode) with the same schema; a search takes it out while it
// runs, and a search at the same time on another thread opens its own.
// Connections opened read-only are not kept: one opened as immutable would
// never see later writes.
struct KeptConnection {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t schema_version = -1;
  Connection conn;
};

std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<KeptConnection>& kept() {
  static std::optional<KeptConnection> connection;
  return connection;
}

std::optional<int64_t> schema_version(Connection& conn) {
  auto statement = Statement::prepare(conn, "PRAGMA schema_version", "");
  if (!statement || statement->step() != Step::Row) return std::nullopt;
  return statement->integer(0);
}

// A kept connection on `database` when its file and schema are still those
// it was opened on, or else a fresh one (whose failure is the search's).
Result<KeptConnection> search_connection(const std::filesystem::path& database) {
  struct stat file {};
  const bool known = ::stat(database.c_str(), &file) == 0;
  if (known) {
    std::optional<KeptConnection> found;
    {
      std::lock_guard lock(kept_mutex());
      if (kept() && kept()->path == database.string() && kept()->device == file.st_dev &&
          kept()->inode == file.st_ino) {
        found = std::move(kept());
      }
      kept().reset();
    }
    if (found && schema_version(found->conn) == found->schema_version) return std::move(*found);
  }
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  KeptConnection fresh;
  fresh.path = database.string();
  // What a kept connection holds between searches stays small: a bounded
  // page cache, and no mapping of the file, whose pages a search touched
  // would stay counted in the process.
  if (known && sqlite3_db_readonly(conn->handle(), "main") == 0 &&
      conn->exec("PRAGMA mmap_size = 0; PRAGMA cache_size = -4096;", "")) {
    fresh.device = file.st_dev;
    fresh.inode = file.st_ino;
    fresh.schema_version = schema_version(*conn).value_or(-1);
  }
  fresh.conn = std::move(*conn);
  return fresh;
}

// Keeps the connection for the next search, in place of any other.
void keep_search_connection(KeptConnection connection) {
  if (connection.schema_version < 0 || connection.conn.in_transaction()) return;
  std::lock_guard lock(kept_mutex());
  kept() = std::move(connection);
}

}  // namespace

std::string build_match_expression(std::string_view query) {
  std::string expression;
  std::string word;
  // A word given twice is one condition: every word must occur either way,
  // and FTS5's work grows with the square of the phrase count, so a long
  // pasted text would otherwise hold the store for minutes.
  std::unordered_set<std::string> seen;
  auto flush = [&] {
    if (word.empty()) return;
    if (!seen.insert(word).second) {
      word.clear();
      return;
    }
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
  auto connection = search_connection(database);
  if (!connection) return connection.take_error();
  auto results = search_on(connection->conn, expression);
  if (results) keep_search_connection(std::move(*connection));
  return results;
}

// Exposed for tests: the reference statement's answer.
Result<std::vector<SearchResult>> search_notes_reference(const std::filesystem::path& database,
                                                         std::string_view query) {
  std::string expression = build_match_expression(query);
  if (expression.empty()) return std::vector<SearchResult>{};
  auto conn = open_database(database, Access::read);
  if (!conn) return conn.take_error();
  return search_in_full(*conn, expression);
}

Result<std::vector<SearchResult>> search_notes_reference(Connection& conn, std::string_view query) {
  std::string expression = build_match_expression(query);
  if (expression.empty()) return std::vector<SearchResult>{};
  return search_in_full(conn, expression);
}

}  // namespace penwick::db
