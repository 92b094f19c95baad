#include "organization/smart_collections.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace penwick::organization {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Calls f(word) for each non-empty piece of `key` between spaces.
template <typename F>
void for_each_word(std::string_view key, F&& f) {
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) f(key.substr(start, end - start));
    start = end + 1;
  }
}

std::size_t word_count(std::string_view key) {
  std::size_t count = 0;
  for_each_word(key, [&count](std::string_view) { ++count; });
  return count;
}

bool has_word(std::string_view key, std::string_view word) {
  bool found = false;
  for_each_word(key, [&](std::string_view w) { found = found || w == word; });
  return found;
}

// Every word of `part` is a word of `whole`.
bool contains_words(std::string_view whole, std::string_view part) {
  bool all = true;
  for_each_word(part, [&](std::string_view w) { all = all && has_word(whole, w); });
  return all;
}

double overlap_value(std::size_t shared, std::size_t words_a, std::size_t words_b) {
  const std::size_t larger = std::max(words_a, words_b);
  return larger == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(larger);
}

// Shared distinct words divided by the larger word count.
double key_overlap(std::string_view a, std::string_view b) {
  std::size_t shared = 0;
  for_each_word(a, [&](std::string_view w) {
    // Count each distinct word of `a` once: skip it when an earlier word of
    // `a` was the same.
    const std::string_view earlier = a.substr(0, static_cast<std::size_t>(w.data() - a.data()));
    if (!has_word(earlier, w) && has_word(b, w)) ++shared;
  });
  return overlap_value(shared, word_count(a), word_count(b));
}

double link_confidence(double evidence, std::size_t note_count, bool direct) {
  double confidence = std::min(evidence / EVIDENCE_DIVISOR, MAX_EVIDENCE_SHARE);
  confidence += BASE_CONFIDENCE;
  const double extra_notes = note_count > 2 ? static_cast<double>(note_count - 2) : 0.0;
  confidence += std::min(NOTE_COUNT_STEP * extra_notes, MAX_NOTE_COUNT_SHARE);
  if (direct) confidence += DIRECT_MATCH_BONUS;
  return std::min(confidence, MAX_LINK_CONFIDENCE);
}

// What one note's themes say about one collection, gathered in theme order.
// Themes are referred to by their index in the note.
struct CollectionEvidence {
  bool direct = false;
  double direct_score = 0.0;
  double related = 0.0;
  std::array<std::uint32_t, MAX_RELATED_LABELS> labels{};
  std::uint32_t label_count = 0;

  void add_direct(double score) {
    if (direct) return;  // the first theme with the key is the direct one
    direct = true;
    direct_score = score;
  }
  void add_related(std::uint32_t theme, double score, double overlap) {
    related = std::max(related, (overlap * RELATED_OVERLAP_FACTOR + RELATED_BASE_FACTOR) * score);
    if (label_count < labels.size()) labels[label_count++] = theme;
  }
  double evidence() const { return direct ? direct_score + DIRECT_MATCH_EVIDENCE_BONUS : related; }
  std::span<const std::uint32_t> related_labels() const { return {labels.data(), label_count}; }
};

struct LinkScore {
  std::uint32_t collection;
  double confidence;
};

// Writes the scores of the collections the note has evidence for into `out`
// (room for one per collection), sorted, and returns how many there are.
// `id_before(a, b)` orders collections a and b by id.
template <typename IdBefore>
std::size_t score_links(std::span<const CollectionEvidence> evidence, std::span<const DiscoveredCollection> collections,
                        std::span<LinkScore> out, IdBefore&& id_before) {
  std::size_t count = 0;
  for (std::size_t c = 0; c < collections.size(); ++c) {
    const double value = evidence[c].evidence();
    if (value <= 0.0) continue;
    out[count++] =
        LinkScore{static_cast<std::uint32_t>(c), link_confidence(value, collections[c].note_count, evidence[c].direct)};
  }
  // At most eight links: an insertion sort.
  for (std::size_t i = 1; i < count; ++i) {
    const LinkScore link = out[i];
    std::size_t at = i;
    for (; at > 0; --at) {
      const LinkScore& before = out[at - 1];
      const bool first = link.confidence != before.confidence ? link.confidence > before.confidence
                                                              : id_before(link.collection, before.collection);
      if (!first) break;
      out[at] = before;
    }
    out[at] = link;
  }
  return count;
}

