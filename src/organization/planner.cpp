#include "organization/planner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/hash.h"
#include "organization/smart_collections.h"
#include "organization/tags.h"
#include "organization/text_blocks.h"
#include "organization/theme_keys.h"
#include "organization/titles.h"
#include "organization/topics.h"

namespace penwick::organization {
namespace {

// Below this many keys the memo's key table is never rebuilt.
constexpr std::size_t kMinKeysBeforeRebuild = 4096;
// Each thread beyond the first needs at least this much text to analyse, so
// that starting it pays off.
constexpr std::size_t kMinBytesPerThread = 256 * 1024;
// Notes a thread takes at a time; small enough to keep the threads evenly
// busy when one of them is held up.
constexpr std::size_t kNotesPerClaim = 8;

enum class TitleSource : std::uint8_t { kNone, kFirstHeading, kFirstLine };

// A note's analysis as the planner keeps it: the resolved title and the
// themes with their keys interned. Every extracted theme's label is its key,
// so the key table gives all of a theme's texts.
struct NoteAnalysis {
  std::string title;
  TitleSource source = TitleSource::kNone;
  std::uint8_t theme_count = 0;
  std::array<KeyedTheme, MAX_NOTE_THEMES> themes{};

  std::span<const KeyedTheme> keyed() const { return {themes.data(), theme_count}; }
};

// What analysing one note gives before its keys are interned.
struct Extracted {
  ResolvedTitle title;
  std::vector<Theme> themes;
};

Extracted extract(const OrganizationInput& input, ThemeExtractor& extractor) {
  // The heading serves both the title and the themes; find it once.
  const std::optional<std::string> heading = first_heading_title(input.content);
  Extracted extracted;
  extracted.title = resolve_title_with_heading(input.requested_title, input.current_title, input.auto_title_source,
                                               input.content, heading);
  extracted.themes = extractor.note_themes(extracted.title.title, input.content, heading);
  return extracted;
}

NoteAnalysis keep(Extracted&& extracted, ThemeKeyTable& keys) {
  NoteAnalysis analysis;
  analysis.title = std::move(extracted.title.title);
  if (extracted.title.source) {
    const bool heading = *extracted.title.source == kFirstHeadingSource;
    assert(heading || *extracted.title.source == kFirstLineSource);
    analysis.source = heading ? TitleSource::kFirstHeading : TitleSource::kFirstLine;
  }
  assert(extracted.themes.size() <= MAX_NOTE_THEMES);
  for (const Theme& theme : extracted.themes) {
    assert(theme.label == theme.key);
    analysis.themes[analysis.theme_count++] = keys.keyed(theme);
  }
  return analysis;
}

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return static_cast<std::size_t>(hash_text(text)); }
};

// Whether two inputs give the same analysis: all it reads but the id.
bool same_analysis_inputs(const OrganizationInput& a, const OrganizationInput& b) {
  return a.content == b.content && a.requested_title == b.requested_title && a.current_title == b.current_title &&
         a.auto_title_source == b.auto_title_source;
}

struct CacheEntry {
  std::string requested_title;
  std::string current_title;
  std::optional<std::string> auto_title_source;
  std::string content;
  NoteAnalysis analysis;
  std::uint64_t pass = 0;
  // While a plan runs: the input the entry is about to remember, if any.
  const OrganizationInput* pending = nullptr;

  bool matches(const OrganizationInput& input) const {
    if (pending != nullptr) return same_analysis_inputs(*pending, input);
    return content == input.content && requested_title == input.requested_title &&
           current_title == input.current_title && auto_title_source == input.auto_title_source;
  }
  void remember(const OrganizationInput& input) {
    requested_title = input.requested_title;
    current_title = input.current_title;
    auto_title_source = input.auto_title_source;
    content = input.content;
  }
};

// One note to analyse and where its analysis goes; the memo entry, if any,
// that remembers the input too.
struct Job {
  const OrganizationInput* input;
  NoteAnalysis* target;
  CacheEntry* entry = nullptr;
};

// May run on any thread: distinct jobs touch distinct entries and analyses.
// `extractor` must be the calling thread's own.
Extracted run_job(const Job& job, ThemeExtractor& extractor) {
  if (job.entry != nullptr) job.entry->remember(*job.input);
  return extract(*job.input, extractor);
}

