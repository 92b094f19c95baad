#include "organization/topics.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>

#include "core/hash.h"
#include "core/unicode.h"
#include "organization/markup.h"
#include "organization/slot_table.h"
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

// The keywords, built-in types and names every program writes in the
// languages people keep as code notes. They say nothing of what a code note
// is about ("def", "return true", "const char"), so code notes take no theme
// from them; prose keeps them as words like any other.
constexpr std::array<std::string_view, 125> kCodeWords = {
    "abstract",  "alter",     "and",      "asc",      "assert",    "async",   "auto",       "await",    "bash",
    "bool",      "boolean",   "break",    "byte",     "case",      "catch",   "char",       "class",    "console",
    "const",     "constexpr", "continue", "create",   "def",       "default", "define",     "del",      "delete",
    "desc",      "dict",      "distinct", "double",   "echo",      "elif",    "else",       "endif",    "enum",
    "esac",      "except",    "exists",   "extends",  "extern",    "false",   "finally",    "float",    "for",
    "from",      "func",      "function", "goto",     "having",    "ifdef",   "ifndef",     "impl",     "implements",
    "import",    "include",   "index",    "inline",   "inner",     "insert",  "instanceof", "int",      "int64",
    "integer",   "interface", "into",     "join",     "lambda",    "len",     "let",        "long",     "mut",
    "namespace", "nil",       "none",     "nonlocal", "not",       "null",    "nullptr",    "outer",    "override",
    "pass",      "print",     "printf",   "private",  "protected", "public",  "raise",      "readonly", "register",
    "require",   "return",    "select",   "self",     "short",     "signed",  "sizeof",     "static",   "std",
    "str",       "string",    "struct",   "switch",   "table",     "then",    "throw",      "throws",   "true",
    "try",       "tuple",     "typedef",  "typename", "typeof",    "uint",    "undefined",  "union",    "unsigned",
    "usr",       "var",       "varchar",  "void",     "volatile",  "where",   "while",      "yield",
};