// "29 notes mention it" (or "1 note mentions it"): the notes whose themes
// include the collection's key, which may be more than those filed in it.
void append_mentions(std::string& reason, std::size_t note_count) {
  reason.append(std::to_string(note_count)).append(note_count == 1 ? " note mentions it" : " notes mention it");
}

std::string direct_reason(const DiscoveredCollection& collection) {
  std::string reason = "Matched recurring theme \"";
  reason.append(collection.name).append("\": ");
  append_mentions(reason, collection.note_count);
  reason.append(".");
  return reason;
}

// Writes the reason of a related link into `reason`; `append_label(reason, t)`
// appends the label of the note's theme t.
template <typename AppendLabel>
void related_reason_into(std::string& reason, const DiscoveredCollection& collection,
                         std::span<const std::uint32_t> labels, AppendLabel&& append_label) {
  reason.assign("Related to recurring theme \"");
  reason.append(collection.name).append("\" (");
  append_mentions(reason, collection.note_count);
  reason.append(") through ");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) reason.append(", ");
    append_label(reason, labels[i]);
  }
  reason.append(".");
}

std::string related_reason(const DiscoveredCollection& collection, const CollectionEvidence& evidence,
                           std::span<const Theme> themes) {
  std::string reason;
  related_reason_into(reason, collection, evidence.related_labels(), [&](std::string& out, std::uint32_t t) {
    out.append(label_case(themes[t].label.empty() ? themes[t].key : themes[t].label));
  });
  return reason;
}

PlannedLink make_link(const DiscoveredCollection& collection, const std::string& reason, double confidence) {
  return PlannedLink{PlanText(collection.id), PlanText::borrow(kHeuristicOrigin), PlanText(reason), confidence, false};
}

// Which of the sorted links to store: up to three when the first is confident
// enough to be primary, otherwise up to two beside the Inbox fallback link.
struct LinkSelection {
  bool primary = false;
  std::array<std::size_t, MAX_LINKS_WITH_PRIMARY> picked{};
  std::size_t count = 0;
};

template <typename Link>
LinkSelection select_links(std::span<const Link> sorted) {
  LinkSelection selection;
  selection.primary = !sorted.empty() && sorted.front().confidence >= PRIMARY_CONFIDENCE;
  const std::size_t limit = selection.primary ? MAX_LINKS_WITH_PRIMARY : MAX_LINKS_BESIDE_INBOX;
  for (std::size_t i = 0; i < sorted.size() && selection.count < limit; ++i) {
    if (sorted[i].confidence >= SECONDARY_LINK_CONFIDENCE) selection.picked[selection.count++] = i;
  }
  return selection;
}

const std::string& inbox_fallback_reason() {
  static const std::string reason = "Kept in General because no recurring topic crossed " +
                                    std::to_string(std::lround(PRIMARY_CONFIDENCE * 100.0)) + "% confidence.";
  return reason;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
}

// Everything discovery knows about one theme key in one pass. Of its
// labels, the first one met is counted here, any other in a map beside.
struct Aggregate {
  double corpus_score = 0.0;
  std::uint32_t note_count = 0;
  std::uint32_t last_note = kNone;
  std::uint32_t word_count = 0;
  std::uint32_t candidate = kNone;
  std::uint32_t collection = kNone;  // the collection made from this key
  std::uint32_t first_label = kNone;
  std::uint32_t first_label_count = 0;
  std::uint32_t first_label_seen = 0;
  std::uint32_t best_label = kNone;  // most frequent so far, first met among equals
  std::uint32_t best_count = 0;
  std::uint32_t best_seen = 0;  // when best_label was first met
};

// Counts of the labels other than each key's first, by key and label id:
// the count and when the label was first met for the key.
using OtherLabels = std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>;

