#include "organization/planner.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/hash.h"
#include "organization/smart_collections.h"
#include "organization/tags.h"
#include "organization/theme_keys.h"
#include "organization/titles.h"
#include "organization/topics.h"

namespace penwick::organization {
namespace {

// Below this many keys the memo's key table is never rebuilt.
constexpr std::size_t kMinKeysBeforeRebuild = 4096;

struct NoteAnalysis {
  ResolvedTitle title;
  std::vector<Theme> themes;
  std::vector<KeyedTheme> keyed;  // keys in the memo's key table; empty outside the memo
};

NoteAnalysis analyze(const OrganizationInput& input, ThemeExtractor& extractor) {
  // The heading serves both the title and the themes; find it once.
  const std::optional<std::string> heading = first_heading_title(input.content);
  NoteAnalysis analysis;
  analysis.title = resolve_title_with_heading(input.requested_title, input.current_title, input.auto_title_source,
                                              input.content, heading);
  analysis.themes = extractor.note_themes(analysis.title.title, input.content, heading);
  return analysis;
}

void intern_keys(NoteAnalysis& analysis, ThemeKeyTable& keys) {
  analysis.keyed.clear();
  analysis.keyed.reserve(analysis.themes.size());
  for (const Theme& theme : analysis.themes) analysis.keyed.push_back(keys.keyed(theme));
}

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return static_cast<std::size_t>(hash_text(text)); }
};

struct CacheEntry {
  std::string requested_title;
  std::string current_title;
  std::optional<std::string> auto_title_source;
  std::string content;
  NoteAnalysis analysis;
  std::uint64_t pass = 0;

  bool matches(const OrganizationInput& input) const {
    return content == input.content && requested_title == input.requested_title &&
           current_title == input.current_title && auto_title_source == input.auto_title_source;
  }
};

}  // namespace

struct NoteAnalysisCache::Impl {
  using Entries = std::unordered_map<std::string, CacheEntry, IdHash, std::equal_to<>>;
  Entries entries;
  // The entry of each input of the last plan, in input order. The store
  // lists notes in the same order pass after pass, so this finds most
  // entries without hashing their ids.
  // Element pointers, unlike iterators, survive rehashing.
  std::vector<Entries::value_type*> last_order;
  ThemeKeyTable keys;
  std::uint64_t pass = 0;
  std::size_t misses = 0;
  ThemeExtractor extractor;

  // Starts the key table afresh from the remembered notes, so keys that no
  // live note carries any more do not pile up.
  void rebuild_keys() {
    keys = ThemeKeyTable();
    for (auto& [id, entry] : entries) intern_keys(entry.analysis, keys);
  }
};

NoteAnalysisCache::NoteAnalysisCache() : impl_(std::make_unique<Impl>()) {}
NoteAnalysisCache::~NoteAnalysisCache() = default;
NoteAnalysisCache::NoteAnalysisCache(NoteAnalysisCache&&) noexcept = default;
NoteAnalysisCache& NoteAnalysisCache::operator=(NoteAnalysisCache&&) noexcept = default;

std::size_t NoteAnalysisCache::size() const { return impl_ ? impl_->entries.size() : 0; }
std::size_t NoteAnalysisCache::last_misses() const { return impl_ ? impl_->misses : 0; }
std::size_t NoteAnalysisCache::key_count() const { return impl_ ? impl_->keys.size() : 0; }
void NoteAnalysisCache::clear() {
  if (impl_) {
    impl_->last_order.clear();
    impl_->entries.clear();
    impl_->keys = ThemeKeyTable();
  }
}

OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs, NoteAnalysisCache* cache) {
  NoteAnalysisCache::Impl* memo = cache != nullptr ? cache->impl_.get() : nullptr;
  // Analyses not kept in the memo; a deque keeps their addresses stable.
  std::deque<NoteAnalysis> local;
  std::vector<const NoteAnalysis*> analyses;
  analyses.reserve(inputs.size());
  ThemeKeyTable local_keys;
  ThemeKeyTable& keys = memo != nullptr ? memo->keys : local_keys;

  if (memo == nullptr) {
    ThemeExtractor extractor;
    for (const OrganizationInput& input : inputs) analyses.push_back(&local.emplace_back(analyze(input, extractor)));
  } else {
    using Entry = NoteAnalysisCache::Impl::Entries::value_type;
    const std::uint64_t pass = ++memo->pass;
    memo->misses = 0;
    std::size_t live = 0;
    std::vector<Entry*> order;
    order.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const OrganizationInput& input = inputs[i];
      Entry* found = nullptr;
      if (i < memo->last_order.size() && memo->last_order[i]->first == input.note_id) {
        found = memo->last_order[i];
      } else if (auto it = memo->entries.find(std::string_view(input.note_id)); it != memo->entries.end()) {
        found = &*it;
      } else {
        found = &*memo->entries.emplace(input.note_id, CacheEntry{}).first;
      }
      order.push_back(found);
      CacheEntry& entry = found->second;
      if (entry.pass == pass) {
        // The same id twice in one plan: the entry already serves the first
        // input, so a different second one is analysed on the side.
        if (entry.matches(input)) {
          analyses.push_back(&entry.analysis);
        } else {
          ++memo->misses;
          NoteAnalysis& analysis = local.emplace_back(analyze(input, memo->extractor));
          intern_keys(analysis, keys);
          analyses.push_back(&analysis);
        }
        continue;
      }
      if (entry.pass == 0 || !entry.matches(input)) {
        ++memo->misses;
        entry.requested_title = input.requested_title;
        entry.current_title = input.current_title;
        entry.auto_title_source = input.auto_title_source;
        entry.content = input.content;
        entry.analysis = analyze(input, memo->extractor);
        intern_keys(entry.analysis, keys);
      }
      entry.pass = pass;
      ++live;
      analyses.push_back(&entry.analysis);
    }
    memo->last_order = std::move(order);
    if (live < memo->entries.size()) {
      std::erase_if(memo->entries, [pass](const auto& e) { return e.second.pass != pass; });
    }
  }

  OrganizationPlan plan;
  std::size_t distinct_keys = 0;
  {
    std::vector<NoteThemes> note_themes;
    note_themes.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      note_themes.push_back(NoteThemes{inputs[i].note_id, analyses[i]->themes, analyses[i]->keyed});
    }
    const CollectionPlanner collections(note_themes, keys);
    distinct_keys = collections.distinct_keys();

    plan.collections = collections.collections();
    plan.notes.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const NoteAnalysis& analysis = *analyses[i];
      PrimaryChoice choice = collections.plan_note(i);
      NotePlan& note = plan.notes.emplace_back();
      note.note_id = inputs[i].note_id;
      note.title = analysis.title.title;
      note.auto_title_source = analysis.title.source;
      note.auto_title_confidence = analysis.title.confidence;
      note.tags = plan_tags(analysis.themes, collections.keyed(i), keys,
                            collections.collection_key_id(choice.primary_collection_id));
      note.primary_collection_id = std::move(choice.primary_collection_id);
      note.links = std::move(choice.links);
    }
  }
  if (memo != nullptr && keys.size() > kMinKeysBeforeRebuild && keys.size() > 2 * distinct_keys) memo->rebuild_keys();
  return plan;
}

}  // namespace penwick::organization
