#include "organization/topics.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "core/hash.h"
#include "core/unicode.h"
#include "organization/titles.h"

namespace penwick::organization {
namespace {

constexpr std::size_t kMinWordChars = 3;
constexpr std::size_t kMaxTitlePhraseRepeats = 2;
constexpr std::size_t kMaxBodyWordRepeats = 3;
constexpr std::size_t kMaxBodyPhraseRepeats = 2;

// ASCII byte to its normal form, 0 for a separator.
constexpr std::array<char, 128> make_ascii_fold() {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'a' && c <= 'z') table[c] = static_cast<char>(c);
    if (c >= '0' && c <= '9') table[c] = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') table[c] = static_cast<char>(c - 'A' + 'a');
  }
  return table;
}
constexpr std::array<char, 128> kAsciiFold = make_ascii_fold();

// U+00C0..U+00FF to its base letter, 0 for a separator.
constexpr std::array<char, 64> make_latin_fold() {
  std::array<char, 64> table{};
  const auto set = [&table](int first, int last, char base) {
    for (int c = first; c <= last; ++c) {
      table[c - 0xC0] = base;
      table[c - 0xC0 + 0x20] = base;  // the lower-case row mirrors the upper-case one
    }
  };
  set(0xC0, 0xC4, 'a');
  set(0xC7, 0xC7, 'c');
  set(0xC8, 0xCB, 'e');
  set(0xCC, 0xCF, 'i');
  set(0xD2, 0xD6, 'o');
  set(0xD9, 0xDC, 'u');
  return table;
}
constexpr std::array<char, 64> kLatinFold = make_latin_fold();

// Replaces `out` with the normal form of `text`. Writes through a pointer:
// the normal form is never longer than the text, as every character or
// ill-formed byte gives at most one output byte.
void normalize_into(std::string_view text, std::string& out) {
  if (out.size() < text.size()) out.resize(text.size());
  char* const begin = out.data();
  char* end = begin;
  bool separator = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    char folded;
    if (byte < 0x80) {
      folded = kAsciiFold[byte];
      ++pos;
    } else {
      const char32_t c = decode_next(text, pos);
      folded = c >= 0xC0 && c <= 0xFF ? kLatinFold[c - 0xC0] : 0;
    }
    if (folded == 0) {
      separator = true;
      continue;
    }
    if (separator && end != begin) *end++ = ' ';
    separator = false;
    *end++ = folded;
  }
  out.resize(static_cast<std::size_t>(end - begin));
}

constexpr std::array<std::string_view, 163> kStopWords = {
    "a",         "about",  "after",   "again",    "all",   "also",   "am",         "an",          "and",
    "any",       "are",    "as",      "at",       "be",    "been",   "before",     "being",       "between",
    "both",      "but",    "by",      "can",      "chat",  "chats",  "collection", "collections", "como",
    "com",       "da",     "das",     "de",       "del",   "des",    "did",        "do",          "does",
    "doing",     "dos",    "down",    "during",   "e",     "each",   "ela",        "elas",        "ele",
    "eles",      "em",     "esta",    "estar",    "este",  "eu",     "for",        "from",        "fui",
    "had",       "has",    "have",    "having",   "he",    "her",    "here",       "hers",        "him",
    "his",       "hoje",   "i",       "if",       "in",    "into",   "is",         "isso",        "isto",
    "it",        "its",    "just",    "la",       "later", "like",   "local",      "mais",        "me",
    "mesmo",     "minha",  "minhas",  "muito",    "na",    "nas",    "need",       "new",         "no",
    "nos",       "note",   "notes",   "notebook", "now",   "nossa",  "nosso",      "o",           "of",
    "on",        "or",     "os",      "our",      "out",   "over",   "para",       "por",         "porque",
    "que",       "recent", "recents", "really",   "same",  "search", "sem",        "ser",         "seu",
    "seus",      "she",    "penwick", "so",       "some",  "start",  "such",       "sua",         "suas",
    "that",      "the",    "their",   "them",     "then",  "there",  "these",      "they",        "thing",
    "things",    "this",   "those",   "through",  "to",    "today",  "tomorrow",   "too",         "typing",
    "um",        "uma",    "umas",    "under",    "up",    "use",    "very",       "voce",        "voces",
    "want",      "was",    "we",      "were",     "with",  "write",  "writing",    "you",         "your",
    "yesterday",
};

// Open-addressing set of the stop words, built once. Most words are ruled
// out by their length and first letter before any hashing.
class StopWordSet {
 public:
  StopWordSet() {
    for (std::string_view word : kStopWords) {
      std::size_t slot = hash_text(word) & kMask;
      while (!slots_[slot].empty()) slot = (slot + 1) & kMask;
      slots_[slot] = word;
      assert(fits(word));
      first_letters_[word.size()] |= 1u << (word[0] - 'a');
    }
  }

  bool contains(std::string_view word) const {
    if (!fits(word) || (first_letters_[word.size()] >> (word[0] - 'a') & 1u) == 0) return false;
    for (std::size_t slot = hash_text(word) & kMask;; slot = (slot + 1) & kMask) {
      if (slots_[slot].empty()) return false;
      if (slots_[slot] == word) return true;
    }
  }