// Counts one note's `label` for the key of `aggregate` (key id `key`);
// `seen` orders the (note, theme) pairs visited.
void count_label(Aggregate& aggregate, std::uint32_t key, std::uint32_t label, std::uint32_t seen,
                 OtherLabels& others) {
  if (aggregate.first_label == kNone) {
    aggregate.first_label = label;
    aggregate.first_label_seen = seen;
  }
  std::uint32_t count = 0;
  std::uint32_t first_seen = 0;
  if (label == aggregate.first_label) {
    count = ++aggregate.first_label_count;
    first_seen = aggregate.first_label_seen;
  } else {
    auto [it, inserted] = others.try_emplace((std::uint64_t{key} << 32) | label, 0u, seen);
    count = ++it->second.first;
    first_seen = it->second.second;
  }
  // Counts only grow, so the running best stays the best.
  if (aggregate.best_label == kNone || count > aggregate.best_count ||
      (count == aggregate.best_count && first_seen < aggregate.best_seen)) {
    aggregate.best_label = label;
    aggregate.best_count = count;
    aggregate.best_seen = first_seen;
  }
}

struct Candidate {
  std::uint32_t key;
  std::uint32_t notes_begin;  // into the candidate note lists
  std::uint32_t notes_end;
};

// Number of note indices the two sorted lists share; walks the shorter one.
std::size_t shared_notes(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.size() > b.size()) std::swap(a, b);
  std::size_t shared = 0;
  for (const std::uint32_t note : a) {
    if (std::binary_search(b.begin(), b.end(), note)) ++shared;
  }
  return shared;
}

}  // namespace

std::string collection_rule_json(std::string_view theme_key, std::size_t note_count, double corpus_score,
                                 std::span<const std::string> top_terms) {
  std::array<char, 64> number{};
  // to_chars is locale-independent and rounds to nearest.
  const auto written =
      std::to_chars(number.data(), number.data() + number.size(), corpus_score, std::chars_format::fixed, 2);
  std::string json = R"({"kind":"discovered","theme":")";
  append_escaped(json, theme_key);
  json.append(R"(","noteCount":)").append(std::to_string(note_count));
  json.append(R"(,"corpusScore":)").append(number.data(), written.ptr);
  json.append(R"(,"topTerms":[)");
  for (std::size_t i = 0; i < top_terms.size(); ++i) {
    if (i > 0) json.push_back(',');
    json.push_back('"');
    append_escaped(json, top_terms[i]);
    json.push_back('"');
  }
  json.append("]}");
  return json;
}

PlannedLink inbox_fallback_link() {
  return PlannedLink{PlanText::borrow(kInboxId), PlanText::borrow(kHeuristicOrigin),
                     PlanText::borrow(inbox_fallback_reason()), 1.0, true};
}