// Open-addressing set of short words, built once. Most words are ruled out
// by their length and first letter before any hashing. With `stemmed` each
// word is held in the form the tokenizer gives it.
class WordSet {
 public:
  WordSet(std::span<const std::string_view> list, bool stemmed) {
    held_.reserve(list.size());
    for (std::string_view listed : list) {
      std::string word(listed);
      if (stemmed) word.resize(stem(word.data(), word.size()));
      held_.push_back(std::move(word));
      const std::string_view view = held_.back();
      assert(fits(view) && held_.size() * 2 < kSize);
      std::size_t slot = hash_text(view) & kMask;
      while (!slots_[slot].empty()) slot = (slot + 1) & kMask;
      slots_[slot] = view;
      first_letters_[view.size()] |= 1u << (view[0] - 'a');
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
  // Every listed word is short and starts with a lower-case ASCII letter.
  static bool fits(std::string_view word) {
    return !word.empty() && word.size() < 16 && word[0] >= 'a' && word[0] <= 'z';
  }

  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kMask = kSize - 1;
  std::vector<std::string> held_;
  std::array<std::string_view, kSize> slots_{};
  std::array<std::uint32_t, 16> first_letters_{};  // per length, a bit per first letter
};

const WordSet& stop_word_set() {
  static const WordSet set(kStopWords, false);
  return set;
}

const WordSet& code_word_set() {
  static const WordSet set(kCodeWords, true);
  return set;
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
  const WordSet& stop_words = stop_word_set();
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

namespace {

constexpr std::uint32_t kDropped = std::numeric_limits<std::uint32_t>::max();  // a word that gives no token
constexpr std::uint32_t kOneWord = std::numeric_limits<std::uint32_t>::max();  // second word of a one-word key
constexpr std::uint32_t kBreak = std::numeric_limits<std::uint32_t>::max();    // ends a run of written tokens
// Beyond this many remembered words or tokens, or bytes of their text, the
// extractor forgets them all before the next note, so a long session's
// memory stays bounded.
constexpr std::size_t kMaxRemembered = std::size_t{1} << 18;
constexpr std::size_t kMaxRememberedBytes = std::size_t{16} << 20;
// Buffers a very large note grew beyond this many elements are given back.
constexpr std::size_t kKeptBuffer = std::size_t{1} << 16;
// Longer words (codes, hashes) are rare and not remembered.
constexpr std::size_t kMaxRememberedWordChars = 48;
constexpr std::size_t kInitialSlots = 1024;
constexpr std::size_t kKeptPairSlots = std::size_t{1} << 16;

constexpr std::uint64_t pair_hash(std::uint32_t first, std::uint32_t second) {
  const std::uint64_t h = ((std::uint64_t{first} << 32) | second) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

}  // namespace

// Words are folded, split, stemmed and filtered in one pass over the text,
// and each distinct folded word is stemmed and checked only the first time
// it is met. Scores are kept per token id and per pair of token ids, so no
// key text is built until the note's best themes are known.
struct ThemeExtractor::State {
  // Folded words met before, as written (before stemming), of at most
  // kMaxRememberedWordChars characters. A word of up to sixteen characters
  // is known by its length and its characters packed in two integers, so
  // most words compare without touching word_text.
  struct Word {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t offset;  // into word_text, of a word longer than sixteen characters
    std::uint32_t length;
    std::uint32_t token;  // or kDropped
    std::uint32_t hash;
  };
  // Distinct stemmed forms; `note` and `entry` give this note's entry.
  struct Token {
    std::uint64_t hash;
    std::uint64_t order;   // the first eight characters, zero-padded, big-endian: orders like the text
    std::uint32_t offset;  // into token_text
    std::uint32_t length;
    std::uint32_t note;
    std::uint32_t entry;
  };
  // The score of one word or of one pair of adjacent words in this note.
  struct Entry {
    std::uint32_t first;
    std::uint32_t second;  // kOneWord for a word
    std::uint32_t count;   // occurrences in the current section
    std::uint32_t slot;    // in pair_slots, for a pair
    std::uint32_t total;   // occurrences in the note, uncapped
    double score;
  };
  // One token of the note as written, in reading order; a kBreak token ends
  // a run of adjacent tokens (a line, the title, the heading).
  struct Written {
    const char* text;
    std::uint32_t length;
    std::uint32_t token;
  };
  // A spelling met for one of the best themes, and the display form it has.
  struct RawSpelling {
    std::uint32_t theme;
    std::string_view first;
    std::string_view second;
    std::uint32_t display;
  };
  struct DisplaySpelling {
    std::uint32_t theme;
    std::uint32_t count;
    std::string text;
  };

  std::string word_text;
  std::vector<Word> words;
  std::vector<std::uint32_t> word_slots = std::vector<std::uint32_t>(kInitialSlots, 0);  // word index + 1
  std::string token_text;
  std::vector<Token> tokens;
  std::vector<std::uint32_t> token_slots = std::vector<std::uint32_t>(kInitialSlots, 0);  // token index + 1
  std::vector<std::uint8_t> code_words;  // per token: 1 when a code note takes no theme from it
  bool code_note = false;                // the note being read is code
  std::uint32_t note = 0;
  bool in_note = false;

  std::vector<Entry> entries;
  std::vector<std::uint32_t> pair_slots = std::vector<std::uint32_t>(kInitialSlots, 0);  // entry index + 1
  std::vector<std::uint32_t> counted;  // entries counted in the current section
  std::vector<std::uint32_t> line;     // tokens of the text being read
  std::vector<Written> written;        // the note's tokens as written
  std::vector<RawSpelling> raw_spellings;
  std::vector<DisplaySpelling> display_spellings;
  std::string display;
  std::string folded;  // the folded characters of the current word
  std::string stemmed;

  std::string_view token(std::uint32_t id) const {
    return std::string_view(token_text.data() + tokens[id].offset, tokens[id].length);
  }

  void begin_note() {
    if (in_note) pair_slots.assign(kInitialSlots, 0);  // the last note ended early (out of memory)
    in_note = true;
    if (words.size() > kMaxRemembered || tokens.size() > kMaxRemembered ||
        word_text.size() + token_text.size() > kMaxRememberedBytes) {
      forget_words();
    }
    if (++note == 0) {  // wrapped: old stamps could look current
      for (Token& t : tokens) t.note = 0;
      note = 1;
    }
    entries.clear();
    written.clear();
  }

  void end_note() {
    in_note = false;
    if (pair_slots.size() > kKeptPairSlots) {
      // A very large note grew the table; give the memory back.
      pair_slots.assign(kInitialSlots, 0);
    } else {
      for (const Entry& e : entries) {
        if (e.second != kOneWord) pair_slots[e.slot] = 0;
      }
    }
    const auto release = [](auto& buffer) {
      if (buffer.capacity() > kKeptBuffer) std::remove_reference_t<decltype(buffer)>().swap(buffer);
    };
    release(entries);
    release(counted);
    release(line);
    release(written);
    release(folded);
  }

  void forget_words() {
    word_text.clear();
    words.clear();
    word_slots.assign(kInitialSlots, 0);
    token_text.clear();
    tokens.clear();
    code_words.clear();
    token_slots.assign(kInitialSlots, 0);
    note = 0;
  }

  std::uint32_t intern_token(std::string_view text) {
    const std::uint64_t hash = hash_text(text);
    const auto matches = [&](std::uint32_t i) { return tokens[i].hash == hash && token(i) == text; };
    std::size_t slot = probe(token_slots, hash, matches);
    if (token_slots[slot] != 0) return token_slots[slot] - 1;
    reserve_one_more(token_slots, tokens.size(), [this](std::size_t i) { return tokens[i].hash; });
    slot = probe(token_slots, hash, matches);
    std::uint64_t order = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      order = (order << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    tokens.push_back(Token{hash, order, static_cast<std::uint32_t>(token_text.size()),
                           static_cast<std::uint32_t>(text.size()), 0, 0});
    code_words.push_back(code_word_set().contains(text) ? 1 : 0);
    token_text.append(text);
    token_slots[slot] = static_cast<std::uint32_t>(tokens.size());
    return static_cast<std::uint32_t>(tokens.size() - 1);
  }

  // The token of a folded word of at least kMinWordChars characters: stemmed,
  // synonym replaced, or kDropped for a stop word.
  std::uint32_t token_of(std::string_view word) {
    stemmed.assign(word);
    const std::string_view token_text_view =
        replace_synonym(std::string_view(stemmed.data(), stem(stemmed.data(), word.size())));
    if (stop_word_set().contains(token_text_view)) return kDropped;
    return intern_token(token_text_view);
  }

  void push_token(std::uint32_t t, std::string_view original) {
    if (t == kDropped || (code_note && code_words[t] != 0)) return;
    line.push_back(t);
    written.push_back(Written{original.data(), static_cast<std::uint32_t>(original.size()), t});
  }

  // Adds the token of a folded word to `line`, and as `original` writes it
  // to `written`. `head` holds its first eight characters, `tail` the last
  // eight of the others (0 when there are none).
  void add_word(std::string_view word, std::uint64_t head, std::uint64_t tail, std::string_view original) {
    if (word.size() > kMaxRememberedWordChars) {
      push_token(token_of(word), original);
      return;
    }
    const std::string_view rest = word.size() > 16 ? word : std::string_view();
    std::uint64_t mixed = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ word.size()) * 0x9E3779B97F4A7C15ull;
    if (!rest.empty()) mixed ^= hash_text(rest);
    const auto hash = static_cast<std::uint32_t>(mixed >> 32);
    const auto matches = [&](std::uint32_t i) {
      const Word& w = words[i];
      return w.head == head && w.tail == tail && w.length == word.size() &&
             (rest.empty() || std::string_view(word_text.data() + w.offset, rest.size()) == rest);
    };
    std::size_t slot = probe(word_slots, hash, matches);
    std::uint32_t t;
    if (word_slots[slot] != 0) {
      t = words[word_slots[slot] - 1].token;
    } else {
      t = token_of(word);
      reserve_one_more(word_slots, words.size(), [this](std::size_t i) { return words[i].hash; });
      slot = probe(word_slots, hash, matches);
      words.push_back(Word{head, tail, static_cast<std::uint32_t>(word_text.size()),
                           static_cast<std::uint32_t>(word.size()), t, hash});
      word_text.append(rest);
      word_slots[slot] = static_cast<std::uint32_t>(words.size());
    }
    push_token(t, original);
  }

  // Counts the words of `text` read as one run (its tokens as
  // Tokenizer::tokenize gives them), and the pairs of adjacent tokens that
  // only white space and words without a token part. `written` is the text
  // as the note writes it, of the same length: a byte that blank_markup
  // changed parts the pair around it like any other character but white
  // space does.
  void count_run(std::string_view text, std::string_view written_text) { scan<false>(text, written_text); }

  // Counts the words of every line of `text`, and the pairs within each line
  // as count_run does: the tokens of each line of LineSplitter after
  // strip_list_marker. Read in one pass: of all that strip_list_marker
  // removes, only a line number of kMinWordChars or more digits would make
  // a token.
  void count_lines(std::string_view text, std::string_view written_text) { scan<true>(text, written_text); }

  // Ends the current run of adjacent tokens without ending the line.
  void part_pairs() {
    if (!line.empty() && line.back() != kBreak) {
      line.push_back(kBreak);
      written.push_back(Written{nullptr, 0, kBreak});
    }
  }

  // Where the tokens of the line that starts at `pos` start: past a line
  // number ("2024." or "2024)" after white space) long enough to be a word.
  static std::size_t skip_line_number(std::string_view text, std::size_t pos) {
    std::size_t p = pos;
    while (p < text.size() && text[p] != '\n') {
      const auto byte = static_cast<unsigned char>(text[p]);
      if (byte < 0x80) {
        if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
        ++p;
        continue;
      }
      std::size_t next = p;
      if (!is_white_space(decode_next(text, next))) break;
      p = next;
    }
    std::size_t digits = 0;
    while (p + digits < text.size() && text[p + digits] >= '0' && text[p + digits] <= '9') ++digits;
    if (digits >= kMinWordChars && p + digits < text.size() && (text[p + digits] == '.' || text[p + digits] == ')')) {
      return p + digits;
    }
    return pos;
  }

  template <bool kLines>
  void scan(std::string_view text, std::string_view written_text) {
    assert(written_text.size() == text.size());
    line.clear();
    // Every character or ill-formed byte folds to at most one byte.
    if (folded.size() < text.size()) folded.resize(text.size());
    char* const word = folded.data();
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t pos = kLines ? skip_line_number(text, 0) : 0;
    // The folded character at `pos`, 0 for a separator; advances `pos`.
    const auto fold_next = [&]() -> char {
      const auto byte = static_cast<unsigned char>(data[pos]);
      if (byte < 0x80) {
        ++pos;
        return kAsciiFold[byte];
      }
      std::size_t next = pos;  // keeps `pos` out of memory in the common ASCII path
      const char32_t code = decode_next(text, next);
      pos = next;
      return code >= 0xC0 && code <= 0xFF ? kLatinFold[code - 0xC0] : 0;
    };
    while (pos < size) {
      std::size_t at = pos;
      char c = fold_next();
      if (c != 0) {
        const std::size_t start = at;
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::size_t length = 0;
        for (;;) {
          const auto bits = static_cast<unsigned char>(c);
          if (length < 8) {
            head = (head << 8) | bits;
          } else {
            tail = (tail << 8) | bits;
          }
          word[length++] = c;
          at = pos;
          if (pos == size) break;
          c = fold_next();
          if (c == 0) break;
        }
        if (length >= kMinWordChars) {
          add_word(std::string_view(word, length), head, tail, text.substr(start, at - start));
        }
        if (at == size) break;
      }
      // data[at] is the separator just read, up to `pos`.
      if (kLines && data[at] == '\n') {
        count_line();
        line.clear();
        pos = skip_line_number(text, pos);
      } else if (!line.empty() && line.back() != kBreak) {
        const auto byte = static_cast<unsigned char>(data[at]);
        bool blank;
        if (byte < 0x80) {
          blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
        } else {
          std::size_t next = at;
          blank = is_white_space(decode_next(text, next));
        }
        if (!blank || std::memcmp(data + at, written_text.data() + at, pos - at) != 0) part_pairs();
      }
    }
    count_line();
  }

  void count(std::uint32_t index) {
    Entry& e = entries[index];
    ++e.total;
    if (e.count++ == 0) counted.push_back(index);
  }

  std::uint32_t word_entry(std::uint32_t t) {
    Token& tok = tokens[t];
    if (tok.note != note) {
      tok.note = note;
      tok.entry = static_cast<std::uint32_t>(entries.size());
      entries.push_back(Entry{t, kOneWord, 0, 0, 0, 0.0});
    }
    return tok.entry;
  }

  std::uint32_t pair_entry(std::uint32_t first, std::uint32_t second) {
    const std::uint64_t hash = pair_hash(first, second);
    const std::size_t mask = pair_slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t index = pair_slots[slot];
      if (index == 0) return add_pair(first, second, slot);
      const Entry& e = entries[index - 1];
      if (e.first == first && e.second == second) return index - 1;
    }
  }

  // Enters a new pair whose place in pair_slots is `slot`.
  std::uint32_t add_pair(std::uint32_t first, std::uint32_t second, std::size_t slot) {
    if ((entries.size() + 1) * 2 > pair_slots.size()) {
      std::vector<std::uint32_t> grown(pair_slots.size() * 2, 0);
      const std::size_t mask = grown.size() - 1;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.second == kOneWord) continue;
        std::size_t s = pair_hash(e.first, e.second) & mask;
        while (grown[s] != 0) s = (s + 1) & mask;
        grown[s] = static_cast<std::uint32_t>(i + 1);
        e.slot = static_cast<std::uint32_t>(s);
      }
      pair_slots.swap(grown);
      for (slot = pair_hash(first, second) & mask; pair_slots[slot] != 0; slot = (slot + 1) & mask) {
      }
    }
    entries.push_back(Entry{first, second, 0, static_cast<std::uint32_t>(slot), 0, 0.0});
    pair_slots[slot] = static_cast<std::uint32_t>(entries.size());
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  // Counts the words and adjacent pairs of `line`; no pair spans a kBreak.
  void count_line() {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == kBreak) continue;
      count(word_entry(line[i]));
      if (i + 1 < line.size() && line[i + 1] != kBreak) count(pair_entry(line[i], line[i + 1]));
    }
    if (!written.empty() && written.back().token != kBreak) written.push_back(Written{nullptr, 0, kBreak});
  }

