// Dense ids for theme keys and their words, so a whole-notebook pass can
// aggregate and compare themes by number instead of by text. Each key's
// display forms are derived once, when it is first seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "organization/topics.h"

namespace penwick::organization {

// A theme reduced to what whole-notebook planning reads on every pass.
struct KeyedTheme {
  double score = 0.0;
  std::uint32_t key_id = 0;
  std::uint32_t word_count = 1;  // the theme's word count
  bool label_is_key = true;
};

class ThemeKeyTable {
 public:
  ThemeKeyTable();

  // The id of `key`, adding it when new. Ids are dense, from 0, in order of
  // first appearance. Adding keys may move the stored texts, so views from
  // key(), name() or slug() last only until the next intern().
  std::uint32_t intern(std::string_view key);

  // `theme` with its key interned.
  KeyedTheme keyed(const Theme& theme);

  std::size_t size() const { return entries_.size(); }
  std::string_view key(std::uint32_t id) const { return entries_[id].key; }
  // title_case of the key.
  const std::string& name(std::uint32_t id) const { return entries_[id].name; }
  // slugify of the key.
  const std::string& slug(std::uint32_t id) const { return entries_[id].slug; }
  // The distinct words of the key (pieces between spaces), as word ids in
  // order of first appearance, and the number of words counting repeats.
  std::span<const std::uint32_t> words(std::uint32_t id) const;
  std::size_t word_count(std::uint32_t id) const { return entries_[id].word_count; }
  // Number of distinct words over all keys; word ids are below it.
  std::size_t word_id_count() const { return words_.size(); }

 private:
  struct Entry {
    std::string key;
    std::string name;
    std::string slug;
    std::uint64_t hash;
    std::uint32_t words_begin;  // into word_lists_
    std::uint32_t distinct_words;
    std::uint32_t word_count;
  };
  struct Word {
    std::string text;
    std::uint64_t hash;
  };

  std::uint32_t intern_word(std::string_view word);

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
  std::vector<Word> words_;
  std::vector<std::uint32_t> word_slots_;  // word index + 1; 0 is empty
  std::vector<std::uint32_t> word_lists_;
};

}  // namespace penwick::organization
