// Smart collections: recurring themes across notes become at most eight
// collections; each note is linked to the collections it matches, with a
// confidence and a reason, and filed into the best one or kept in the Inbox.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "organization/plan.h"
#include "organization/theme_keys.h"
#include "organization/topics.h"

namespace penwick::organization {

inline constexpr std::size_t MIN_THEME_NOTES = 2;
inline constexpr double MIN_WORD_CORPUS_SCORE = 6.2;
inline constexpr double MIN_PHRASE_CORPUS_SCORE = 4.8;
inline constexpr std::size_t MAX_SMART_COLLECTIONS = 8;
inline constexpr std::size_t MAX_TOP_TERMS = 4;
inline constexpr double DIRECT_MATCH_EVIDENCE_BONUS = 0.6;
inline constexpr double RELATED_BASE_FACTOR = 0.35;
inline constexpr double RELATED_OVERLAP_FACTOR = 0.45;
inline constexpr double EVIDENCE_DIVISOR = 6.4;
inline constexpr double MAX_EVIDENCE_SHARE = 0.6;
inline constexpr double BASE_CONFIDENCE = 0.18;
inline constexpr double NOTE_COUNT_STEP = 0.06;
inline constexpr double MAX_NOTE_COUNT_SHARE = 0.18;
inline constexpr double DIRECT_MATCH_BONUS = 0.12;
inline constexpr double MAX_LINK_CONFIDENCE = 0.97;
inline constexpr double PRIMARY_CONFIDENCE = 0.58;
inline constexpr double SECONDARY_LINK_CONFIDENCE = 0.42;
inline constexpr std::size_t MAX_LINKS_WITH_PRIMARY = 3;
inline constexpr std::size_t MAX_LINKS_BESIDE_INBOX = 2;
inline constexpr std::size_t MAX_RELATED_LABELS = 3;

inline constexpr const char* kSmartCollectionPrefix = "smart:";

// One note as discovery sees it. The views must outlive every use of the
// result that refers to them.
struct NoteThemes {
  std::string_view note_id;
  std::span<const Theme> themes;
  // Optional: the themes with their keys and labels already interned in the
  // ThemeKeyTable given to CollectionPlanner, one per theme, in theme order.
  // With keyed themes, `themes` may be empty.
  std::span<const KeyedTheme> keyed = {};
};

// What choose_primary decides for one note.
struct PrimaryChoice {
  PlanText primary_collection_id;
  std::vector<PlannedLink> links;  // to store, in order; the primary first
};

// The recurring themes that become smart collections, at most 8, in
// selection order. Note ids are expected to be unique across `notes` (a
// repeated id counts as another note).
std::vector<DiscoveredCollection> discover_collections(std::span<const NoteThemes> notes);

// The links of one note to every collection it has evidence for, sorted by
// confidence (higher first), then collection id.
std::vector<PlannedLink> plan_collection_links(std::span<const Theme> themes,
                                               std::span<const DiscoveredCollection> collections);

// The note's primary collection and the links to store, from links sorted as
// plan_collection_links sorts them. Without a link of at least
// PRIMARY_CONFIDENCE the note stays in the Inbox with the fallback link.
PrimaryChoice choose_primary(std::vector<PlannedLink> sorted_links);

// The link every note without a confident match keeps to the Inbox.
PlannedLink inbox_fallback_link();

// The rule JSON stored with a smart collection.
std::string collection_rule_json(std::string_view theme_key, std::size_t note_count, double corpus_score,
                                 std::span<const std::string> top_terms);

// Discovery and link planning for a whole notebook at once: the same results
// as discover_collections, then plan_collection_links and choose_primary per
// note, but themes are aggregated and related by key id, and each distinct key
// is related to the collections only once. Keeps views into `notes` and
// `keys`, which must outlive it. Keys of themes given without key ids are
// added to `keys`. The texts of its choices are borrowed from `keys` (see
// plan_tags), from constants and from `texts`, where it stores the rest.
// One thread at a time may use it.
class CollectionPlanner {
 public:
  CollectionPlanner(std::span<const NoteThemes> notes, ThemeKeyTable& keys, TextBlocks& texts);

  const std::vector<DiscoveredCollection>& collections() const { return collections_; }

  // choose_primary(plan_collection_links(themes of note i, collections())).
  // Requires i < the number of notes. Texts made for this note alone go to
  // `texts`.
  PrimaryChoice plan_note(std::size_t i, TextBlocks& texts) const;

  // Note i's themes with their key ids, in theme order.
  std::span<const KeyedTheme> keyed(std::size_t i) const { return note_keyed_[i]; }

  // The theme key id of the collection with this id, or nothing (the Inbox).
  std::optional<std::uint32_t> collection_key_id(std::string_view collection_id) const;

  // Per key id of the table, the notebook's label of the key: of the labels
  // the notes carrying it give it, the one most of them give, the first of
  // equally frequent ones in note order. kNoLabel for a key no note carries.
  std::span<const std::uint32_t> key_labels() const { return key_labels_; }
  static constexpr std::uint32_t kNoLabel = 0xFFFFFFFFu;

  // Number of distinct theme keys among the notes.
  std::size_t distinct_keys() const { return distinct_keys_; }

 private:
  struct Relation {
    std::uint32_t collection;
    bool direct;
    double overlap;
  };
  // A related link's reason: the collection and the keys of the labels named.
  struct RelatedKey {
    std::uint32_t collection;
    std::uint32_t label_count;
    std::array<std::uint32_t, MAX_RELATED_LABELS> key_ids{};
    bool operator==(const RelatedKey&) const = default;
  };
  struct RelatedKeyHash {
    std::size_t operator()(const RelatedKey& key) const {
      std::uint64_t h = key.collection * 0x9E3779B97F4A7C15ull ^ key.label_count;
      for (const std::uint32_t id : key.key_ids) h = (h ^ id) * 0xBF58476D1CE4E5B9ull;
      return static_cast<std::size_t>(h ^ (h >> 31));
    }
  };

  // The reason of note i's related link to `collection`, naming the labels
  // of its themes `labels`; stored in `texts` or found among those made.
  std::string_view related_reason_text(std::uint32_t collection, std::span<const std::uint32_t> labels, std::size_t i,
                                       TextBlocks& texts) const;

  std::span<const NoteThemes> notes_;
  const ThemeKeyTable& keys_;
  std::vector<std::span<const KeyedTheme>> note_keyed_;
  std::vector<KeyedTheme> local_keyed_;          // for notes given without keyed themes
  std::vector<std::uint32_t> relation_offsets_;  // per key id, into relations_
  std::vector<Relation> relations_;
  std::vector<DiscoveredCollection> collections_;
  std::vector<std::uint32_t> collection_keys_;    // key id of each collection
  std::vector<std::string_view> collection_ids_;  // stored in the planner's texts
  std::vector<std::string_view> direct_reasons_;  // reason text of a direct match, per collection
  std::vector<std::uint32_t> id_ranks_;           // place of each collection in id order
  std::vector<std::uint32_t> key_labels_;
  std::size_t distinct_keys_ = 0;
  // Scratch and memo of plan_note.
  mutable std::string reason_;
  struct RelatedSlot {
    RelatedKey key;
    std::string_view text;
    bool used = false;
  };
  mutable std::vector<RelatedSlot> related_slots_;  // open addressing, a power of two
  mutable std::size_t related_count_ = 0;
};

}  // namespace penwick::organization