  // Adds min(count, cap) * weight to every entry counted since the last
  // section ended, with the cap and weight of its word count.
  void end_section(std::size_t word_cap, double word_weight, std::size_t pair_cap, double pair_weight) {
    for (const std::uint32_t index : counted) {
      Entry& e = entries[index];
      const bool word = e.second == kOneWord;
      e.score += static_cast<double>(std::min<std::size_t>(e.count, word ? word_cap : pair_cap)) *
                 (word ? word_weight : pair_weight);
      e.count = 0;
    }
    counted.clear();
  }

  // Key order of two entries, as the byte order of their key texts: the
  // first words decide unless they are the same word; then a one-word key
  // comes first, else the second words decide.
  bool key_before(const Entry& a, const Entry& b) const {
    if (a.first != b.first) return token_before(a.first, b.first);
    if (a.second == b.second) return false;
    if (a.second == kOneWord) return true;
    if (b.second == kOneWord) return false;
    return token_before(a.second, b.second);
  }

  // Byte order of two tokens' texts. Tokens hold no zero bytes, so their
  // first eight characters decide unless those are the same.
  bool token_before(std::uint32_t a, std::uint32_t b) const {
    if (tokens[a].order != tokens[b].order) return tokens[a].order < tokens[b].order;
    return token(a) < token(b);
  }

