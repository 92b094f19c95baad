// The pure organization planner: from the live notes to titles, smart
// collections, links and tags. It never sees a database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "organization/plan.h"

namespace penwick::organization {

// Threads that analyse notes by default, the calling one included.
inline constexpr std::size_t kAnalysisThreads = 2;

// Names the planner's heuristics. It changes whenever a change of the planner
// can give another plan for the same inputs; a stored organization made under
// another revision is not taken as current (the test that pins a plan of a
// sample notebook says when to change it).
inline constexpr const char* kPlannerRevision = "planner-4";

// The organization of all live notes: one NotePlan per input, in input order,
// and the discovered smart collections (at most 8). Pure: reads nothing but
// its arguments. Note ids are expected to be unique. When many notes need
// analysing, up to `max_threads` threads share the work (the calling one
// included; 0 counts as 1); the plan is the same for any number. May be
// called from any thread.
OrganizationPlan plan_organization(const std::vector<OrganizationInput>& inputs,
                                   std::size_t max_threads = kAnalysisThreads);

// The analysis of each note of a notebook (its resolved title and themes),
// kept from one plan to the next so that a plan after an edit analyses only
// the notes that changed. The owner knows what changed: it passes to
// analyse() the input of every note that is new or whose requested title,
// content, stored title or stored title source may differ from what the last
// plan left, and forgets notes that leave the notebook. The owner stores each
// plan's titles and title sources as planned; plan() therefore moves each
// kept analysis on to the input the next plan will see for that note (the
// planned title as both its stored and its requested title, the planned
// source, the same content), which analyse() prepared while it had the
// content. An owner that did not store a plan must clear() and start again.
// Pure: no database, no clock. One thread at a time may use it.
class NotebookAnalyses {
 public:
  NotebookAnalyses();
  ~NotebookAnalyses();
  NotebookAnalyses(NotebookAnalyses&&) noexcept;
  NotebookAnalyses& operator=(NotebookAnalyses&&) noexcept;
  NotebookAnalyses(const NotebookAnalyses&) = delete;
  NotebookAnalyses& operator=(const NotebookAnalyses&) = delete;

  // Analyses the inputs (on up to `max_threads` threads when there is enough
  // text) and keeps each result under its note id, in place of an earlier
  // one. Note ids must be unique within one call. Keeps nothing of the inputs'
  // texts but the resolved titles.
  void analyse(std::span<const OrganizationInput> inputs, std::size_t max_threads = kAnalysisThreads);

  // Drops the analysis of a note that left the notebook; nothing when none is kept.
  void forget(std::string_view note_id);

  // Whether an analysis of the note is kept.
  bool contains(std::string_view note_id) const;

  // The plan of the named notes, in this order: what plan_organization gives
  // for their latest inputs. Every id must have an analysis (checked: a
  // missing one throws std::logic_error); ids must be unique. Afterwards each
  // note's analysis is that of its next input (see above). `previous`, when
  // given, is the plan the last call gave, kept by the caller: when the
  // collections' ids, names, theme keys and note counts come out as in it, a
  // note whose analysis is the one it was planned from has its note plan
  // moved from there instead of being planned again (its links and tags
  // depend on nothing else), and the new plan keeps the previous one's text
  // blocks.
  OrganizationPlan plan(std::span<const std::string_view> note_ids, OrganizationPlan* previous = nullptr);

  // Per note of the last plan: 1 where its note plan was made afresh, 0
  // where it was moved from the previous plan.
  std::span<const std::uint8_t> replanned() const;

  // Number of notes kept.
  std::size_t size() const;
  // Number of distinct theme keys held. Keys that no kept note carries any
  // more are dropped once they make up more than half of them.
  std::size_t key_count() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace penwick::organization
