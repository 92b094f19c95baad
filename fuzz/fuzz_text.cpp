// The organization engine's text functions and the search query builder on
// arbitrary bytes, checked against the contracts their callers rely on. The
// input holds up to four fields separated by 0x01: requested title, current
// title, automatic-title source (absent when empty) and content.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "db/search.h"
#include "organization/titles.h"
#include "organization/topics.h"

namespace {

using namespace penwick;
using namespace penwick::organization;

// Aborts the run so the fuzzer keeps the input as a crash, printing the line and the condition's
// text; the do/while(false) wrapper makes the macro one statement, so it can follow an unbraced
// if, as at 146.
#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

// Works byte by byte, so any multibyte UTF-8 character fails an ASCII-only set; empty text always
// passes.
bool only(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}
// The bytes a folded token may hold: lowercase ASCII letters and digits, without the space that
// normalized text and theme keys also allow.
constexpr std::string_view kFolded = "abcdefghijklmnopqrstuvwxyz0123456789";

// A title candidate: 1 to 64 characters without white space at its ends
// (shortening at a word boundary may leave fewer than 3).
void check_candidate(const std::optional<std::string>& candidate) {
  // An absent candidate means none was found, which is allowed; only present ones are held to the
  // bounds.
  if (!candidate) return;
  std::size_t chars = count_chars(*candidate);
  // Counts characters, not bytes, so 64 characters of multibyte text pass although they take more
  // than 64 bytes.
  CHECK(chars >= 1 && chars <= kMaxTitleChars);
  // Trimming must leave the length unchanged, so there is no white space at either end.
  CHECK(trim(*candidate).size() == candidate->size());
}

void check_titles(std::string_view requested, std::string_view current, const std::optional<std::string>& source,
                  std::string_view content) {
  ResolvedTitle title = resolve_title(requested, current, source, content);
  CHECK(!title.title.empty());
  CHECK(title.source.has_value() == title.confidence.has_value());
  // Only a title that came with a source is held to the character cap.
  if (title.source) CHECK(count_chars(title.title) <= kMaxTitleChars);
  auto heading = first_heading_title(content);
  check_candidate(heading);
  check_candidate(first_line_title(content));
  // Handing over the heading already found must give exactly the title that resolve_title gets by
  // finding it itself.
  CHECK(resolve_title_with_heading(requested, current, source, content, heading) == title);
  check_candidate(clean_title_candidate(content));
  // Normalizing must yield text even for empty or blank requested input.
  CHECK(!normalize_title(requested).empty());

  std::string_view line;
  LineSplitter lines(content);
  // At most 64 lines are checked, so inputs with very many lines stay quick.
  for (int i = 0; i < 64 && lines.next(line); ++i) {
    CHECK(line.find('\n') == std::string_view::npos);
    std::string_view stripped = strip_list_marker(line);
    // The result must be a view inside the line, not into other storage; an empty result is exempt
    // because its pointer need not lie anywhere.
    CHECK(stripped.empty() ||
          (stripped.data() >= line.data() && stripped.data() + stripped.size() <= line.data() + line.size()));
  }
}

void check_topics(std::string_view title, std::string_view content) {
  // Normalized text holds only lowercase letters, digits and single spaces, with none at either
  // end.
  std::string normal = normalize_text(content);
  CHECK(only(normal, "abcdefghijklmnopqrstuvwxyz0123456789 "));
  CHECK(normal.empty() || (normal.front() != ' ' && normal.back() != ' '));
  CHECK(normal.find("  ") == std::string::npos);

  std::vector<std::string> tokens = tokenize(content);
  Tokenizer tokenizer;
  // The reusable Tokenizer's views must match the free function's strings one for one, in count
  // and in text.
  auto views = tokenizer.tokenize(content);
  CHECK(views.size() == tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    CHECK(!tokens[i].empty() && only(tokens[i], kFolded));
    CHECK(views[i] == tokens[i]);
  }

  std::vector<Theme> themes = note_themes(title, content);
  CHECK(themes.size() <= MAX_NOTE_THEMES);
  for (const Theme& theme : themes) {
    // The label is the note's own spelling: one line of well-formed text.
    CHECK(!theme.label.empty() && first_invalid_utf8(theme.label) == std::string::npos);
    CHECK(theme.label.find('\n') == std::string::npos && theme.label.front() != ' ' && theme.label.back() != ' ');
    CHECK(theme.score >= MIN_THEME_SCORE);
    CHECK(only(theme.key, "abcdefghijklmnopqrstuvwxyz0123456789 "));
    std::size_t spaces = static_cast<std::size_t>(std::count(theme.key.begin(), theme.key.end(), ' '));
    // A two-word key holds one space, so word_count is always spaces + 1, and no theme has more
    // than two words.
    CHECK(theme.word_count == spaces + 1 && theme.word_count <= 2);
  }
  // A fresh extractor, with or without the heading handed in, must find the same themes as the
  // free function.
  ThemeExtractor extractor;
  CHECK(extractor.note_themes(title, content) == themes);
  CHECK(extractor.note_themes(title, content, first_heading_title(content)) == themes);

  std::string slug = slugify(content);
  CHECK(only(slug, "abcdefghijklmnopqrstuvwxyz0123456789-"));
  CHECK(slug.empty() || (slug.front() != '-' && slug.back() != '-'));
  CHECK(slug.find("--") == std::string::npos);
  // title_case is only run, so that crashes and sanitizer findings surface; its result is not
  // checked.
  static_cast<void>(title_case(content));
}

// An index built like the notes' one, to prove every expression is valid FTS5.
sqlite3* index_database() {
  // Opened once per process by the static lambda and reused for every input; the two rows give
  // highlight and snippet real text to work on.
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    char* error = nullptr;
    sqlite3_exec(handle,
                 "CREATE VIRTUAL TABLE notes_fts USING fts5( note_id UNINDEXED, title, content_plain, tokenize = "
                 "'unicode61 remove_diacritics 2' ); INSERT INTO notes_fts VALUES ('a', 'Crème brûlée', 'e-mail and "
                 "c++ notes'), ('b', 'NEAR the end', 'title: AND OR NOT _ x_y ½');",
                 nullptr, nullptr, &error);
    CHECK(error == nullptr);
    return handle;
  }();
  return db;
}