  // Score, then word count, then occurrences, then the first occurrence:
  // entries of one word count are made in the order the note first uses
  // them, so the earlier entry occurs first. Keys decide only for an entry
  // compared with itself.
  bool better(std::uint32_t x, std::uint32_t y) const {
    const Entry& a = entries[x];
    const Entry& b = entries[y];
    if (a.score != b.score) return a.score > b.score;
    const bool a_word = a.second == kOneWord;
    const bool b_word = b.second == kOneWord;
    if (a_word != b_word) return b_word;  // more words first
    if (a.total != b.total) return a.total > b.total;
    if (x != y) return x < y;
    return key_before(a, b);
  }

  // Counts one spelling of best theme `theme`. A phrase is spelt from its
  // first word to its second as written, white space made one space: only
  // white space and words that gave no token can lie between its words
  // ("Table of Contents"). The two words of the theme are raised like any
  // label's, the words between stay as written.
  void count_spelling(std::uint32_t theme, std::string_view first, std::string_view second) {
    if (!second.empty()) first = std::string_view(first.data(), static_cast<std::size_t>(second.data() - first.data()));
    for (const RawSpelling& raw : raw_spellings) {
      if (raw.theme == theme && raw.first == first && raw.second == second) {
        ++display_spellings[raw.display].count;
        return;
      }
    }
    display.clear();
    std::size_t pos = 0;
    bool first_word = true;
    while (pos < first.size()) {
      std::size_t end = pos;
      std::size_t next = pos;
      while (next < first.size() && !is_white_space(decode_next(first, next))) end = next;
      if (end > pos) {
        if (first_word) {
          append_label_word(display, first.substr(pos, end - pos));
          first_word = false;
        } else {
          display.push_back(' ');
          display.append(first.substr(pos, end - pos));
        }
      }
      pos = next;
    }
    if (!second.empty()) {
      display.push_back(' ');
      append_label_word(display, second);
    }
    std::uint32_t index = 0;
    while (index < display_spellings.size() &&
           (display_spellings[index].theme != theme || display_spellings[index].text != display)) {
      ++index;
    }
    if (index == display_spellings.size()) display_spellings.push_back(DisplaySpelling{theme, 0, display});
    ++display_spellings[index].count;
    raw_spellings.push_back(RawSpelling{theme, first, second, index});
  }

