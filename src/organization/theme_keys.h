// Dense ids for theme keys, their words and the labels notes write them
// with, so a whole-notebook pass can aggregate and compare themes by number
// instead of by text. Each key's slug and each label's tag reason are
// derived once, when first seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "organization/text_blocks.h"
#include "organization/topics.h"

namespace penwick::organization {

// A theme reduced to what whole-notebook planning reads on every pass.
struct KeyedTheme {
  double score = 0.0;
  std::uint32_t key_id = 0;
  std::uint32_t label_id = 0;  // the note's label of the theme
};

class ThemeKeyTable {
 public:
  ThemeKeyTable();

  // The id of `key`, adding it when new. Ids are dense, from 0, in order of
  // first appearance.
  std::uint32_t intern(std::string_view key);

  // The id of the label_case form of `label`, adding it when new. Ids are
  // dense, from 0, in order of first appearance.
  std::uint32_t intern_label(std::string_view label);

  // `theme` with its key and label interned.
  KeyedTheme keyed(const Theme& theme);

  std::size_t size() const { return entries_.size(); }

  // The texts of a key. They live in texts(), so they stay valid while the
  // table or any holder of its blocks lives.
  std::string_view key(std::uint32_t id) const { return entries_[id].key; }
  // slugify of the key.
  std::string_view slug(std::uint32_t id) const { return entries_[id].slug; }
  const TextBlocks& texts() const { return texts_; }

  std::size_t label_count() const { return labels_.size(); }
  // The text of a label, and the reason text of a tag named by it (see
  // tag_reason_text); stored like the keys' texts.
  std::string_view label(std::uint32_t id) const { return labels_[id].text; }
  std::string_view tag_reason(std::uint32_t label_id) const { return labels_[label_id].tag_reason; }

  // The distinct words of the key (pieces between spaces), as word ids in
  // order of first appearance, and the number of words counting repeats.
  std::span<const std::uint32_t> words(std::uint32_t id) const;
  std::size_t word_count(std::uint32_t id) const { return entries_[id].word_count; }
  // Number of distinct words over all keys; word ids are below it.
  std::size_t word_id_count() const { return words_.size(); }

 private:
  struct Entry {
    std::string_view key;
    std::string_view slug;
    std::uint64_t hash;
    std::uint32_t words_begin;  // into word_lists_
    std::uint32_t distinct_words;
    std::uint32_t word_count;
  };
  struct Word {
    std::string_view text;
    std::uint64_t hash;
  };
  struct Label {
    std::string_view text;
    std::string_view tag_reason;
    std::uint64_t hash;
  };

  std::uint32_t intern_word(std::string_view word);

  TextBlocks texts_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
  std::vector<Word> words_;
  std::vector<std::uint32_t> word_slots_;  // word index + 1; 0 is empty
  std::vector<std::uint32_t> word_lists_;
  std::vector<Label> labels_;
  std::vector<std::uint32_t> label_slots_;  // label index + 1; 0 is empty
  std::string scratch_;
};

}  // namespace penwick::organization