void check_match_expression(std::string_view query) {
  std::string expression = db::build_match_expression(query);
  // "w"* phrases joined by " AND ", where w holds no quote or white space.
  std::size_t pos = 0;
  // Walks the expression phrase by phrase: for "ab"* AND "c"* the quotes are at 0 and 3, the star
  // at 4, pos moves to 5, skips " AND " to 10, finds the next phrase ending at 13 and stops at 14,
  // the size.
  while (pos < expression.size()) {
    if (pos > 0) {
      CHECK(expression.compare(pos, 5, " AND ") == 0);
      pos += 5;
    }
    CHECK(pos < expression.size() && expression[pos] == '"');
    std::size_t close = expression.find('"', pos + 1);
    // close > pos + 1 rules out an empty phrase "".
    CHECK(close != std::string::npos && close > pos + 1);
    std::string_view word(expression.data() + pos + 1, close - pos - 1);
    for_each_char(word, [](char32_t c, std::size_t, std::size_t) {
      // Only an underscore or a non-space alphanumeric may appear inside a phrase, so quotes and
      // operator characters never reach FTS5 unquoted.
      CHECK(c == U'_' || (is_alphanumeric(c) && !is_white_space(c)));
    });
    CHECK(close + 1 < expression.size() && expression[close + 1] == '*');
    pos = close + 2;
  }
  // An empty expression is not sent to FTS5; only non-empty ones must be accepted.
  if (expression.empty()) return;

  sqlite3_stmt* statement = nullptr;
  CHECK(sqlite3_prepare_v2(
            index_database(),
            "SELECT note_id, highlight(notes_fts, 1, '[', ']'), snippet(notes_fts, 2, '[', ']', ' ... ', "
            "18) FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY bm25(notes_fts, 0.0, 12.0, 1.0) LIMIT 40",
            -1, &statement, nullptr) == SQLITE_OK);
  // SQLITE_TRANSIENT makes SQLite copy the text before this call returns.
  sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
  int rc;
  // Every row is stepped through, so errors raised while matching, not only while preparing, reach
  // rc.
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "FTS5 refused %s: %s\n", expression.c_str(), sqlite3_errmsg(index_database()));
    std::abort();
  }
  sqlite3_finalize(statement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view fields[4];
  std::size_t count = 0;
  std::string_view rest = input;
  // Splits on at most three 0x01 bytes; later ones stay in the content. "a\x01b\x01\x01body" gives
  // requested "a", current "b", an empty source and content "body".
  while (count < 3) {
    std::size_t cut = rest.find('\x01');
    if (cut == std::string_view::npos) break;
    fields[count++] = rest.substr(0, cut);
    rest.remove_prefix(cut + 1);
  }
  fields[count] = rest;
  // With fewer than three separators the whole input, separators included, is the content;
  // fields[3] is set only when count reaches 3.
  std::string_view requested = fields[0], current = fields[1], content = count == 3 ? fields[3] : input;
  std::optional<std::string> source;
  // An empty third field means there is no automatic-title source.
  if (!fields[2].empty()) source = std::string(fields[2]);

  check_titles(requested, current, source, content);
  check_topics(requested, content);
  // The whole raw input, separators included, is used as the search query.
  check_match_expression(input);
  return 0;
}
