#include "organization/planner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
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
// themes with their keys and labels interned, so the key table gives all of
// a theme's texts.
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
  // The analysis of the note's next input (its resolved title stored as both
  // its current and requested title, with that source), when it differs.
  std::optional<ResolvedTitle> next_title;
  std::optional<std::vector<Theme>> next_themes;  // when the next title differs
};

Extracted extract(const OrganizationInput& input, bool want_next, ThemeExtractor& extractor) {
  const NoteSyntax syntax = note_syntax(input.language);
  // The heading serves both the title and the themes; find it once.
  const std::optional<std::string> heading = first_heading_title(input.content, syntax);
  Extracted extracted;
  extracted.title = resolve_title_with_heading(input.requested_title, input.current_title, input.auto_title_source,
                                               input.content, heading, syntax);
  extracted.themes = extractor.note_themes(extracted.title.title, input.content, heading, syntax.kind);
  const ResolvedTitle& title = extracted.title;
  if (!want_next) return extracted;
  if (input.requested_title == title.title && input.current_title == title.title &&
      input.auto_title_source == title.source) {
    return extracted;  // the next input is this one
  }
  ResolvedTitle next =
      resolve_title_with_heading(title.title, title.title, title.source, input.content, heading, syntax);
  if (next == title) {
    // Stored as planned, the note resolves to the same title again.
    extracted.next_title = std::move(next);
    return extracted;
  }
  if (next.title != title.title) {
    extracted.next_themes = extractor.note_themes(next.title, input.content, heading, syntax.kind);
  }
  extracted.next_title = std::move(next);
  return extracted;
}

NoteAnalysis keep(ResolvedTitle&& title, const std::vector<Theme>& themes, ThemeKeyTable& keys) {
  NoteAnalysis analysis;
  analysis.title = std::move(title.title);
  if (title.source) {
    const bool heading = *title.source == kFirstHeadingSource;
    assert(heading || *title.source == kFirstLineSource);
    analysis.source = heading ? TitleSource::kFirstHeading : TitleSource::kFirstLine;
  }
  assert(themes.size() <= MAX_NOTE_THEMES);
  for (const Theme& theme : themes) analysis.themes[analysis.theme_count++] = keys.keyed(theme);
  return analysis;
}

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return static_cast<std::size_t>(hash_text(text)); }
};

