/*
 * Assigns dense ids to theme keys, to the space-separated words inside them and to label-cased
 * labels, each table an open-addressing slot vector of index + 1 over a vector of records. Texts
 * are copied into texts_ once, on first sight, and every view a record keeps points into those
 * blocks; word views point into the stored key. A key's distinct word ids lie together in
 * word_lists_, from words_begin.
 */
#include "organization/theme_keys.h"

#include <algorithm>

#include "core/hash.h"
#include "organization/slot_table.h"
#include "organization/tags.h"

namespace penwick::organization {

ThemeKeyTable::ThemeKeyTable() : slots_(64, 0), word_slots_(64, 0), label_slots_(64, 0) {}

// `word` must stay valid as long as the table: a view into a stored key.
std::uint32_t ThemeKeyTable::intern_word(std::string_view word) {
  const std::uint64_t hash = hash_text(word);
  const auto matches = [&](std::uint32_t i) { return words_[i].hash == hash && words_[i].text == word; };
  std::size_t slot = probe(word_slots_, hash, matches);
  if (word_slots_[slot] != 0) return word_slots_[slot] - 1;
  // The probe is repeated after reserve_one_more, which is given each record's hash, so the slot
  // found before reserving is not reused.
  reserve_one_more(word_slots_, words_.size(), [this](std::size_t i) { return words_[i].hash; });
  slot = probe(word_slots_, hash, matches);
  words_.push_back(Word{word, hash});
  word_slots_[slot] = static_cast<std::uint32_t>(words_.size());
  return static_cast<std::uint32_t>(words_.size() - 1);
}

std::uint32_t ThemeKeyTable::intern(std::string_view key) {
  const std::uint64_t hash = hash_text(key);
  const auto matches = [&](std::uint32_t i) { return entries_[i].hash == hash && entries_[i].key == key; };
  std::size_t slot = probe(slots_, hash, matches);
  if (slots_[slot] != 0) return slots_[slot] - 1;

  Entry entry{};
  entry.key = texts_.store(key);
  const std::string slug = slugify(key);
  // When slugify leaves the key unchanged, the slug reuses the key's stored view instead of a
  // second copy.
  entry.slug = slug == key ? entry.key : texts_.store(slug);
  entry.hash = hash;
  entry.words_begin = static_cast<std::uint32_t>(word_lists_.size());
  // Words are views into the stored key.
  const std::string_view stored = entry.key;
  std::size_t start = 0;
  while (start < stored.size()) {
    std::size_t end = stored.find(' ', start);
    if (end == std::string_view::npos) end = stored.size();
    // Empty pieces from doubled or edge spaces are skipped: "a  b a" gives word_count 3 and two
    // distinct words.
    if (end > start) {
      const std::uint32_t word = intern_word(stored.substr(start, end - start));
      ++entry.word_count;
      const auto begin = word_lists_.begin() + entry.words_begin;
      // Searching from words_begin sees only this key's words, as they are the last ones appended.
      if (std::find(begin, word_lists_.end(), word) == word_lists_.end()) {
        word_lists_.push_back(word);
        ++entry.distinct_words;
      }
    }
    start = end + 1;
  }

  reserve_one_more(slots_, entries_.size(), [this](std::size_t i) { return entries_[i].hash; });
  slot = probe(slots_, hash, matches);
  entries_.push_back(entry);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

std::uint32_t ThemeKeyTable::intern_label(std::string_view label) {
  // Labels are matched in their label_case form; scratch_ holds it only until the next call.
  scratch_ = label_case(label);
  const std::string_view text = scratch_;
  const std::uint64_t hash = hash_text(text);
  const auto matches = [&](std::uint32_t i) { return labels_[i].hash == hash && labels_[i].text == text; };
  std::size_t slot = probe(label_slots_, hash, matches);
  if (label_slots_[slot] != 0) return label_slots_[slot] - 1;
  // The label is kept inside the tag reason, which quotes it.
  const std::string reason = tag_reason_text(text);
  Label entry{};
  entry.tag_reason = texts_.store(reason);
  // The offset takes the label text to sit right before kTagReasonEnd at the end of the reason, so
  // the kept view lives in texts_, not in scratch_.
  entry.text = entry.tag_reason.substr(reason.size() - kTagReasonEnd.size() - text.size(), text.size());
  entry.hash = hash;
  reserve_one_more(label_slots_, labels_.size(), [this](std::size_t i) { return labels_[i].hash; });
  slot = probe(label_slots_, hash, matches);
  labels_.push_back(entry);
  label_slots_[slot] = static_cast<std::uint32_t>(labels_.size());
  return static_cast<std::uint32_t>(labels_.size() - 1);
}

KeyedTheme ThemeKeyTable::keyed(const Theme& theme) {
  const std::uint32_t key_id = intern(theme.key);
  // An empty label falls back to the key.
  return KeyedTheme{theme.score, key_id, intern_label(theme.label.empty() ? theme.key : theme.label)};
}

std::span<const std::uint32_t> ThemeKeyTable::words(std::uint32_t id) const {
  const Entry& entry = entries_[id];
  // The span points into word_lists_, which a later intern may reallocate.
  return std::span<const std::uint32_t>(word_lists_.data() + entry.words_begin, entry.distinct_words);
}

}  // namespace penwick::organization
