// The pure organization planner: from the live notes to titles, smart
// collections, links and tags. It never sees a database.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "organization/plan.h"

namespace penwick::organization {

class NoteAnalysisCache;

// Threads that analyse notes by default, the calling one included.
inline constexpr std::size_t kAnalysisThreads = 2;

// The organization of all live notes: one NotePlan per input, in input order,
// and the discovered smart collections (at most 8). Pure: reads nothing but
// its arguments. Note ids are expected to be unique. `cache`, when given,
// only saves work. When many notes need analysing, up to `max_threads`
// threads share the work (the calling one included; 0 counts as 1); the plan
// is the same for any number. May be called from any thread; calls that run
// at the same time must not share a cache.
OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs, NoteAnalysisCache* cache = nullptr,
                                   std::size_t max_threads = kAnalysisThreads);

// Optional memo of per-note analysis (resolved title and themes) between
// plans. Per note id it keeps the inputs the analysis depends on (requested
// title, current title, automatic-title source, content), so a note whose
// inputs did not change is not analysed again. After each plan it holds
// exactly the notes of that plan's inputs (none after a plan that failed).
// Owned by the caller; one plan at a time may use it (not thread-safe). The
// plan is the same with or without it.
class NoteAnalysisCache {
 public:
  NoteAnalysisCache();
  ~NoteAnalysisCache();
  NoteAnalysisCache(NoteAnalysisCache&&) noexcept;
  NoteAnalysisCache& operator=(NoteAnalysisCache&&) noexcept;
  NoteAnalysisCache(const NoteAnalysisCache&) = delete;
  NoteAnalysisCache& operator=(const NoteAnalysisCache&) = delete;

  // Number of notes remembered.
  std::size_t size() const;
  // Number of analyses the last plan had to compute (the others came from
  // the memo).
  std::size_t last_misses() const;
  // Number of distinct theme keys the memo holds ids for. Keys that no
  // remembered note carries any more are dropped once they make up more than
  // half of them.
  std::size_t key_count() const;
  void clear();

 private:
  struct Impl;
  friend OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs, NoteAnalysisCache* cache,
                                            std::size_t max_threads);
  std::unique_ptr<Impl> impl_;
};

}  // namespace penwick::organization