 private:
  // Every stop word is short and starts with a lower-case ASCII letter.
  static bool fits(std::string_view word) {
    return !word.empty() && word.size() < 16 && word[0] >= 'a' && word[0] <= 'z';
  }

  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kMask = kSize - 1;
  std::array<std::string_view, kSize> slots_{};
  std::array<std::uint32_t, 16> first_letters_{};  // per length, a bit per first letter
};

const StopWordSet& stop_word_set() {
  static const StopWordSet set;
  return set;
}

bool ends_with(const char* word, std::size_t length, std::string_view suffix) {
  return length >= suffix.size() && std::string_view(word + length - suffix.size(), suffix.size()) == suffix;
}

// Stems the word in place (it lives in a mutable buffer) and returns its new
// length. The first rule whose ending and length both fit applies.
std::size_t stem(char* word, std::size_t n) {
  if (n >= 5 && ends_with(word, n, "ies")) {
    word[n - 3] = 'y';
    return n - 2;
  }
  if (n >= 7 && ends_with(word, n, "ing")) return n - 3;
  if (n >= 6 && (ends_with(word, n, "ed") || ends_with(word, n, "es"))) return n - 2;
  if (n >= 5 && word[n - 1] == 's') return n - 1;
  return n;
}

std::string_view replace_synonym(std::string_view word) {
  if (word == "mgr") return "manager";
  if (word == "review" || word == "retrospective" || word == "feedbacks" || word == "revisao" || word == "revisoes") {
    return "feedback";
  }
  return word;
}

template <typename Token>
void add_phrase_scores_impl(std::span<const Token> tokens, std::size_t n, double weight, ScoreTable& scores) {
  assert(n >= 1);
  if (tokens.size() < n) return;
  scores.begin_tally();
  std::string run;
  for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
    if (n == 1) {
      scores.tally(tokens[i], 1);
      continue;
    }
    run.assign(tokens[i]);
    for (std::size_t k = 1; k < n; ++k) {
      run.push_back(' ');
      run.append(tokens[i + k]);
    }
    scores.tally(run, n);
  }
  scores.add_tallies(n, kMaxTitlePhraseRepeats, weight);
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  normalize_into(text, out);
  return out;
}

bool is_stop_word(std::string_view token) { return stop_word_set().contains(token); }

std::span<const std::string_view> Tokenizer::tokenize(std::string_view text) {
  normalize_into(text, normalized_);
  tokens_.clear();
  const StopWordSet& stop_words = stop_word_set();
  char* const data = normalized_.data();
  const std::size_t size = normalized_.size();
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = start;
    while (end < size && data[end] != ' ') ++end;
    const std::size_t length = end - start;
    if (length >= kMinWordChars) {
      const std::string_view word = replace_synonym(std::string_view(data + start, stem(data + start, length)));
      if (!stop_words.contains(word)) tokens_.push_back(word);
    }
    start = end + 1;
  }
  return tokens_;
}

std::vector<std::string> tokenize(std::string_view text) {
  Tokenizer tokenizer;
  const auto tokens = tokenizer.tokenize(text);
  return {tokens.begin(), tokens.end()};
}

ScoreTable::ScoreTable() : slots_(64, 0) {}

std::string_view ScoreTable::key_at(std::size_t i) const {
  const Entry& e = entries_[i];
  return std::string_view(arena_.data() + e.key_offset, e.key_length);
}

std::optional<std::size_t> ScoreTable::find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if (index == 0) return std::nullopt;
    const Entry& e = entries_[index - 1];
    if (e.hash == hash && key_at(index - 1) == key) return index - 1;
  }
}

std::size_t ScoreTable::find_or_insert(std::string_view key, std::size_t word_count) {
  const std::uint64_t hash = hash_text(key);
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if (index == 0) break;
    const Entry& e = entries_[index - 1];
    if (e.hash == hash && key_at(index - 1) == key) return index - 1;
  }
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    grow();
    mask = slots_.size() - 1;
    for (slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    }
  }
  entries_.push_back(Entry{hash, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(key.size()),
                           static_cast<std::uint32_t>(slot), 0, 0, static_cast<std::uint32_t>(word_count), 0.0});
  arena_.append(key);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return entries_.size() - 1;
}

void ScoreTable::grow() {
  std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
    entries_[i].slot = static_cast<std::uint32_t>(slot);
  }
  slots_.swap(slots);
}

void ScoreTable::add(std::string_view key, std::size_t word_count, double amount) {
  entries_[find_or_insert(key, word_count)].score += amount;
}

std::optional<double> ScoreTable::score(std::string_view key) const {
  const auto index = find(key, hash_text(key));
  if (!index) return std::nullopt;
  return entries_[*index].score;
}

void ScoreTable::clear() {
  constexpr std::size_t kKeptSlots = 1u << 14;
  if (slots_.size() > kKeptSlots) {
    // A very large note grew the table; give the memory back.
    slots_.assign(64, 0);
  } else {
    for (const Entry& e : entries_) slots_[e.slot] = 0;
  }
  entries_.clear();
  arena_.clear();
  tallied_.clear();
}