CollectionPlanner::CollectionPlanner(std::span<const NoteThemes> notes, ThemeKeyTable& keys, TextBlocks& texts)
    : notes_(notes), keys_(keys) {
  // The keyed form of every note's themes.
  const auto has_keyed = [](const NoteThemes& note) {
    return note.keyed.size() == note.themes.size() || (note.themes.empty() && !note.keyed.empty());
  };
  std::size_t missing = 0;
  for (const NoteThemes& note : notes) {
    if (!has_keyed(note)) missing += note.themes.size();
  }
  local_keyed_.reserve(missing);  // no reallocation: the spans below point into it
  note_keyed_.reserve(notes.size());
  for (const NoteThemes& note : notes) {
    if (has_keyed(note)) {
      note_keyed_.push_back(note.keyed);
      continue;
    }
    const std::size_t begin = local_keyed_.size();
    for (const Theme& theme : note.themes) local_keyed_.push_back(keys.keyed(theme));
    note_keyed_.emplace_back(local_keyed_.data() + begin, note.themes.size());
  }

  // 1. Aggregate.
  std::vector<Aggregate> aggregates(keys.size());
  OtherLabels other_labels;
  std::uint32_t seen = 0;
  for (std::uint32_t n = 0; n < notes.size(); ++n) {
    for (const KeyedTheme& theme : note_keyed_[n]) {
      Aggregate& aggregate = aggregates[theme.key_id];
      if (aggregate.last_note == kNone) {
        aggregate.word_count = static_cast<std::uint32_t>(keys.word_count(theme.key_id));
        ++distinct_keys_;
      }
      aggregate.corpus_score += theme.score;
      count_label(aggregate, theme.key_id, theme.label_id, seen++, other_labels);
      if (aggregate.last_note != n) {  // note ids form a set
        aggregate.last_note = n;
        ++aggregate.note_count;
      }
    }
  }
  key_labels_.resize(aggregates.size());
  for (std::size_t k = 0; k < aggregates.size(); ++k) key_labels_[k] = aggregates[k].best_label;
  // A label with capitals inside a word ("CodeMirror", "ESLint") names its key
  // over the same letters written plainly ("codemirror" in package names),
  // however many notes write those: the most frequent such label, the first
  // met among equals.
  struct MixedLabel {
    std::uint32_t label = kNone;
    std::uint32_t count = 0;
    std::uint32_t seen = 0;
  };
  std::unordered_map<std::uint32_t, MixedLabel> mixed_labels;
  const auto consider = [&](std::uint32_t key, std::uint32_t label, std::uint32_t count, std::uint32_t first_seen) {
    const std::uint32_t best = key_labels_[key];
    if (label == kNone || label == best || !has_inner_capital(keys.label(label))) return;
    if (has_inner_capital(keys.label(best)) || !same_letters(keys.label(best), keys.label(label))) return;
    MixedLabel& mixed = mixed_labels[key];
    if (mixed.label == kNone || count > mixed.count || (count == mixed.count && first_seen < mixed.seen)) {
      mixed = MixedLabel{label, count, first_seen};
    }
  };
  for (std::uint32_t k = 0; k < aggregates.size(); ++k) {
    consider(k, aggregates[k].first_label, aggregates[k].first_label_count, aggregates[k].first_label_seen);
  }
  for (const auto& [packed, counted] : other_labels) {
    consider(static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed), counted.first,
             counted.second);
  }
  for (const auto& [key, mixed] : mixed_labels) key_labels_[key] = mixed.label;

  // 2. Candidates, with their note lists (sorted note indices).
  std::vector<Candidate> candidates;
  std::uint32_t list_size = 0;
  for (std::uint32_t k = 0; k < aggregates.size(); ++k) {
    Aggregate& aggregate = aggregates[k];
    if (aggregate.note_count < MIN_THEME_NOTES) continue;
    const double minimum = aggregate.word_count == 1 ? MIN_WORD_CORPUS_SCORE : MIN_PHRASE_CORPUS_SCORE;
    if (aggregate.corpus_score < minimum) continue;
    aggregate.candidate = static_cast<std::uint32_t>(candidates.size());
    candidates.push_back(Candidate{k, list_size, list_size});
    list_size += aggregate.note_count;
  }
  std::vector<std::uint32_t> note_lists(list_size);
  for (std::uint32_t n = 0; n < notes.size(); ++n) {
    for (const KeyedTheme& theme : note_keyed_[n]) {
      const std::uint32_t c = aggregates[theme.key_id].candidate;
      if (c == kNone) continue;
      Candidate& candidate = candidates[c];
      if (candidate.notes_end > candidate.notes_begin && note_lists[candidate.notes_end - 1] == n) continue;
      note_lists[candidate.notes_end++] = n;
    }
  }
  const auto notes_of = [&note_lists](const Candidate& c) {
    return std::span<const std::uint32_t>(note_lists.data() + c.notes_begin, c.notes_end - c.notes_begin);
  };

  // 3 and 4. Walk the candidates in order and select those that repeat no
  // collection selected before them. Selection usually stops after a few
  // candidates, so they come off a heap instead of being sorted in full.
  struct Ranked {
    std::uint32_t note_count;
    std::uint32_t word_count;
    double corpus_score;
    std::uint32_t candidate;
  };
  const auto comes_before = [&](const Ranked& a, const Ranked& b) {
    if (a.note_count != b.note_count) return a.note_count > b.note_count;
    if (a.corpus_score != b.corpus_score) return a.corpus_score > b.corpus_score;
    if (a.word_count != b.word_count) return a.word_count > b.word_count;
    // By key, which orders as the title case of the key would.
    return keys.key(candidates[a.candidate].key) < keys.key(candidates[b.candidate].key);
  };
  const auto comes_after = [&](const Ranked& a, const Ranked& b) { return comes_before(b, a); };
  std::vector<Ranked> queue;
  queue.reserve(candidates.size());
  for (std::uint32_t c = 0; c < candidates.size(); ++c) {
    const Aggregate& aggregate = aggregates[candidates[c].key];
    queue.push_back(Ranked{aggregate.note_count, aggregate.word_count, aggregate.corpus_score, c});
  }
  std::make_heap(queue.begin(), queue.end(), comes_after);

  std::vector<std::uint32_t> selected;
  while (!queue.empty() && selected.size() < MAX_SMART_COLLECTIONS) {
    std::pop_heap(queue.begin(), queue.end(), comes_after);
    const std::uint32_t c = queue.back().candidate;
    queue.pop_back();
    const Candidate& candidate = candidates[c];
    const std::string_view key = keys.key(candidate.key);
    const bool repeats = std::any_of(selected.begin(), selected.end(), [&](std::uint32_t s) {
      const Candidate& other = candidates[s];
      const std::string_view other_key = keys.key(other.key);
      if (!contains_words(key, other_key) && !contains_words(other_key, key)) return false;
      const std::size_t shared = shared_notes(notes_of(candidate), notes_of(other));
      const std::size_t smaller = std::min(notes_of(candidate).size(), notes_of(other).size());
      return shared > 0 && shared * 10 >= smaller * 8;
    });
    if (!repeats) selected.push_back(c);
  }

  // 5. Build the collections.
  collections_.reserve(selected.size());
  for (const std::uint32_t c : selected) {
    const Candidate& candidate = candidates[c];
    const Aggregate aggregate = aggregates[candidate.key];
    // Label counts over the notes that carry the key, in the order first
    // met; the most frequent first, the first met among equals.
    std::vector<std::pair<std::uint32_t, std::size_t>> labels;
    for (const std::uint32_t n : notes_of(candidate)) {
      for (const KeyedTheme& theme : note_keyed_[n]) {
        if (theme.key_id != candidate.key) continue;
        auto it = std::find_if(labels.begin(), labels.end(),
                               [&](const auto& entry) { return entry.first == theme.label_id; });
        if (it == labels.end()) {
          labels.emplace_back(theme.label_id, 1);
        } else {
          ++it->second;
        }
      }
    }
    std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> top_terms;
    for (std::size_t i = 0; i < labels.size() && i < MAX_TOP_TERMS; ++i)
      top_terms.emplace_back(keys.label(labels[i].first));

    DiscoveredCollection collection;
    collection.id = std::string(kSmartCollectionPrefix).append(keys.slug(candidate.key));
    collection.name = keys.label(key_labels_[candidate.key]);
    collection.theme_key = keys.key(candidate.key);
    collection.note_count = aggregate.note_count;
    collection.rule_json =
        collection_rule_json(collection.theme_key, aggregate.note_count, aggregate.corpus_score, top_terms);
    collection_ids_.push_back(texts.store(collection.id));
    direct_reasons_.push_back(texts.store(direct_reason(collection)));
    aggregates[candidate.key].collection = static_cast<std::uint32_t>(collections_.size());
    collections_.push_back(std::move(collection));
    collection_keys_.push_back(candidate.key);
  }

  id_ranks_.resize(collections_.size());
  for (std::uint32_t c = 0; c < collections_.size(); ++c) {
    for (std::uint32_t other = 0; other < collections_.size(); ++other) {
      if (collections_[other].id < collections_[c].id) ++id_ranks_[c];
    }
  }

  // Relate every key present to the collections once, by word ids: a bit per
  // collection for each word that occurs in its key.
  std::vector<std::uint8_t> word_collections(keys.word_id_count(), 0);
  for (std::uint32_t c = 0; c < collection_keys_.size(); ++c) {
    for (const std::uint32_t word : keys.words(collection_keys_[c])) {
      word_collections[word] = static_cast<std::uint8_t>(word_collections[word] | (1u << c));
    }
  }
  relation_offsets_.reserve(aggregates.size() + 1);
  for (std::uint32_t k = 0; k < aggregates.size(); ++k) {
    relation_offsets_.push_back(static_cast<std::uint32_t>(relations_.size()));
    if (aggregates[k].note_count == 0) continue;
    std::array<std::uint32_t, MAX_SMART_COLLECTIONS> shared{};
    unsigned related = 0;
    for (const std::uint32_t word : keys.words(k)) {
      const unsigned mask = word_collections[word];
      if (mask == 0) continue;
      related |= mask;
      for (std::uint32_t c = 0; c < collection_keys_.size(); ++c) shared[c] += (mask >> c) & 1u;
    }
    const std::uint32_t own = aggregates[k].collection;
    if (own != kNone) {
      relations_.push_back(Relation{own, true, 1.0});
      related &= ~(1u << own);
    }
    for (std::uint32_t c = 0; related != 0; ++c, related >>= 1) {
      if ((related & 1u) == 0) continue;
      const double overlap = overlap_value(shared[c], keys.word_count(k), keys.word_count(collection_keys_[c]));
      relations_.push_back(Relation{c, false, overlap});
    }
  }
  relation_offsets_.push_back(static_cast<std::uint32_t>(relations_.size()));
}