  // The label of each of the `count` best entries: its most frequent display
  // spelling in the note, the first of equally frequent ones.
  void label_best(std::span<const std::uint32_t> best, std::vector<Theme>& themes) {
    raw_spellings.clear();
    display_spellings.clear();
    std::uint64_t filter = 0;  // a bit per token of a best theme, by its low bits
    for (const std::uint32_t index : best) filter |= std::uint64_t{1} << (entries[index].first & 63u);
    std::size_t previous = written.size();  // the written token before, in the same run
    for (std::size_t k = 0; k < written.size(); ++k) {
      const std::uint32_t t = written[k].token;
      if (t == kBreak) {
        previous = written.size();
        continue;
      }
      const std::size_t before = previous;
      previous = k;
      const bool first_word = (filter >> (t & 63u) & 1u) != 0;
      const bool second_word = before != written.size() && (filter >> (written[before].token & 63u) & 1u) != 0;
      if (!first_word && !second_word) continue;
      const std::string_view here(written[k].text, written[k].length);
      for (std::uint32_t b = 0; b < best.size(); ++b) {
        const Entry& e = entries[best[b]];
        if (e.second == kOneWord) {
          if (e.first == t) count_spelling(b, here, {});
        } else if (e.second == t && before != written.size() && written[before].token == e.first) {
          count_spelling(b, std::string_view(written[before].text, written[before].length), here);
        }
      }
    }
    for (std::uint32_t b = 0; b < best.size(); ++b) {
      const DisplaySpelling* chosen = nullptr;
      for (const DisplaySpelling& spelling : display_spellings) {
        if (spelling.theme == b && (chosen == nullptr || spelling.count > chosen->count)) chosen = &spelling;
      }
      // A spelling with capitals inside a word ("CodeMirror") names the theme
      // over the same letters written plainly, however often those are.
      if (chosen != nullptr && !has_inner_capital(chosen->text)) {
        const DisplaySpelling* mixed = nullptr;
        for (const DisplaySpelling& spelling : display_spellings) {
          if (spelling.theme == b && (mixed == nullptr || spelling.count > mixed->count) &&
              has_inner_capital(spelling.text) && same_letters(spelling.text, chosen->text)) {
            mixed = &spelling;
          }
        }
        if (mixed != nullptr) chosen = mixed;
      }
      themes[b].label = chosen != nullptr ? chosen->text : label_case(themes[b].key);
    }
  }