// One note to analyse and where its analyses go: the one for this plan and,
// when wanted, the one for the note's next input.
struct Job {
  const OrganizationInput* input;
  NoteAnalysis* target;
  std::unique_ptr<NoteAnalysis>* next = nullptr;
};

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
    for (std::size_t j = 0; j < jobs.size(); ++j)
      results[j] = extract(*jobs[j].input, jobs[j].next != nullptr, extractor);
  } else {
    std::atomic<std::size_t> next{0};
    const auto work = [&](ThemeExtractor& own) {
      for (;;) {
        const std::size_t begin = next.fetch_add(kNotesPerClaim, std::memory_order_relaxed);
        if (begin >= jobs.size()) return;
        const std::size_t end = std::min(begin + kNotesPerClaim, jobs.size());
        for (std::size_t j = begin; j < end; ++j) results[j] = extract(*jobs[j].input, jobs[j].next != nullptr, own);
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
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    Extracted& result = results[j];
    const Job& job = jobs[j];
    if (job.next != nullptr) {
      if (!result.next_title) {
        job.next->reset();  // the next input is this one
      } else {
        // Interned after the analysis itself, so that keys keep the order of
        // first appearance whatever the next title is.
        *job.target = keep(std::move(result.title), result.themes, keys);
        const std::vector<Theme>& themes = result.next_themes ? *result.next_themes : result.themes;
        *job.next = std::make_unique<NoteAnalysis>(keep(std::move(*result.next_title), themes, keys));
        continue;
      }
    }
    *job.target = keep(std::move(result.title), result.themes, keys);
  }
}

// What a note's links and tags depend on besides the note itself: each
// collection's id, name, theme key and note count, in order.
std::vector<std::string> collection_signature(const std::vector<DiscoveredCollection>& collections) {
  std::vector<std::string> signature;
  signature.reserve(collections.size());
  for (const DiscoveredCollection& c : collections) {
    std::string entry = c.id;
    for (const std::string_view part : {std::string_view(c.name), std::string_view(c.theme_key)}) {
      entry.push_back('\x01');
      entry.append(part);
    }
    entry.push_back('\x01');
    entry.append(std::to_string(c.note_count));
    signature.push_back(std::move(entry));
  }
  return signature;
}

// The whole-notebook half: collections, links and tags from the notes'
// analyses, in the order given. Gives the number of distinct keys among the
// notes and each key's notebook label too. `reuse(i)`, when it gives a plan,
// is note i's plan as an earlier plan made it with the same collections, the
// same analysis and the same labels of the note's keys; it is copied rather
// than made again (`reusable` says whether the collections and labels allow
// it).
template <typename Reuse>
OrganizationPlan build_plan(
    std::span<const std::string_view> note_ids, std::span<const NoteAnalysis* const> analyses, ThemeKeyTable& keys,
    std::size_t& distinct_keys,
    const std::function<bool(const std::vector<DiscoveredCollection>&, std::span<const std::uint32_t>)>& reusable,
    Reuse&& reuse, bool may_move = false, const std::function<void()>& before_notes = {}) {
  OrganizationPlan plan;
  std::vector<NoteThemes> note_themes;
  note_themes.reserve(note_ids.size());
  for (std::size_t i = 0; i < note_ids.size(); ++i) {
    note_themes.push_back(NoteThemes{note_ids[i], {}, analyses[i]->keyed()});
  }
  TextBlocks texts;
  const CollectionPlanner collections(note_themes, keys, texts);
  distinct_keys = collections.distinct_keys();

  plan.collections = collections.collections();
  if (before_notes) before_notes();
  const bool may_reuse = reusable(plan.collections, collections.key_labels());
  plan.notes.reserve(note_ids.size());
  for (std::size_t i = 0; i < note_ids.size(); ++i) {
    if (may_reuse) {
      if (NotePlan* earlier = reuse(i)) {
        if (may_move) {
          plan.notes.push_back(std::move(*earlier));
        } else {
          plan.notes.push_back(*earlier);
        }
        continue;
      }
    }
    const NoteAnalysis& analysis = *analyses[i];
    NotePlan& note = plan.notes.emplace_back();
    note.note_id = PlanText::borrow(texts.store(note_ids[i]));
    note.title = PlanText::borrow(texts.store(analysis.title));
    if (analysis.source == TitleSource::kFirstHeading) {
      note.auto_title_source = PlanText::borrow(kFirstHeadingSource);
      note.auto_title_confidence = kFirstHeadingConfidence;
    } else if (analysis.source == TitleSource::kFirstLine) {
      note.auto_title_source = PlanText::borrow(kFirstLineSource);
      note.auto_title_confidence = kFirstLineConfidence;
    }
    PrimaryChoice choice = collections.plan_note(i, texts);
    note.tags = plan_tags(collections.keyed(i), keys, collections.key_labels(),
                          collections.collection_key_id(choice.primary_collection_id));
    note.primary_collection_id = std::move(choice.primary_collection_id);
    note.links = std::move(choice.links);
  }
  texts.share(plan.text_storage);
  keys.texts().share(plan.text_storage);
  return plan;
}

}  // namespace

OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs, std::size_t max_threads) {
  // A deque keeps the analyses' addresses stable.
  std::deque<NoteAnalysis> local;
  std::vector<const NoteAnalysis*> analyses;
  std::vector<std::string_view> ids;
  std::vector<Job> jobs;
  analyses.reserve(inputs.size());
  ids.reserve(inputs.size());
  jobs.reserve(inputs.size());
  for (const OrganizationInput& input : inputs) {
    NoteAnalysis& analysis = local.emplace_back();
    jobs.push_back(Job{&input, &analysis});
    analyses.push_back(&analysis);
    ids.push_back(input.note_id);
  }
  ThemeKeyTable keys;
  ThemeExtractor extractor;
  run_jobs(jobs, extractor, keys, max_threads);
  std::size_t distinct_keys = 0;
  return build_plan(
      ids, analyses, keys, distinct_keys, [](const auto&, const auto&) { return false; },
      [](std::size_t) -> NotePlan* { return nullptr; });
}