PrimaryChoice CollectionPlanner::plan_note(std::size_t i, TextBlocks& texts) const {
  std::array<CollectionEvidence, MAX_SMART_COLLECTIONS> evidence{};
  const std::span<const KeyedTheme> keyed = note_keyed_[i];
  for (std::uint32_t t = 0; t < keyed.size(); ++t) {
    const KeyedTheme& theme = keyed[t];
    for (std::uint32_t r = relation_offsets_[theme.key_id]; r < relation_offsets_[theme.key_id + 1]; ++r) {
      const Relation& relation = relations_[r];
      if (relation.direct) {
        evidence[relation.collection].add_direct(theme.score);
      } else {
        evidence[relation.collection].add_related(t, theme.score, relation.overlap);
      }
    }
  }
  std::array<LinkScore, MAX_SMART_COLLECTIONS> buffer{};
  const std::size_t count =
      score_links(std::span<const CollectionEvidence>(evidence.data(), collections_.size()), collections_, buffer,
                  [this](std::uint32_t a, std::uint32_t b) { return id_ranks_[a] < id_ranks_[b]; });
  const std::span<const LinkScore> scores(buffer.data(), count);
  const LinkSelection selection = select_links(scores);

  PrimaryChoice choice;
  choice.links.reserve(selection.count + (selection.primary ? 0 : 1));
  if (selection.primary) {
    choice.primary_collection_id = PlanText::borrow(collection_ids_[scores.front().collection]);
  } else {
    choice.primary_collection_id = PlanText::borrow(kInboxId);
    choice.links.push_back(inbox_fallback_link());
  }
  for (std::size_t k = 0; k < selection.count; ++k) {
    const LinkScore& score = scores[selection.picked[k]];
    const CollectionEvidence& e = evidence[score.collection];
    PlannedLink& link = choice.links.emplace_back();
    link.collection_id = PlanText::borrow(collection_ids_[score.collection]);
    link.origin = PlanText::borrow(kHeuristicOrigin);
    if (e.direct) {
      link.reason_text = PlanText::borrow(direct_reasons_[score.collection]);
    } else {
      link.reason_text = PlanText::borrow(related_reason_text(score.collection, e.related_labels(), i, texts));
    }
    link.confidence = score.confidence;
  }
  if (selection.primary) choice.links.front().primary = true;
  return choice;
}