  std::vector<Theme> best_themes() {
    std::array<std::uint32_t, MAX_NOTE_THEMES> best{};
    std::size_t count = 0;
    double floor = MIN_THEME_SCORE;  // no lower score can make the best
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].score < floor) continue;
      if (count == best.size() && !better(i, best.back())) continue;
      std::size_t at = count < best.size() ? count++ : best.size() - 1;
      while (at > 0 && better(i, best[at - 1])) {
        best[at] = best[at - 1];
        --at;
      }
      best[at] = i;
      if (count == best.size()) floor = entries[best.back()].score;
    }
    std::vector<Theme> themes;
    themes.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      const Entry& e = entries[best[k]];
      std::string key(token(e.first));
      if (e.second != kOneWord) key.append(" ").append(token(e.second));
      themes.push_back(Theme{std::move(key), {}, e.score, e.second == kOneWord ? 1u : 2u});
    }
    label_best(std::span<const std::uint32_t>(best.data(), count), themes);
    return themes;
  }
};

ThemeExtractor::ThemeExtractor() : state_(std::make_unique<State>()) {}
ThemeExtractor::~ThemeExtractor() = default;
ThemeExtractor::ThemeExtractor(ThemeExtractor&&) noexcept = default;
ThemeExtractor& ThemeExtractor::operator=(ThemeExtractor&&) noexcept = default;