// Analyses the notes of `jobs`, on up to `max_threads` threads when there is
// enough text, then interns their keys in job order, so the key table does
// not depend on how the work was split.
void run_jobs(std::span<const Job> jobs, ThemeExtractor& extractor, ThemeKeyTable& keys, std::size_t max_threads) {
  std::vector<Extracted> results(jobs.size());
  std::size_t bytes = 0;
  for (const Job& job : jobs) bytes += job.input->content.size();
  const std::size_t threads =
      std::min({std::max<std::size_t>(max_threads, 1), std::max<std::size_t>(bytes / kMinBytesPerThread, 1),
                std::max<std::size_t>(jobs.size() / kNotesPerClaim, 1)});
  if (threads <= 1) {
    for (std::size_t j = 0; j < jobs.size(); ++j) results[j] = run_job(jobs[j], extractor);
  } else {
    std::atomic<std::size_t> next{0};
    const auto work = [&](ThemeExtractor& own) {
      for (;;) {
        const std::size_t begin = next.fetch_add(kNotesPerClaim, std::memory_order_relaxed);
        if (begin >= jobs.size()) return;
        const std::size_t end = std::min(begin + kNotesPerClaim, jobs.size());
        for (std::size_t j = begin; j < end; ++j) results[j] = run_job(jobs[j], own);
      }
    };
    std::vector<ThemeExtractor> extractors(threads - 1);
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (std::size_t t = 0; t + 1 < threads; ++t) {
        helpers.emplace_back([&, t] {
          try {
            work(extractors[t]);
          } catch (...) {
            errors[t + 1] = std::current_exception();
          }
        });
      }
    } catch (...) {
      // No more threads to be had: those started and this one do the work.
    }
    try {
      work(extractor);
    } catch (...) {
      errors[0] = std::current_exception();
      next.store(jobs.size());  // let the helpers stop early
    }
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) *jobs[j].target = keep(std::move(results[j]), keys);
}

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

  void forget() {
    last_order.clear();
    entries.clear();
    keys = ThemeKeyTable();
  }

  // Starts the key table afresh from the remembered notes, so keys that no
  // live note carries any more do not pile up.
  void rebuild_keys() {
    constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();
    ThemeKeyTable fresh;
    std::vector<std::uint32_t> fresh_ids(keys.size(), kUnmapped);
    for (auto& [id, entry] : entries) {
      for (std::size_t t = 0; t < entry.analysis.theme_count; ++t) {
        std::uint32_t& key_id = entry.analysis.themes[t].key_id;
        if (fresh_ids[key_id] == kUnmapped) fresh_ids[key_id] = fresh.intern(keys.key(key_id));
        key_id = fresh_ids[key_id];
      }
    }
    keys = std::move(fresh);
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
  if (impl_) impl_->forget();
}

OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs, NoteAnalysisCache* cache,
                                   std::size_t max_threads) {
  NoteAnalysisCache::Impl* memo = cache != nullptr ? cache->impl_.get() : nullptr;
  // Analyses not kept in the memo; a deque keeps their addresses stable.
  std::deque<NoteAnalysis> local;
  std::vector<const NoteAnalysis*> analyses;
  analyses.reserve(inputs.size());
  ThemeKeyTable local_keys;
  ThemeKeyTable& keys = memo != nullptr ? memo->keys : local_keys;
  std::vector<Job> jobs;

  if (memo == nullptr) {
    jobs.reserve(inputs.size());
    for (const OrganizationInput& input : inputs) {
      NoteAnalysis& analysis = local.emplace_back();
      jobs.push_back(Job{&input, &analysis});
      analyses.push_back(&analysis);
    }
    ThemeExtractor extractor;
    run_jobs(jobs, extractor, keys, max_threads);
  } else {
    using Entry = NoteAnalysisCache::Impl::Entries::value_type;
    const std::uint64_t pass = ++memo->pass;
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
          NoteAnalysis& analysis = local.emplace_back();
          jobs.push_back(Job{&input, &analysis});
          analyses.push_back(&analysis);
        }
        continue;
      }
      if (entry.pass == 0 || !entry.matches(input)) {
        entry.pending = &input;
        jobs.push_back(Job{&input, &entry.analysis, &entry});
      }
      entry.pass = pass;
      ++live;
      analyses.push_back(&entry.analysis);
    }
    memo->misses = jobs.size();
    memo->last_order = std::move(order);
    try {
      run_jobs(jobs, memo->extractor, keys, max_threads);
    } catch (...) {
      // Entries may hold new inputs without their analysis.
      memo->forget();
      throw;
    }
    for (const Job& job : jobs) {
      if (job.entry != nullptr) job.entry->pending = nullptr;
    }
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
      note_themes.push_back(NoteThemes{inputs[i].note_id, {}, analyses[i]->keyed()});
    }
    TextBlocks texts;
    const CollectionPlanner collections(note_themes, keys, texts);
    distinct_keys = collections.distinct_keys();

    plan.collections = collections.collections();
    plan.notes.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const NoteAnalysis& analysis = *analyses[i];
      NotePlan& note = plan.notes.emplace_back();
      note.note_id = PlanText::borrow(texts.store(inputs[i].note_id));
      note.title = PlanText::borrow(texts.store(analysis.title));
      if (analysis.source == TitleSource::kFirstHeading) {
        note.auto_title_source = PlanText::borrow(kFirstHeadingSource);
        note.auto_title_confidence = kFirstHeadingConfidence;
      } else if (analysis.source == TitleSource::kFirstLine) {
        note.auto_title_source = PlanText::borrow(kFirstLineSource);
        note.auto_title_confidence = kFirstLineConfidence;
      }
      PrimaryChoice choice = collections.plan_note(i, texts);
      note.tags =
          plan_tags({}, collections.keyed(i), keys, collections.collection_key_id(choice.primary_collection_id));
      note.primary_collection_id = std::move(choice.primary_collection_id);
      note.links = std::move(choice.links);
    }
    texts.share(plan.text_storage);
    keys.texts().share(plan.text_storage);
  }
  if (memo != nullptr && keys.size() > kMinKeysBeforeRebuild && keys.size() > 2 * distinct_keys) memo->rebuild_keys();
  return plan;
}

}  // namespace penwick::organization