void ScoreTable::begin_tally() {
  tallied_.clear();
  ++tally_mark_;
  if (tally_mark_ == 0) {  // wrapped: old marks could look current
    for (Entry& e : entries_) e.tally_mark = 0;
    tally_mark_ = 1;
  }
}

void ScoreTable::tally(std::string_view key, std::size_t word_count) {
  const std::size_t index = find_or_insert(key, word_count);
  Entry& e = entries_[index];
  if (e.tally_mark != tally_mark_) {
    e.tally_mark = tally_mark_;
    e.tally_count = 0;
    tallied_.push_back(static_cast<std::uint32_t>(index));
  }
  ++e.tally_count;
}

void ScoreTable::add_tallies(std::size_t word_count, std::size_t cap, double weight) {
  for (const std::uint32_t index : tallied_) {
    Entry& e = entries_[index];
    if (e.word_count != word_count) continue;
    e.score += static_cast<double>(std::min<std::size_t>(e.tally_count, cap)) * weight;
  }
}

void add_phrase_scores(std::span<const std::string_view> tokens, std::size_t n, double weight, ScoreTable& scores) {
  add_phrase_scores_impl(tokens, n, weight, scores);
}

void add_phrase_scores(const std::vector<std::string>& tokens, std::size_t n, double weight, ScoreTable& scores) {
  add_phrase_scores_impl(std::span<const std::string>(tokens), n, weight, scores);
}

void ThemeExtractor::add_tokens(std::string_view text, double word_weight, double phrase_weight) {
  const auto tokens = tokenizer_.tokenize(text);
  add_phrase_scores(tokens, 1, word_weight, scores_);
  add_phrase_scores(tokens, 2, phrase_weight, scores_);
}

std::vector<Theme> ThemeExtractor::note_themes(std::string_view resolved_title, std::string_view content) {
  return note_themes(resolved_title, content, first_heading_title(content));
}

std::vector<Theme> ThemeExtractor::note_themes(std::string_view resolved_title, std::string_view content,
                                               const std::optional<std::string>& first_heading) {
  scores_.clear();
  add_tokens(resolved_title, TITLE_WORD_WEIGHT, TITLE_PHRASE_WEIGHT);
  if (first_heading) add_tokens(*first_heading, HEADING_WORD_WEIGHT, HEADING_PHRASE_WEIGHT);

  // Body: occurrences over all lines; pairs only within one line.
  scores_.begin_tally();
  LineSplitter lines(content);
  std::string_view line;
  while (lines.next(line)) {
    const auto tokens = tokenizer_.tokenize(strip_list_marker(line));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      scores_.tally(tokens[i], 1);
      if (i + 1 < tokens.size()) {
        pair_.assign(tokens[i]);
        pair_.push_back(' ');
        pair_.append(tokens[i + 1]);
        scores_.tally(pair_, 2);
      }
    }
  }
  scores_.add_tallies(1, kMaxBodyWordRepeats, BODY_WORD_WEIGHT);
  scores_.add_tallies(2, kMaxBodyPhraseRepeats, BODY_PHRASE_WEIGHT);

  kept_.clear();
  for (std::size_t i = 0; i < scores_.size(); ++i) {
    if (scores_.score_at(i) >= MIN_THEME_SCORE) kept_.push_back(static_cast<std::uint32_t>(i));
  }
  const auto better = [this](std::uint32_t a, std::uint32_t b) {
    if (scores_.score_at(a) != scores_.score_at(b)) return scores_.score_at(a) > scores_.score_at(b);
    if (scores_.word_count_at(a) != scores_.word_count_at(b)) {
      return scores_.word_count_at(a) > scores_.word_count_at(b);
    }
    return scores_.key_at(a) < scores_.key_at(b);
  };
  const std::size_t count = std::min(kept_.size(), MAX_NOTE_THEMES);
  std::partial_sort(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(count), kept_.end(), better);

  std::vector<Theme> themes;
  themes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = scores_.key_at(kept_[i]);
    themes.push_back(
        Theme{std::string(key), std::string(key), scores_.score_at(kept_[i]), scores_.word_count_at(kept_[i])});
  }
  return themes;
}

std::vector<Theme> note_themes(std::string_view resolved_title, std::string_view content) {
  thread_local ThemeExtractor extractor;
  return extractor.note_themes(resolved_title, content);
}

std::string title_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  bool pending_space = false;
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (is_white_space(c)) {
      pending_space = true;
      word_start = true;
      return;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    if (word_start && c >= U'a' && c <= U'z') {
      out.push_back(static_cast<char>(c - U'a' + U'A'));
    } else {
      out.append(text.substr(offset, length));
    }
    word_start = false;
  });
  return out;
}

std::string slugify(std::string_view text) {
  const std::string normalized = normalize_text(text);
  std::string slug;
  slug.reserve(normalized.size());
  bool dash = false;
  for (const char c : normalized) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) {
      dash = true;
      continue;
    }
    if (dash && !slug.empty()) slug.push_back('-');
    dash = false;
    slug.push_back(c);
  }
  return slug;
}

}  // namespace penwick::organization