std::vector<Theme> ThemeExtractor::note_themes(std::string_view resolved_title, std::string_view content,
                                               SyntaxKind kind) {
  return note_themes(resolved_title, content, first_heading_title(content, NoteSyntax{kind, {}}), kind);
}

std::vector<Theme> ThemeExtractor::note_themes(std::string_view raw_title, std::string_view raw_content,
                                               const std::optional<std::string>& raw_heading, SyntaxKind kind) {
  if (!state_) state_ = std::make_unique<State>();  // moved from
  State& state = *state_;
  // Addresses, link targets, markup and dated numbers are no words of the
  // note; blanked, they separate words and keep every other byte in place.
  thread_local std::string title_words;
  thread_local std::string heading_words;
  thread_local std::string body_words;
  OpenMarkup open = OpenMarkup::kNone;
  blank_markup(raw_title, title_words, open);
  const std::string_view resolved_title = title_words;
  std::optional<std::string_view> first_heading;
  if (raw_heading) {
    open = OpenMarkup::kNone;
    blank_markup(*raw_heading, heading_words, open);
    first_heading = heading_words;
  }
  const std::string_view content = words_text(raw_content, kind, body_words);
  state.begin_note();
  state.code_note = kind == SyntaxKind::kCode;
  // Title and heading: each a run of its own, repeats capped at two.
  state.count_run(resolved_title, raw_title);
  state.end_section(kMaxTitlePhraseRepeats, TITLE_WORD_WEIGHT, kMaxTitlePhraseRepeats, TITLE_PHRASE_WEIGHT);
  if (first_heading) {
    state.count_run(*first_heading, *raw_heading);
    state.end_section(kMaxTitlePhraseRepeats, HEADING_WORD_WEIGHT, kMaxTitlePhraseRepeats, HEADING_PHRASE_WEIGHT);
  }
  // Body: occurrences over all lines; pairs only within one line.
  state.count_lines(content, raw_content);
  state.end_section(kMaxBodyWordRepeats, BODY_WORD_WEIGHT, kMaxBodyPhraseRepeats, BODY_PHRASE_WEIGHT);
  std::vector<Theme> themes = state.best_themes();
  state.end_note();
  if (body_words.capacity() > (std::size_t{1} << 20)) std::string().swap(body_words);  // a very large note
  return themes;
}

std::vector<Theme> note_themes(std::string_view resolved_title, std::string_view content, SyntaxKind kind) {
  thread_local ThemeExtractor extractor;
  return extractor.note_themes(resolved_title, content, kind);
}

namespace {

// Whether `word` holds a capital: an ASCII one or an accented one of the
// folding table (U+00C0 to U+00DE but U+00D7, two bytes starting 0xC3).
bool has_capital(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte >= 'A' && byte <= 'Z') return true;
    if (byte == 0xC3 && i + 1 < word.size()) {
      const auto next = static_cast<unsigned char>(word[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) return true;
    }
  }
  return false;
}

}  // namespace

void append_label_word(std::string& out, std::string_view word) {
  if (word.empty() || has_capital(word)) {
    out.append(word);
    return;
  }
  const auto byte = static_cast<unsigned char>(word[0]);
  if (byte >= 'a' && byte <= 'z') {
    out.push_back(static_cast<char>(byte - 'a' + 'A'));
    out.append(word.substr(1));
    return;
  }
  // U+00E0 to U+00FE but U+00F7: the capital is 0x20 lower.
  if (byte == 0xC3 && word.size() >= 2) {
    const auto next = static_cast<unsigned char>(word[1]);
    if (next >= 0xA0 && next <= 0xBE && next != 0xB7) {
      out.push_back(word[0]);
      out.push_back(static_cast<char>(next - 0x20));
      out.append(word.substr(2));
      return;
    }
  }
  out.append(word);
}

std::string label_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t first_end = std::min(text.find(' '), text.size());
  append_label_word(out, text.substr(0, first_end));
  if (first_end == text.size()) return out;
  const std::size_t last_begin = text.rfind(' ') + 1;
  out.append(text.substr(first_end, last_begin - first_end));
  append_label_word(out, text.substr(last_begin));
  return out;
}

bool has_inner_capital(std::string_view label) {
  bool inner_capital = false;
  bool small_letter = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] >= 'A' && label[i] <= 'Z' && i > 0 && label[i - 1] != ' ') inner_capital = true;
    if (label[i] >= 'a' && label[i] <= 'z') small_letter = true;
  }
  return inner_capital && small_letter;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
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
