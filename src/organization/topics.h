// Topic detection: turns a note's resolved title and content into at most
// eight weighted themes (single words or two-word phrases in a folded,
// stemmed normal form), and the two display forms of a theme key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "organization/markup.h"

namespace penwick::organization {

inline constexpr double TITLE_WORD_WEIGHT = 2.35;
inline constexpr double TITLE_PHRASE_WEIGHT = 3.45;
inline constexpr double HEADING_WORD_WEIGHT = 1.25;
inline constexpr double HEADING_PHRASE_WEIGHT = 1.9;
inline constexpr double BODY_WORD_WEIGHT = 1.0;
inline constexpr double BODY_PHRASE_WEIGHT = 1.7;
inline constexpr double MIN_THEME_SCORE = 1.35;
inline constexpr std::size_t MAX_NOTE_THEMES = 8;

// One theme of a note. `key` is one word or two words joined by a single
// space, in normal form; `label` is how the note writes it (see label_case);
// `score` is positive; `word_count` is the number of words of the key.
struct Theme {
  std::string key;
  std::string label;
  double score = 0.0;
  std::size_t word_count = 1;

  bool operator==(const Theme&) const = default;
};

// Lower-case ASCII letters, digits and single spaces, no space at either end:
// ASCII letters are lowered, accented Western European vowels and "ç" lose
// their accent, every other character separates words.
std::string normalize_text(std::string_view text);

// The tokens of `text` in order, repeats kept: normalized words of at least
// three letters, stemmed, with a few synonyms replaced and stop words dropped.
std::vector<std::string> tokenize(std::string_view text);

// Whether `token` (already stemmed) is one of the fixed stop words.
bool is_stop_word(std::string_view token);

// Reusable tokenizer: no allocation per token once its buffers have grown.
// Not thread-safe; use one per thread.
class Tokenizer {
 public:
  // The tokens of `text`; the views stay valid until the next call.
  std::span<const std::string_view> tokenize(std::string_view text);

 private:
  std::string normalized_;
  std::vector<std::string_view> tokens_;
};

// Phrase keys with their score and word count, kept in insertion order.
// Also tallies occurrences so that a repeated phrase adds a capped multiple
// of its weight.
class ScoreTable {
 public:
  ScoreTable();

  // Adds `amount` to the score of `key`, entering the key first with score 0
  // and `word_count` when it is new.
  void add(std::string_view key, std::size_t word_count, double amount);

  // The score of `key`, or nothing when it was never entered.
  std::optional<double> score(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Entries in insertion order, i < size().
  std::string_view key_at(std::size_t i) const;
  double score_at(std::size_t i) const { return entries_[i].score; }
  std::size_t word_count_at(std::size_t i) const { return entries_[i].word_count; }

  // Forgets every key; keeps the memory for the next note.
  void clear();

  // Starts a new tally: `tally` counts occurrences of keys (entering them
  // like `add`), and `add_tallies` then adds min(count, cap) * weight to each
  // key of the given word count tallied since `begin_tally`.
  void begin_tally();
  void tally(std::string_view key, std::size_t word_count);
  void add_tallies(std::size_t word_count, std::size_t cap, double weight);

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t key_offset;
    std::uint32_t key_length;
    std::uint32_t slot;
    std::uint32_t tally_mark;
    std::uint32_t tally_count;
    std::uint32_t word_count;
    double score;
  };

  std::size_t find_or_insert(std::string_view key, std::size_t word_count);
  std::optional<std::size_t> find(std::string_view key, std::uint64_t hash) const;
  void grow();

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
  std::vector<std::uint32_t> tallied_;
  std::uint32_t tally_mark_ = 0;
};

// Counts every run of `n` adjacent tokens (joined with single spaces) and adds
// min(count, 2) * weight to each distinct run's score. Fewer than `n` tokens
// add nothing. Requires n >= 1.
void add_phrase_scores(std::span<const std::string_view> tokens, std::size_t n, double weight, ScoreTable& scores);
void add_phrase_scores(const std::vector<std::string>& tokens, std::size_t n, double weight, ScoreTable& scores);

// Reusable theme extraction; keeps its buffers, and what it learnt about
// each word it met, between notes, so most words cost one table look-up.
// Gives exactly what scoring the tokens of `tokenize` step by step with a
// ScoreTable gives, pairs taken only within the parts of a run that no
// character but white space divides. Not thread-safe; use one per thread.
class ThemeExtractor {
 public:
  ThemeExtractor();
  ~ThemeExtractor();
  ThemeExtractor(ThemeExtractor&&) noexcept;
  ThemeExtractor& operator=(ThemeExtractor&&) noexcept;

  // The note's themes, best first, at most 8. The words of the title, the
  // heading and the content are those blank_markup leaves, and in Markdown
  // notes (`kind`) fenced code blocks give none.
  std::vector<Theme> note_themes(std::string_view resolved_title, std::string_view content,
                                 SyntaxKind kind = SyntaxKind::kPlainText);
  // Same, with the content's first usable heading already known (as given by
  // first_heading_title).
  std::vector<Theme> note_themes(std::string_view resolved_title, std::string_view content,
                                 const std::optional<std::string>& first_heading,
                                 SyntaxKind kind = SyntaxKind::kPlainText);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The themes of one note, best first, at most 8: words and two-word phrases
// of the resolved title, the first heading and the content lines, scored,
// those below MIN_THEME_SCORE dropped, ordered by score, then word count,
// then how often the theme occurs (uncapped, title and heading included),
// then where it first occurs (title, heading, body), then key. Each theme's
// label is the spelling the note uses most often for it (the first of
// equally frequent ones), through label_case. A phrase is formed only by two
// tokens that nothing but white space and words without a token (stop words,
// short words) part in the text as written, and is spelt from its first word
// to its second, white space made one space ("Table of Contents"); any other
// character between two words ("-", "/", ".", ",", quotes, brackets, a
// blanked address) parts them like a line break.
std::vector<Theme> note_themes(std::string_view resolved_title, std::string_view content,
                               SyntaxKind kind = SyntaxKind::kPlainText);

// The display form of a spelling: its first and its last space-separated
// word, each when it holds no capital letter, get their first letter raised
// ("bug fixes" gives "Bug Fixes", "élan" gives "Élan"); a word with a
// capital stays as written ("CodeMirror", "ESLint", "iPhone"), and so do
// the words between, the small words a phrase is written with ("table of
// contents" gives "Table of Contents"). Raises and detects ASCII letters and
// the accented letters of the folding table.
std::string label_case(std::string_view text);
// Whether a label mixes cases on purpose: an ASCII capital inside a word
// ("CodeMirror", "ESLint", "iPhone"), which label_case never makes, beside
// small letters (text written all in capitals, "BREAKING CHANGES", is not).
bool has_inner_capital(std::string_view label);
// Whether two labels are the same text apart from ASCII case.
bool same_letters(std::string_view a, std::string_view b);
// Appends label_case(word) of one word (no spaces) to `out`.
void append_label_word(std::string& out, std::string_view word);

// Each white-space separated word with an ASCII lower-case first letter
// raised, words joined by single spaces ("3d print" gives "3d Print").
std::string title_case(std::string_view text);

// The normalized text with every run of other characters turned into one
// "-", none at either end; empty when the text has no letters or digits.
std::string slugify(std::string_view text);

}  // namespace penwick::organization