std::string_view CollectionPlanner::related_reason_text(std::uint32_t collection, std::span<const std::uint32_t> labels,
                                                        std::size_t i, TextBlocks& texts) const {
  const std::span<const KeyedTheme> keyed = note_keyed_[i];
  // Notes related to a collection through the same keys share one text: a
  // key has one label across the notebook.
  RelatedKey key{collection, static_cast<std::uint32_t>(labels.size()), {}};
  for (std::size_t k = 0; k < labels.size(); ++k) key.key_ids[k] = keyed[labels[k]].key_id;
  if (related_slots_.empty()) related_slots_.resize(64);
  std::size_t slot = 0;
  {
    const std::size_t mask = related_slots_.size() - 1;
    for (slot = RelatedKeyHash()(key) & mask; related_slots_[slot].used; slot = (slot + 1) & mask) {
      if (related_slots_[slot].key == key) return related_slots_[slot].text;
    }
  }
  related_reason_into(reason_, collections_[collection], labels, [&](std::string& out, std::uint32_t t) {
    out.append(keys_.label(key_labels_[keyed[t].key_id]));
  });
  const std::string_view text = texts.store(reason_);
  {
    related_slots_[slot] = RelatedSlot{key, text, true};
    if (++related_count_ * 2 > related_slots_.size()) {
      std::vector<RelatedSlot> grown(related_slots_.size() * 2);
      const std::size_t mask = grown.size() - 1;
      for (const RelatedSlot& old : related_slots_) {
        if (!old.used) continue;
        std::size_t s = RelatedKeyHash()(old.key) & mask;
        while (grown[s].used) s = (s + 1) & mask;
        grown[s] = old;
      }
      related_slots_.swap(grown);
    }
  }
  return text;
}