struct NotebookAnalyses::Impl {
  static constexpr std::uint32_t kNotPlanned = std::numeric_limits<std::uint32_t>::max();
  struct Entry {
    NoteAnalysis analysis;
    // Set by analyse() when the note's next input is analysed differently;
    // plan() moves it in.
    std::unique_ptr<NoteAnalysis> next;
    // The note's place in the last plan, while its analysis is the one that
    // plan used.
    std::uint32_t planned_at = kNotPlanned;
  };
  using Entries = std::unordered_map<std::string, Entry, IdHash, std::equal_to<>>;
  Entries entries;
  // The entries of the last plan's notes, in plan order. Plans after an edit
  // name the same notes in the same order, so this finds most entries
  // without hashing their ids. Element pointers, unlike iterators, survive
  // rehashing; forget() clears it.
  std::vector<Entries::value_type*> last_order;
  ThemeKeyTable keys;
  ThemeExtractor extractor;
  // The collections of the last plan, and the text blocks of the last plan
  // made wholly afresh: plans that keep earlier note plans also keep the
  // blocks those borrow from.
  std::vector<std::string> last_signature;
  // The notebook label of each key id in the last plan, and per key id
  // whether this plan gives it another one.
  std::vector<std::uint32_t> last_key_labels;
  std::vector<std::uint8_t> label_changed;
  std::size_t fresh_storage = 0;
  std::vector<std::uint8_t> replanned;  // per note of the last plan: made afresh

  // Starts the key table afresh from the kept analyses, so keys that no note
  // carries any more do not pile up.
  void rebuild_keys() {
    constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();
    ThemeKeyTable fresh;
    std::vector<std::uint32_t> fresh_ids(keys.size(), kUnmapped);
    std::vector<std::uint32_t> fresh_labels(keys.label_count(), kUnmapped);
    const auto label_id = [&](std::uint32_t old) {
      if (fresh_labels[old] == kUnmapped) fresh_labels[old] = fresh.intern_label(keys.label(old));
      return fresh_labels[old];
    };
    const auto remap = [&](NoteAnalysis& analysis) {
      for (std::size_t t = 0; t < analysis.theme_count; ++t) {
        std::uint32_t& key_id = analysis.themes[t].key_id;
        if (fresh_ids[key_id] == kUnmapped) fresh_ids[key_id] = fresh.intern(keys.key(key_id));
        key_id = fresh_ids[key_id];
        analysis.themes[t].label_id = label_id(analysis.themes[t].label_id);
      }
    };
    for (auto& [id, entry] : entries) {
      remap(entry.analysis);
      if (entry.next) remap(*entry.next);
    }
    // The last plan's labels, under the new ids, of the keys still held.
    std::vector<std::uint32_t> labels(fresh.size(), CollectionPlanner::kNoLabel);
    for (std::size_t old = 0; old < last_key_labels.size() && old < fresh_ids.size(); ++old) {
      if (fresh_ids[old] == kUnmapped || last_key_labels[old] == CollectionPlanner::kNoLabel) continue;
      labels[fresh_ids[old]] = label_id(last_key_labels[old]);
    }
    last_key_labels = std::move(labels);
    keys = std::move(fresh);
  }
};

NotebookAnalyses::NotebookAnalyses() : impl_(std::make_unique<Impl>()) {}
NotebookAnalyses::~NotebookAnalyses() = default;
NotebookAnalyses::NotebookAnalyses(NotebookAnalyses&&) noexcept = default;
NotebookAnalyses& NotebookAnalyses::operator=(NotebookAnalyses&&) noexcept = default;

void NotebookAnalyses::analyse(std::span<const OrganizationInput> inputs, std::size_t max_threads) {
  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  for (const OrganizationInput& input : inputs) {
    auto [it, inserted] = impl_->entries.try_emplace(input.note_id);
    it->second.planned_at = Impl::kNotPlanned;
    jobs.push_back(Job{&input, &it->second.analysis, &it->second.next});
  }
  try {
    run_jobs(jobs, impl_->extractor, impl_->keys, max_threads);
  } catch (...) {
    // Some entries may be left without their analysis.
    clear();
    throw;
  }
}

void NotebookAnalyses::forget(std::string_view note_id) {
  const auto it = impl_->entries.find(note_id);
  if (it == impl_->entries.end()) return;
  impl_->last_order.clear();
  impl_->entries.erase(it);
}

bool NotebookAnalyses::contains(std::string_view note_id) const {
  return impl_->entries.find(note_id) != impl_->entries.end();
}

OrganizationPlan NotebookAnalyses::plan(std::span<const std::string_view> note_ids, OrganizationPlan* previous) {
  using Entry = Impl::Entries::value_type;
  std::vector<Entry*> order;
  std::vector<const NoteAnalysis*> analyses;
  order.reserve(note_ids.size());
  analyses.reserve(note_ids.size());
  for (std::size_t i = 0; i < note_ids.size(); ++i) {
    Entry* found = nullptr;
    if (i < impl_->last_order.size() && impl_->last_order[i]->first == note_ids[i]) {
      found = impl_->last_order[i];
    } else if (auto it = impl_->entries.find(note_ids[i]); it != impl_->entries.end()) {
      found = &*it;
    } else {
      throw std::logic_error("NotebookAnalyses::plan: a note was never analysed");
    }
    order.push_back(found);
    analyses.push_back(&found->second.analysis);
  }
  // Note plans taken from the previous plan keep its text blocks; once those
  // outgrow twice the blocks of a plan made afresh, plan afresh.
  const bool may_take = previous != nullptr && previous->text_storage.size() <= 2 * impl_->fresh_storage + 2;
  const auto earlier = [&](std::size_t i) -> NotePlan* {
    const std::uint32_t at = order[i]->second.planned_at;
    if (!may_take || at >= previous->notes.size()) return nullptr;
    NotePlan& note = previous->notes[at];
    return note.note_id == note_ids[i] ? &note : nullptr;  // not some other plan
  };
  std::size_t distinct_keys = 0;
  std::vector<std::string> signature;
  bool same_collections = false;
  bool labels_changed = false;
  OrganizationPlan plan = build_plan(
      note_ids, analyses, impl_->keys, distinct_keys,
      [&](const std::vector<DiscoveredCollection>& collections, std::span<const std::uint32_t> key_labels) {
        signature = collection_signature(collections);
        same_collections = may_take && signature == impl_->last_signature;
        // A note's tags and reasons name its keys by their notebook labels.
        labels_changed = false;
        impl_->label_changed.assign(key_labels.size(), 0);
        for (std::size_t k = 0; k < key_labels.size(); ++k) {
          const std::uint32_t last =
              k < impl_->last_key_labels.size() ? impl_->last_key_labels[k] : CollectionPlanner::kNoLabel;
          if (last == key_labels[k]) continue;
          impl_->label_changed[k] = 1;
          labels_changed = true;
        }
        impl_->last_key_labels.assign(key_labels.begin(), key_labels.end());
        return same_collections;
      },
      [&](std::size_t i) -> NotePlan* {
        if (labels_changed) {
          for (const KeyedTheme& theme : analyses[i]->keyed()) {
            if (impl_->label_changed[theme.key_id] != 0) return nullptr;
          }
        }
        NotePlan* note = earlier(i);
        if (note != nullptr) impl_->replanned[i] = 0;
        return note;
      },
      true, [&] { impl_->replanned.assign(note_ids.size(), 1); });
  const bool took =
      same_collections && std::find(impl_->replanned.begin(), impl_->replanned.end(), 0) != impl_->replanned.end();
  if (took) {
    plan.text_storage.insert(plan.text_storage.end(), previous->text_storage.begin(), previous->text_storage.end());
  } else {
    impl_->fresh_storage = plan.text_storage.size();
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    Impl::Entry& entry = order[i]->second;
    entry.planned_at = static_cast<std::uint32_t>(i);
    if (entry.next) {
      entry.analysis = std::move(*entry.next);
      entry.next.reset();
      entry.planned_at = Impl::kNotPlanned;  // its next plan may differ
    }
  }
  impl_->last_order = std::move(order);
  impl_->last_signature = std::move(signature);
  // Labels that no note gives any more pile up the same way.
  const std::size_t labels = impl_->keys.label_count();
  if ((impl_->keys.size() > kMinKeysBeforeRebuild && impl_->keys.size() > 2 * distinct_keys) ||
      (labels > 2 * kMinKeysBeforeRebuild && labels > 4 * distinct_keys)) {
    impl_->rebuild_keys();
  }
  return plan;
}

std::span<const std::uint8_t> NotebookAnalyses::replanned() const { return impl_->replanned; }

std::size_t NotebookAnalyses::size() const { return impl_->entries.size(); }
std::size_t NotebookAnalyses::key_count() const { return impl_->keys.size(); }

void NotebookAnalyses::clear() {
  impl_->last_order.clear();
  impl_->entries.clear();
  impl_->keys = ThemeKeyTable();
  impl_->last_signature.clear();
  impl_->last_key_labels.clear();
  impl_->replanned.clear();
}

}  // namespace penwick::organization