std::optional<std::uint32_t> CollectionPlanner::collection_key_id(std::string_view collection_id) const {
  // The ids of plan_note's choices are the stored ids themselves.
  for (std::size_t c = 0; c < collections_.size(); ++c) {
    if (collection_ids_[c].data() == collection_id.data()) return collection_keys_[c];
  }
  for (std::size_t c = 0; c < collections_.size(); ++c) {
    if (collections_[c].id == collection_id) return collection_keys_[c];
  }
  return std::nullopt;
}

std::vector<DiscoveredCollection> discover_collections(std::span<const NoteThemes> notes) {
  ThemeKeyTable keys;
  TextBlocks texts;
  return CollectionPlanner(notes, keys, texts).collections();
}

std::vector<PlannedLink> plan_collection_links(std::span<const Theme> themes,
                                               std::span<const DiscoveredCollection> collections) {
  std::vector<CollectionEvidence> evidence(collections.size());
  for (std::size_t c = 0; c < collections.size(); ++c) {
    for (std::uint32_t t = 0; t < themes.size(); ++t) {
      const Theme& theme = themes[t];
      if (theme.key == collections[c].theme_key) {
        evidence[c].add_direct(theme.score);
      } else {
        const double overlap = key_overlap(theme.key, collections[c].theme_key);
        if (overlap > 0.0) evidence[c].add_related(t, theme.score, overlap);
      }
    }
  }
  std::vector<LinkScore> scores(collections.size());
  scores.resize(score_links(evidence, collections, scores, [&collections](std::uint32_t a, std::uint32_t b) {
    return collections[a].id < collections[b].id;
  }));
  std::vector<PlannedLink> links;
  links.reserve(scores.size());
  for (const LinkScore& score : scores) {
    const DiscoveredCollection& c = collections[score.collection];
    const CollectionEvidence& e = evidence[score.collection];
    links.push_back(make_link(c, e.direct ? direct_reason(c) : related_reason(c, e, themes), score.confidence));
  }
  return links;
}

PrimaryChoice choose_primary(std::vector<PlannedLink> sorted_links) {
  const LinkSelection selection = select_links(std::span<const PlannedLink>(sorted_links));
  PrimaryChoice choice;
  if (selection.primary) {
    choice.primary_collection_id = sorted_links.front().collection_id;
  } else {
    choice.primary_collection_id = PlanText::borrow(kInboxId);
    choice.links.push_back(inbox_fallback_link());
  }
  for (std::size_t k = 0; k < selection.count; ++k)
    choice.links.push_back(std::move(sorted_links[selection.picked[k]]));
  if (selection.primary) choice.links.front().primary = true;
  return choice;
}

}  // namespace penwick::organization
